// Decoding through FFmpeg's libraries: libavformat reads the container,
// libavcodec decodes the first audio stream, libswresample averages the
// channels and then, at another rate than 44.1 kHz, the one channel left is
// converted by mono_resampler.h. Built as the module
// libsonel_ffmpeg.so, which audio_source.cpp loads on first need.
//
// A file is read only through the file descriptor handed over, and
// demuxers that would open further files or URLs named inside the input
// (playlists, reference movies, concatenation lists) are refused, so the
// content of a recording cannot make the tool read anything else.
//
// A URL (http, https, an Icecast stream) is opened by FFmpeg's protocols,
// only those of kStreamProtocols; what a playlist names may come from the
// network through them, never from a local file or pipe. A stream of no
// announced length has no end: when its connection drops, or it stalls for
// kStallMicroseconds, it is opened again with a growing wait, and its
// samples go on from where they were, as a phone would go on listening.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include "tools/common/audio_backends.h"
#include "tools/common/mono_resampler.h"
#include "tools/common/truncation_rule.h"

namespace sonel::tools::detail {
namespace {

constexpr int kIoBuffer = 1 << 16;
constexpr int kMinimumRate = 1000;  // below this none of the marks' sound survives
constexpr int kMaximumRate = 1536000;
constexpr int kMaximumChannels = 64;

// FFmpeg's protocols a URL may use: the stream's own and what carries it.
constexpr char kStreamProtocols[] = "file,pipe,http,https,tcp,tls,crypto";
constexpr int64_t kStallMicroseconds = 15'000'000;  // no byte for this long: dropped
// Reconnection: waits doubling from the first to the longest; the stream is
// given up after this many failures in a row (about 2 minutes of waiting).
constexpr double kFirstWaitSeconds = 0.5;
constexpr double kLongestWaitSeconds = 30;
constexpr int kReconnectAttempts = 10;

// The bytes of the input, read through its descriptor. For an input that
// cannot be seeked its last bytes are kept, for the check of an Ogg ending.
struct Reader {
    int fd = -1;
    int64_t size = -1;  // regular files only
    int error = 0;      // errno of a failed read
    bool keep_tail = false;
    std::vector<uint8_t> ring;
    uint64_t total = 0;  // bytes read in all

    void remember(const uint8_t* data, size_t n) {
        if (ring.empty()) ring.resize(kTailBytes);
        for (size_t i = 0; i < n;) {
            const size_t at = static_cast<size_t>(total % kTailBytes);
            const size_t run = std::min(n - i, kTailBytes - at);
            std::memcpy(ring.data() + at, data + i, run);
            i += run;
            total += run;
        }
    }

