// sonel embed: marks mixed into a programme, which keeps its own format,
// then checked with the detector on what was written.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tools/common/audio_io.h"
#include "tools/common/embedding.h"
#include "tools/common/placement_check.h"
#include "tools/common/programme_io.h"
#include "tools/common/safe_output.h"
#include "tools/sonel/cli.h"
#include "tools/sonel/live_detect.h"

namespace sonel::cli {
namespace {

using sonel::tools::check_placements;
using sonel::tools::ExpectedMark;
using sonel::tools::PlacementResult;

constexpr char kHelp[] =
    "Usage: sonel embed PROGRAMME OUT --mark 0|1 --at T [--mark 0|1 --at T]...\n"
    "                   [--level DB] [--duck DB] [--fade MS] [--marks M0 M1]\n"
    "                   [-c:a CODEC] [-b:a RATE] [--track N | --all-tracks]\n"
    "                   [--keep-failed] [--json]\n"
    "\n"
    "Mixes marks into a programme and writes the result to OUT. Each --mark\n"
    "is placed at the --at that follows it (seconds, or [HH:]MM:SS.sss).\n"
    "\n"
    "The level is that of the mark over the programme itself, both measured\n"
    "between 300 Hz and 2 kHz (the fingerprint's band) over the mark's span\n"
    "in the channels mixed to mono, as a phone hears them. A programme quieter\n"
    "than -50 dBFS in band counts as -50 dBFS.\n"
    "\n"
    "The default level, +3 dB, is the lowest that kept every placement safe in\n"
    "the measurements of docs/robustness.md (./run report: the built-in marks\n"
    "in eight synthetic programmes, 32 placements at each level from -12 to\n"
    "+6 dB, each put through the conditions of 'sonel check'):\n"
    "  - a margin of at least 400 bits (a best distance of 2200 or less) under\n"
    "    room reverberation, a phone's band, MP3 at 32 kbit/s, GSM, speed\n"
    "    changes of 2 %, a level 45 dB lower and 48 kHz and back; at +3 dB the\n"
    "    smallest was 435 bits, under speed +2 %;\n"
    "  - still detected under white noise 5 dB above the sound: at +3 dB all 32\n"
    "    were, the closest with 304 bits to spare.\n"
    "At 0 dB all 32 are still heard under that noise, but speed +2 % leaves\n"
    "only 320 bits of margin: where the playback chain keeps its speed, 0 dB\n"
    "is enough. White noise 10 dB above the sound is missed at most levels,\n"
    "as that noise is scaled to the sound, mark included. For\n"
    "marks of one's own, see what 'sonel check --marks' makes of the result.\n"
    "\n"
    "The mark goes into every channel in phase, so that no mono mix cancels\n"
    "it. Where it would make a sample clip, the mark is lowered instead (and\n"
    "that is said); the programme is never clipped. A limited, hot master\n"
    "leaves no room: where the mark would be more than 6 dB under the level\n"
    "asked, embed refuses before writing anything and names the --duck that\n"
    "makes room (the programme lowered under the mark, 50 ms ramps).\n"
    "\n"
    "OUT's name chooses the container and its usual codec: .wav PCM at the\n"
    "programme's bit depth (16 bits from a lossy codec), .flac FLAC, .mp3\n"
    "MP3, .ogg Vorbis, .opus Opus, .m4a AAC; a codec the name also allows\n"
    "(Opus or FLAC in .ogg, ALAC in .m4a) is kept, and a name that asks for\n"
    "no codec (.mkv, .mka, ...) keeps the programme's. -c:a chooses another.\n"
    "Rate, channels and sample format are the programme's wherever the codec\n"
    "allows, and so is the bit rate when the codec stays the same (an Opus\n"
    "programme's from its packets; a VBR MP3 stays VBR).\n"
    "\n"
    "One audio track is marked: the first, the one --track names, or with\n"
    "--all-tracks each (one pass per track, each copying those before). Every\n"
    "stream embed does not change (video, cover art, other audio tracks,\n"
    "subtitles) is copied packet for packet where OUT's container can hold\n"
    "it, with the file's tags and a broadcast WAV's bext chunk.\n"
    "\n"
    "The result is written to a temporary file, and the streaming detector\n"
    "runs over it as on a phone. For each placement embed prints the level\n"
    "used, the best distance of the occurrence the detector found there and\n"
    "its margin (2600 - distance), or, if none was found, the closest\n"
    "approach to the threshold: the figures 'sonel detect --occurrences'\n"
    "gives for OUT. Only when every mark was found is the result put in\n"
    "place as OUT (with --keep-failed, also when one was not); a result that\n"
    "does not decode never is. A device or FIFO at OUT is written into, a\n"
    "symbolic link is followed, an existing file keeps its permissions; an\n"
    "interrupted embed (Ctrl-C, SIGTERM, SIGHUP) leaves OUT as it was and no\n"
    "temporary file (OUTPUT FILES in sonel(1)).\n"
    "\n"
    "Options:\n"
    "  --mark M       the mark of the next --at, 0 or 1\n"
    "  --at T         where that mark starts in the programme\n"
    "  --level DB     level over the programme in band, -40 to 40 (default 3)\n"
    "  --duck DB      lower the programme by DB (0 to 40) under each mark, with\n"
    "                 50 ms ramps either side; the level is over what is left\n"
    "  --fade MS      fade in and out of each mark, 0 to 500 ms (default 10)\n"
    "  --marks M0 M1  put in, and look for, the marks recorded in M0 and M1\n"
    "                 (their quiet ends trimmed; references taken as 'sonel\n"
    "                 reference' takes them) instead of this build's: the\n"
    "                 built-in marks, or in a build for marks of one's own\n"
    "                 (-DSONEL_MARK0=... -DSONEL_MARK1=...) the files it was\n"
    "                 made from\n"
    "  --track N      mark audio track N (from 0, as ffmpeg's -map 0:a:N)\n"
    "                 instead of the first; the others are copied\n"
    "  --all-tracks   mark every audio track OUT holds, each checked\n"
    "  -c:a, --codec CODEC\n"
    "                 the audio encoder, an FFmpeg name (pcm_s24le, flac,\n"
    "                 libmp3lame, libvorbis, libopus, aac, ...)\n"
    "  -b:a, --bitrate RATE\n"
    "                 the encoder's bit rate, in bit/s or with k or M\n"
    "                 (128k); lossy codecs only\n"
    "  --keep-failed  put the result in place as OUT even when a mark was not\n"
    "                 detected in it (the exit status is still 1)\n"
    "  --json         one JSON object per placement instead, with the keys mark,\n"
    "                 track, at, asked, level, lowered, programme_dbfs, duck,\n"
    "                 detected, distance, margin, time (closest, closest_time\n"
    "                 if missed)\n"
    "  -h, --help     this text\n"
    "\n"
    "Exit status: 0 when every mark was placed and detected in OUT; 1 when\n"
    "the programme or a mark cannot be read, a mark does not fit, OUT cannot\n"
    "be written, or a mark was not detected in the result (OUT is then left\n"
    "as it was, unless --keep-failed); 2 on bad arguments.\n";

// Seconds as "12.5" or "[HH:]MM:SS.sss"; negative on anything else.
double parse_time(const std::string& text) {
    double total = 0;
    size_t pos = 0;
    int fields = 0;
    while (pos <= text.size()) {
        const size_t colon = text.find(':', pos);
        const std::string part =
            text.substr(pos, colon == std::string::npos ? std::string::npos : colon - pos);
        char* end = nullptr;
        const double v = std::strtod(part.c_str(), &end);
        if (part.empty() || *end != '\0' || !std::isfinite(v) || v < 0 ||
            part.find_first_not_of("0123456789.") != std::string::npos)
            return -1;
        if (fields > 0 && v >= 60) return -1;
        total = total * 60 + v;
        ++fields;
        if (colon == std::string::npos) break;
        if (fields > 2) return -1;
        pos = colon + 1;
    }
    return fields <= 3 ? total : -1;
}

bool parse_number(const std::string& text, double lo, double hi, double* value) {
    char* end = nullptr;
    *value = std::strtod(text.c_str(), &end);
    return !text.empty() && *end == '\0' && std::isfinite(*value) && *value >= lo && *value <= hi;
}

// A bit rate as "128000", "128k" or "1.5M", 1 kbit/s to 10 Mbit/s; 0 on anything else.
int64_t parse_bit_rate(const std::string& text) {
    char* end = nullptr;
    double v = std::strtod(text.c_str(), &end);
    if (text.empty() || end == text.c_str() || !std::isfinite(v)) return 0;
    const std::string unit = end;
    if (unit == "k" || unit == "K")
        v *= 1e3;
    else if (unit == "M" || unit == "m")
        v *= 1e6;
    else if (!unit.empty())
        return 0;
    return v >= 1e3 && v <= 1e7 ? std::llround(v) : 0;
}

struct Request {
    int mark;
    double at;  // seconds
};

}  // namespace

int cmd_embed(int argc, char** argv) {
    std::vector<std::string> files;
    std::vector<Request> requests;
    int pending_mark = -1;
    double level_db = sonel::tools::kDefaultLevelDb, fade_ms = sonel::tools::kDefaultFadeMs;
    double duck_db = 0;
    bool json = false, keep_failed = false, all_tracks = false, track_given = false;
    std::vector<std::string> mark_files;
    sonel::tools::EncodeOptions encoding;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (is_help(arg)) {
            std::fputs(kHelp, stdout);
            return kExitOk;
        }
        if (arg == "--json") {
            json = true;
            continue;
        }
        if (arg == "--keep-failed") {
            keep_failed = true;
            continue;
        }
        if (arg == "-c:a" || arg == "--codec" || arg == "-b:a" || arg == "--bitrate") {
            if (i + 1 >= argc) return usage_error("embed", arg + " needs a value");
            const std::string value = argv[++i];
            if (arg == "-c:a" || arg == "--codec") {
                if (value.empty() || value == "copy")
                    return usage_error("embed", arg + " takes an encoder's name ('" + value +
                                                    "' cannot write a changed programme)");
                encoding.codec = value;
            } else if ((encoding.bit_rate = parse_bit_rate(value)) == 0) {
                return usage_error("embed",
                                   arg + " takes a bit rate from 1k to 10M, not '" + value + "'");
            }
            continue;
        }
        if (arg == "--all-tracks") {
            all_tracks = true;
            continue;
        }
        if (arg == "--track") {
            if (i + 1 >= argc) return usage_error("embed", "--track needs a value");
            const std::string value = argv[++i];
            double v = 0;
            if (!parse_number(value, 0, 99, &v) || v != std::floor(v))
                return usage_error(
                    "embed", "--track takes an audio track's number from 0, not '" + value + "'");
            encoding.track = static_cast<int>(v);
            track_given = true;
            continue;
        }
        if (arg == "--marks") {
            if (i + 2 >= argc) return usage_error("embed", "--marks needs two recordings");
            mark_files = {argv[i + 1], argv[i + 2]};
            i += 2;
            continue;
        }
        if (arg.size() > 1 && arg[0] == '-') {
            if (arg != "--mark" && arg != "--at" && arg != "--level" && arg != "--fade" &&
                arg != "--duck")
                return usage_error("embed", "unknown option '" + arg + "'");
            if (i + 1 >= argc) return usage_error("embed", arg + " needs a value");
            const std::string value = argv[++i];
            double v = 0;
            if (arg == "--mark") {
                if (value != "0" && value != "1")
                    return usage_error("embed", "--mark takes 0 or 1, not '" + value + "'");
                if (pending_mark >= 0)
                    return usage_error("embed",
                                       "--mark " + std::to_string(pending_mark) + " has no --at");
                pending_mark = value[0] - '0';
            } else if (arg == "--at") {
                if (pending_mark < 0) return usage_error("embed", "--at must follow a --mark");
                const double t = parse_time(value);
                if (t < 0)
                    return usage_error("embed",
                                       "--at takes seconds or [HH:]MM:SS, not '" + value + "'");
                requests.push_back({pending_mark, t});
                pending_mark = -1;
            } else if (arg == "--duck") {
                if (!parse_number(value, 0, 40, &v))
                    return usage_error("embed",
                                       "--duck takes decibels from 0 to 40, not '" + value + "'");
                duck_db = v;
            } else if (arg == "--level") {
                if (!parse_number(value, -40, 40, &v))
                    return usage_error(
                        "embed", "--level takes decibels from -40 to 40, not '" + value + "'");
                level_db = v;
            } else {
                if (!parse_number(value, 0, 500, &v))
                    return usage_error(
                        "embed", "--fade takes milliseconds from 0 to 500, not '" + value + "'");
                fade_ms = v;
            }
            continue;
        }
        files.push_back(arg);
    }
    if (files.size() != 2) return usage_error("embed", "needs a programme and an output file");
    if (pending_mark >= 0)
        return usage_error("embed", "--mark " + std::to_string(pending_mark) + " has no --at");
    if (requests.empty()) return usage_error("embed", "needs at least one --mark M --at T");
    if (all_tracks && track_given)
        return usage_error("embed", "--track and --all-tracks exclude each other");
    sonel::tools::MarkSet mark_set;
    if (!load_marks("embed", mark_files, &mark_set)) return kExitFailed;
    if (!mark_set.has_sound()) {
        std::fprintf(stderr,
                     "sonel embed: this build's references were given as a ready table "
                     "(SONEL_REF_HASH_SOURCE), without the sound of the marks; give them with "
                     "--marks M0 M1\n");
        return kExitFailed;
    }
    std::sort(requests.begin(), requests.end(),
              [](const Request& a, const Request& b) { return a.at < b.at; });
    for (size_t i = 1; i < requests.size(); ++i) {
        const double lasts = mark_set.seconds(requests[i - 1].mark);
        if (requests[i].at - requests[i - 1].at < lasts) {
            char text[160];
            std::snprintf(text, sizeof text,
                          "the marks at %.3f s and %.3f s would overlap (mark %d lasts %.3f s)",
                          requests[i - 1].at, requests[i].at, requests[i - 1].mark, lasts);
            return usage_error("embed", text);
        }
    }
    const std::string& programme = files[0];
    const std::string& out = files[1];

