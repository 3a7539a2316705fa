// The frame-rate rewrite of finished AVI files: the 8 bytes of the last video stream
// header and nothing else, read back by ffprobe; OpenDML files with RIFF AVIX parts;
// damaged and foreign files and rates that must leave the file as it was.
#include "graph/fpsunit.h"
#include "output_files_tools.h"
#include "platform/ds/filters/AviWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace outfiles;

namespace {

uint32_t le32(const Bytes& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
           uint32_t(b[at + 3]) << 24;
}

// Offsets of every occurrence of a four-character code.
std::vector<size_t> find(const Bytes& b, const char* cc) {
    std::vector<size_t> at;
    for (size_t i = 0; i + 4 <= b.size(); ++i)
        if (std::equal(cc, cc + 4, b.begin() + long(i)))
            at.push_back(i);
    return at;
}

// The file before and after must differ in the 8 bytes at `at` alone, which now hold
// dwScale then dwRate.
void expectOnlyRateChanged(const Bytes& before, const Bytes& after, size_t at, uint32_t scale) {
    ASSERT_EQ(before.size(), after.size());
    for (size_t i = 0; i < before.size(); ++i) {
        if (i < at || i >= at + 8) {
            ASSERT_EQ(before[i], after[i]) << "byte " << i;
        }
    }
    EXPECT_EQ(le32(after, at), scale);
    EXPECT_EQ(le32(after, at + 4), 1000000u);
}

// ffprobe's "a/b" rate as a number.
double rate(const std::string& fraction) {
    const auto slash = fraction.find('/');
    if (slash == std::string::npos)
        return 0;
    return std::stod(fraction.substr(0, slash)) / std::stod(fraction.substr(slash + 1));
}

// Hand-built RIFF chunks, for the files no writer makes.
Bytes chunk(const char* id, const Bytes& payload) {
    Bytes b(id, id + 4);
    const uint32_t n = uint32_t(payload.size());
    for (int i = 0; i < 4; ++i)
        b.push_back(uint8_t(n >> (8 * i)));
    b.insert(b.end(), payload.begin(), payload.end());
    if (n & 1)
        b.push_back(0);
    return b;
}
Bytes list(const char* id, const char* type, const std::vector<Bytes>& children) {
    Bytes payload(type, type + 4);
    for (auto& c : children)
        payload.insert(payload.end(), c.begin(), c.end());
    return chunk(id, payload);
}
Bytes strh(const char* type, uint32_t scale, uint32_t rate) {
    Bytes p(56, 0);
    std::copy(type, type + 4, p.begin());
    for (int i = 0; i < 4; ++i) {
        p[20 + i] = uint8_t(scale >> (8 * i));
        p[24 + i] = uint8_t(rate >> (8 * i));
    }
    return chunk("strh", p);
}

// A video stream header at the bottom of `depth` lists nested in one another, each chunk's
// size written as the walk reads it; built from the inside out in one pass.
Bytes nestedLists(int depth) {
    const Bytes inner = strh("vids", 1, 25);
    Bytes b(size_t(depth) * 12 + inner.size());
    uint32_t payload = uint32_t(inner.size()) + 4;
    for (int k = depth - 1; k >= 0; --k) {
        uint8_t* at = b.data() + size_t(k) * 12;
        std::copy_n(k == 0 ? "RIFF" : "LIST", 4, at);
        for (int i = 0; i < 4; ++i)
            at[4 + i] = uint8_t(payload >> (8 * i));
        std::copy_n(k == 0 ? "AVI " : "hdrl", 4, at + 8);
        payload += 12;
    }
    std::copy(inner.begin(), inner.end(), b.begin() + long(depth) * 12);
    return b;
}

class FrameRateRewrite : public ::testing::Test {
protected:
    // An AVI written by ffmpeg (MJPEG, 25 fps, 10 frames), made once.
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        const std::string src = dir_->file("src.avi");
        run("ffmpeg",
            {"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25",
             "-frames:v", "10", "-c:v", "mjpeg", "-f", "avi", QString::fromStdString(src)});
        source_ = new Bytes(readFile(src));
    }
    static void TearDownTestSuite() {
        delete source_;
        delete dir_;
    }
    static inline TempDir* dir_ = nullptr;
    static inline Bytes* source_ = nullptr;
};

} // namespace

