// Raster routines on the program's bitmaps: plain copy, mirrored copy, in-place mirror
// and a motion-adaptive deinterlacer that averages the combed pixels of the odd rows.
// TBitmap keeps its pixels the way a device-independent bitmap does (rows bottom-up,
// each padded to 4 bytes), so a snapshot can be written to a BMP file as it stands.
//
// Threads: the routines are reentrant and may run on any thread on bitmaps that thread
// owns; a TBitmap is not shared while it is written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

namespace deinter {

class TBitmap {
public:
    TBitmap() = default;
    TBitmap(int width, int height, int bitCount = 24) { SetSize(width, height, bitCount); }
    TBitmap(const TBitmap& o) { Assign(o); }
    TBitmap& operator=(const TBitmap& o) {
        Assign(o);
        return *this;
    }
    TBitmap(TBitmap&& o) noexcept { *this = std::move(o); }
    TBitmap& operator=(TBitmap&& o) noexcept {
        width_ = std::exchange(o.width_, 0);
        height_ = std::exchange(o.height_, 0);
        bitCount_ = std::exchange(o.bitCount_, 24);
        stride_ = std::exchange(o.stride_, 0);
        capacity_ = std::exchange(o.capacity_, 0);
        bits_ = std::move(o.bits_);
        data_ = std::exchange(o.data_, nullptr);
        return *this;
    }

    // Resizes; the storage only grows, so a bitmap sized once per run never allocates
    // again for the same or a smaller size. Pixels are left undefined (and new storage
    // is not touched, so bitmaps sized ahead cost no memory until they are used).
    void SetSize(int width, int height, int bitCount = 24);
    // Makes this an exact copy of src (size, depth and pixels).
    void Assign(const TBitmap& src);
    // Makes this a bitmap of that size over size bytes that it does not own (laid out as
    // its own would be), such as a sample's buffer, so that the routines draw there
    // directly; false, and nothing changed, when they cannot hold it. A later SetSize
    // that needs more room gives it storage of its own again.
    bool Wrap(uint8_t* bits, size_t size, int width, int height, int bitCount = 24);

    int Width() const { return width_; }
    int Height() const { return height_; }
    int BitCount() const { return bitCount_; }
    // Bytes per row, a multiple of 4.
    int Stride() const { return stride_; }
    bool Empty() const { return width_ <= 0 || height_ <= 0; }
    size_t ImageSize() const { return size_t(stride_) * size_t(height_); }

    // Row y of the picture, 0 being the top.
    uint8_t* Row(int y) { return data_ + size_t(height_ - 1 - y) * stride_; }
    const uint8_t* Row(int y) const { return data_ + size_t(height_ - 1 - y) * stride_; }
    // The pixel array as a bottom-up bitmap stores it (the bottom row first).
    uint8_t* Bits() { return data_; }
    const uint8_t* Bits() const { return data_; }

private:
    int width_ = 0;
    int height_ = 0;
    int bitCount_ = 24;
    int stride_ = 0;
    size_t capacity_ = 0;             // of the storage data_ points at
    std::unique_ptr<uint8_t[]> bits_; // owned storage, unless wrapping another's
    uint8_t* data_ = nullptr;
};

// Row stride of a bitmap of that width and depth, padded to a multiple of 4 bytes.
constexpr int StrideOf(int width, int bitCount) {
    return ((width * bitCount + 31) / 32) * 4;
}

// memcpy for a destination that nobody reads soon (a snapshot slot, read later by
// another thread): the bytes are written around the cache, which costs about half a
// plain copy into memory that is not cached, and leaves the cache to the caller's frame.
void CopyUncached(void* dst, const void* src, size_t n);

// dst must be at least as large as src; only src's area is written.
void CopyPixels24(const TBitmap& src, TBitmap& dst);
// dst must have src's width and at least its height.
void MirrorCopy24(const TBitmap& src, TBitmap& dst);
void Mirror24(TBitmap& bmp);
// dst becomes a copy of src (size and depth included); for a 24-bit source the combed
// pixels of its odd rows are then replaced by the mean of the rows above and below.
// dst may be src: the picture is then deinterlaced in place.
// The comb masks are per-thread working storage, so the streaming thread and the
// user-interface thread never share them.
void Deinterlace(const TBitmap& src, TBitmap& dst);

// The same routines on plain row pointers, for callers that hold frames in their own
// buffers: rows(y) gives row y from the top.
struct TRows {
    uint8_t* base;  // row 0 (the top)
    ptrdiff_t step; // bytes from one row to the next one down (negative when bottom-up)
    uint8_t* operator()(int y) const { return base + y * step; }
};
void DeinterlaceRows(TRows src, TRows dst, int width, int height);

} // namespace deinter