    // Where the result is written before it becomes OUT: made first, so that
    // an OUT that cannot be written is said before the work.
    std::string error;
    sonel::tools::OutputFile result;
    if (!result.open(out, &error)) {
        file_error(out, error);
        return kExitFailed;
    }

    // One pass of measuring and writing per audio track marked: the first
    // from the programme, each next from what the one before wrote (whose
    // marked tracks it copies), the last into the result.
    struct Pass {
        std::string input, write_to;
        sonel::tools::EncodeOptions encoding;
        std::vector<sonel::tools::PlacementPlan> plans;
        sonel::tools::WrittenFormat written;
    };
    std::vector<Pass> passes;
    std::unique_ptr<sonel::tools::RemovedOnSignal> between;
    double length_seconds = 0;
    for (size_t k = 0; k == 0 || k < passes.size(); ++k) {
        if (k == 0) passes.push_back({programme, result.path(), encoding, {}, {}});
        Pass& pass = passes[k];
        // First pass: the programme around each placement, and its length.
        sonel::tools::ProgrammeFormat format;
        format.track = pass.encoding.track;
        std::vector<std::vector<float>> marks;  // each mark at the programme's rate, faded
        struct Window {
            int64_t start = 0, mark_start = 0;
            std::vector<std::vector<float>> channels;
        };
        std::vector<Window> windows(requests.size());
        bool prepared = false;
        auto prepare = [&] {
            const int64_t margin = format.rate / 4;  // context for the band filter
            for (int m = 0; m < 2; ++m)
                marks.push_back(
                    sonel::tools::mark_at_rate(mark_set.refs.sound[m], format.rate, fade_ms));
            for (size_t i = 0; i < requests.size(); ++i) {
                Window& w = windows[i];
                w.mark_start = std::llround(requests[i].at * format.rate);
                w.start = std::max<int64_t>(w.mark_start - margin, 0);
                const int64_t end =
                    w.mark_start + static_cast<int64_t>(marks[requests[i].mark].size()) + margin;
                w.channels.assign(static_cast<size_t>(format.channels),
                                  std::vector<float>(static_cast<size_t>(end - w.start), 0.0f));
            }
            prepared = true;
        };
        // The three passes over the programme, shown on a terminal as detect
        // shows a long recording.
        auto measuring = std::make_unique<Progress>(out + ": measuring");
        const bool read = sonel::tools::decode_programme(
            pass.input, &format,
            [&](float* const* planes, int channels, int count, int64_t first) {
                if (!prepared) prepare();
                measuring->update(static_cast<double>(first + count) / format.rate, -1);
                for (Window& w : windows) {
                    const auto size = static_cast<int64_t>(w.channels[0].size());
                    const int64_t from = std::max(first, w.start),
                                  to = std::min(first + count, w.start + size);
                    for (int c = 0; c < channels && c < static_cast<int>(w.channels.size()); ++c)
                        for (int64_t i = from; i < to; ++i)
                            w.channels[c][i - w.start] = planes[c][i - first];
                }
            },
            &error);
        measuring.reset();
        if (!read) {
            file_error(programme, error);
            return kExitFailed;
        }
        if (!prepared) prepare();
        length_seconds = static_cast<double>(format.frames) / format.rate;

        std::vector<sonel::tools::PlacementPlan>& plans = pass.plans;
        for (size_t i = 0; i < requests.size(); ++i) {
            const Request& r = requests[i];
            const int64_t end = windows[i].mark_start + static_cast<int64_t>(marks[r.mark].size());
            char text[400];
            if (end > format.frames) {
                std::snprintf(text, sizeof text,
                              "mark %d at %.3f s would end at %.3f s, after the programme's end at "
                              "%.3f s",
                              r.mark, r.at, static_cast<double>(end) / format.rate, length_seconds);
                file_error(programme, text);
                return kExitFailed;
            }
            // Trim the window to the programme's real end before measuring.
            for (auto& c : windows[i].channels)
                c.resize(static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(c.size()),
                                                               format.frames - windows[i].start)));
            auto plan = [&](double duck) {
                return sonel::tools::plan_placement(r.mark, windows[i].mark_start, marks[r.mark],
                                                    format.rate, windows[i].channels,
                                                    windows[i].start, level_db, duck);
            };
            plans.push_back(plan(duck_db));
            // A hot master: refused before anything is written, with the duck
            // that would make room for the level asked.
            const sonel::tools::PlacementPlan& p = plans.back();
            const double lowest =
                std::min(level_db, sonel::tools::kDefaultLevelDb) - sonel::tools::kMostLoweringDb;
            if (p.impossible || (p.lowered && p.level_db < lowest)) {
                int needed = static_cast<int>(std::ceil(duck_db));
                while (++needed <= 40 && plan(needed).shortfall_db > 0.5) {
                }
                const std::string remedy =
                    needed <= 40 ? "give --duck " + std::to_string(needed) +
                                       " (the programme lowered that much under the mark), or "
                                       "lower the programme there"
                                 : "even --duck 40 leaves no room; lower the programme there";
                if (p.impossible)
                    std::snprintf(text, sizeof text,
                                  "at %.3f s the programme is at full scale; mark %d cannot be "
                                  "added without clipping it",
                                  r.at, r.mark);
                else
                    std::snprintf(
                        text, sizeof text,
                        "at %.3f s the programme leaves no headroom for mark %d: it would "
                        "be %.1f dB under the %+.1f dB asked, at %+.1f dB (under %+.1f dB "
                        "it would not be heard)",
                        r.at, r.mark, p.shortfall_db, level_db, p.level_db, lowest);
                file_error(programme, std::string(text) + "; " + remedy);
                return kExitFailed;
            }
        }
        windows.clear();

        // Second pass: the programme again, with the marks, into the temporary
        // file, which becomes OUT only once the detector has found them in it.
        sonel::tools::WrittenFormat& written = pass.written;
        auto writing = std::make_unique<Progress>(out + ": writing");
        const bool wrote = sonel::tools::transcode_programme(
            pass.input, out, pass.write_to, pass.encoding,
            [&](float* const* planes, int channels, int count, int64_t first) {
                sonel::tools::mix_block(plans, planes, channels, count, first);
                writing->update(static_cast<double>(first + count) / format.rate, length_seconds);
            },
            &written, &error);
        writing.reset();
        if (!wrote) {
            file_error(out, error);
            return kExitFailed;
        }

        // With --all-tracks, the passes still to come, once the first has
        // said how many audio tracks the result holds; each reads a copy of
        // what the one before wrote.
        const int result_tracks = written.audio_tracks;
        if (k == 0 && all_tracks)
            for (int t = 1; t < result_tracks; ++t) {
                passes.push_back({"", result.path(), encoding, {}, {}});
                passes.back().encoding.track = t;
            }
        if (k + 1 < passes.size()) {
            if (!between)
                between = std::make_unique<sonel::tools::RemovedOnSignal>(result.path() + ".track");
            std::error_code ec;
            if (!std::filesystem::copy_file(result.path(), between->path(),
                                            std::filesystem::copy_options::overwrite_existing,
                                            ec)) {
                file_error(out, "cannot be written (" + ec.message() + ")");
                return kExitFailed;
            }
            passes[k + 1].input = between->path();
        }
    }

    // What the detector makes of the result, each marked track of it; one
    // that does not decode is not kept.
    std::vector<ExpectedMark> expected;
    for (const Request& r : requests) expected.push_back({r.mark, r.at, mark_set.seconds(r.mark)});
    std::vector<std::vector<PlacementResult>> results(passes.size());
    for (size_t k = 0; k < passes.size(); ++k) {
        auto checking = std::make_unique<Progress>(out + ": checking");
        const bool checked =
            check_placements(result.path(), expected, mark_set.references(), &results[k], &error,
                             passes[k].written.track,
                             [&](double done, double) { checking->update(done, length_seconds); });
        checking.reset();
        if (!checked) {
            file_error(out, "the result does not decode (" + error + "); not written");
            return kExitFailed;
        }
    }

    // The check decides; the result is in place before it is reported, so
    // that what happens to standard output cannot change it.
    bool all_detected = true;
    for (const auto& track : results)
        for (const PlacementResult& r : track) all_detected = all_detected && r.detected;
    const bool committed = !(all_detected || keep_failed) || result.commit(&error);
    const sonel::tools::WrittenFormat& written = passes[0].written;
    if (!json) {
        std::printf("%s: %s (%s), %d Hz, %d channel%s, %.3f s\n", printable(out).c_str(),
                    written.container.c_str(), written.codec.c_str(), written.rate,
                    written.channels, written.channels == 1 ? "" : "s", length_seconds);
        if (passes.size() > 1) std::printf("  note: all %zu audio tracks marked\n", passes.size());
        for (const std::string& note : written.notes)
            if (passes.size() == 1 || note.find("marked, the others") == std::string::npos)
                std::printf("  note: %s\n", printable(note).c_str());
    }
    for (size_t k = 0; k < passes.size(); ++k) {
        const std::vector<sonel::tools::PlacementPlan>& plans = passes[k].plans;
        const int track = passes[k].written.track;
        if (!json && passes.size() > 1) std::printf("  audio track %d\n", track);
        for (size_t i = 0; i < plans.size(); ++i) {
            const sonel::tools::PlacementPlan& p = plans[i];
            const PlacementResult& res = results[k][i];
            if (json) {
                std::printf(
                    "{\"file\":%s,\"track\":%d,\"mark\":%d,\"at\":%.6f,\"asked\":%.2f,"
                    "\"level\":%.2f,\"lowered\":%s,\"programme_dbfs\":%.2f,\"duck\":%.2f,"
                    "\"detected\":%s",
                    json_string(out).c_str(), track, p.mark, requests[i].at, p.asked_db, p.level_db,
                    p.lowered ? "true" : "false", p.programme_dbfs, p.duck_db,
                    res.detected ? "true" : "false");
                if (res.detected)
                    std::printf(",\"distance\":%d,\"margin\":%d,\"time\":%.6f}\n", res.best,
                                kThreshold - res.best, res.best_time);
                else
                    std::printf(",\"closest\":%d,\"closest_time\":%.6f}\n", res.closest,
                                res.closest_time);
                continue;
            }
            std::printf("  mark %d at %9.3f s  level %+.1f dB", p.mark, requests[i].at, p.level_db);
            if (p.lowered) std::printf(" (lowered from %+.1f dB to avoid clipping)", p.asked_db);
            if (p.duck_db > 0) std::printf(" programme ducked %.1f dB", p.duck_db);
            if (p.programme_quiet)
                std::printf(" over a quiet programme (%.1f dBFS in band, counted as %.0f)",
                            p.programme_dbfs, sonel::tools::kQuietestProgrammeDbfs);
            else
                std::printf(" over the programme's %.1f dBFS in band", p.programme_dbfs);
            if (res.detected)
                std::printf("  distance %d  margin %d\n", res.best, kThreshold - res.best);
            else
                std::printf("  NOT DETECTED: closest %d at %.3f s (%d over the threshold)\n",
                            res.closest, res.closest_time, res.closest - kThreshold);
        }
    }
    if (!committed) {
        file_error(out, error);
        return kExitFailed;
    }
    if (!finish_stdout()) return kExitFailed;
    if (!all_detected)
        std::fprintf(stderr, "sonel embed: %s: a mark was not detected in the result (%s)\n",
                     printable(out).c_str(),
                     keep_failed ? "kept, as --keep-failed asks"
                                 : "not written; --keep-failed keeps such a result");
    return all_detected ? kExitOk : kExitFailed;
}

}  // namespace sonel::cli
