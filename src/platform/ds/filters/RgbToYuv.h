// Packed B,G,R pictures (24 or 32 bits per pixel) to planar studio-range BT.601 Y'CbCr,
// 4:2:0 or 4:1:1, for the encoders that take RGB from the graph: each chroma sample is
// the mean of the RGB pixels it covers, every value rounded to nearest in fixed point.
// The kernel is picked once, at configure: SSSE3 where the processor has it, else plain
// code with the same arithmetic, so both give the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ds {

enum class ChromaLayout {
    Yuv420, // one chroma sample per 2×2 pixels (MPEG-4, PAL DV)
    Yuv411, // one chroma sample per 4×1 pixels (NTSC DV)
};

class RgbToYuv {
public:
    // False for a size or pixel size the conversion does not take (bytesPerPixel 3 or 4).
    bool configure(int width, int height, int bytesPerPixel, ChromaLayout layout,
                   bool allowSimd = true);

    // Any thread, once configured; allocates nothing. top is the first row as the picture
    // shows, stride the bytes from one shown row to the next (negative for a bottom-up
    // bitmap). planes and linesize are the Y, Cb and Cr planes.
    void convert(const uint8_t* top, ptrdiff_t stride, uint8_t* const planes[3],
                 const int linesize[3]) const;

    bool simd() const { return simd_; }

private:
    int width_ = 0, height_ = 0, bpp_ = 3;
    ChromaLayout layout_ = ChromaLayout::Yuv420;
    bool simd_ = false;
};

} // namespace ds
