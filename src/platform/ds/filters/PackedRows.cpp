/*
 * Scales a packed picture in two slices, passing the row that ends its memory through a padded
 * copy. libswscale may read past a row's end, and the padding absorbs that. reserve() must come
 * first with at least the absolute stride, or scale() returns false.
 */
#include "platform/ds/filters/PackedRows.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

#include <cstdlib>
#include <cstring>

namespace ds {

void TPackedRows::reserve(size_t rowBytes) {
    row_.assign(rowBytes + AV_INPUT_BUFFER_PADDING_SIZE, 0);
}

bool TPackedRows::scale(SwsContext* sws, const uint8_t* top, int stride, int height,
                        uint8_t* const dst[], const int dstStride[]) {
    const size_t rowBytes = size_t(std::abs(stride));
    if (!sws || height <= 0 || row_.size() < rowBytes + AV_INPUT_BUFFER_PADDING_SIZE)
        return false;
    const uint8_t* padded = row_.data();
    const auto slice = [&](const uint8_t* first, int y, int rows) {
        return sws_scale(sws, &first, &stride, y, rows, dst, dstStride) >= 0;
    };
    if (stride < 0) {
        // Bottom-up: the buffer ends with the picture's first row.
        std::memcpy(row_.data(), top, rowBytes);
        return slice(padded, 0, 1) && (height == 1 || slice(top + stride, 1, height - 1));
    }
    // Top-down: the last row ends the memory, so its copy goes last, keeping slices in order.
    const uint8_t* last = top + ptrdiff_t(height - 1) * stride;
    std::memcpy(row_.data(), last, rowBytes);
    return (height == 1 || slice(top, 0, height - 1)) && slice(padded, height - 1, 1);
}

} // namespace ds
