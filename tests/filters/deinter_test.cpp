// Bitmap copy, mirror and deinterlace on small marked bitmaps.
#include "filters/deinter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using deinter::TBitmap;

namespace {

struct Px {
    uint8_t b, g, r;
    friend bool operator==(const Px&, const Px&) = default;
};

Px at(const TBitmap& bmp, int x, int y) {
    const uint8_t* p = bmp.Row(y) + x * 3;
    return {p[0], p[1], p[2]};
}
void set(TBitmap& bmp, int x, int y, Px v) {
    uint8_t* p = bmp.Row(y) + x * 3;
    p[0] = v.b;
    p[1] = v.g;
    p[2] = v.r;
}
// Every pixel distinct: column in blue, row in green, both in red.
TBitmap marked(int w, int h) {
    TBitmap bmp(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            set(bmp, x, y, {uint8_t(x), uint8_t(y), uint8_t(x * 16 + y)});
    return bmp;
}
TBitmap filled(int w, int h, uint8_t v) {
    TBitmap bmp(w, h);
    for (int y = 0; y < h; ++y)
        std::memset(bmp.Row(y), v, size_t(w) * 3);
    return bmp;
}
bool samePixels(const TBitmap& a, const TBitmap& b) {
    if (a.Width() != b.Width() || a.Height() != b.Height())
        return false;
    for (int y = 0; y < a.Height(); ++y)
        if (std::memcmp(a.Row(y), b.Row(y), size_t(a.Width()) * 3) != 0)
            return false;
    return true;
}

} // namespace

TEST(Bitmap, RowsArePaddedAndStoredBottomUp) {
    TBitmap bmp(5, 3); // 15 bytes of pixels per row, padded to 16
    EXPECT_EQ(bmp.Stride(), 16);
    EXPECT_EQ(bmp.ImageSize(), 48u);
    EXPECT_EQ(bmp.Row(2), bmp.Bits());
    EXPECT_EQ(bmp.Row(0), bmp.Bits() + 32);
}

// Every alignment of the destination, with sizes around the 16-byte head and the
// 64-byte runs: the bytes asked for are copied, and not one byte either side.
TEST(Bitmap, AnUncachedCopyWritesExactlyItsBytes) {
    std::vector<uint8_t> src(5000);
    for (size_t i = 0; i < src.size(); ++i)
        src[i] = uint8_t(i * 7 + 1);
    for (const size_t offset : {0, 1, 3, 8, 15, 16, 17})
        for (const size_t n : {0, 1, 15, 16, 63, 64, 65, 127, 1000, 4099}) {
            SCOPED_TRACE(testing::Message() << "offset " << offset << ", " << n << " bytes");
            std::vector<uint8_t> dst(n + 64, 0xEE);
            uint8_t* at = dst.data() + offset;
            deinter::CopyUncached(at, src.data() + 3, n);
            EXPECT_EQ(std::memcmp(at, src.data() + 3, n), 0);
            for (size_t i = 0; i < dst.size(); ++i) {
                if (dst.data() + i < at || dst.data() + i >= at + n) {
                    ASSERT_EQ(dst[i], 0xEE) << "byte " << i;
                }
            }
        }
}

TEST(Bitmap, CopyAndMirror) {
    for (int w : {1, 4, 5, 7, 9, 16, 21}) {
        const TBitmap src = marked(w, 3);
        TBitmap copy(w + 2, 4);
        deinter::CopyPixels24(src, copy);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < w; ++x)
                EXPECT_EQ(at(copy, x, y), at(src, x, y));

        TBitmap mirrored(w, 3);
        deinter::MirrorCopy24(src, mirrored);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < w; ++x)
                EXPECT_EQ(at(mirrored, w - 1 - x, y), at(src, x, y));

        // Mirroring the mirrored copy gives the plain copy; twice in place restores it.
        deinter::Mirror24(mirrored);
        EXPECT_TRUE(samePixels(mirrored, src)) << w;
        TBitmap twice = src;
        deinter::Mirror24(twice);
        if (w == 5) {
            EXPECT_EQ(at(twice, 2, 1), at(src, 2, 1));
        }
        if (w > 1) {
            EXPECT_FALSE(samePixels(twice, src));
        }
        deinter::Mirror24(twice);
        EXPECT_TRUE(samePixels(twice, src));
    }
}

