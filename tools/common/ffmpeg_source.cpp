// Decoding through FFmpeg's libraries: libavformat reads the container,
// libavcodec decodes the first audio stream, libswresample (with soxr)
// averages the channels and converts the rate. Built as the module
// libsonel_ffmpeg.so, which audio_source.cpp loads on first need.
//
// The input is read only through the file descriptor handed over, and
// demuxers that would open further files or URLs named inside the input
// (playlists, reference movies, concatenation lists) are refused, so the
// content of a recording cannot make the tool read anything else.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <mutex>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}
#include <ogg/ogg.h>

#include "tools/common/audio_backends.h"

namespace sonel::tools::detail {
namespace {

constexpr int kIoBuffer = 1 << 16;
constexpr int kMinimumRate = 1000;  // below this none of the marks' sound survives
constexpr int kMaximumRate = 1536000;
constexpr int kMaximumChannels = 64;
// An Ogg page is at most 65307 bytes; the last two fit in this.
constexpr size_t kTailBytes = 1 << 17;
// Decoders may end a frame or two short of a header's length (encoder delay
// and padding); anything more is a cut.
constexpr double kLengthTolerance = 0.1;

std::string tidy(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ' || s.back() == '.')) s.pop_back();
    if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z' && (s.size() < 2 || !(s[1] >= 'A' && s[1] <= 'Z')))
        s[0] = static_cast<char>(s[0] - 'A' + 'a');
    return s;
}

std::string av_error(int code) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, buf, sizeof buf);
    return tidy(buf);
}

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
        std::vector<uint8_t> out;
        if (size >= 0) {
            const auto n = static_cast<size_t>(std::min<int64_t>(size, kTailBytes));
            out.resize(n);
            const ssize_t got = pread(fd, out.data(), n, static_cast<off_t>(size - n));
            out.resize(got > 0 ? static_cast<size_t>(got) : 0);
            return out;
        }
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

// "" when the Ogg stream whose last bytes are `tail` ends properly: its last
// page whole and marked as the end of its stream. A cut file loses that mark
// or ends in a partial page, and the demuxer reports neither.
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

class FfmpegSource;
// The source whose FFmpeg calls are running on this thread, for the log.
thread_local FfmpegSource* t_current = nullptr;

class FfmpegSource final : public AudioSource {
  public:
    ~FfmpegSource() override;
    bool open(const OpenedInput& input, const SourceOptions& options, std::string* error);
    std::span<const int16_t> next_block() override;

    // An error FFmpeg logged while this source was working.
    void logged(std::string message) {
        if (opening_) {
            if (detail_.empty()) detail_ = std::move(message);
        } else {
            note_damage(message);
        }
    }
    void refused(const char* url) {
        refused_ = true;
        if (detail_.empty()) detail_ = std::string("it refers to ") + url;
    }

  private:
    struct Scope {  // routes FFmpeg's messages to this source while it works
        explicit Scope(FfmpegSource* s) : previous(t_current) { t_current = s; }
        ~Scope() { t_current = previous; }
        FfmpegSource* previous;
    };

    std::string open_failure(int code) const;
    std::span<const int16_t> convert(const AVFrame* frame);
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
    SwrContext* resampler_ = nullptr;
    int resampler_format_ = -1, resampler_rate_ = 0;
    AVChannelLayout resampler_layout_{};
    std::vector<int16_t> converted_;
    // The channels as planar float at the input's rate, for the measure of
    // cancellation, when the decoder gives another sample format.
    SwrContext* unpacker_ = nullptr;
    int unpacker_format_ = -1, unpacker_rate_ = 0;
    AVChannelLayout unpacker_layout_{};
    std::vector<std::vector<float>> planes_;
    int stream_ = -1;
    bool ogg_ = false;
    bool opening_ = true, draining_ = false, finished_ = false, refused_ = false;
    std::string detail_;  // the first error logged while opening
};

int refuse_nested_open(AVFormatContext*, AVIOContext**, const char* url, int, AVDictionary**) {
    if (t_current) t_current->refused(url);
    return AVERROR(EPERM);
}

void log_to_source(void*, int level, const char* format, va_list args) {
    if (level > AV_LOG_ERROR || !t_current) return;
    char line[512];
    std::vsnprintf(line, sizeof line, format, args);
    t_current->logged(tidy(line));
}

FfmpegSource::~FfmpegSource() {
    swr_free(&resampler_);
    av_channel_layout_uninit(&resampler_layout_);
    swr_free(&unpacker_);
    av_channel_layout_uninit(&unpacker_layout_);
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    avcodec_free_context(&decoder_);
    avformat_close_input(&container_);  // a caller's AVIOContext is left alone
    if (io_) {
        av_freep(&io_->buffer);
        avio_context_free(&io_);
    }
    if (reader_.fd >= 0) close(reader_.fd);
}

