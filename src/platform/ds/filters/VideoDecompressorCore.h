// Decoding of the compressed pictures webcams and capture cards deliver (MJPEG, H.264...)
// to RGB24 on libavcodec, independent of the filter graph.
// Threads: one thread at a time per decoder (its filter opens it on the state thread and
// decodes on the streaming thread); supports() from any thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

namespace ds {

class TVideoDecompressorCore {
public:
    TVideoDecompressorCore();
    ~TVideoDecompressorCore();
    TVideoDecompressorCore(const TVideoDecompressorCore&) = delete;
    TVideoDecompressorCore& operator=(const TVideoDecompressorCore&) = delete;

    // Whether a picture of this fourcc (biCompression) can be decoded.
    static bool supports(uint32_t fourcc);

    // Opens the decoder for pictures of the given fourcc and size. False with error() set
    // for an unknown fourcc or a size out of range.
    bool open(uint32_t fourcc, int width, int height);
    void close();
    bool isOpen() const { return ctx_ != nullptr; }

    // Bytes of one RGB24 picture: rows padded to 4 bytes.
    int stride() const { return (width_ * 3 + 3) & ~3; }
    size_t imageSize() const { return size_t(stride()) * size_t(height_); }

    // Decodes one compressed picture into `out` (imageSize() bytes, B,G,R, rows from the
    // bottom when bottomUp). Returns 1 when a picture was written, 0 when the decoder
    // needs more data first, -1 when the data is damaged (out is left as it was).
    int decode(const uint8_t* data, size_t size, uint8_t* out, bool bottomUp = true);
    // Pictures since open() that libavcodec found damaged, whether or not it made a
    // picture of them; its lines on them are not printed. Any thread.
    int64_t damagedFrames() const { return damaged_; }

    const std::string& error() const { return error_; }

private:
    AVCodecContext* ctx_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
    SwsContext* sws_ = nullptr;
    std::vector<uint8_t> input_; // a padded copy of each picture, made once at open
    int width_ = 0;
    int height_ = 0;
    std::string error_;
    std::atomic<int64_t> damaged_{0};
};

} // namespace ds
