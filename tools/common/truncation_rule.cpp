// The length check of FFmpeg inputs (truncation_rule.h).
#include "tools/common/truncation_rule.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

extern "C" {
#include <libavutil/parseutils.h>
}
#include <ogg/ogg.h>

namespace sonel::tools::detail {
namespace {

// Timestamps in milliseconds (Matroska, ASF) and rounding of the lengths
// written; well under any cut worth reporting.
constexpr double kTimestampSlack = 0.02;

uint64_t little_endian(const uint8_t* p, int bytes) {
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

// An ASF header holds the file's size and play time; FFmpeg passes the time
// on only while the file is within 5 % of that size, so a file cut by more
// announces nothing. The File Properties object lies in the header object
// at the start: its GUID, size, file ID, then the fields read here.
double asf_cut_length(int fd, int64_t size) {
    static const uint8_t kFileProperties[16] = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                                0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
    constexpr size_t kObjectBytes = 104;
    std::vector<uint8_t> head(static_cast<size_t>(std::min<int64_t>(size, 1 << 16)));
    const ssize_t got = pread(fd, head.data(), head.size(), 0);
    if (got < static_cast<ssize_t>(kObjectBytes)) return -1;
    head.resize(static_cast<size_t>(got));
    const auto at = std::search(head.begin(), head.end(), std::begin(kFileProperties),
                                std::end(kFileProperties));
    if (at == head.end() || head.end() - at < static_cast<std::ptrdiff_t>(kObjectBytes)) return -1;
    const uint8_t* p = &*at;
    const uint64_t file_size = little_endian(p + 40, 8);
    const uint64_t play_time = little_endian(p + 64, 8);  // 100 ns units, preroll included
    const uint64_t preroll = little_endian(p + 80, 8);    // ms
    const bool broadcast = little_endian(p + 88, 4) & 1;  // sizes and times not known
    if (broadcast || file_size <= static_cast<uint64_t>(size) || play_time == 0) return -1;
    const double seconds =
        static_cast<double>(play_time) / 1e7 - static_cast<double>(preroll) / 1e3;
    return seconds > 0 ? seconds : -1;
}

// The DURATION tag that Matroska writers give each track.
double duration_tag(const AVStream* st) {
    const AVDictionaryEntry* tag = av_dict_get(st->metadata, "DURATION", nullptr, 0);
    int64_t us = 0;
    if (!tag || av_parse_time(&us, tag->value, 1) < 0 || us <= 0) return -1;
    return static_cast<double>(us) / AV_TIME_BASE;
}

thread_local LogTarget* t_log_target = nullptr;

void log_to_target(void*, int level, const char* format, va_list args) {
    if (level > AV_LOG_ERROR || !t_log_target) return;
    char line[512];
    std::vsnprintf(line, sizeof line, format, args);
    t_log_target->logged(tidy(line));
}

bool only_stream(const AVFormatContext* c, int stream) {
    for (unsigned i = 0; i < c->nb_streams; ++i)
        if (static_cast<int>(i) != stream &&
            !(c->streams[i]->disposition & AV_DISPOSITION_ATTACHED_PIC))
            return false;
    return true;
}

}  // namespace

LogScope::LogScope(LogTarget* target) : previous_(t_log_target) { t_log_target = target; }
LogScope::~LogScope() { t_log_target = previous_; }

void route_ffmpeg_log() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_callback(log_to_target); });
}

void bound_probing(AVFormatContext* container) {
    container->probesize = kProbeBytes;
    container->max_analyze_duration = kAnalyseMicroseconds;
    container->format_probesize = static_cast<int>(kFormatProbeBytes);
}

