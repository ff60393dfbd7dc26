/*
 * Decodes the first usable audio stream of a file with FFmpeg and hands it to the caller's sink as
 * blocks of interleaved floats. read_audio_file opens and probes the container, opens a decoder,
 * then sends it one packet at a time and drains the frames that packet yields through a
 * FloatConverter before it reads on. Failures up to the opened decoder come back as distinct
 * faults. Once decoding runs, only a read error ahead of the first sample is reported; later
 * trouble just ends the stream. A sink that returns false stops the read, which still counts as
 * success.
 */
#include "platform/audio_decode.hpp"

#include "core/text.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libswresample/swresample.h>
}

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

// The simulated machine decodes with the FFmpeg libraries.
namespace zz::platform {
namespace {

std::string av_text(int code) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, buf, sizeof buf);
    return buf;
}

// FFmpeg's free functions take the address of a pointer and null it, so this deleter and the ones
// below pass the address of their own parameter.
struct FormatClose {
    void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};
struct CodecFree {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct SwrFree {
    void operator()(SwrContext* s) const { swr_free(&s); }
};

// Converts decoded frames of any sample format to interleaved f32 at their own rate
// and layout; the converter is made again when a frame's format changes.
class FloatConverter {
  public:
    // Returns false when no converter can be made or the conversion fails; the caller then has to
    // ignore out. On success out holds samples times channels floats: a stereo frame of 1024
    // samples gives 2048.
    bool convert(const AVFrame& frame, std::vector<float>& out) {
        const int channels = frame.ch_layout.nb_channels > 0 ? frame.ch_layout.nb_channels : 1;
        if (!swr_ || frame.format != format_ || frame.sample_rate != rate_ ||
            av_channel_layout_compare(&frame.ch_layout, &layout_) != 0) {
            swr_.reset();
            // A layout can own allocated memory, so the old one is released before the new one is
            // copied over it.
            av_channel_layout_uninit(&layout_);
            // A frame without a usable layout gets the default one for its channel count, or mono
            // when it states no count.
            if (av_channel_layout_copy(&layout_, &frame.ch_layout) < 0 || layout_.nb_channels <= 0)
                av_channel_layout_default(&layout_, channels);
            format_ = frame.format;
            rate_ = frame.sample_rate;
            SwrContext* s = nullptr;
            // Input and output share one rate and layout, so only the sample format changes and
            // nothing is resampled. That is why 48000 can fill in for a frame that states no rate.
            if (swr_alloc_set_opts2(&s, &layout_, AV_SAMPLE_FMT_FLT, rate_ > 0 ? rate_ : 48000, &layout_,
                                    static_cast<AVSampleFormat>(format_), rate_ > 0 ? rate_ : 48000, 0,
                                    nullptr) < 0)
                return false;
            swr_.reset(s);
            if (swr_init(s) < 0) {
                // An empty swr_ makes the next frame build a converter again. Format and rate are
                // already stored by now, so without the reset the next frame would match them and
                // use a converter that never started.
                swr_.reset();
                return false;
            }
        }
        out.resize(static_cast<std::size_t>(frame.nb_samples) * static_cast<std::size_t>(channels));
        auto* dst = reinterpret_cast<std::uint8_t*>(out.data());
        // extended_data lists every channel plane, while the frame's data array has room for only
        // eight, too few for planar sound with more channels.
        const int got = swr_convert(swr_.get(), &dst, frame.nb_samples,
                                    const_cast<const std::uint8_t**>(frame.extended_data), frame.nb_samples);
        if (got < 0) return false;
        // Trims the buffer to the samples the converter really wrote.
        out.resize(static_cast<std::size_t>(got) * static_cast<std::size_t>(channels));
        return true;
    }
    ~FloatConverter() { av_channel_layout_uninit(&layout_); }

  private:
    std::unique_ptr<SwrContext, SwrFree> swr_;
    // The C library owns what is inside the layout, hence the explicit release in the destructor.
    AVChannelLayout layout_{};
    int format_ = -1;
    int rate_ = -1;
};

} // namespace