    // The last bytes of the input, oldest first.
    std::vector<uint8_t> tail() const {
        if (size >= 0) return file_tail(fd, size);
        std::vector<uint8_t> out;
        const auto n = static_cast<size_t>(std::min<uint64_t>(total, kTailBytes));
        for (uint64_t i = total - n; i < total; ++i) out.push_back(ring[i % kTailBytes]);
        return out;
    }
};

int read_input(void* opaque, uint8_t* buf, int size) {
    auto* r = static_cast<Reader*>(opaque);
    ssize_t n = 0;
    do {
        n = read(r->fd, buf, static_cast<size_t>(size));
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        r->error = errno;
        return AVERROR(errno);
    }
    if (n == 0) return AVERROR_EOF;
    if (r->keep_tail)
        r->remember(buf, static_cast<size_t>(n));
    else
        r->total += static_cast<uint64_t>(n);
    return static_cast<int>(n);
}

int64_t seek_input(void* opaque, int64_t offset, int whence) {
    auto* r = static_cast<Reader*>(opaque);
    if (whence & AVSEEK_SIZE) return r->size;
    const off_t at = lseek(r->fd, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(errno) : at;
}

class FfmpegSource;
// The source whose FFmpeg calls are running on this thread, for requests
// to open other files.
thread_local FfmpegSource* t_current = nullptr;

class FfmpegSource final : public AudioSource, public LogTarget {
  public:
    ~FfmpegSource() override;
    bool open(const OpenedInput& input, const SourceOptions& options, std::string* error);
    std::span<const int16_t> next_block() override;

    // An error FFmpeg logged while this source was working.
    void logged(std::string message) override {
        if (opening_) {
            if (detail_.empty()) detail_ = std::move(message);
        } else if (live_) {
            last_logged_ = std::move(message);  // a stream's garble goes with its drops
        } else {
            damage("damaged data (" + message + ")");
        }
    }
    void refused(const char* url) {
        refused_ = true;
        if (detail_.empty()) detail_ = std::string("it refers to ") + url;
    }
    // Whether FFmpeg may open `url` for this source: for a file nothing
    // else; for a URL the URL itself and, named inside it, only what comes
    // through the network.
    bool may_open(const char* url);
    int (*default_open_)(AVFormatContext*, AVIOContext**, const char*, int,
                         AVDictionary**) = nullptr;

  private:
    struct Scope {  // routes FFmpeg's messages and requests to this source while it works
        explicit Scope(FfmpegSource* s) : previous(t_current), log(s) { t_current = s; }
        ~Scope() { t_current = previous; }
        FfmpegSource* previous;
        LogScope log;
    };

    std::string open_failure(int code) const;
    bool open_url(std::string* error);
    bool open_audio(int fd, int64_t size, const WavLayout& wav, std::string* error);
    int audio_track_ = 0;  // which of the input's audio streams is read, from 0
    bool reconnect(int code);
    void close_input();
    void say(const std::string& text) const {
        if (notice_) notice_(text);
    }
    // Damage is dated in the input's own time.
    void damage(const std::string& why) { note_damage(why, decoded_.seconds); }
    std::span<const int16_t> convert(const AVFrame* frame);
    std::span<const int16_t> convert_rate(const AVFrame* frame);
    bool configure_resampler(const AVFrame* frame);
    void measure_channels(const AVFrame* frame);
    std::span<const int16_t> drain_resampler();
    void check_ending();

    Reader reader_;
    AVIOContext* io_ = nullptr;
    AVFormatContext* container_ = nullptr;
    AVCodecContext* decoder_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* frame_ = nullptr;
    // The channels averaged: into 16 bits at 44.1 kHz, else into float at
    // the input's rate for mono_resampler_.
    SwrContext* resampler_ = nullptr;
    int resampler_format_ = -1, resampler_rate_ = 0;
    AVChannelLayout resampler_layout_{};
    std::vector<int16_t> converted_;
    std::vector<float> mixed_;
    std::unique_ptr<MonoResampler> mono_resampler_;
    int mono_rate_ = 0;
    // The channels as planar float at the input's rate, for the measure of
    // cancellation, when the decoder gives another sample format.
    SwrContext* unpacker_ = nullptr;
    int unpacker_format_ = -1, unpacker_rate_ = 0;
    AVChannelLayout unpacker_layout_{};
    std::vector<std::vector<float>> planes_;
    int stream_ = -1;
    bool ogg_ = false;
    bool format_known_ = false;  // the probe recognised a format, not only a name
    AnnouncedLength announced_;
    DecodedLength decoded_;
    std::string unread_;  // what the format holds beyond what is read
    bool opening_ = true, draining_ = false, finished_ = false, refused_ = false;
    std::string detail_;                            // the first error logged while opening
    std::string header_detail_;                     // the same, logged while reading the header
    std::string url_;                               // empty for a file
    bool url_opened_ = false;                       // FFmpeg has opened url_ itself
    bool live_ = false;                             // a URL of no announced length
    const AVInputFormat* stream_format_ = nullptr;  // the URL's, once known
    std::string last_logged_;                       // of a live stream
    std::function<void(const std::string&)> notice_;
};

int refuse_nested_open(AVFormatContext*, AVIOContext**, const char* url, int, AVDictionary**) {
    if (t_current) t_current->refused(url);
    return AVERROR(EPERM);
}

int open_from_stream(AVFormatContext* s, AVIOContext** pb, const char* url, int flags,
                     AVDictionary** options) {
    if (!t_current || !t_current->may_open(url)) return AVERROR(EPERM);
    return t_current->default_open_(s, pb, url, flags, options);
}

bool FfmpegSource::may_open(const char* url) {
    if (!url_.empty() && !url_opened_) {
        url_opened_ = true;
        return true;
    }
    // Inside a stream: what FFmpeg's protocols allowed reach the network,
    // with or without decryption; a local file or pipe does not.
    const char* name = avio_find_protocol_name(url);
    std::string inner = url;
    if (name && std::strcmp(name, "crypto") == 0) {
        inner = inner.substr(std::min(inner.size(), sizeof "crypto" - 1));
        if (!inner.empty() && (inner[0] == '+' || inner[0] == ':')) inner.erase(0, 1);
        name = avio_find_protocol_name(inner.c_str());
    }
    if (!url_.empty() && name &&
        (std::strcmp(name, "http") == 0 || std::strcmp(name, "https") == 0))
        return true;
    refused(url);
    return false;
}

void FfmpegSource::close_input() {
    avcodec_free_context(&decoder_);
    avformat_close_input(&container_);  // a caller's AVIOContext is left alone
}

FfmpegSource::~FfmpegSource() {
    swr_free(&resampler_);
    av_channel_layout_uninit(&resampler_layout_);
    swr_free(&unpacker_);
    av_channel_layout_uninit(&unpacker_layout_);
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    close_input();
    if (io_) {
        av_freep(&io_->buffer);
        avio_context_free(&io_);
    }
    if (reader_.fd >= 0) close(reader_.fd);
}

std::string FfmpegSource::open_failure(int code) const {
    if (refused_) return detail_ + ", which is not read";
    if (!url_.empty())
        return code == AVERROR_EOF ? "the stream sent no audio"
                                   : (detail_.empty() ? av_reason(code) : detail_);
    if (code == AVERROR_EOF)
        return reader_.total == 0 && reader_.size <= 0 ? "empty input" : "no audio data";
    if (reader_.error) return tidy(std::strerror(reader_.error));
    return open_failure_reason(code, format_known_, detail_);
}

bool FfmpegSource::open_url(std::string* error) {
    url_opened_ = false;
    container_ = avformat_alloc_context();
    if (!container_) {
        *error = "out of memory";
        return false;
    }
    bound_probing(container_);
    default_open_ = container_->io_open;
    container_->io_open = open_from_stream;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", kStreamProtocols, 0);
    av_dict_set_int(&options, "rw_timeout", kStallMicroseconds, 0);
    // A resource of known length cut off is resumed where it was, by HTTP.
    av_dict_set(&options, "reconnect", "1", 0);
    // Opened again, the stream is known: probing would wait for data.
    const int r = avformat_open_input(&container_, url_.c_str(), stream_format_, &options);
    av_dict_free(&options);
    if (r < 0) {
        *error = open_failure(r);
        return false;
    }
    stream_format_ = container_->iformat;
    live_ = !container_->pb || avio_size(container_->pb) <= 0;
    return true;
}

bool FfmpegSource::open(const OpenedInput& input, const SourceOptions& options,
                        std::string* error) {
    Scope scope(this);
    notice_ = options.notice;
    audio_track_ = options.audio_track;
    if (!input.url.empty()) {
        url_ = input.url;
        avformat_network_init();
        if (!open_url(error)) return false;
        if (live_ && !options.follow_streams) {
            *error = "a stream with no end (no length announced), which only sonel detect follows";
            return false;
        }
        header_detail_ = detail_;
        if (!open_audio(-1, -1, WavLayout{}, error)) return false;
        opening_ = false;
        return true;
    }
    reader_.fd = input.fd;
    reader_.size = input.regular ? input.size : -1;
    reader_.keep_tail = !input.regular;
    auto* buffer = static_cast<uint8_t*>(av_malloc(kIoBuffer));
    io_ = buffer ? avio_alloc_context(buffer, kIoBuffer, 0, &reader_, read_input, nullptr,
                                      input.regular ? seek_input : nullptr)
                 : nullptr;
    container_ = avformat_alloc_context();
    if (!io_ || !container_) {
        if (!io_) av_free(buffer);
        *error = "out of memory";
        return false;
    }
    container_->pb = io_;
    container_->flags |= AVFMT_FLAG_CUSTOM_IO;
    container_->io_open = refuse_nested_open;
    bound_probing(container_);

    const AVInputFormat* format = nullptr;
    AVDictionary* demuxer_options = nullptr;
    if (options.raw) {
        format =
            av_find_input_format(options.raw->format == RawPcm::Format::s16le ? "s16le" : "f32le");
        av_dict_set_int(&demuxer_options, "sample_rate", options.raw->rate, 0);
        av_dict_set_int(&demuxer_options, "channels", options.raw->channels, 0);
        format_known_ = true;
    } else {
        // The format is probed here, so that a header that does not open can
        // be told from bytes of no known format (a name alone counts for little).
        const int score = av_probe_input_buffer2(io_, &format, input.name.c_str(), nullptr, 0,
                                                 static_cast<unsigned>(kFormatProbeBytes));
        if (score < 0) {
            *error = open_failure(score);
            return false;
        }
        format_known_ = score > AVPROBE_SCORE_RETRY;
    }
    int r = avformat_open_input(&container_, input.name.c_str(), format, &demuxer_options);
    av_dict_free(&demuxer_options);
    if (r < 0) {  // the context is freed; our AVIOContext is not
        *error = open_failure(r);
        return false;
    }
    header_detail_ = detail_;
    if (!open_audio(input.fd, reader_.size, input.wav, error)) return false;
    opening_ = false;
    return true;
}

bool FfmpegSource::open_audio(int fd, int64_t size, const WavLayout& wav, std::string* error) {
    auto first_audio = [this] {
        for (unsigned i = 0, n = 0; i < container_->nb_streams; ++i)
            if (container_->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO &&
                n++ == static_cast<unsigned>(audio_track_))
                return static_cast<int>(i);
        return -1;
    };
    stream_ = first_audio();
    // Only a length from the header counts as announced: estimates from the
    // bit rate (made while probing the streams) would call a sound file cut.
    if (stream_ >= 0) announced_ = announced_length(container_, stream_, fd, size, wav);
    unread_ = wav.unread();
    const AVCodecParameters* par = stream_ >= 0 ? container_->streams[stream_]->codecpar : nullptr;
    // Probing the streams decodes a little of each, so it is done only when
    // the header leaves the audio stream undescribed (raw AAC, MPEG-TS, ...).
    if ((container_->ctx_flags & AVFMTCTX_NOHEADER) || !par || par->sample_rate <= 0 ||
        par->ch_layout.nb_channels <= 0 || par->codec_id == AV_CODEC_ID_NONE) {
        avformat_find_stream_info(container_, nullptr);
        if (stream_ < 0) stream_ = first_audio();  // found by probing, it announced nothing
    }
    if (stream_ < 0) {
        *error = container_->nb_streams == 0 ? "no audio stream (no streams at all)"
                                             : "no audio stream (only video or other data)";
        return false;
    }
    for (unsigned i = 0; i < container_->nb_streams; ++i)
        if (static_cast<int>(i) != stream_) container_->streams[i]->discard = AVDISCARD_ALL;
    AVStream* st = container_->streams[stream_];
    par = st->codecpar;

    const int rate = par->sample_rate, channels = par->ch_layout.nb_channels;
    if (rate <= 0) {
        *error = "damaged header (no sample rate)";
        return false;
    }
    if (rate < kMinimumRate || rate > kMaximumRate) {
        *error = "sample rate of " + std::to_string(rate) + " Hz is " +
                 (rate < kMinimumRate ? "too low" : "too high") + " for a recording";
        return false;
    }
    if (channels <= 0) {
        *error = "damaged header (no audio channels)";
        return false;
    }
    if (channels > kMaximumChannels) {
        *error = std::to_string(channels) + " channels are more than a recording has";
        return false;
    }
    const AVCodec* codec = avcodec_find_decoder(par->codec_id);
    if (!codec) {
        *error =
            par->codec_id == AV_CODEC_ID_NONE
                ? std::string("damaged header (the audio stream names no codec)")
                : std::string("no decoder for the audio codec ") + avcodec_get_name(par->codec_id);
        return false;
    }
    decoder_ = avcodec_alloc_context3(codec);
    if (!packet_) packet_ = av_packet_alloc();
    if (!frame_) frame_ = av_frame_alloc();
    if (!decoder_ || !packet_ || !frame_) {
        *error = "out of memory";
        return false;
    }
    int r = avcodec_parameters_to_context(decoder_, par);
    decoder_->thread_count = 1;  // audio gains nothing; keeps the log on this thread
    decoder_->pkt_timebase = st->time_base;
    if (r >= 0) r = avcodec_open2(decoder_, codec, nullptr);
    if (r < 0) {
        *error = std::string("the audio codec ") + codec->name + " cannot be decoded (" +
                 (detail_.empty() ? av_reason(r) : detail_) + ")";
        return false;
    }

    format_.rate = rate;
    format_.channels = channels;
    format_.codec = avcodec_get_name(par->codec_id);
    format_.container = container_->iformat->name;
    format_.duration = announced_.seconds;
    format_.converted = !(
        rate == kMarkRate && channels == 1 &&
        (decoder_->sample_fmt == AV_SAMPLE_FMT_S16 || decoder_->sample_fmt == AV_SAMPLE_FMT_S16P));
    ogg_ = std::strcmp(container_->iformat->name, "ogg") == 0;
    return true;
}

bool FfmpegSource::reconnect(int code) {
    char at[32];
    std::snprintf(at, sizeof at, "%.3f", seconds());
    const std::string why =
        code == AVERROR_EOF ? "the server ended it"
        : code == AVERROR_EXIT || code == AVERROR(ETIMEDOUT)
            ? "nothing came for " + std::to_string(kStallMicroseconds / 1'000'000) + " s"
            : (last_logged_.empty() ? av_reason(code) : last_logged_);
    say(std::string("connection lost at ") + at + " s (" + why + "); reconnecting");
    double wait = kFirstWaitSeconds;
    for (int attempt = 1; attempt <= kReconnectAttempts; ++attempt) {
        close_input();
        std::this_thread::sleep_for(std::chrono::duration<double>(wait));
        opening_ = true;
        detail_.clear();
        refused_ = false;
        std::string error;
        const bool opened = open_url(&error) && open_audio(-1, -1, WavLayout{}, &error);
        opening_ = false;
        if (opened) {
            say("reconnected; the stream goes on at " + std::string(at) + " s");
            last_logged_.clear();
            return true;
        }
        char next[64] = "";
        wait = std::min(wait * 2, kLongestWaitSeconds);
        if (attempt < kReconnectAttempts)
            std::snprintf(next, sizeof next, "; next in %.1f s", wait);
        say("reconnection " + std::to_string(attempt) + " of " +
            std::to_string(kReconnectAttempts) + " failed (" + error + ")" + next);
    }
    close_input();
    damage("the stream was lost and " + std::to_string(kReconnectAttempts) +
           " reconnections failed");
    return false;
}

bool FfmpegSource::configure_resampler(const AVFrame* frame) {
    if (resampler_ && frame->format == resampler_format_ && frame->sample_rate == resampler_rate_ &&
        av_channel_layout_compare(&frame->ch_layout, &resampler_layout_) == 0)
        return true;
    // A stream whose form changes midway gets a new resampler; the old one's
    // last few milliseconds are given up.
    swr_free(&resampler_);
    av_channel_layout_uninit(&resampler_layout_);
    const int channels = frame->ch_layout.nb_channels;
    AVChannelLayout in{};
    if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
        av_channel_layout_default(&in, channels);
    else
        av_channel_layout_copy(&in, &frame->ch_layout);
    AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
    // No rate is converted here: the mix is made at the input's rate.
    const bool direct = frame->sample_rate == kMarkRate;
    int r = swr_alloc_set_opts2(&resampler_, &mono, direct ? AV_SAMPLE_FMT_S16 : AV_SAMPLE_FMT_FLT,
                                frame->sample_rate, &in, static_cast<AVSampleFormat>(frame->format),
                                frame->sample_rate, 0, nullptr);
    av_channel_layout_uninit(&in);
    if (r >= 0) {
        // Mixed in float, rounded once, never dithered: the same file gives
        // the same samples on every run.
        av_opt_set_sample_fmt(resampler_, "internal_sample_fmt", AV_SAMPLE_FMT_FLTP, 0);
        // Every channel weighs the same in the mono mix.
        const std::vector<double> mix(static_cast<size_t>(channels), 1.0 / channels);
        r = swr_set_matrix(resampler_, mix.data(), channels);
    }
    if (r >= 0) r = swr_init(resampler_);
    if (r < 0) {
        swr_free(&resampler_);
        damage("the audio cannot be converted to 44.1 kHz mono (" + av_reason(r) + ")");
        return false;
    }
    resampler_format_ = frame->format;
    resampler_rate_ = frame->sample_rate;
    av_channel_layout_copy(&resampler_layout_, &frame->ch_layout);
    return true;
}

void FfmpegSource::measure_channels(const AVFrame* frame) {
    const int channels = frame->ch_layout.nb_channels;
    channel_meter_.configure(frame->sample_rate, channels);
    if (frame->format == AV_SAMPLE_FMT_FLTP) {  // what most decoders give
        channel_meter_.add_planar(reinterpret_cast<const float* const*>(frame->extended_data),
                                  frame->nb_samples);
        return;
    }
    if (!unpacker_ || frame->format != unpacker_format_ || frame->sample_rate != unpacker_rate_ ||
        av_channel_layout_compare(&frame->ch_layout, &unpacker_layout_) != 0) {
        swr_free(&unpacker_);
        av_channel_layout_uninit(&unpacker_layout_);
        AVChannelLayout layout{};
        if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
            av_channel_layout_default(&layout, channels);
        else
            av_channel_layout_copy(&layout, &frame->ch_layout);
        const auto format = static_cast<AVSampleFormat>(frame->format);
        int r = swr_alloc_set_opts2(&unpacker_, &layout, AV_SAMPLE_FMT_FLTP, frame->sample_rate,
                                    &layout, format, frame->sample_rate, 0, nullptr);
        av_channel_layout_uninit(&layout);
        if (r >= 0) r = swr_init(unpacker_);
        if (r < 0) {
            swr_free(&unpacker_);
            return;  // only the measure is lost
        }
        unpacker_format_ = frame->format;
        unpacker_rate_ = frame->sample_rate;
        av_channel_layout_copy(&unpacker_layout_, &frame->ch_layout);
    }
    planes_.resize(static_cast<size_t>(channels));
    std::vector<uint8_t*> out(static_cast<size_t>(channels));
    for (int c = 0; c < channels; ++c) {
        planes_[static_cast<size_t>(c)].resize(static_cast<size_t>(frame->nb_samples));
        out[static_cast<size_t>(c)] =
            reinterpret_cast<uint8_t*>(planes_[static_cast<size_t>(c)].data());
    }
    const int made =
        swr_convert(unpacker_, out.data(), frame->nb_samples,
                    const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
    if (made <= 0) return;
    std::vector<const float*> in(static_cast<size_t>(channels));
    for (int c = 0; c < channels; ++c)
        in[static_cast<size_t>(c)] = planes_[static_cast<size_t>(c)].data();
    channel_meter_.add_planar(in.data(), made);
}

std::span<const int16_t> FfmpegSource::convert(const AVFrame* frame) {
    if (frame->nb_samples <= 0) return {};
    decoded_.add(frame->nb_samples, frame->sample_rate);
    if (frame->ch_layout.nb_channels > 1) measure_channels(frame);
    // 16-bit mono at the detector's rate is handed on as it is.
    if (frame->sample_rate == kMarkRate && frame->ch_layout.nb_channels == 1 &&
        (frame->format == AV_SAMPLE_FMT_S16 || frame->format == AV_SAMPLE_FMT_S16P))
        return deliver(reinterpret_cast<const int16_t*>(frame->extended_data[0]),
                       static_cast<size_t>(frame->nb_samples));
    if (frame->sample_rate != kMarkRate) return convert_rate(frame);
    mono_resampler_.reset();
    if (!configure_resampler(frame)) return {};
    const int room = swr_get_out_samples(resampler_, frame->nb_samples);
    if (room <= 0) return {};
    converted_.resize(static_cast<size_t>(room));
    auto* out = reinterpret_cast<uint8_t*>(converted_.data());
    const int made =
        swr_convert(resampler_, &out, room, const_cast<const uint8_t**>(frame->extended_data),
                    frame->nb_samples);
    if (made < 0) {
        damage("conversion to 44.1 kHz failed (" + av_reason(made) + ")");
        return {};
    }
    return deliver(converted_.data(), static_cast<size_t>(made));
}

std::span<const int16_t> FfmpegSource::convert_rate(const AVFrame* frame) {
    const int n = frame->nb_samples;
    // A stereo pair of planes, what most decoders give, goes to the
    // converter as it is: it mixes them itself.
    const bool pair = frame->ch_layout.nb_channels == 2 && frame->format == AV_SAMPLE_FMT_FLTP;
    const float* mono = nullptr;
    if (!pair && frame->ch_layout.nb_channels == 1 &&
        (frame->format == AV_SAMPLE_FMT_FLT || frame->format == AV_SAMPLE_FMT_FLTP)) {
        mono = reinterpret_cast<const float*>(frame->extended_data[0]);
    } else if (!pair) {
        if (!configure_resampler(frame)) return {};
        mixed_.resize(static_cast<size_t>(n));
        auto* out = reinterpret_cast<uint8_t*>(mixed_.data());
        const int made =
            swr_convert(resampler_, &out, n, const_cast<const uint8_t**>(frame->extended_data), n);
        if (made < 0) {
            damage("mixing to mono failed (" + av_reason(made) + ")");
            return {};
        }
        mono = mixed_.data();
    }
    if (!mono_resampler_ || mono_rate_ != frame->sample_rate) {
        // A stream whose rate changes midway gets a new converter; the old
        // one's last few milliseconds are given up.
        std::string error;
        mono_resampler_ = make_mono_resampler(frame->sample_rate, &error);
        if (!mono_resampler_) {
            damage(error);
            return {};
        }
        mono_rate_ = frame->sample_rate;
    }
    const auto made = pair ? mono_resampler_->convert_pair(
                                 reinterpret_cast<const float*>(frame->extended_data[0]),
                                 reinterpret_cast<const float*>(frame->extended_data[1]), n)
                           : mono_resampler_->convert(mono, n);
    return made.empty() ? made : deliver(made.data(), made.size());
}

std::span<const int16_t> FfmpegSource::drain_resampler() {
    if (mono_resampler_) {
        const auto rest = mono_resampler_->drain();
        return rest.empty() ? rest : deliver(rest.data(), rest.size());
    }
    if (!resampler_) return {};
    const int room = swr_get_out_samples(resampler_, 0);
    if (room <= 0) return {};
    converted_.resize(static_cast<size_t>(room));
    auto* out = reinterpret_cast<uint8_t*>(converted_.data());
    const int made = swr_convert(resampler_, &out, room, nullptr, 0);
    return made > 0 ? deliver(converted_.data(), static_cast<size_t>(made))
                    : std::span<const int16_t>{};
}

void FfmpegSource::check_ending() {
    // What FFmpeg found wrong in the header matters most when nothing decoded.
    if (decoded_.seconds == 0 && !header_detail_.empty())
        damage("damaged header (" + header_detail_ + ")");
    damage(length_problem(announced_, decoded_));
    damage(unread_);
    if (ogg_) damage(ogg_ending_problem(reader_.tail()));
}

std::span<const int16_t> FfmpegSource::next_block() {
    if (finished_) return {};
    Scope scope(this);
    for (;;) {
        int r = avcodec_receive_frame(decoder_, frame_);  // drops the previous block's frame
        if (r == 0) {
            const auto block = convert(frame_);
            if (!block.empty()) return block;
            continue;
        }
        if (r == AVERROR_EOF) {
            finished_ = true;
            const auto rest = drain_resampler();
            check_ending();
            finish_channels();
            return rest;
        }
        if (r != AVERROR(EAGAIN)) {
            damage(damage_reason(r, ""));  // that packet is lost; decoding goes on
            if (draining_) {
                finished_ = true;
                check_ending();
                finish_channels();
                return {};
            }
            continue;
        }
        r = av_read_frame(container_, packet_);
        if (r < 0 && live_) {
            if (reconnect(r)) continue;
            finished_ = true;
            finish_channels();
            return {};
        }
        if (r < 0) {
            if (reader_.error)
                damage("read error: " + tidy(std::strerror(reader_.error)));
            else if (r != AVERROR_EOF)
                damage(damage_reason(r, ""));
            draining_ = true;
            avcodec_send_packet(decoder_, nullptr);
            continue;
        }
        if (packet_->stream_index == stream_) {
            r = avcodec_send_packet(decoder_, packet_);
            if (r < 0 && r != AVERROR(EAGAIN)) damage(damage_reason(r, ""));
        }
        av_packet_unref(packet_);
    }
}

}  // namespace
}  // namespace sonel::tools::detail

using sonel::tools::detail::OpenedInput;

extern "C" __attribute__((visibility("default"))) sonel::tools::AudioSource* sonel_ffmpeg_open(
    const OpenedInput* input, const sonel::tools::SourceOptions* options, std::string* error) {
    sonel::tools::detail::route_ffmpeg_log();
    auto source = std::make_unique<sonel::tools::detail::FfmpegSource>();
    if (!source->open(*input, *options, error)) return nullptr;  // its destructor closes fd
    return source.release();
}

extern "C" __attribute__((visibility("default"))) void sonel_ffmpeg_versions(std::string* out) {
    auto version = [](const char* name, unsigned v) {
        return std::string(name) + " " + std::to_string(AV_VERSION_MAJOR(v)) + "." +
               std::to_string(AV_VERSION_MINOR(v)) + "." + std::to_string(AV_VERSION_MICRO(v)) +
               "\n";
    };
    *out = version("libavformat", avformat_version()) + version("libavcodec", avcodec_version()) +
           version("libswresample", swresample_version()) + version("libavutil", avutil_version());
}