TEST(FrameRateScale, RoundsToNearestAndRefusesRatesOutOfRange) {
    EXPECT_EQ(echelleFramerate(18.0), 55556u);
    EXPECT_EQ(echelleFramerate(25.0), 40000u);
    EXPECT_EQ(echelleFramerate(29.97), 33367u);
    EXPECT_EQ(echelleFramerate(1000000.0), 1u);
    EXPECT_EQ(echelleFramerate(1000000.0 / 4294967295.0), 4294967295u);
    EXPECT_EQ(echelleFramerate(400000.0), 2u); // 2.5: the even neighbour
    for (double bad : {0.0, -25.0, std::nan(""), std::numeric_limits<double>::infinity(),
                       3000000.0 /* scale 0 */, 1e-4 /* scale above 2^32-1 */})
        EXPECT_FALSE(echelleFramerate(bad)) << bad;
}

TEST_F(FrameRateRewrite, WritesScaleAndRateOnlyAndFfprobeReadsTheNewRate) {
    ASSERT_GT(source_->size(), 1000u) << "ffmpeg made no AVI";
    const auto strhs = find(*source_, "strh");
    ASSERT_EQ(strhs.size(), 1u);
    struct Case {
        double fps;
        uint32_t scale;
    };
    for (const Case c : {Case{18.0, 55556}, Case{25.0, 40000}, Case{29.97, 33367}}) {
        SCOPED_TRACE(c.fps);
        const std::string f = dir_->file("rate.avi");
        writeFile(f, *source_);
        ASSERT_TRUE(fixerFramerateAvi(f, c.fps));
        // dwScale lies 28 bytes from the first byte of the chunk's code.
        expectOnlyRateChanged(*source_, readFile(f), strhs[0] + 28, c.scale);
        EXPECT_NEAR(rate(probe(f, "v:0", "avg_frame_rate")), 1000000.0 / c.scale, 1e-9);
        EXPECT_EQ(probe(f, "v:0", "nb_frames"), "10");
    }
}

TEST_F(FrameRateRewrite, BadRatesAndFilesOtherThanAviAreLeftUnchanged) {
    const std::string f = dir_->file("keep.avi");
    writeFile(f, *source_);
    for (double bad : {0.0, -18.0, std::nan(""), 1e-4, 3e6}) {
        EXPECT_FALSE(fixerFramerateAvi(f, bad)) << bad;
        EXPECT_EQ(readFile(f), *source_) << bad;
    }

    // Not RIFF at its start, even with a stream header further on; a RIFF with no video
    // stream header; a missing file.
    Bytes foreign = {'J', 'U', 'N', 'K'};
    foreign.insert(foreign.end(), source_->begin() + 4, source_->end());
    Bytes sound = list("RIFF", "AVI ", {list("LIST", "hdrl", {strh("auds", 1, 48000)})});
    for (const Bytes& b : {foreign, sound, Bytes{}}) {
        const std::string g = dir_->file("other.bin");
        writeFile(g, b);
        EXPECT_FALSE(fixerFramerateAvi(g, 18.0));
        EXPECT_EQ(readFile(g), b);
    }
    EXPECT_FALSE(fixerFramerateAvi(dir_->file("absent.avi"), 18.0));
}

