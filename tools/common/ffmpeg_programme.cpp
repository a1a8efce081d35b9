// Programmes decoded, written again and resampled by FFmpeg's libraries, in
// the FFmpeg module beside the decoder (ffmpeg_source.cpp); programme_io.cpp
// forwards to it, so that only the commands that handle programmes load it.
#include "tools/common/audio_backends.h"
#include "tools/common/programme_io.h"
#include "tools/common/riff_chunk.h"
#include "tools/common/truncation_rule.h"
#include "tools/common/wav_layout.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>

namespace sonel::tools::detail {
namespace {

std::string reason(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    std::string s = text;
    if (!s.empty()) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
    return s;
}

// An audio stream of a file (the first, or audio track `track` counted
// from 0), opened for decoding, and what the file announces of its length
// (truncation_rule.h, the detector's rule too).
struct Input {
    AVFormatContext* format = nullptr;
    AVCodecContext* decoder = nullptr;
    AVIOContext* io = nullptr;  // the file's bytes; nothing else is opened
    std::string refused;        // a file or URL the programme named
    int stream = -1;
    int audio_tracks = 0;
    int fd = -1;  // the same file, for the checks of its length
    int64_t size = -1;
    AnnouncedLength announced;
    std::string unread;  // what the format holds beyond what is read
    bool ogg = false;

    ~Input() {
        avcodec_free_context(&decoder);
        avformat_close_input(&format);  // leaves the caller's io alone
        avio_closep(&io);
        if (fd >= 0) close(fd);
    }

    // Files and URLs named inside the programme (playlists, concatenation
    // lists, reference movies) are not opened: only the file given is read.
    static int refuse_nested_open(AVFormatContext* format, AVIOContext**, const char* url, int,
                                  AVDictionary**) {
        auto* self = static_cast<Input*>(format->opaque);
        if (self && self->refused.empty() && url) self->refused = url;
        return AVERROR(EPERM);
    }

    // Whether FFmpeg knows the format of `path` from its bytes (a name
    // alone counts for little): a header that does not open is then damaged.
    static bool known_format(const std::string& path) {
        AVIOContext* io = nullptr;
        if (avio_open(&io, ("file:" + path).c_str(), AVIO_FLAG_READ) < 0) return false;
        const AVInputFormat* found = nullptr;
        const int score = av_probe_input_buffer2(io, &found, path.c_str(), nullptr, 0,
                                                 static_cast<unsigned>(kFormatProbeBytes));
        avio_closep(&io);
        return score > AVPROBE_SCORE_RETRY;
    }

    bool open(const std::string& path, std::string* error, int track = 0) {
        route_ffmpeg_log();
        FirstLogged log;
        LogScope scope(&log);
        std::error_code ec;
        if (std::filesystem::is_directory(path, ec)) {
            *error = "is a directory";
            return false;
        }
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
        struct stat file {};
        if (fd >= 0 && fstat(fd, &file) == 0 && S_ISREG(file.st_mode)) size = file.st_size;
        // The name is a file's, never a URL or protocol.
        int r = avio_open(&io, ("file:" + path).c_str(), AVIO_FLAG_READ);
        if (r < 0) {
            *error = av_reason(r);
            return false;
        }
        if (!(format = avformat_alloc_context())) {
            *error = "out of memory";
            return false;
        }
        format->pb = io;
        format->flags |= AVFMT_FLAG_CUSTOM_IO;
        format->io_open = refuse_nested_open;
        format->opaque = this;
        bound_probing(format);
        r = avformat_open_input(&format, path.c_str(), nullptr, nullptr);
        if (r < 0 && !refused.empty()) {
            *error = "it refers to " + refused + ", which is not read";
            return false;
        }
        if (r < 0) {
            *error = r == AVERROR_INVALIDDATA || r == AVERROR(EIO) || r == AVERROR(EPERM)
                         ? open_failure_reason(r, known_format(path), log.text)
                         : av_reason(r);
            return false;
        }
        for (unsigned i = 0; i < format->nb_streams; ++i)
            if (format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO &&
                audio_tracks++ == track)
                stream = static_cast<int>(i);
        // What the header announces, before probing adds estimates.
        const WavLayout wav = size > 0 ? wav_layout(fd, size) : WavLayout{};
        if (stream >= 0) announced = announced_length(format, stream, fd, size, wav);
        unread = wav.unread();
        ogg = std::strcmp(format->iformat->name, "ogg") == 0;
        if ((r = avformat_find_stream_info(format, nullptr)) < 0) {
            *error = "cannot read its streams (" + damage_reason(r, log.text) + ")";
            return false;
        }
        if (stream < 0) {
            *error = audio_tracks == 0
                         ? "no audio stream"
                         : "has no audio track " + std::to_string(track) + " (" +
                               std::to_string(audio_tracks) +
                               (audio_tracks == 1 ? " track" : " tracks") + ", counted from 0)";
            return false;
        }
        const AVStream* st = format->streams[stream];
        const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
        if (!codec) {
            *error = st->codecpar->codec_id == AV_CODEC_ID_NONE
                         ? std::string("damaged header (the audio stream names no codec)")
                         : std::string("no decoder for its audio (") +
                               avcodec_get_name(st->codecpar->codec_id) + ")";
            return false;
        }
        decoder = avcodec_alloc_context3(codec);
        if (!decoder || avcodec_parameters_to_context(decoder, st->codecpar) < 0) {
            *error = "out of memory";
            return false;
        }
        decoder->pkt_timebase = st->time_base;
        if ((r = avcodec_open2(decoder, codec, nullptr)) < 0) {
            *error =
                "cannot decode its audio (" + (log.text.empty() ? av_reason(r) : log.text) + ")";
            return false;
        }
        if (decoder->sample_rate <= 0 || decoder->ch_layout.nb_channels <= 0) {
            *error = "damaged header (its audio has no rate or no channels)";
            return false;
        }
        return true;
    }

