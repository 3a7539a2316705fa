// libswscale reads the rows of packed pixels (B,G,R, B,G,R,X, YUY2...) up to a few bytes
// past their end: a picture whose buffer ends on a page edge would be read past it. The
// scaler here hands libswscale the row that ends the buffer through a padded copy, as a
// slice of its own, and the other rows where they are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct SwsContext;

namespace ds {

class TPackedRows {
public:
    // Before streaming (it allocates): rowBytes, the bytes of one row of the pictures.
    void reserve(size_t rowBytes);

    // Any thread, after reserve; allocates nothing. The whole one-plane picture through
    // sws: top is the first row as shown, stride the bytes from one shown row to the next
    // (negative for a bottom-up bitmap). False when libswscale refused a slice.
    bool scale(SwsContext* sws, const uint8_t* top, int stride, int height, uint8_t* const dst[],
               const int dstStride[]);

private:
    std::vector<uint8_t> row_; // one row and the padding libswscale reads past it
};

} // namespace ds
