// Demuxes and decodes a file's first audio stream with FFmpeg's own decoder
// on one thread, and does nothing with the samples: the least CPU any tool
// that decodes through FFmpeg can spend on the file (bench/detect_bench.sh
// runs it beside `sonel detect` and the peer tool).
// Usage: decode_floor FILE
#include <cstdio>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: decode_floor FILE\n");
        return 2;
    }
    AVFormatContext* container = nullptr;
    if (avformat_open_input(&container, argv[1], nullptr, nullptr) < 0 ||
        avformat_find_stream_info(container, nullptr) < 0) {
        std::fprintf(stderr, "decode_floor: %s: not a file FFmpeg can read\n", argv[1]);
        return 1;
    }
    const AVCodec* codec = nullptr;
    const int stream = av_find_best_stream(container, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    AVCodecContext* decoder = stream >= 0 ? avcodec_alloc_context3(codec) : nullptr;
    if (!decoder ||
        avcodec_parameters_to_context(decoder, container->streams[stream]->codecpar) < 0) {
        std::fprintf(stderr, "decode_floor: %s: no audio stream\n", argv[1]);
        return 1;
    }
    decoder->thread_count = 1;
    if (avcodec_open2(decoder, codec, nullptr) < 0) {
        std::fprintf(stderr, "decode_floor: %s: the decoder does not open\n", argv[1]);
        return 1;
    }
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    long long frames = 0;
    const auto drain = [&] {
        while (avcodec_receive_frame(decoder, frame) == 0) frames += frame->nb_samples;
    };
    while (av_read_frame(container, packet) >= 0) {
        if (packet->stream_index == stream && avcodec_send_packet(decoder, packet) >= 0) drain();
        av_packet_unref(packet);
    }
    avcodec_send_packet(decoder, nullptr);
    drain();
    std::printf("%lld frames decoded by %s\n", frames, codec->name);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&decoder);
    avformat_close_input(&container);
    return 0;
}
