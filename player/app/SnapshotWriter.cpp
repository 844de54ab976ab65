/*
 * Encodes a picture in memory and then stores the bytes in a newly created file. EncodeSnapshot
 * sends GIF to EncodeGif, which runs FFmpeg's encoder and muxer into a memory buffer, and gives
 * the other formats to Qt's QImageWriter. WriteNewFile is a separate step that knows nothing of
 * formats, so a failed encoding never leaves a file behind. Failures come back as an empty
 * optional or false with a text in `error`, and FFmpeg objects are held by unique_ptr so that each
 * early return frees them.
 */
#include "SnapshotWriter.h"

#include <fcntl.h>
#include <unistd.h>

#include <QBuffer>
#include <QImageWriter>

#include <cerrno>
#include <cstring>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

#include "PlayerSettings.h"

namespace {

constexpr int kPaletteEntries = 256;
constexpr mode_t kNewFileMode = 0666;  // narrowed by the user's umask

// FFmpeg's free functions take the address of a pointer in order to null it; in these deleters
// that is only the local parameter.
struct CodecContextFree {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct OutputFree {
    void operator()(AVFormatContext* o) const {
        // avformat_free_context does not close `pb`, so the memory buffer is closed and freed
        // first. EncodeGif nulls `pb` once it has taken the bytes, which keeps this from closing
        // it twice.
        if (o->pb != nullptr) {
            uint8_t* buffer = nullptr;
            avio_close_dyn_buf(o->pb, &buffer);
            av_free(buffer);
        }
        avformat_free_context(o);
    }
};

std::string AvError(const char* what, int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    std::string message = what;
    message += ": ";
    message += text;
    return message;
}

// Gives null for GIF as well as for unknown numbers; EncodeSnapshot deals with GIF before it asks.
const char* QtFormatName(int format) {
    switch (format) {
        case SNAPSHOT_JPG: return "jpeg";
        case SNAPSHOT_PNG: return "png";
        case SNAPSHOT_TIF: return "tiff";
        case SNAPSHOT_BMP: return "bmp";
        default: return nullptr;
    }
}

// The picture as palette indices, the palette as FFmpeg's native-endian ARGB.
std::unique_ptr<AVFrame, FrameFree> PaletteFrame(const QImage& image, std::string& error) {
    // These flags choose the closest palette colour for each pixel instead of a dither pattern.
    const QImage indexed = image.convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither | Qt::AvoidDither);
    std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
    if (!frame || indexed.isNull()) {
        error = "out of memory";
        return nullptr;
    }
    frame->format = AV_PIX_FMT_PAL8;
    frame->width = indexed.width();
    frame->height = indexed.height();
    // Format and size must be set before this call, which uses them to allocate the index plane in
    // data[0] and the palette in data[1].
    const int rc = av_frame_get_buffer(frame.get(), 0);
    if (rc < 0) {
        error = AvError("GIF frame", rc);
        return nullptr;
    }
    for (int y = 0; y < indexed.height(); ++y) {
        // Copied row by row because the two sides pad rows differently: a 6-pixel row takes 8
        // bytes in a QImage, while FFmpeg's row length is linesize[0].
        std::memcpy(frame->data[0] + static_cast<ptrdiff_t>(y) * frame->linesize[0], indexed.constScanLine(y),
                    static_cast<size_t>(indexed.width()));
    }
    auto* palette = reinterpret_cast<uint32_t*>(frame->data[1]);
    const QList<QRgb> colours = indexed.colorTable();
    for (int i = 0; i < kPaletteEntries; ++i) {
        // QRgb already has the ARGB layout FFmpeg expects, so only the alpha is forced to opaque.
        // Entries past the colour table become opaque black, so that no palette entry is left
        // unset.
        palette[i] = i < colours.size() ? (colours[i] | 0xFF000000u) : 0xFF000000u;
    }
    return frame;
}

}  // namespace