AnnouncedLength announced_length(const AVFormatContext* c, int stream, int fd, int64_t size,
                                 const WavLayout& wav) {
    AnnouncedLength a;
    const AVStream* st = c->streams[stream];
    if (st->duration > 0 && st->duration != AV_NOPTS_VALUE)
        a.seconds = static_cast<double>(st->duration) * av_q2d(st->time_base);
    if (a.seconds < 0) a.seconds = duration_tag(st);
    if (a.seconds < 0 && only_stream(c, stream) && c->duration > 0 && c->duration != AV_NOPTS_VALUE)
        a.seconds = static_cast<double>(c->duration) / AV_TIME_BASE;
    if (a.seconds < 0 && size > 0 && std::strcmp(c->iformat->name, "asf") == 0)
        a.seconds = asf_cut_length(fd, size);
    // FFmpeg's WAV reader takes a data chunk longer than the file for the
    // file's length; libsndfile's reading of the header tells.
    if (wav.cut_declared > 0) a.seconds = wav.cut_declared;

    const AVCodecParameters* par = st->codecpar;
    double delay = 0, padding = 0;
    if (par->sample_rate > 0) {
        delay = static_cast<double>(std::max(par->initial_padding, 0)) / par->sample_rate;
        padding = static_cast<double>(std::max(par->trailing_padding, 0)) / par->sample_rate;
    }
    // An MP3's encoder delay shows as the time of its first sample.
    if (st->start_time != AV_NOPTS_VALUE && st->start_time > 0)
        delay = std::max(delay, static_cast<double>(st->start_time) * av_q2d(st->time_base));
    a.allowance = delay + padding + kTimestampSlack;
    return a;
}

std::string length_problem(const AnnouncedLength& announced, const DecodedLength& decoded) {
    if (announced.seconds <= 0) return "";
    // The last frame may be cut short by the padding, and the one before
    // it may hold the end of the delay.
    const double least = announced.seconds - announced.allowance - 2 * decoded.longest_frame;
    if (decoded.seconds >= least) return "";
    char why[96];
    std::snprintf(why, sizeof why, "the header announces %.3f s", announced.seconds);
    return why;
}

std::string ogg_ending_problem(const std::vector<uint8_t>& tail) {
    ogg_sync_state sync;
    ogg_sync_init(&sync);
    char* buf = ogg_sync_buffer(&sync, static_cast<long>(tail.size()));
    if (!tail.empty()) std::memcpy(buf, tail.data(), tail.size());
    ogg_sync_wrote(&sync, static_cast<long>(tail.size()));
    ogg_page page;
    bool any = false, ended = false;
    for (int r; (r = ogg_sync_pageout(&sync, &page)) != 0;) {
        if (r < 0) continue;  // bytes before the first whole page of the tail
        any = true;
        ended = ogg_page_eos(&page) != 0;
    }
    const bool partial = sync.fill > sync.returned;
    ogg_sync_clear(&sync);
    if (partial) return "its last Ogg page is cut off";
    if (!any || !ended) return "the Ogg stream ends without its final page";
    return "";
}

std::vector<uint8_t> file_tail(int fd, int64_t size) {
    std::vector<uint8_t> out;
    if (size <= 0) return out;
    const auto n = static_cast<size_t>(std::min<int64_t>(size, kTailBytes));
    out.resize(n);
    const ssize_t got =
        pread(fd, out.data(), n, static_cast<off_t>(size - static_cast<int64_t>(n)));
    out.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return out;
}

std::string tidy(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ' || s.back() == '.')) s.pop_back();
    if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z' && (s.size() < 2 || !(s[1] >= 'A' && s[1] <= 'Z')))
        s[0] = static_cast<char>(s[0] - 'A' + 'a');
    return s;
}

std::string av_reason(int code) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, buf, sizeof buf);
    return tidy(buf);
}

std::string damage_reason(int code, const std::string& detail) {
    const bool damaged = code == AVERROR(EIO) || code == AVERROR_INVALIDDATA ||
                         code == AVERROR_BUG || code == AVERROR_BUG2;
    std::string reason = damaged ? "damaged data" : av_reason(code);
    if (!detail.empty() && detail != reason) reason += " (" + detail + ")";
    return reason;
}

std::string open_failure_reason(int code, bool format_known, const std::string& detail) {
    // A list of other files (concatenation) that its demuxer itself refuses.
    if (code == AVERROR(EPERM))
        return "it refers to other files, which are not read" +
               (detail.empty() ? std::string() : " (" + detail + ")");
    if (!format_known) return "not an audio file FFmpeg can read";
    std::string reason = code == AVERROR_INVALIDDATA || code == AVERROR(EIO)
                             ? "damaged header"
                             : "cannot be read as audio (" + av_reason(code) + ")";
    if (!detail.empty()) reason += " (" + detail + ")";
    return reason;
}

}  // namespace sonel::tools::detail