TEST(Deinterlace, CombedOddRowIsAveragedOnlyWhereConfirmed) {
    // Row 3 white between black rows 2 and 4, except column 5 (isolated) and the
    // pair 0..1 interrupted at column 2.
    TBitmap src = filled(8, 6, 0);
    for (int x = 0; x < 8; ++x)
        set(src, x, 3, {255, 255, 255});
    set(src, 2, 3, {0, 0, 0});
    set(src, 4, 3, {0, 0, 0});
    set(src, 6, 3, {0, 0, 0});
    TBitmap dst;
    deinter::Deinterlace(src, dst);
    ASSERT_EQ(dst.Width(), 8);
    ASSERT_EQ(dst.Height(), 6);
    const Px black{0, 0, 0}, white{255, 255, 255};
    // 0 is confirmed by 1, 1 is not (column 2 is black); 3 and 5 have black right
    // neighbours; 7 is the last column and its left neighbour is black.
    const Px want[8] = {black, white, black, white, black, white, black, white};
    for (int x = 0; x < 8; ++x)
        EXPECT_EQ(at(dst, x, 3), want[x]) << x;
}

TEST(Deinterlace, LastColumnLooksLeft) {
    TBitmap src = filled(4, 4, 0);
    set(src, 2, 1, {255, 255, 255});
    set(src, 3, 1, {255, 255, 255});
    TBitmap dst;
    deinter::Deinterlace(src, dst);
    EXPECT_EQ(at(dst, 2, 1), (Px{0, 0, 0}));
    EXPECT_EQ(at(dst, 3, 1), (Px{0, 0, 0}));
}

TEST(Deinterlace, ThresholdAndUntouchedRows) {
    // A uniform grey step whose comb is exactly 2000 or just above: 10 * d^2 with the
    // neighbours d above and below the pixel in every channel.
    struct Case {
        uint8_t mid, around;
        bool replaced;
    } cases[] = {
        {100, 100 + 14, false}, // 10 * 196 = 1960
        {100, 100 + 15, true},  // 10 * 225 = 2250
        {100, 0, true},
        {128, 0, false}, // 0 above, 255 below: a gradient, negative products
    };
    for (const Case& c : cases) {
        TBitmap src = filled(4, 5, c.around);
        for (int x = 0; x < 4; ++x)
            set(src, x, 1, {c.mid, c.mid, c.mid});
        if (c.mid == 128)
            for (int x = 0; x < 4; ++x)
                set(src, x, 2, {255, 255, 255});
        TBitmap dst;
        deinter::Deinterlace(src, dst);
        EXPECT_EQ(at(dst, 0, 1) == at(src, 0, 1), !c.replaced)
            << int(c.mid) << " " << int(c.around);
    }
    // Exactly 2000: 3*20*20 + 6*10*10 + 1*20*10.
    TBitmap exact = filled(3, 3, 0);
    for (int x = 0; x < 3; ++x) {
        set(exact, x, 0, {120, 110, 120});
        set(exact, x, 2, {110, 110, 120});
    }
    for (int x = 0; x < 3; ++x)
        set(exact, x, 1, {100, 100, 100});
    TBitmap dst;
    deinter::Deinterlace(exact, dst);
    EXPECT_TRUE(samePixels(dst, exact));

    // Combing on even rows, row 0 and the last row is never touched; height 2 never
    // changes.
    TBitmap evenRows = filled(4, 6, 0);
    for (int y : {0, 2, 5})
        for (int x = 0; x < 4; ++x)
            set(evenRows, x, y, {255, 255, 255});
    deinter::Deinterlace(evenRows, dst);
    for (int y : {0, 2, 4, 5})
        EXPECT_EQ(at(dst, 1, y), at(evenRows, 1, y)) << y;
    TBitmap two = filled(4, 2, 0);
    set(two, 0, 1, {255, 255, 255});
    set(two, 1, 1, {255, 255, 255});
    deinter::Deinterlace(two, dst);
    EXPECT_TRUE(samePixels(dst, two));
}

TEST(Deinterlace, OtherDepthsAreOnlyCopied) {
    TBitmap src(4, 4, 32);
    for (size_t i = 0; i < src.ImageSize(); ++i)
        src.Bits()[i] = uint8_t((i % 8) < 4 ? 0 : 255);
    TBitmap dst(2, 2);
    deinter::Deinterlace(src, dst);
    EXPECT_EQ(dst.BitCount(), 32);
    EXPECT_EQ(dst.Width(), 4);
    EXPECT_EQ(std::memcmp(dst.Bits(), src.Bits(), src.ImageSize()), 0);
}

TEST(Deinterlace, InPlaceGivesTheSameResult) {
    TBitmap src(37, 21);
    uint32_t seed = 1;
    for (int y = 0; y < 21; ++y)
        for (int x = 0; x < 37 * 3; ++x) {
            seed = seed * 1103515245 + 12345;
            src.Row(y)[x] = uint8_t(y % 2 ? seed >> 16 : (seed >> 24) / 4);
        }
    TBitmap copy;
    deinter::Deinterlace(src, copy);
    ASSERT_FALSE(samePixels(copy, src)); // the pattern is combed
    deinter::Deinterlace(src, src);
    EXPECT_TRUE(samePixels(copy, src));
}