std::optional<QByteArray> EncodeGif(const QImage& image, std::string& error) {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_GIF);
    if (codec == nullptr) {
        error = "no GIF encoder";
        return std::nullopt;
    }
    // Made before the encoder, whose width and height are taken from this frame.
    std::unique_ptr<AVFrame, FrameFree> frame = PaletteFrame(image, error);
    if (!frame) return std::nullopt;

    std::unique_ptr<AVCodecContext, CodecContextFree> encoder(avcodec_alloc_context3(codec));
    if (!encoder) {
        error = "out of memory";
        return std::nullopt;
    }
    encoder->width = frame->width;
    encoder->height = frame->height;
    encoder->pix_fmt = AV_PIX_FMT_PAL8;
    // A video encoder does not open without a time base; one tick per second is enough for a
    // single frame at time 0.
    encoder->time_base = {1, 1};
    int rc = avcodec_open2(encoder.get(), codec, nullptr);
    if (rc < 0) {
        error = AvError("GIF encoder", rc);
        return std::nullopt;
    }

    AVFormatContext* rawOutput = nullptr;
    rc = avformat_alloc_output_context2(&rawOutput, nullptr, "gif", nullptr);
    // Takes ownership before `rc` is checked, so the context is freed on every return below.
    std::unique_ptr<AVFormatContext, OutputFree> output(rawOutput);
    if (rc < 0 || !output) {
        error = AvError("GIF writer", rc);
        return std::nullopt;
    }
    AVStream* stream = avformat_new_stream(output.get(), nullptr);
    if (stream == nullptr || avcodec_parameters_from_context(stream->codecpar, encoder.get()) < 0 ||
        avio_open_dyn_buf(&output->pb) < 0) {
        error = "GIF writer: out of memory";
        return std::nullopt;
    }
    // Only a proposal: the muxer may replace the stream's time base when the header is written,
    // which is why packets are rescaled below.
    stream->time_base = encoder->time_base;
    av_opt_set_int(output->priv_data, "loop", -1, 0);  // a still picture, not an animation
    if ((rc = avformat_write_header(output.get(), nullptr)) < 0) {
        error = AvError("GIF header", rc);
        return std::nullopt;
    }

    std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
    if (!packet) {
        error = "out of memory";
        return std::nullopt;
    }
    frame->pts = 0;
    rc = avcodec_send_frame(encoder.get(), frame.get());
    // The null frame tells the encoder that no more input follows, so it hands out what it holds
    // and then reports the end.
    if (rc >= 0) rc = avcodec_send_frame(encoder.get(), nullptr);
    while (rc >= 0) {
        rc = avcodec_receive_packet(encoder.get(), packet.get());
        if (rc < 0) break;
        packet->stream_index = stream->index;
        av_packet_rescale_ts(packet.get(), encoder->time_base, stream->time_base);
        // av_write_frame leaves the packet with the caller, so it is released after each write,
        // failed or not. A write error ends the loop through `rc`.
        rc = av_write_frame(output.get(), packet.get());
        av_packet_unref(packet.get());
    }
    // End of stream is the only good way out of the loop; errors from sending, receiving or
    // writing all arrive here in `rc`.
    if (rc != AVERROR_EOF) {
        error = AvError("GIF encoding", rc);
        return std::nullopt;
    }
    if ((rc = av_write_trailer(output.get())) < 0) {
        error = AvError("GIF trailer", rc);
        return std::nullopt;
    }
    uint8_t* buffer = nullptr;
    // Closing flushes the muxer's output and hands over the buffer, so it has to come after the
    // trailer. The context `pb` pointed to is gone afterwards.
    const int size = avio_close_dyn_buf(output->pb, &buffer);
    output->pb = nullptr;
    // QByteArray copies the bytes, so FFmpeg's buffer can be freed right away.
    QByteArray bytes(reinterpret_cast<const char*>(buffer), size);
    av_free(buffer);
    return bytes;
}

std::optional<QByteArray> EncodeSnapshot(const QImage& image, int format, std::string& error) {
    if (format == SNAPSHOT_GIF) return EncodeGif(image, error);
    const char* name = QtFormatName(format);
    if (name == nullptr) {
        error = "unknown snapshot format";
        return std::nullopt;
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, name);
    // Set for JPEG only; the other writers keep Qt's defaults.
    if (format == SNAPSHOT_JPG) writer.setQuality(kSnapshotJpegQuality);
    // 24-bit output: the snapshot has no transparency to keep.
    if (!writer.write(image.convertToFormat(QImage::Format_RGB888))) {
        error = writer.errorString().toStdString();
        return std::nullopt;
    }
    return bytes;
}

bool WriteNewFile(const std::filesystem::path& path, const QByteArray& bytes, std::string& error, bool& exists) {
    exists = false;
    auto fail = [&](int code) {
        error = path.string();
        error += ": ";
        error += std::strerror(code);
        return false;
    };
    // O_EXCL makes the check and the creation one step, so a file or link that appeared since the
    // name was chosen makes the open fail instead of being overwritten.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kNewFileMode);
    if (fd < 0) {
        // errno is read here and passed by value, before `fail` builds its text with calls that
        // may change it.
        exists = errno == EEXIST;
        return fail(errno);
    }
    const char* data = bytes.constData();
    size_t left = static_cast<size_t>(bytes.size());
    int code = 0;
    while (left > 0 && code == 0) {
        // write may take fewer bytes than asked for, so the loop moves on by what was taken. A
        // call interrupted by a signal is simply repeated.
        const ssize_t n = ::write(fd, data, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write of zero bytes sets no errno; counting it as EIO keeps the loop from running
            // forever.
            code = n < 0 ? errno : EIO;
            break;
        }
        data += n;
        left -= static_cast<size_t>(n);
    }
    // A snapshot reported saved must be on the disk: a share or a full disk
    // tells a failed write-back only here.
    if (code == 0 && ::fsync(fd) != 0) code = errno;
    // The descriptor is closed on failure too, but an error from close counts only when none came
    // before, so the first cause is the one reported.
    if (::close(fd) != 0 && code == 0) code = errno;
    // Reached only after the open above created the file, so a name that was already taken is not
    // removed here. `code` holds the cause, whatever unlink does to errno.
    if (code != 0) {
        ::unlink(path.c_str());
        return fail(code);
    }
    return true;
}