// An OpenDML file in several RIFF parts with two video streams and a sound stream: the
// walk steps over the AVIX parts and rewrites the second video stream's header.
TEST_F(FrameRateRewrite, OpenDmlFileWithAvixPartsRewritesTheLastVideoStream) {
    const std::string tape = dir_->file("tape.dv");
    ASSERT_TRUE(makeTape(tape, 1, "2024-05-06T07:08:09Z"));
    const Bytes dv = readFile(tape);
    constexpr size_t frameSize = 144000;
    ASSERT_GE(dv.size(), 25 * frameSize);

    const std::string f = dir_->file("odml.avi");
    {
        ds::AviFileOutput out;
        ASSERT_TRUE(out.open(f));
        ds::AviWriter w(out);
        const int v0 = w.addStream(ds::aviDvVideoStream(true));
        const int a = w.addStream(ds::aviPcmStream(48000, 2, 16));
        const int v1 = w.addStream(ds::aviDvVideoStream(true));
        w.setRiffLimit(1 << 20);
        ASSERT_TRUE(w.begin());
        const Bytes pcm(7680, 0);
        for (int i = 0; i < 25; ++i) {
            ASSERT_TRUE(w.writeChunk(v0, dv.data() + i * frameSize, frameSize));
            ASSERT_TRUE(w.writeChunk(a, pcm.data(), pcm.size()));
            ASSERT_TRUE(w.writeChunk(v1, dv.data() + i * frameSize, frameSize));
        }
        ASSERT_TRUE(w.finish());
        ASSERT_TRUE(out.close());
        ASSERT_GE(w.riffCount(), 3);
    }
    const Bytes before = readFile(f);
    ASSERT_GE(find(before, "AVIX").size(), 2u);
    const auto strhs = find(before, "strh");
    ASSERT_EQ(strhs.size(), 3u);

    ASSERT_TRUE(fixerFramerateAvi(f, 18.0));
    expectOnlyRateChanged(before, readFile(f), strhs[2] + 28, 55556);
    EXPECT_NEAR(rate(probe(f, "v:1", "avg_frame_rate")), 18.0, 1e-3);
    EXPECT_EQ(rate(probe(f, "v:0", "avg_frame_rate")), 25.0);
    EXPECT_EQ(probe(f, "v:1", "nb_frames"), "25");
}

// Files cut or laid out the way a reader with fixed block sizes trips over: a short
// 'indx' in front of the next stream's header, a file cut inside its header list, a
// stream header too short to hold the rate.
TEST(FrameRateRewriteWalk, ShortIndexesTruncationAndShortHeaders) {
    TempDir dir;
    const Bytes avih = chunk("avih", Bytes(56, 0));
    const Bytes strf = chunk("strf", Bytes(40, 0));
    const Bytes indx = chunk("indx", Bytes(24 + 16 * 4, 0));
    const Bytes first = list("LIST", "strl", {strh("vids", 1, 25), strf, indx});
    const Bytes second = list("LIST", "strl", {strh("vids", 1, 30), strf, indx});
    const Bytes hdrl = list("LIST", "hdrl", {avih, first, second});
    const Bytes movi = list("LIST", "movi", {chunk("00dc", Bytes(1000, 7))});
    const Bytes file = list("RIFF", "AVI ", {hdrl, movi});
    const size_t secondStrh = find(file, "strh")[1];

    struct Case {
        const char* what;
        Bytes bytes;
        int64_t rewritten; // offset of dwScale, or -1 when the file stays as it was
    };
    const Bytes cut(file.begin(), file.begin() + long(secondStrh + 8 + 40));
    Bytes shortStrh =
        list("RIFF", "AVI ",
             {list("LIST", "hdrl",
                   {avih, list("LIST", "strl", {chunk("strh", {'v', 'i', 'd', 's'})})})});
    const Case cases[] = {
        {"indexes shorter than a fixed block, second stream after them", file,
         int64_t(secondStrh + 28)},
        {"cut inside the second stream header's list", cut, int64_t(secondStrh + 28)},
        {"cut right after the first stream's header",
         Bytes(file.begin(), file.begin() + long(find(file, "strh")[0] + 64)),
         int64_t(find(file, "strh")[0] + 28)},
        {"a stream header without room for the rate", shortStrh, -1},
        {"a video header inside lists nested as deep as its list can be", nestedLists(3),
         3 * 12 + 28},
        {"lists nested deeper than any AVI's, a million of them", nestedLists(1000000), -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string f = dir.file("walk.avi");
        writeFile(f, c.bytes);
        EXPECT_EQ(fixerFramerateAvi(f, 18.0), c.rewritten >= 0);
        if (c.rewritten >= 0)
            expectOnlyRateChanged(c.bytes, readFile(f), size_t(c.rewritten), 55556);
        else
            EXPECT_EQ(readFile(f), c.bytes);
    }
}