std::expected<std::uint32_t, AudioReadError> read_audio_file(const std::filesystem::path& file,
                                                             std::string_view ext_hint, const AudioSink& sink) {
    // The log level belongs to the whole process, so this silences other users of the FFmpeg
    // libraries too.
    av_log_set_level(AV_LOG_QUIET);
    const std::string path = text::path_utf8(file);
    // Step one is the plain open, so a missing or locked file says so in the system's words.
    if (std::FILE* f = std::fopen(path.c_str(), "rb"))
        std::fclose(f);
    else
        return std::unexpected(AudioReadError{AudioReadFault::unreadable, std::strerror(errno)});

    AVFormatContext* raw = nullptr;
    // The extension takes part in the probe through the file name; the hint picks a
    // demuxer only where the probe finds nothing.
    if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) {
        // The hint is compared with demuxer names, so "wav" finds one, while an extension that is
        // no demuxer's name finds nothing and the file counts as unsupported.
        const AVInputFormat* hinted = ext_hint.empty() ? nullptr : av_find_input_format(std::string(ext_hint).c_str());
        // The pointer has to be null for the second try, because a non-null one is taken as a
        // context supplied by the caller.
        raw = nullptr;
        if (!hinted || avformat_open_input(&raw, path.c_str(), hinted, nullptr) < 0)
            return std::unexpected(AudioReadError{AudioReadFault::unsupported_format, {}});
    }
    // From here on each return closes the file through this owner.
    std::unique_ptr<AVFormatContext, FormatClose> format(raw);
    if (avformat_find_stream_info(format.get(), nullptr) < 0)
        return std::unexpected(AudioReadError{AudioReadFault::unsupported_format, {}});

    int track = -1;
    // Takes the first audio stream with a known codec. Cover pictures and video are passed over,
    // and a file whose audio streams all have unknown codecs ends as no_track.
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const auto* par = format->streams[i]->codecpar;
        if (par->codec_type == AVMEDIA_TYPE_AUDIO && par->codec_id != AV_CODEC_ID_NONE) {
            track = static_cast<int>(i);
            break;
        }
    }
    if (track < 0) return std::unexpected(AudioReadError{AudioReadFault::no_track, {}});
    const AVCodecParameters* par = format->streams[track]->codecpar;
    // This is the rate the container states, 0 when it states none. It is the function's result,
    // while each buffer carries the rate of its own decoded frame, which can differ.
    const auto stated_rate = static_cast<std::uint32_t>(par->sample_rate > 0 ? par->sample_rate : 0);

    const AVCodec* codec = avcodec_find_decoder(par->codec_id);
    if (!codec) return std::unexpected(AudioReadError{AudioReadFault::unsupported_codec, {}});
    std::unique_ptr<AVCodecContext, CodecFree> ctx(avcodec_alloc_context3(codec));
    if (!ctx || avcodec_parameters_to_context(ctx.get(), par) < 0 || avcodec_open2(ctx.get(), codec, nullptr) < 0)
        return std::unexpected(AudioReadError{AudioReadFault::unsupported_codec, {}});

    std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
    std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
    FloatConverter converter;
    std::vector<float> interleaved;
    // Set once the sink is offered at least one sample; it decides whether a later read error is
    // reported.
    bool any = false;
    bool stop = false;

    // Empties the decoder into the sink. True means that the packet loop may go on, or that the
    // sink asked to stop; false means a decoder error that ends the read.
    const auto drain = [&]() -> bool {
        for (;;) {
            const int r = avcodec_receive_frame(ctx.get(), frame.get());
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF || r == AVERROR_INVALIDDATA) return true;
            if (r < 0) return false;
            const bool ok = converter.convert(*frame, interleaved);
            // The buffer points into interleaved, which the next frame overwrites, so a sink that
            // keeps samples must copy them during its call.
            AudioBuffer b;
            b.samples = interleaved.data();
            b.count = interleaved.size();
            b.rate = static_cast<std::uint32_t>(frame->sample_rate > 0 ? frame->sample_rate : 0);
            b.channels = static_cast<std::uint32_t>(frame->ch_layout.nb_channels > 0 ? frame->ch_layout.nb_channels : 0);
            // Releasing the frame resets its fields, so rate and channel count are read before
            // this. The samples are already in interleaved.
            av_frame_unref(frame.get());
            // A frame that cannot be converted is left out and decoding goes on with the next one.
            if (!ok) continue;
            if (b.count) any = true;
            if (!sink(b)) {
                stop = true;
                return true;
            }
        }
    };

    while (!stop) {
        const int r = av_read_frame(format.get(), packet.get());
        if (r < 0) {
            // A broken file is corrupt only if nothing was decoded yet. After the first samples, a
            // read error ends the sound like a normal end of file.
            if (r != AVERROR_EOF && !any)
                return std::unexpected(AudioReadError{AudioReadFault::corrupt, av_text(r)});
            break;
        }
        if (packet->stream_index != track) {
            av_packet_unref(packet.get());
            continue;
        }
        const int sent = avcodec_send_packet(ctx.get(), packet.get());
        // The packet is emptied before av_read_frame fills it again, or its data would leak.
        av_packet_unref(packet.get());
        // Bad data in one packet skips that packet; any other refusal ends the read.
        if (sent < 0 && sent != AVERROR_INVALIDDATA && sent != AVERROR(EAGAIN)) break;
        if (!drain()) break;
    }
    // A null packet tells the decoder that the input is over, and it then gives out the frames it
    // was still holding back. Without this the end of the sound could be lost. A sink that has
    // stopped is not called again.
    if (!stop && avcodec_send_packet(ctx.get(), nullptr) >= 0) drain();
    return stated_rate;
}

} // namespace zz::platform
