// Planar 4:2:0 Y'CbCr to packed B,G,R (24 bits a pixel) in the fixed-point arithmetic of
// libswscale's own SIMD conversion and with the coefficients of a given scaling context,
// so that it writes the bytes that context writes, sixty-four pixels a step where the
// processor has AVX-512 with byte permutes. The DV decoder converts every frame it shows:
// this is its conversion where it applies, the scaling context everywhere else.
#pragma once

#include <cstddef>
#include <cstdint>

struct SwsContext;

namespace ds {

class YuvToBgr24 {
public:
    // True when it takes the conversion that sws (made for yuv420p to bgr24 at width ×
    // height, both sizes the same) would do with its SIMD code: an even height, a width
    // that is a multiple of 8, the processor's AVX-512 BW, VL and VBMI. False otherwise: the
    // caller converts with sws.
    bool configure(SwsContext* sws, int width, int height);
    bool ready() const { return ready_; }

    // Any thread, once configured; allocates nothing. planes and linesize are the Y, Cb and
    // Cr planes; top is the first row as the picture shows, stride the bytes from one shown
    // row to the next (negative for a bottom-up bitmap).
    void convert(const uint8_t* const planes[3], const int linesize[3], uint8_t* top,
                 ptrdiff_t stride) const;

    // libswscale's 16-bit coefficients, as its SIMD code takes them.
    struct Coefficients {
        int16_t y = 0, yOffset = 0, vr = 0, ub = 0, vg = 0, ug = 0;
    };

private:
    int width_ = 0, height_ = 0;
    bool ready_ = false;
    Coefficients k_;
};

} // namespace ds
