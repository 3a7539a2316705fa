// Helpers of the DV and AVI tests: running the outside peers (ffmpeg, ffprobe) without a
// shell, DV fixture streams made by ffmpeg (and a suite that makes them once for all its
// tests), and small readers of what ffprobe reports.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace dvtest {

// Runs argv[0] with the given arguments; returns its exit status, stdout in *out and
// stderr in *err (discarded when null).
int run(const std::vector<std::string>& argv, std::string* out = nullptr,
        std::string* err = nullptr);

// A temporary folder removed with the object.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Raw DV frames (with 16-bit stereo audio and packs) written by ffmpeg's DV muxer from a
// test picture and a tone.
std::vector<std::vector<uint8_t>> makeDvFrames(const TempDir& dir, bool pal, int frames,
                                               int audioRate = 48000);

// A frame of zeros whose packs tell another system than its header, with the speed code
// (0x20) that makes libdv decode its sound: a 525/60 frame with a 50-field video source
// pack, or a 625/50 frame whose audio source pack says 60 fields. Damaged tapes give such
// frames.
std::vector<uint8_t> contradictoryFrame(bool pal);

// A test suite with fixture frames of each system, made once for all its tests (ffmpeg is
// slow to start): palFrames 625-line frames in pal_, ntscFrames 525-line ones in ntsc_
// (none made when 0), in the folder dir_ that the tests also write their files in.
template <int palFrames, int ntscFrames>
class DvFramesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        pal_ = new auto(makeDvFrames(*dir_, true, palFrames));
        if (ntscFrames > 0)
            ntsc_ = new auto(makeDvFrames(*dir_, false, ntscFrames));
    }
    static void TearDownTestSuite() {
        delete pal_;
        delete ntsc_;
        delete dir_;
        pal_ = ntsc_ = nullptr;
        dir_ = nullptr;
    }
    static inline TempDir* dir_ = nullptr;
    static inline std::vector<std::vector<uint8_t>>* pal_ = nullptr;
    static inline std::vector<std::vector<uint8_t>>* ntsc_ = nullptr;
};

// ffprobe's "key=value" lines for one stream (-show_streams -count_packets).
std::string probeStream(const std::string& file, const std::string& stream);
// The value of a key in ffprobe's key=value output, or "" when absent.
std::string value(const std::string& probe, const std::string& key);
// The sound of a file's audio stream n as decoded by ffmpeg: 16-bit stereo samples.
std::vector<int16_t> decodeAudio(const std::string& file, int n = 0);
// Reads a whole file.
std::vector<uint8_t> readFile(const std::string& path);

inline uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
// Offset of the first occurrence of a four-character code at or after from, or -1.
int64_t findFourCC(const std::vector<uint8_t>& data, const char* cc, size_t from = 0);

} // namespace dvtest
