// sonel embed: marks mixed into a programme, which keeps its own format,
// then checked with the detector on what was written.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/common/audio_io.h"
#include "tools/common/embedding.h"
#include "tools/common/placement_check.h"
#include "tools/common/programme_io.h"
#include "tools/common/safe_output.h"
#include "tools/sonel/cli.h"
#include "tools/sonel/live_detect.h"
#include "tools/sonel/options.h"

namespace sonel::cli {
namespace {

using sonel::tools::check_placements;
using sonel::tools::ExpectedMark;
using sonel::tools::PlacementResult;

constexpr Command kEmbed = {
    .name = "embed",
    .operands = "PROGRAMME OUT",
    .usage =
        "PROGRAMME OUT --mark 0|1 --at T [--mark 0|1 --at T]...\n"
        "                   [--level DB] [--duck DB] [--fade MS] [--marks M0 M1]\n"
        "                   [-c:a CODEC] [-b:a RATE] [--track N | --all-tracks]\n"
        "                   [--keep-failed] [--json]",
    .about =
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
        "temporary file (OUTPUT FILES in sonel(1)).\n",
    .notes =
        "Exit status: 0 when every mark was placed and detected in OUT; 1 when\n"
        "the programme or a mark cannot be read, a mark does not fit, OUT cannot\n"
        "be written, or a mark was not detected in the result (OUT is then left\n"
        "as it was, unless --keep-failed); 2 on bad arguments.\n",
    .longest_label = 14,
};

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

// A mark and where it starts in the programme (seconds).
struct Request {
    int mark;
    double at;
};

struct EmbedOptions {
    std::string programme, out;
    std::vector<Request> requests;  // each --mark with the --at after it, as given
    double level_db = sonel::tools::kDefaultLevelDb, fade_ms = sonel::tools::kDefaultFadeMs;
    double duck_db = 0;
    std::vector<std::string> mark_files;
    sonel::tools::EncodeOptions encoding;  // -c:a and -b:a; the track is set per pass
    int64_t track = -1;                    // --track; -1 when not given
    bool all_tracks = false, json = false, keep_failed = false;
};

std::optional<int> parse_embed(int argc, char** argv, EmbedOptions* o) {
    int pending = -1;  // the --mark still waiting for its --at
    auto mark = [&pending](const std::string&, const std::string& value) -> std::string {
        if (pending >= 0) return "--mark " + std::to_string(pending) + " has no --at";
        pending = value[0] - '0';
        return "";
    };
    auto at = [&pending, o](const std::string& name, const std::string& value) -> std::string {
        if (pending < 0) return name + " must follow a --mark";
        const double t = parse_time(value);
        if (t < 0) return name + " takes seconds or [HH:]MM:SS, not '" + value + "'";
        o->requests.push_back({pending, t});
        pending = -1;
        return "";
    };
    auto codec = [o](const std::string& name, const std::string& value) -> std::string {
        if (value == "copy")
            return name + " takes an encoder's name ('copy' cannot write a changed programme)";
        o->encoding.codec = value;
        return "";
    };
    auto bit_rate = [o](const std::string& name, const std::string& value) -> std::string {
        o->encoding.bit_rate = parse_bit_rate(value);
        if (o->encoding.bit_rate == 0)
            return name + " takes a bit rate from 1k to 10M, not '" + value + "'";
        return "";
    };
    const Option options[] = {
        {"--mark", 0, repeated(choice(mark, {"0", "1"})), "M", "the mark of the next --at, 0 or 1"},
        {"--at", 0, repeated(text(at)), "T", "where that mark starts in the programme"},
        {"--level", 0, number(&o->level_db, -40, 40, "decibels"), "DB",
         "level over the programme in band, -40 to 40 (default 3)"},
        {"--duck", 0, number(&o->duck_db, 0, 40, "decibels"), "DB",
         "lower the programme by DB (0 to 40) under each mark, with\n"
         "50 ms ramps either side; the level is over what is left"},
        {"--fade", 0, number(&o->fade_ms, 0, 500, "milliseconds"), "MS",
         "fade in and out of each mark, 0 to 500 ms (default 10)"},
        {"--marks", 0, path(&o->mark_files), "M0 M1",
         "put in, and look for, the marks recorded in M0 and M1\n"
         "(their quiet ends trimmed; references taken as 'sonel\n"
         "reference' takes them) instead of this build's: the\n"
         "built-in marks, or in a build for marks of one's own\n"
         "(-DSONEL_MARK0=... -DSONEL_MARK1=...) the files it was\n"
         "made from"},
        {"--track", 0, integer(&o->track, 0, 99, "an audio track's number"), "N",
         "mark audio track N (from 0, as ffmpeg's -map 0:a:N)\n"
         "instead of the first; the others are copied"},
        {"--all-tracks", 0, flag(&o->all_tracks), "",
         "mark every audio track OUT holds, each checked"},
        {"--codec", 0, text(codec), "CODEC",
         "the audio encoder, an FFmpeg name (pcm_s24le, flac, libmp3lame, libvorbis, libopus, aac, "
         "...)",
         "-c:a"},
        {"--bitrate", 0, text(bit_rate), "RATE",
         "the encoder's bit rate, in bit/s or with k or M\n"
         "(128k); lossy codecs only",
         "-b:a"},
        {"--keep-failed", 0, flag(&o->keep_failed), "",
         "put the result in place as OUT even when a mark was not detected in it (the exit status "
         "is still 1)"},
        {"--json", 0, flag(&o->json), "",
         "one JSON object per placement instead, with the keys mark,\n"
         "track, at, asked, level, lowered, programme_dbfs, duck,\n"
         "detected, distance, margin, time (closest, closest_time\n"
         "if missed)"},
    };
    std::vector<std::string> files;
    if (const auto stop = parse_command(kEmbed, options, argc, argv, &files)) return stop;
    if (files.size() != 2) return usage_error("embed", "needs a programme and an output file");
    if (pending >= 0)
        return usage_error("embed", "--mark " + std::to_string(pending) + " has no --at");
    if (o->requests.empty()) return usage_error("embed", "needs at least one --mark M --at T");
    if (o->all_tracks && o->track >= 0)
        return usage_error("embed", "--track and --all-tracks exclude each other");
    o->programme = files[0];
    o->out = files[1];
    if (o->track >= 0) o->encoding.track = static_cast<int>(o->track);
    return std::nullopt;
}

// The marks to put in, and the placements in time order; an exit status
// when they cannot be had or two placements would overlap.
std::optional<int> prepare_marks(const EmbedOptions& o, sonel::tools::MarkSet* mark_set,
                                 std::vector<Request>* requests) {
    if (!load_marks("embed", o.mark_files, mark_set)) return kExitFailed;
    if (!mark_set->has_sound()) {
        std::fprintf(stderr,
                     "sonel embed: this build's references were given as a ready table "
                     "(SONEL_REF_HASH_SOURCE), without the sound of the marks; give them with "
                     "--marks M0 M1\n");
        return kExitFailed;
    }
    *requests = o.requests;
    std::sort(requests->begin(), requests->end(),
              [](const Request& a, const Request& b) { return a.at < b.at; });
    for (size_t i = 1; i < requests->size(); ++i) {
        const Request &before = (*requests)[i - 1], &next = (*requests)[i];
        const double lasts = mark_set->seconds(before.mark);
        if (next.at - before.at < lasts) {
            char text[160];
            std::snprintf(text, sizeof text,
                          "the marks at %.3f s and %.3f s would overlap (mark %d lasts %.3f s)",
                          before.at, next.at, before.mark, lasts);
            return usage_error("embed", text);
        }
    }
    return std::nullopt;
}

// One pass of measuring and writing: one audio track marked.
struct Pass {
    std::string input, write_to;
    sonel::tools::EncodeOptions encoding;
    std::vector<sonel::tools::PlacementPlan> plans;
    sonel::tools::WrittenFormat written;
};

// What a pass's first reading keeps of its input: its format, each mark at
// its rate (faded), and the programme around each placement.
struct Surroundings {
    struct Window {
        int64_t start = 0, mark_start = 0;
        std::vector<std::vector<float>> channels;
    };
    sonel::tools::ProgrammeFormat format;
    std::vector<std::vector<float>> marks;
    std::vector<Window> windows;
    double seconds() const { return static_cast<double>(format.frames) / format.rate; }
};

// The windows of `s` made, once the programme's rate and channels are known.
void make_windows(const EmbedOptions& o, const sonel::tools::MarkSet& mark_set,
                  const std::vector<Request>& requests, Surroundings* s) {
    const int64_t margin = s->format.rate / 4;  // context for the band filter
    for (int m = 0; m < 2; ++m)
        s->marks.push_back(
            sonel::tools::mark_at_rate(mark_set.refs.sound[m], s->format.rate, o.fade_ms));
    s->windows.resize(requests.size());
    for (size_t i = 0; i < requests.size(); ++i) {
        Surroundings::Window& w = s->windows[i];
        w.mark_start = std::llround(requests[i].at * s->format.rate);
        w.start = std::max<int64_t>(w.mark_start - margin, 0);
        const int64_t end =
            w.mark_start + static_cast<int64_t>(s->marks[requests[i].mark].size()) + margin;
        w.channels.assign(static_cast<size_t>(s->format.channels),
                          std::vector<float>(static_cast<size_t>(end - w.start), 0.0f));
    }
}

// First reading of a pass's input: the programme around each placement, and
// its length. False after saying why not.
bool read_surroundings(const EmbedOptions& o, const sonel::tools::MarkSet& mark_set,
                       const std::vector<Request>& requests, const Pass& pass, Surroundings* s) {
    s->format.track = pass.encoding.track;
    bool made = false;
    std::string error;
    // Each pass over the programme is shown on a terminal as detect shows a
    // long recording.
    auto measuring = std::make_unique<Progress>(o.out + ": measuring");
    const bool read = sonel::tools::decode_programme(
        pass.input, &s->format,
        [&](float* const* planes, int channels, int count, int64_t first) {
            if (!made) make_windows(o, mark_set, requests, s);
            made = true;
            measuring->update(static_cast<double>(first + count) / s->format.rate, -1);
            for (Surroundings::Window& w : s->windows) {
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
        file_error(o.programme, error);
        return false;
    }
    if (!made) make_windows(o, mark_set, requests, s);
    return true;
}

// Why a hot master is refused, with the duck that would make room for the
// level asked.
std::string hot_master_refusal(const EmbedOptions& o, const Request& r,
                               const sonel::tools::PlacementPlan& p, double lowest,
                               const std::function<sonel::tools::PlacementPlan(double)>& plan) {
    int needed = static_cast<int>(std::ceil(o.duck_db));
    while (++needed <= 40 && plan(needed).shortfall_db > 0.5) {
    }
    const std::string remedy = needed <= 40
                                   ? "give --duck " + std::to_string(needed) +
                                         " (the programme lowered that much under the mark), or "
                                         "lower the programme there"
                                   : "even --duck 40 leaves no room; lower the programme there";
    char text[400];
    if (p.impossible)
        std::snprintf(text, sizeof text,
                      "at %.3f s the programme is at full scale; mark %d cannot be added without "
                      "clipping it",
                      r.at, r.mark);
    else
        std::snprintf(text, sizeof text,
                      "at %.3f s the programme leaves no headroom for mark %d: it would be %.1f dB "
                      "under the %+.1f dB asked, at %+.1f dB (under %+.1f dB it would not be "
                      "heard)",
                      r.at, r.mark, p.shortfall_db, o.level_db, p.level_db, lowest);
    return std::string(text) + "; " + remedy;
}

// Each placement planned against the programme around it; false after
// saying why one does not fit (past the end, or no room in a hot master)
// before anything is written.
bool plan_placements(const EmbedOptions& o, const std::vector<Request>& requests, Surroundings* s,
                     std::vector<sonel::tools::PlacementPlan>* plans) {
    const sonel::tools::ProgrammeFormat& format = s->format;
    for (size_t i = 0; i < requests.size(); ++i) {
        const Request& r = requests[i];
        Surroundings::Window& w = s->windows[i];
        const int64_t end = w.mark_start + static_cast<int64_t>(s->marks[r.mark].size());
        if (end > format.frames) {
            char text[400];
            std::snprintf(text, sizeof text,
                          "mark %d at %.3f s would end at %.3f s, after the programme's end at "
                          "%.3f s",
                          r.mark, r.at, static_cast<double>(end) / format.rate, s->seconds());
            file_error(o.programme, text);
            return false;
        }
        // Trim the window to the programme's real end before measuring.
        for (auto& c : w.channels)
            c.resize(static_cast<size_t>(
                std::min<int64_t>(static_cast<int64_t>(c.size()), format.frames - w.start)));
        auto plan = [&](double duck) {
            return sonel::tools::plan_placement(r.mark, w.mark_start, s->marks[r.mark], format.rate,
                                                w.channels, w.start, o.level_db, duck);
        };
        plans->push_back(plan(o.duck_db));
        const sonel::tools::PlacementPlan& p = plans->back();
        const double lowest =
            std::min(o.level_db, sonel::tools::kDefaultLevelDb) - sonel::tools::kMostLoweringDb;
        if (p.impossible || (p.lowered && p.level_db < lowest)) {
            file_error(o.programme, hot_master_refusal(o, r, p, lowest, plan));
            return false;
        }
    }
    return true;
}

// Second reading of a pass's input: the programme again, with the marks,
// into the pass's file. False after saying why not.
bool write_pass(const EmbedOptions& o, double seconds, int rate, Pass* pass) {
    std::string error;
    auto writing = std::make_unique<Progress>(o.out + ": writing");
    const bool wrote = sonel::tools::transcode_programme(
        pass->input, o.out, pass->write_to, pass->encoding,
        [&](float* const* planes, int channels, int count, int64_t first) {
            sonel::tools::mix_block(pass->plans, planes, channels, count, first);
            writing->update(static_cast<double>(first + count) / rate, seconds);
        },
        &pass->written, &error);
    writing.reset();
    if (!wrote) file_error(o.out, error);
    return wrote;
}

// Every pass, each marking one audio track: the first from the programme,
// each next from a copy of what the one before wrote (whose marked tracks it
// copies), all into `result_path`. With --all-tracks, the passes after the
// first are known once it has said how many audio tracks the result holds.
// False after saying why one failed; `seconds` is the programme's length.
bool run_passes(const EmbedOptions& o, const sonel::tools::MarkSet& mark_set,
                const std::vector<Request>& requests, const std::string& result_path,
                std::vector<Pass>* passes, double* seconds) {
    std::unique_ptr<sonel::tools::RemovedOnSignal> between;
    passes->push_back({o.programme, result_path, o.encoding, {}, {}});
    for (size_t k = 0; k < passes->size(); ++k) {
        Pass& pass = (*passes)[k];
        Surroundings s;
        if (!read_surroundings(o, mark_set, requests, pass, &s) ||
            !plan_placements(o, requests, &s, &pass.plans))
            return false;
        s.windows.clear();
        *seconds = s.seconds();
        if (!write_pass(o, *seconds, s.format.rate, &pass)) return false;
        const int result_tracks = pass.written.audio_tracks;
        if (k == 0 && o.all_tracks)
            for (int t = 1; t < result_tracks; ++t) {
                passes->push_back({"", result_path, o.encoding, {}, {}});
                passes->back().encoding.track = t;
            }
        if (k + 1 < passes->size()) {
            if (!between)
                between = std::make_unique<sonel::tools::RemovedOnSignal>(result_path + ".track");
            std::error_code ec;
            if (!std::filesystem::copy_file(result_path, between->path(),
                                            std::filesystem::copy_options::overwrite_existing,
                                            ec)) {
                file_error(o.out, "cannot be written (" + ec.message() + ")");
                return false;
            }
            (*passes)[k + 1].input = between->path();
        }
    }
    return true;
}

// What the detector makes of the result, each marked track of it; false
// after saying so when it does not decode.
bool check_passes(const EmbedOptions& o, const sonel::tools::MarkSet& mark_set,
                  const std::vector<Request>& requests, const std::string& result_path,
                  const std::vector<Pass>& passes, double seconds,
                  std::vector<std::vector<PlacementResult>>* results) {
    std::vector<ExpectedMark> expected;
    for (const Request& r : requests) expected.push_back({r.mark, r.at, mark_set.seconds(r.mark)});
    results->assign(passes.size(), {});
    for (size_t k = 0; k < passes.size(); ++k) {
        std::string error;
        auto checking = std::make_unique<Progress>(o.out + ": checking");
        const bool checked = check_placements(
            result_path, expected, mark_set.references(), &(*results)[k], &error,
            passes[k].written.track, [&](double done, double) { checking->update(done, seconds); });
        checking.reset();
        if (!checked) {
            file_error(o.out, "the result does not decode (" + error + "); not written");
            return false;
        }
    }
    return true;
}

void print_json_placement(const EmbedOptions& o, int track, double at,
                          const sonel::tools::PlacementPlan& p, const PlacementResult& res) {
    std::printf(
        "{\"file\":%s,\"track\":%d,\"mark\":%d,\"at\":%.6f,\"asked\":%.2f,"
        "\"level\":%.2f,\"lowered\":%s,\"programme_dbfs\":%.2f,\"duck\":%.2f,"
        "\"detected\":%s",
        json_string(o.out).c_str(), track, p.mark, at, p.asked_db, p.level_db,
        p.lowered ? "true" : "false", p.programme_dbfs, p.duck_db, res.detected ? "true" : "false");
    if (res.detected)
        std::printf(",\"distance\":%d,\"margin\":%d,\"time\":%.6f}\n", res.best,
                    kThreshold - res.best, res.best_time);
    else
        std::printf(",\"closest\":%d,\"closest_time\":%.6f}\n", res.closest, res.closest_time);
}

void print_placement(double at, const sonel::tools::PlacementPlan& p, const PlacementResult& res) {
    std::printf("  mark %d at %9.3f s  level %+.1f dB", p.mark, at, p.level_db);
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
        std::printf("  NOT DETECTED: closest %d at %.3f s (%d over the threshold)\n", res.closest,
                    res.closest_time, res.closest - kThreshold);
}

// The result's format and notes (not with --json), then each placement of
// each marked track.
void print_report(const EmbedOptions& o, const std::vector<Request>& requests,
                  const std::vector<Pass>& passes,
                  const std::vector<std::vector<PlacementResult>>& results, double seconds) {
    const sonel::tools::WrittenFormat& written = passes[0].written;
    if (!o.json) {
        std::printf("%s: %s (%s), %d Hz, %d channel%s, %.3f s\n", printable(o.out).c_str(),
                    written.container.c_str(), written.codec.c_str(), written.rate,
                    written.channels, written.channels == 1 ? "" : "s", seconds);
        if (passes.size() > 1) std::printf("  note: all %zu audio tracks marked\n", passes.size());
        for (const std::string& note : written.notes)
            if (passes.size() == 1 || note.find("marked, the others") == std::string::npos)
                std::printf("  note: %s\n", printable(note).c_str());
    }
    for (size_t k = 0; k < passes.size(); ++k) {
        const int track = passes[k].written.track;
        if (!o.json && passes.size() > 1) std::printf("  audio track %d\n", track);
        for (size_t i = 0; i < passes[k].plans.size(); ++i) {
            if (o.json)
                print_json_placement(o, track, requests[i].at, passes[k].plans[i], results[k][i]);
            else
                print_placement(requests[i].at, passes[k].plans[i], results[k][i]);
        }
    }
}

int run_embed(const EmbedOptions& o) {
    sonel::tools::MarkSet mark_set;
    std::vector<Request> requests;
    if (const auto stop = prepare_marks(o, &mark_set, &requests)) return *stop;

    // Where the result is written before it becomes OUT: made first, so that
    // an OUT that cannot be written is said before the work.
    std::string error;
    sonel::tools::OutputFile result;
    if (!result.open(o.out, &error)) {
        file_error(o.out, error);
        return kExitFailed;
    }
    std::vector<Pass> passes;
    double seconds = 0;
    std::vector<std::vector<PlacementResult>> results;
    if (!run_passes(o, mark_set, requests, result.path(), &passes, &seconds) ||
        !check_passes(o, mark_set, requests, result.path(), passes, seconds, &results))
        return kExitFailed;

    // The check decides; the result is in place before it is reported, so
    // that what happens to standard output cannot change it.
    bool all_detected = true;
    for (const auto& track : results)
        for (const PlacementResult& r : track) all_detected = all_detected && r.detected;
    const bool committed = !(all_detected || o.keep_failed) || result.commit(&error);
    print_report(o, requests, passes, results, seconds);
    if (!committed) {
        file_error(o.out, error);
        return kExitFailed;
    }
    if (!finish_stdout()) return kExitFailed;
    if (!all_detected)
        std::fprintf(stderr, "sonel embed: %s: a mark was not detected in the result (%s)\n",
                     printable(o.out).c_str(),
                     o.keep_failed ? "kept, as --keep-failed asks"
                                   : "not written; --keep-failed keeps such a result");
    return all_detected ? kExitOk : kExitFailed;
}

}  // namespace

int cmd_embed(int argc, char** argv) { return parse_and_run(argc, argv, parse_embed, run_embed); }

}  // namespace sonel::cli
