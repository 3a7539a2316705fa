// MPEG-4 part 2 compression of packed RGB frames, independent of the filter graph: one
// class per library (libxvidcore, libavcodec's mpeg4), one compressed frame per frame in.
#pragma once

#include "platform/ds/core/Guid.h"
#include "platform/ds/filters/RgbToYuv.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace ds {

struct TMpeg4Settings {
    int width = 0;
    int height = 0;        // always positive: the picture size
    bool bottomUp = true;  // rows stored from the bottom, as positive biHeight says
    int bytesPerPixel = 3; // 3: B,G,R; 4: B,G,R,x
    int stride = 0;        // bytes per input row (0: width × bytesPerPixel padded to 4)
    int frameRateNum = 25; // frames per second as a fraction
    int frameRateDen = 1;
    int bitRate = 0;   // bit/s; 0 picks one from the picture size and rate
    int quantizer = 0; // 2..31 for a constant quantizer; 0 uses the bit rate
    int keyFrameInterval = 250;
};

class TMpeg4Encoder {
public:
    virtual ~TMpeg4Encoder() = default;

    // Opens the encoder; false with error() set when the library refuses.
    virtual bool open(const TMpeg4Settings& s) = 0;
    virtual void close() = 0;
    // Compresses one picture. Returns the byte count written to out, or -1 on a failure
    // or when out is smaller than outputBound(); key tells whether it is a key frame.
    virtual int encode(const uint8_t* picture, uint8_t* out, size_t outSize, bool& key) = 0;

    // The fourcc the AVI stream carries and the library's own version text.
    virtual uint32_t fourcc() const = 0;
    virtual std::string version() const = 0;

    const TMpeg4Settings& settings() const { return settings_; }
    const std::string& error() const { return error_; }
    size_t outputBound() const { return size_t(settings_.width) * settings_.height * 3 + 4096; }

    static int defaultStride(int width, int bytesPerPixel) {
        return (width * bytesPerPixel + 3) & ~3;
    }
    // About 0.2 bit per pixel: the usual size of a one-pass MPEG-4 recording.
    static int defaultBitRate(const TMpeg4Settings& s);

protected:
    // Keeps the settings and sets up the colour conversion; false with error() set.
    bool checkSettings(const TMpeg4Settings& s);
    // The picture in the 4:2:0 planes the libraries take, rows from the top.
    void toPlanes(const uint8_t* picture, uint8_t* const planes[3], const int linesize[3]) const;

    TMpeg4Settings settings_;
    RgbToYuv toYuv_;
    std::string error_;
};

std::unique_ptr<TMpeg4Encoder> CreateXvidEncoder();
std::unique_ptr<TMpeg4Encoder> CreateAvMpeg4Encoder();

} // namespace ds