    // "" when the decoding that ended after `decoded` read the whole stream.
    std::string ending_problem(const DecodedLength& decoded) const {
        if (std::string why = length_problem(announced, decoded); !why.empty()) return why;
        if (!unread.empty()) return unread;
        return ogg && size > 0 ? ogg_ending_problem(file_tail(fd, size)) : "";
    }

    AVStream* audio() const { return format->streams[stream]; }
};

// Decoded frames as float planes of the decoder's own rate and channels.
class ToPlanes {
  public:
    ~ToPlanes() { swr_free(&swr_); }

    // Converts `frame`; false if the conversion cannot be set up.
    bool convert(const AVFrame* frame) {
        const int channels = frame->ch_layout.nb_channels;
        planes_.resize(static_cast<size_t>(channels));
        for (auto& p : planes_) p.resize(static_cast<size_t>(frame->nb_samples));
        if (frame->format == AV_SAMPLE_FMT_FLTP) {
            for (int c = 0; c < channels; ++c)
                std::copy_n(reinterpret_cast<const float*>(frame->extended_data[c]),
                            frame->nb_samples, planes_[c].data());
        } else {
            if (!swr_ || frame->format != format_) {
                swr_free(&swr_);
                format_ = frame->format;
                AVChannelLayout layout = frame->ch_layout;  // the call takes it mutable
                if (swr_alloc_set_opts2(&swr_, &layout, AV_SAMPLE_FMT_FLTP, frame->sample_rate,
                                        &layout, static_cast<AVSampleFormat>(frame->format),
                                        frame->sample_rate, 0, nullptr) < 0 ||
                    swr_init(swr_) < 0)
                    return false;
            }
            pointers_.clear();
            for (auto& p : planes_) pointers_.push_back(reinterpret_cast<uint8_t*>(p.data()));
            const int got =
                swr_convert(swr_, pointers_.data(), frame->nb_samples,
                            const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
            if (got < 0) return false;
            for (auto& p : planes_) p.resize(static_cast<size_t>(got));
        }
        floats_.clear();
        for (auto& p : planes_) floats_.push_back(p.data());
        return true;
    }

    float* const* planes() { return floats_.data(); }
    int channels() const { return static_cast<int>(planes_.size()); }
    int count() const { return planes_.empty() ? 0 : static_cast<int>(planes_[0].size()); }

  private:
    SwrContext* swr_ = nullptr;
    int format_ = -1;
    std::vector<std::vector<float>> planes_;
    std::vector<uint8_t*> pointers_;
    std::vector<float*> floats_;
};

// "truncated or damaged after T s (why)", T in the input's time.
std::string damaged_after(const DecodedLength& decoded, const std::string& why) {
    char at[32];
    std::snprintf(at, sizeof at, "%.3f", decoded.seconds);
    return std::string("truncated or damaged after ") + at + " s (" + why + ")";
}

// Runs the decoder over the file. `on_frame` gets each decoded frame of the
// audio stream, `on_other` each packet of another stream (it keeps no
// reference). A stream that ends early fails, as detect would report it.
bool run_decoder(Input& in, const std::function<bool(const AVFrame*)>& on_frame,
                 const std::function<bool(AVPacket*)>& on_other, std::string* error) {
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    bool ok = packet && frame;
    if (!ok) *error = "out of memory";
    DecodedLength decoded;
    // What FFmpeg says of the input's damage; cleared before each call on
    // the input, so that the writer's messages (in the callbacks) are not
    // taken for it.
    FirstLogged log;
    LogScope scope(&log);
    auto drain = [&]() {
        for (;;) {
            log.text.clear();
            const int r = avcodec_receive_frame(in.decoder, frame);
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
            if (r < 0) {
                *error = damaged_after(decoded, damage_reason(r, log.text));
                return false;
            }
            decoded.add(frame->nb_samples, frame->sample_rate);
            const bool kept = on_frame(frame);
            av_frame_unref(frame);
            if (!kept) return false;
        }
    };
    while (ok) {
        log.text.clear();
        const int r = av_read_frame(in.format, packet);
        if (r == AVERROR_EOF) break;
        if (r < 0) {
            *error = damaged_after(decoded, damage_reason(r, log.text));
            ok = false;
            break;
        }
        if (packet->stream_index == in.stream) {
            const int s = avcodec_send_packet(in.decoder, packet);
            if (s < 0 && s != AVERROR(EAGAIN)) {
                *error = damaged_after(decoded, damage_reason(s, log.text));
                ok = false;
            }
            ok = ok && drain();
        } else if (on_other) {
            ok = on_other(packet);
        }
        av_packet_unref(packet);
    }
    if (ok) {
        avcodec_send_packet(in.decoder, nullptr);
        ok = drain();
    }
    if (ok) {
        if (const std::string why = in.ending_problem(decoded); !why.empty()) {
            *error = damaged_after(decoded, why);
            ok = false;
        }
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    return ok;
}

bool supports_rate(const AVCodec* codec, int rate) {
    if (!codec->supported_samplerates) return true;
    for (const int* r = codec->supported_samplerates; *r; ++r)
        if (*r == rate) return true;
    return false;
}

int nearest_rate(const AVCodec* codec, int rate) {
    int best = codec->supported_samplerates[0];
    for (const int* r = codec->supported_samplerates; *r; ++r)
        if (std::abs(*r - rate) < std::abs(best - rate)) best = *r;
    return best;
}

AVSampleFormat sample_format(const AVCodec* codec, AVSampleFormat wanted) {
    if (!codec->sample_fmts) return wanted;
    for (const AVSampleFormat* f = codec->sample_fmts; *f != AV_SAMPLE_FMT_NONE; ++f)
        if (*f == wanted) return wanted;
    return codec->sample_fmts[0];
}

// The layout the encoder will take: the programme's, or one with as many channels.
bool channel_layout(const AVCodec* codec, const AVChannelLayout& in, AVChannelLayout* out) {
    AVChannelLayout wanted{};
    if (in.order == AV_CHANNEL_ORDER_UNSPEC)
        av_channel_layout_default(&wanted, in.nb_channels);
    else
        av_channel_layout_copy(&wanted, &in);
    if (!codec->ch_layouts) {
        *out = wanted;
        return true;
    }
    const AVChannelLayout* same_count = nullptr;
    for (const AVChannelLayout* l = codec->ch_layouts; l->nb_channels; ++l) {
        if (!av_channel_layout_compare(l, &wanted)) {
            *out = wanted;
            return true;
        }
        if (!same_count && l->nb_channels == wanted.nb_channels) same_count = l;
    }
    av_channel_layout_uninit(&wanted);
    av_channel_layout_copy(out, same_count ? same_count : &codec->ch_layouts[0]);
    return same_count != nullptr;
}

// The PCM codec of `family` ("le" or "be") for the programme's bit depth:
// its own PCM codec if it is one of them, else 16, 24 or 32 bits as its
// samples carry (16 for a lossy codec, whose depth is not the source's).
AVCodecID pcm_for_depth(const char* family, const AVCodecParameters* par,
                        const AVCodecContext* dec) {
    const bool le = std::strcmp(family, "le") == 0;
    const char* own = avcodec_get_name(par->codec_id);
    const size_t n = std::strlen(own);
    if (std::strncmp(own, "pcm_", 4) == 0 && n > 2 && std::strcmp(own + n - 2, family) == 0)
        return par->codec_id;
    const AVCodecDescriptor* d = avcodec_descriptor_get(par->codec_id);
    const bool lossy = d && (d->props & AV_CODEC_PROP_LOSSY);
    int depth = dec->bits_per_raw_sample > 0 ? dec->bits_per_raw_sample
                                             : av_get_bytes_per_sample(dec->sample_fmt) * 8;
    if (dec->sample_fmt == AV_SAMPLE_FMT_FLT || dec->sample_fmt == AV_SAMPLE_FMT_FLTP ||
        dec->sample_fmt == AV_SAMPLE_FMT_DBL || dec->sample_fmt == AV_SAMPLE_FMT_DBLP)
        depth = lossy ? 16 : 32;
    if (lossy || depth <= 16) return le ? AV_CODEC_ID_PCM_S16LE : AV_CODEC_ID_PCM_S16BE;
    if (depth <= 24) return le ? AV_CODEC_ID_PCM_S24LE : AV_CODEC_ID_PCM_S24BE;
    return le ? AV_CODEC_ID_PCM_S32LE : AV_CODEC_ID_PCM_S32BE;
}

// The codecs an output format's name stands for, its usual one first;
// empty where the name asks for no codec (a general container).
std::vector<AVCodecID> codecs_of_name(const AVOutputFormat* container) {
    const std::string name = container->name;
    if (name == "ogg" || name == "oga")
        return {AV_CODEC_ID_VORBIS, AV_CODEC_ID_OPUS, AV_CODEC_ID_FLAC};
    if (name == "opus") return {AV_CODEC_ID_OPUS};
    if (name == "ipod") return {AV_CODEC_ID_AAC, AV_CODEC_ID_ALAC};
    if (name == "mp3") return {AV_CODEC_ID_MP3};
    if (name == "flac") return {AV_CODEC_ID_FLAC};
    if (name == "adts") return {AV_CODEC_ID_AAC};
    return {};
}

// The audio encoder for the output, or null with *error.
const AVCodec* choose_encoder(const AVOutputFormat* container, const std::string& out_path,
                              const AVCodecParameters* par, const AVCodecContext* dec,
                              const EncodeOptions& options, std::vector<std::string>* notes,
                              std::string* error) {
    const std::string programme_codec = avcodec_get_name(par->codec_id);
    auto holds = [&](AVCodecID id) {
        return avformat_query_codec(container, id, FF_COMPLIANCE_NORMAL) == 1 ||
               id == container->audio_codec;
    };
    if (!options.codec.empty()) {
        const AVCodec* codec = avcodec_find_encoder_by_name(options.codec.c_str());
        if (!codec) {
            const AVCodecDescriptor* d = avcodec_descriptor_get_by_name(options.codec.c_str());
            if (d) codec = avcodec_find_encoder(d->id);
        }
        if (!codec || codec->type != AVMEDIA_TYPE_AUDIO) {
            *error = "no audio encoder named '" + options.codec + "' in this FFmpeg";
            return nullptr;
        }
        if (!holds(codec->id)) {
            *error = std::string("the format ") + container->name + " cannot hold " +
                     avcodec_get_name(codec->id) + " (asked with --codec)";
            return nullptr;
        }
        return codec;
    }
    AVCodecID id = AV_CODEC_ID_NONE;
    const std::string name = container->name;
    if (name == "wav" || name == "w64" || name == "rf64") {
        id = pcm_for_depth("le", par, dec);
    } else if (name == "aiff") {
        id = pcm_for_depth("be", par, dec);
    } else if (const std::vector<AVCodecID> usual = codecs_of_name(container); !usual.empty()) {
        id = std::find(usual.begin(), usual.end(), par->codec_id) != usual.end() ? par->codec_id
                                                                                 : usual[0];
    } else {
        id = holds(par->codec_id) && avcodec_find_encoder(par->codec_id) ? par->codec_id
                                                                         : container->audio_codec;
    }
    const AVCodec* codec = id == AV_CODEC_ID_NONE ? nullptr : avcodec_find_encoder(id);
    if (!codec) {
        *error = std::string("no audio encoder for the format ") + container->name +
                 (id == AV_CODEC_ID_NONE ? "" : std::string(" (") + avcodec_get_name(id) + ")");
        return nullptr;
    }
    if (id != par->codec_id) {
        std::string ext = std::filesystem::path(out_path).extension().string();
        if (ext.empty()) ext = container->name;
        notes->push_back(std::string("written as ") + codec->name + ", the codec of " + ext +
                         ", from the programme's " + programme_codec);
    }
    return codec;
}

// What the audio track's packets say of its coding: the average bit rate
// (for a stream whose header gives none, as Opus in Ogg) and whether the
// bit rate varies (a VBR MP3's frames differ in size beyond padding).
struct PacketStats {
    int64_t average_bit_rate = 0;  // 0 when unknown
    bool variable = false;
};

PacketStats scan_packets(const std::string& path, int track) {
    PacketStats stats;
    Input in;
    std::string ignored;
    if (!in.open(path, &ignored, track)) return stats;
    AVPacket* packet = av_packet_alloc();
    if (!packet) return stats;
    int64_t bytes = 0, duration = 0;
    int smallest = INT_MAX, largest = 0;
    while (av_read_frame(in.format, packet) >= 0) {
        if (packet->stream_index == in.stream && packet->size > 0) {
            bytes += packet->size;
            duration += std::max<int64_t>(packet->duration, 0);
            smallest = std::min(smallest, packet->size);
            largest = std::max(largest, packet->size);
        }
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    const double seconds = static_cast<double>(duration) * av_q2d(in.audio()->time_base);
    if (seconds > 0)
        stats.average_bit_rate =
            std::llround(static_cast<double>(bytes) * 8 / seconds / 1000) * 1000;
    // A CBR MP3's frames differ by the one byte of padding at most.
    stats.variable = largest > 0 && largest - smallest > 1;
    return stats;
}

// An MP3's own word on its mode, in the tag of its first frame: "Xing" for
// VBR, "Info" for CBR; LAME also writes its quality there (100 - 10 V - q,
// q its algorithm's 0 to 9).
struct Mp3Tag {
    bool found = false, variable = false;
    int vbr_quality = -1;  // -V, when the tag gives it
};

Mp3Tag read_mp3_tag(const std::string& path) {
    Mp3Tag tag;
    std::ifstream in(path, std::ios::binary);
    std::string head(64 * 1024, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<size_t>(in.gcount()));
    size_t at = 0;
    auto byte = [&](size_t i) {
        return i < head.size() ? static_cast<unsigned char>(head[i]) : 0u;
    };
    if (head.compare(0, 3, "ID3") == 0)  // an ID3v2 tag, its size in 7-bit bytes
        at = 10 + (byte(6) << 21 | byte(7) << 14 | byte(8) << 7 | byte(9));
    for (const char* name : {"Xing", "Info"}) {
        const size_t j = head.find(name, at);
        if (j == std::string::npos || j > at + 200) continue;
        tag.found = true;
        tag.variable = name[0] == 'X';
        auto word = [&](size_t i) {
            return byte(i) << 24 | byte(i + 1) << 16 | byte(i + 2) << 8 | byte(i + 3);
        };
        const unsigned flags = word(j + 4);
        size_t k = j + 8 + (flags & 1 ? 4 : 0) + (flags & 2 ? 4 : 0) + (flags & 4 ? 100 : 0);
        const unsigned quality = flags & 8 ? word(k) : 0;
        if (tag.variable && quality > 0 && quality <= 100)
            tag.vbr_quality = std::min(9, static_cast<int>(100 - quality) / 10);
        break;
    }
    return tag;
}

// LAME's VBR quality (-V 0 to 9) whose usual average for `channels` is
// nearest `bit_rate` (LAME's table is for stereo; a channel takes about half).
int lame_vbr_quality(int64_t bit_rate, int channels) {
    static const int kStereoKbit[] = {245, 225, 190, 175, 165, 130, 115, 100, 85, 65};
    const double per_stereo = static_cast<double>(bit_rate) / 1000 * 2 / std::max(channels, 1);
    int best = 0;
    for (int q = 1; q < 10; ++q)
        if (std::abs(kStereoKbit[q] - per_stereo) < std::abs(kStereoKbit[best] - per_stereo))
            best = q;
    return best;
}

// The usual Opus bit rate nearest an average its packets show: an encoder
// asked for 64 kbit/s averages less on easy sound, and that average asked
// again would drift lower each time.
int64_t usual_opus_rate(int64_t average) {
    static const int kKbit[] = {6,  8,   12,  16,  24,  32,  40,  48,  64,  80,
                                96, 112, 128, 160, 192, 256, 320, 384, 448, 510};
    int best = kKbit[0];
    for (const int k : kKbit)
        if (std::abs(k * 1000 - average) < std::abs(best * 1000 - average)) best = k;
    return best * 1000;
}

// A bext chunk's fields before its coding history.
constexpr size_t kBextFixedBytes = 602;

// Containers of a single audio stream (with, for some, pictures).
bool holds_one_audio(const AVOutputFormat* container) {
    static const char* const kNames[] = {"wav",  "w64",  "rf64", "aiff", "mp3",
                                         "flac", "adts", "opus", "caf",  "au"};
    for (const char* n : kNames)
        if (std::strcmp(container->name, n) == 0) return true;
    return false;
}

struct Output {
    AVFormatContext* format = nullptr;
    AVCodecContext* encoder = nullptr;
    SwrContext* swr = nullptr;
    AVAudioFifo* fifo = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    int audio_index = -1;
    std::vector<int> stream_map;  // input stream -> output stream, or -1
    int64_t next_pts = 0;

    ~Output() {
        av_packet_free(&packet);
        av_frame_free(&frame);
        if (fifo) av_audio_fifo_free(fifo);
        swr_free(&swr);
        avcodec_free_context(&encoder);
        if (format) {
            if (format->pb && !(format->oformat->flags & AVFMT_NOFILE)) avio_closep(&format->pb);
            avformat_free_context(format);
        }
    }

    // Encodes what the encoder returns for `f` (null: flush) and writes it.
    bool encode(const AVFrame* f, std::string* error) {
        int r = avcodec_send_frame(encoder, f);
        if (r < 0 && r != AVERROR_EOF) {
            *error = "encoding failed (" + reason(r) + ")";
            return false;
        }
        for (;;) {
            r = avcodec_receive_packet(encoder, packet);
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
            if (r < 0) {
                *error = "encoding failed (" + reason(r) + ")";
                return false;
            }
            packet->stream_index = audio_index;
            av_packet_rescale_ts(packet, encoder->time_base,
                                 format->streams[audio_index]->time_base);
            if ((r = av_interleaved_write_frame(format, packet)) < 0) {
                *error = "writing failed (" + reason(r) + ")";
                return false;
            }
        }
    }

    // Encodes whole frames from the queue; with `last`, also what remains.
    bool encode_queued(bool last, std::string* error) {
        const bool any_size = encoder->frame_size <= 0 ||
                              (encoder->codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE);
        const int size = any_size ? 4096 : encoder->frame_size;
        while (av_audio_fifo_size(fifo) >= size || (last && av_audio_fifo_size(fifo) > 0)) {
            const int n = std::min(size, av_audio_fifo_size(fifo));
            av_frame_unref(frame);
            frame->nb_samples =
                n < size && !any_size &&
                        !(encoder->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME)
                    ? size
                    : n;
            frame->format = encoder->sample_fmt;
            frame->sample_rate = encoder->sample_rate;
            av_channel_layout_copy(&frame->ch_layout, &encoder->ch_layout);
            if (av_frame_get_buffer(frame, 0) < 0) {
                *error = "out of memory";
                return false;
            }
            av_samples_set_silence(frame->extended_data, 0, frame->nb_samples,
                                   encoder->ch_layout.nb_channels, encoder->sample_fmt);
            av_audio_fifo_read(fifo, reinterpret_cast<void**>(frame->extended_data), n);
            frame->pts = next_pts;
            next_pts += frame->nb_samples;
            if (!encode(frame, error)) return false;
        }
        return true;
    }

    // Float planes of the programme's rate into the encoder's format and rate.
    bool queue(float* const* planes, int count, std::string* error) {
        const int room = swr_get_out_samples(swr, count);
        if (room < 0) {
            *error = "sample conversion failed";
            return false;
        }
        std::vector<uint8_t*> out(static_cast<size_t>(encoder->ch_layout.nb_channels), nullptr);
        uint8_t** data = nullptr;
        if (av_samples_alloc_array_and_samples(&data, nullptr, encoder->ch_layout.nb_channels,
                                               std::max(room, 1), encoder->sample_fmt, 0) < 0) {
            *error = "out of memory";
            return false;
        }
        const int got = swr_convert(
            swr, data, room, const_cast<const uint8_t**>(reinterpret_cast<uint8_t* const*>(planes)),
            count);
        bool ok = got >= 0 && av_audio_fifo_write(fifo, reinterpret_cast<void**>(data), got) == got;
        if (!ok) *error = "sample conversion failed";
        av_freep(&data[0]);
        av_freep(&data);
        return ok && encode_queued(false, error);
    }
};

}  // namespace

bool ffmpeg_decode_programme(const std::string& path, ProgrammeFormat* format,
                             const PlaneBlockFn& block, std::string* error) {
    Input in;
    if (!in.open(path, error, format->track)) return false;
    format->audio_tracks = in.audio_tracks;
    format->rate = in.decoder->sample_rate;
    format->channels = in.decoder->ch_layout.nb_channels;
    format->container = in.format->iformat->name;
    format->codec = avcodec_get_name(in.decoder->codec_id);
    format->frames = 0;
    ToPlanes planes;
    const bool ok = run_decoder(
        in,
        [&](const AVFrame* f) {
            if (!planes.convert(f)) {
                *error = "its samples cannot be converted";
                return false;
            }
            if (block) block(planes.planes(), planes.channels(), planes.count(), format->frames);
            format->frames += planes.count();
            return true;
        },
        {}, error);
    return ok;
}

bool ffmpeg_transcode_programme(const std::string& in_path, const std::string& out_path,
                                const std::string& write_to, const EncodeOptions& options,
                                const PlaneBlockFn& mix, WrittenFormat* written,
                                std::string* error) {
    Input in;
    if (!in.open(in_path, error, options.track)) return false;
    const AVOutputFormat* container = av_guess_format(nullptr, out_path.c_str(), nullptr);
    if (!container) container = av_guess_format(nullptr, in_path.c_str(), nullptr);
    if (!container) container = av_guess_format(in.format->iformat->name, nullptr, nullptr);
    if (!container) {
        *error = "its name tells no format FFmpeg can write";
        return false;
    }
    Output out;
    int r = avformat_alloc_output_context2(&out.format, container, nullptr, write_to.c_str());
    if (r < 0) {
        *error = "cannot be written (" + reason(r) + ")";
        return false;
    }
    av_dict_copy(&out.format->metadata, in.format->metadata, 0);
    written->container = container->name;

    // The audio encoder: the usual one of OUT's name, or the one asked for.
    const AVCodecParameters* par = in.audio()->codecpar;
    const AVCodec* codec =
        choose_encoder(container, out_path, par, in.decoder, options, &written->notes, error);
    if (!codec) return false;
    out.encoder = avcodec_alloc_context3(codec);
    AVCodecContext* enc = out.encoder;
    const int in_rate = in.decoder->sample_rate;
    enc->sample_rate = supports_rate(codec, in_rate) ? in_rate : nearest_rate(codec, in_rate);
    if (enc->sample_rate != in_rate)
        written->notes.push_back("rate " + std::to_string(enc->sample_rate) + " Hz: " +
                                 codec->name + " cannot write " + std::to_string(in_rate) + " Hz");
    if (!channel_layout(codec, in.decoder->ch_layout, &enc->ch_layout))
        written->notes.push_back(std::to_string(enc->ch_layout.nb_channels) +
                                 " channels: " + codec->name + " cannot write " +
                                 std::to_string(in.decoder->ch_layout.nb_channels));
    enc->sample_fmt = sample_format(codec, in.decoder->sample_fmt);
    enc->bits_per_raw_sample = in.decoder->bits_per_raw_sample;
    // The bit rate asked for; else the programme's, where the codec stays
    // the same (a PCM bit rate means nothing to a lossy encoder).
    // A VBR MP3 stays VBR, at the LAME quality whose usual average is the
    // programme's; a stream whose header gives no bit rate keeps the
    // average its packets show.
    if (options.bit_rate > 0) {
        enc->bit_rate = options.bit_rate;
    } else if (codec->id == par->codec_id) {
        const bool mp3 = codec->id == AV_CODEC_ID_MP3;
        const PacketStats stats =
            par->bit_rate > 0 && !mp3 ? PacketStats{} : scan_packets(in_path, options.track);
        const Mp3Tag tag = mp3 ? read_mp3_tag(in_path) : Mp3Tag{};
        if (mp3 && (tag.found ? tag.variable : stats.variable) && stats.average_bit_rate > 0) {
            const int quality =
                tag.vbr_quality >= 0
                    ? tag.vbr_quality
                    : lame_vbr_quality(stats.average_bit_rate, in.decoder->ch_layout.nb_channels);
            enc->flags |= AV_CODEC_FLAG_QSCALE;
            enc->global_quality = FF_QP2LAMBDA * quality;
            written->notes.push_back(
                "VBR as the programme, LAME quality " + std::to_string(quality) +
                (tag.vbr_quality >= 0
                     ? std::string(" as its tag says")
                     : " for its average of " + std::to_string(stats.average_bit_rate / 1000) +
                           " kbit/s"));
        } else if (par->bit_rate > 0) {
            enc->bit_rate = par->bit_rate;
        } else if (stats.average_bit_rate > 0) {
            enc->bit_rate = codec->id == AV_CODEC_ID_OPUS ? usual_opus_rate(stats.average_bit_rate)
                                                          : stats.average_bit_rate;
        }
    }
    enc->time_base = AVRational{1, enc->sample_rate};
    if (container->flags & AVFMT_GLOBALHEADER) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if ((r = avcodec_open2(enc, codec, nullptr)) < 0) {
        *error = std::string("the ") + codec->name + " encoder refused the programme's format (" +
                 reason(r) + ")";
        return false;
    }
    written->codec = codec->name;
    written->rate = enc->sample_rate;
    written->channels = enc->ch_layout.nb_channels;

    // Streams in the programme's order: the audio encoded, the others copied
    // wherever the container may hold them (an attached picture as an mp3's
    // cover, fonts in an mkv), as ffmpeg -map 0 -c copy would.
    const bool one_audio = holds_one_audio(container);
    out.stream_map.assign(in.format->nb_streams, -1);
    int other_audio = 0;
    for (unsigned i = 0; i < in.format->nb_streams; ++i) {
        const AVStream* ist = in.format->streams[i];
        const AVMediaType type = ist->codecpar->codec_type;
        if (static_cast<int>(i) != in.stream) {
            const std::string what = "stream " + std::to_string(i) + " (" +
                                     avcodec_get_name(ist->codecpar->codec_id) + ")";
            if (type == AVMEDIA_TYPE_AUDIO && one_audio) {
                written->notes.push_back(what + " left out: " + container->name +
                                         " holds one audio track");
                continue;
            }
            // Above 0: held (the MP3 muxer answers with its picture tag); 0:
            // refused; below 0: the muxer does not say. Of those,
            // only a cover is taken, where the muxer takes pictures (MP3 and
            // FLAC keep them as attached pictures, as ffmpeg -c copy does).
            const int held =
                avformat_query_codec(container, ist->codecpar->codec_id, FF_COMPLIANCE_NORMAL);
            const bool cover =
                (ist->disposition & AV_DISPOSITION_ATTACHED_PIC) &&
                (!std::strcmp(container->name, "mp3") || !std::strcmp(container->name, "flac"));
            const bool copyable = type != AVMEDIA_TYPE_UNKNOWN && (held > 0 || (held < 0 && cover));
            if (!copyable) {
                written->notes.push_back(what + " left out: " + container->name +
                                         " cannot hold it");
                continue;
            }
            if (type == AVMEDIA_TYPE_AUDIO) ++other_audio;
        }
        AVStream* ost = avformat_new_stream(out.format, nullptr);
        if (!ost) {
            *error = "out of memory";
            return false;
        }
        av_dict_copy(&ost->metadata, ist->metadata, 0);
        ost->disposition = ist->disposition;
        if (static_cast<int>(i) == in.stream) {
            avcodec_parameters_from_context(ost->codecpar, enc);
            ost->time_base = enc->time_base;
            out.audio_index = ost->index;
            written->track = other_audio;
        } else {
            avcodec_parameters_copy(ost->codecpar, ist->codecpar);
            ost->codecpar->codec_tag = 0;
            ost->time_base = ist->time_base;
        }
        out.stream_map[i] = ost->index;
    }
    written->audio_tracks = other_audio + 1;
    if (other_audio > 0)
        written->notes.push_back("audio track " + std::to_string(options.track) + " of " +
                                 std::to_string(in.audio_tracks) +
                                 " marked, the others copied as they are (--track N chooses)");

    if (!(container->flags & AVFMT_NOFILE) &&
        (r = avio_open(&out.format->pb, write_to.c_str(), AVIO_FLAG_WRITE)) < 0) {
        *error = "cannot be written (" + reason(r) + ")";
        return false;
    }
    // A broadcast WAV's bext chunk (its time reference is the timecode):
    // the muxer reserves one of the same size, filled with the programme's
    // bytes once the file is written.
    AVDictionary* muxer_options = nullptr;
    std::optional<std::string> bext;
    if (!std::strcmp(container->name, "wav") && (bext = read_riff_chunk(in_path, "bext")) &&
        bext->size() >= kBextFixedBytes) {
        av_dict_set(&muxer_options, "write_bext", "1", 0);
        // Its size is the fixed fields and the coding history with a NUL.
        if (bext->size() > kBextFixedBytes)
            av_dict_set(&out.format->metadata, "coding_history",
                        std::string(bext->size() - kBextFixedBytes - 1, ' ').c_str(), 0);
        else
            av_dict_set(&out.format->metadata, "coding_history", nullptr, 0);
    } else {
        bext.reset();
    }
    r = avformat_write_header(out.format, &muxer_options);
    av_dict_free(&muxer_options);
    if (r < 0) {
        *error = "cannot be written (" + reason(r) + ")";
        return false;
    }
    AVChannelLayout planes_layout{};
    if (in.decoder->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
        av_channel_layout_default(&planes_layout, in.decoder->ch_layout.nb_channels);
    else
        av_channel_layout_copy(&planes_layout, &in.decoder->ch_layout);
    r = swr_alloc_set_opts2(&out.swr, &enc->ch_layout, enc->sample_fmt, enc->sample_rate,
                            &planes_layout, AV_SAMPLE_FMT_FLTP, in_rate, 0, nullptr);
    av_channel_layout_uninit(&planes_layout);
    if (r < 0 || swr_init(out.swr) < 0) {
        *error = "sample conversion cannot be set up";
        return false;
    }
    out.fifo = av_audio_fifo_alloc(enc->sample_fmt, enc->ch_layout.nb_channels, 4096);
    out.frame = av_frame_alloc();
    out.packet = av_packet_alloc();
    if (!out.fifo || !out.frame || !out.packet) {
        *error = "out of memory";
        return false;
    }

    ToPlanes planes;
    int64_t position = 0;
    const bool decoded = run_decoder(
        in,
        [&](const AVFrame* f) {
            if (!planes.convert(f)) {
                *error = "its samples cannot be converted";
                return false;
            }
            if (mix) mix(planes.planes(), planes.channels(), planes.count(), position);
            position += planes.count();
            return out.queue(planes.planes(), planes.count(), error);
        },
        [&](AVPacket* p) {
            const int target = out.stream_map[p->stream_index];
            if (target < 0) return true;
            av_packet_rescale_ts(p, in.format->streams[p->stream_index]->time_base,
                                 out.format->streams[target]->time_base);
            p->stream_index = target;
            p->pos = -1;
            const int w = av_interleaved_write_frame(out.format, p);
            if (w < 0) *error = "writing failed (" + reason(w) + ")";
            return w >= 0;
        },
        error);
    if (!decoded) return false;

    // What the converter still holds, then the encoder's own delay.
    for (;;) {
        uint8_t** data = nullptr;
        if (av_samples_alloc_array_and_samples(&data, nullptr, enc->ch_layout.nb_channels, 4096,
                                               enc->sample_fmt, 0) < 0) {
            *error = "out of memory";
            return false;
        }
        const int got = swr_convert(out.swr, data, 4096, nullptr, 0);
        if (got > 0) av_audio_fifo_write(out.fifo, reinterpret_cast<void**>(data), got);
        av_freep(&data[0]);
        av_freep(&data);
        if (got <= 0) break;
    }
    if (!out.encode_queued(true, error) || !out.encode(nullptr, error)) return false;
    if ((r = av_write_trailer(out.format)) < 0) {
        *error = "writing failed (" + reason(r) + ")";
        return false;
    }
    if (out.format->pb && (r = avio_closep(&out.format->pb)) < 0) {
        *error = "writing failed (" + reason(r) + ")";
        return false;
    }
    return !bext || overwrite_riff_chunk(write_to, "bext", *bext, error);
}

std::vector<float> ffmpeg_resample_mono(const std::vector<float>& in, int in_rate, int out_rate) {
    if (in_rate == out_rate || in.empty()) return in;
    SwrContext* swr = nullptr;
    AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
    if (swr_alloc_set_opts2(&swr, &mono, AV_SAMPLE_FMT_FLT, out_rate, &mono, AV_SAMPLE_FMT_FLT,
                            in_rate, 0, nullptr) < 0)
        return {};
    // soxr's resampler where FFmpeg has it, otherwise its own with a long filter.
    if (av_opt_set(swr, "resampler", "soxr", 0) < 0) av_opt_set_int(swr, "filter_size", 64, 0);
    if (swr_init(swr) < 0) {
        av_opt_set(swr, "resampler", "swr", 0);
        av_opt_set_int(swr, "filter_size", 64, 0);
        if (swr_init(swr) < 0) {
            swr_free(&swr);
            return {};
        }
    }
    std::vector<float> out(
        static_cast<size_t>(swr_get_out_samples(swr, static_cast<int>(in.size()))) + 256);
    const auto* src = reinterpret_cast<const uint8_t*>(in.data());
    auto* dst = reinterpret_cast<uint8_t*>(out.data());
    int got =
        swr_convert(swr, &dst, static_cast<int>(out.size()), &src, static_cast<int>(in.size()));
    size_t total = got > 0 ? static_cast<size_t>(got) : 0;
    for (;;) {
        dst = reinterpret_cast<uint8_t*>(out.data() + total);
        const int more = swr_convert(swr, &dst, static_cast<int>(out.size() - total), nullptr, 0);
        if (more <= 0) break;
        total += static_cast<size_t>(more);
    }
    swr_free(&swr);
    out.resize(std::min(total, static_cast<size_t>(std::llround(static_cast<double>(in.size()) *
                                                                out_rate / in_rate))));
    return out;
}

}  // namespace sonel::tools::detail

extern "C" __attribute__((visibility("default"))) const sonel::tools::detail::ProgrammeIo*
sonel_ffmpeg_programme_io() {
    static const sonel::tools::detail::ProgrammeIo io{
        sonel::tools::detail::ffmpeg_decode_programme,
        sonel::tools::detail::ffmpeg_transcode_programme,
        sonel::tools::detail::ffmpeg_resample_mono};
    return &io;
}