std::string FfmpegSource::open_failure(int code) const {
    if (refused_) return detail_ + ", which is not read";
    if (code == AVERROR_EOF)
        return reader_.total == 0 && reader_.size <= 0 ? "empty input" : "no audio data";
    if (reader_.error) return tidy(std::strerror(reader_.error));
    std::string reason = code == AVERROR_INVALIDDATA
                             ? "not an audio file, or a format that cannot be read"
                             : "cannot be read as audio (" + av_error(code) + ")";
    if (code == AVERROR_INVALIDDATA && !detail_.empty()) reason += " (" + detail_ + ")";
    return reason;
}

bool FfmpegSource::open(const OpenedInput& input, const SourceOptions& options,
                        std::string* error) {
    Scope scope(this);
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

    const AVInputFormat* forced = nullptr;
    AVDictionary* demuxer_options = nullptr;
    if (options.raw) {
        forced =
            av_find_input_format(options.raw->format == RawPcm::Format::s16le ? "s16le" : "f32le");
        av_dict_set_int(&demuxer_options, "sample_rate", options.raw->rate, 0);
        av_dict_set_int(&demuxer_options, "channels", options.raw->channels, 0);
    }
    int r = avformat_open_input(&container_, input.name.c_str(), forced, &demuxer_options);
    av_dict_free(&demuxer_options);
    if (r < 0) {  // the context is freed; our AVIOContext is not
        *error = open_failure(r);
        return false;
    }

    auto first_audio = [this, &options] {
        for (unsigned i = 0, n = 0; i < container_->nb_streams; ++i)
            if (container_->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO &&
                n++ == static_cast<unsigned>(options.audio_track))
                return static_cast<int>(i);
        return -1;
    };
    stream_ = first_audio();
    double declared = -1;
    // Only a length from the header counts as announced: estimates from the
    // bit rate (made while probing the streams) would call a sound file cut.
    if (stream_ >= 0) {
        const AVStream* st = container_->streams[stream_];
        if (st->duration > 0 && st->duration != AV_NOPTS_VALUE)
            declared = static_cast<double>(st->duration) * av_q2d(st->time_base);
        else if (container_->duration > 0 && container_->duration != AV_NOPTS_VALUE)
            declared = static_cast<double>(container_->duration) / AV_TIME_BASE;
    }
    if (declared < 0) declared = input.cut_wav_declared;
    const AVCodecParameters* par = stream_ >= 0 ? container_->streams[stream_]->codecpar : nullptr;
    // Probing the streams decodes a little of each, so it is done only when
    // the header leaves the audio stream undescribed (raw AAC, MPEG-TS, ...).
    if ((container_->ctx_flags & AVFMTCTX_NOHEADER) || !par || par->sample_rate <= 0 ||
        par->ch_layout.nb_channels <= 0 || par->codec_id == AV_CODEC_ID_NONE) {
        avformat_find_stream_info(container_, nullptr);
        if (stream_ < 0) stream_ = first_audio();
    }
    if (stream_ < 0) {
        *error = container_->nb_streams == 0 ? "no streams in the file"
                                             : "no audio stream (only video or other data)";
        return false;
    }
    for (unsigned i = 0; i < container_->nb_streams; ++i)
        if (static_cast<int>(i) != stream_) container_->streams[i]->discard = AVDISCARD_ALL;
    AVStream* st = container_->streams[stream_];
    par = st->codecpar;

    const int rate = par->sample_rate, channels = par->ch_layout.nb_channels;
    if (rate <= 0) {
        *error = "unreadable sample rate";
        return false;
    }
    if (rate < kMinimumRate || rate > kMaximumRate) {
        *error = "sample rate of " + std::to_string(rate) + " Hz is " +
                 (rate < kMinimumRate ? "too low" : "too high") + " for a recording";
        return false;
    }
    if (channels <= 0) {
        *error = "no audio channels";
        return false;
    }
    if (channels > kMaximumChannels) {
        *error = std::to_string(channels) + " channels are more than a recording has";
        return false;
    }
    const AVCodec* codec = avcodec_find_decoder(par->codec_id);
    if (!codec) {
        *error = std::string("no decoder for the audio codec ") + avcodec_get_name(par->codec_id);
        return false;
    }
    decoder_ = avcodec_alloc_context3(codec);
    packet_ = av_packet_alloc();
    frame_ = av_frame_alloc();
    if (!decoder_ || !packet_ || !frame_) {
        *error = "out of memory";
        return false;
    }
    r = avcodec_parameters_to_context(decoder_, par);
    decoder_->thread_count = 1;  // audio gains nothing; keeps the log on this thread
    decoder_->pkt_timebase = st->time_base;
    if (r >= 0) r = avcodec_open2(decoder_, codec, nullptr);
    if (r < 0) {
        *error = std::string("the audio codec ") + codec->name + " cannot be decoded (" +
                 (detail_.empty() ? av_error(r) : detail_) + ")";
        return false;
    }

    format_.rate = rate;
    format_.channels = channels;
    format_.codec = avcodec_get_name(par->codec_id);
    format_.container = container_->iformat->name;
    format_.duration = declared;
    format_.converted = !(
        rate == kMarkRate && channels == 1 &&
        (decoder_->sample_fmt == AV_SAMPLE_FMT_S16 || decoder_->sample_fmt == AV_SAMPLE_FMT_S16P));
    ogg_ = std::strcmp(container_->iformat->name, "ogg") == 0;
    opening_ = false;
    return true;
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
    int r = swr_alloc_set_opts2(&resampler_, &mono, AV_SAMPLE_FMT_S16, kMarkRate, &in,
                                static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0,
                                nullptr);
    av_channel_layout_uninit(&in);
    if (r >= 0) {
        // soxr at 20 bits of precision (its "high quality"), no dither.
        // soxr works in float: left to work in 16 bits it dithers its
        // output, and the same file would give other samples on every run.
        av_opt_set_int(resampler_, "resampler", SWR_ENGINE_SOXR, 0);
        av_opt_set_double(resampler_, "precision", 20, 0);
        av_opt_set_sample_fmt(resampler_, "internal_sample_fmt", AV_SAMPLE_FMT_FLTP, 0);
        // Every channel weighs the same in the mono mix.
        const std::vector<double> mix(static_cast<size_t>(channels), 1.0 / channels);
        r = swr_set_matrix(resampler_, mix.data(), channels);
    }
    if (r >= 0) r = swr_init(resampler_);
    if (r < 0) {
        swr_free(&resampler_);
        note_damage("the audio cannot be converted to 44.1 kHz mono (" + av_error(r) + ")");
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
    if (frame->ch_layout.nb_channels > 1) measure_channels(frame);
    // 16-bit mono at the detector's rate is handed on as it is.
    if (frame->sample_rate == kMarkRate && frame->ch_layout.nb_channels == 1 &&
        (frame->format == AV_SAMPLE_FMT_S16 || frame->format == AV_SAMPLE_FMT_S16P))
        return deliver(reinterpret_cast<const int16_t*>(frame->extended_data[0]),
                       static_cast<size_t>(frame->nb_samples));
    if (!configure_resampler(frame)) return {};
    const int room = swr_get_out_samples(resampler_, frame->nb_samples);
    if (room <= 0) return {};
    converted_.resize(static_cast<size_t>(room));
    auto* out = reinterpret_cast<uint8_t*>(converted_.data());
    const int made =
        swr_convert(resampler_, &out, room, const_cast<const uint8_t**>(frame->extended_data),
                    frame->nb_samples);
    if (made < 0) {
        note_damage("conversion to 44.1 kHz failed (" + av_error(made) + ")");
        return {};
    }
    return deliver(converted_.data(), static_cast<size_t>(made));
}

std::span<const int16_t> FfmpegSource::drain_resampler() {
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
    if (format_.duration > 0 && seconds() < format_.duration - kLengthTolerance) {
        char why[128];
        std::snprintf(why, sizeof why, "the header announces %.3f s", format_.duration);
        note_damage(why);
    }
    if (ogg_) note_damage(ogg_ending_problem(reader_.tail()));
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
            note_damage(av_error(r));  // that packet is lost; decoding goes on
            if (draining_) {
                finished_ = true;
                check_ending();
                finish_channels();
                return {};
            }
            continue;
        }
        r = av_read_frame(container_, packet_);
        if (r < 0) {
            if (reader_.error)
                note_damage("read error: " + tidy(std::strerror(reader_.error)));
            else if (r != AVERROR_EOF)
                note_damage(av_error(r));
            draining_ = true;
            avcodec_send_packet(decoder_, nullptr);
            continue;
        }
        if (packet_->stream_index == stream_) {
            r = avcodec_send_packet(decoder_, packet_);
            if (r < 0 && r != AVERROR(EAGAIN)) note_damage(av_error(r));
        }
        av_packet_unref(packet_);
    }
}

}  // namespace
}  // namespace sonel::tools::detail

using sonel::tools::detail::OpenedInput;

extern "C" __attribute__((visibility("default"))) sonel::tools::AudioSource* sonel_ffmpeg_open(
    const OpenedInput* input, const sonel::tools::SourceOptions* options, std::string* error) {
    static std::once_flag log_once;
    std::call_once(log_once, [] { av_log_set_callback(sonel::tools::detail::log_to_source); });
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
