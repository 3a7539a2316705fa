// ALSA capture through the file plug-in: the samples of a raw file come through in order, with
// positions that count frames from the start.
#include "platform/ds/devices/alsa/AlsaCapture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <mutex>
#include <unistd.h>
#include <vector>

using namespace ds::alsa;

namespace {

// A temporary file of interleaved 16-bit stereo frames, deleted with the object, so it must
// outlive the capture that reads it.
struct RawFile {
    std::string path;
    explicit RawFile(unsigned frames) {
        char name[] = "/tmp/strovia-alsa-XXXXXX";
        int fd = mkstemp(name);
        // mkstemp replaces the X characters in the array itself, so the path can be taken only
        // after the call.
        path = name;
        // Left channel counts frames up, right channel counts down: order and pairing show.
        std::vector<int16_t> s;
        for (unsigned i = 0; i < frames; ++i) {
            s.push_back(static_cast<int16_t>(i));
            s.push_back(static_cast<int16_t>(-static_cast<int>(i)));
        }
        // Two bytes per value: 12000 frames of two channels make 48000 bytes.
        [[maybe_unused]] auto n = write(fd, s.data(), s.size() * 2);
        ::close(fd);
    }
    ~RawFile() { std::remove(path.c_str()); }
    // The null slave stands in for hardware, captured data comes from `infile` and anything played
    // goes to /dev/null. The PCM name must match the one given to openFromConfig.
    std::string config() const {
        return "pcm.strovia_test { type file slave.pcm { type null } file \"/dev/null\" "
               "infile \"" +
               path + "\" format raw }";
    }
};

TEST(AlsaCapture, FilePluginSamplesArriveInOrderWithPositions) {
    RawFile raw(12000);
    AlsaCapture cap;
    ASSERT_TRUE(cap.openFromConfig(raw.config(), "strovia_test"));
    HardwareCaps hc = cap.caps();
    EXPECT_FALSE(hc.rates.empty());
    EXPECT_LE(hc.channelsMin, 2u);
    // The device must be open before configure and configured before start. The 960 frames are the
    // block size, 20 ms at 48000 Hz.
    ASSERT_TRUE(cap.configure(48000, 2, 960));

    std::mutex m;
    std::vector<int16_t> samples;
    std::vector<int64_t> positions;
    std::atomic<bool> enough{false};
    ASSERT_TRUE(cap.start(
        [&](const AudioBlock& b) {
            std::lock_guard lock(m);
            positions.push_back(b.position);
            samples.insert(samples.end(), b.data, b.data + b.frames * 2);
            // The vector counts single values, two per frame. Whole blocks of 960 frames arrive,
            // so the flag is set at the eleventh, after 10560 of the 12000 frames.
            if (samples.size() >= 2 * 10000)
                enough = true;
        },
        [] {}));
    // Waits at most two seconds (400 x 5 ms). Running out of time is not reported here but by the
    // size check after the stop.
    for (int i = 0; i < 400 && !enough; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Stopped before the checks, since the callback writes to local variables of this test.
    cap.stop();

    std::lock_guard lock(m);
    ASSERT_GE(samples.size(), 2u * 10000u);
    for (int i = 0; i < 10000; ++i) {
        ASSERT_EQ(samples[2 * i], int16_t(i)) << "frame " << i;
        ASSERT_EQ(samples[2 * i + 1], int16_t(-i)) << "frame " << i;
    }
    // Each block starts where the previous one ended.
    for (size_t i = 0; i < positions.size(); ++i)
        EXPECT_EQ(positions[i], int64_t(i) * 960);
}

TEST(AlsaCapture, RefusesWhatCannotBeOpenedOrConfigured) {
    AlsaCapture cap;
    // An unknown plug-in type, text that does not parse and a card that is not there must each
    // give false.
    EXPECT_FALSE(cap.openFromConfig("pcm.x { type nosuchplugin }", "x"));
    EXPECT_FALSE(cap.openFromConfig("this is { not a config", "x"));
    EXPECT_FALSE(cap.open("hw:97,0"));
    // No open has succeeded, so configure and start must also return false rather than use a
    // device that does not exist.
    EXPECT_FALSE(cap.configure(48000, 2, 960));
    EXPECT_FALSE(cap.start([](const AudioBlock&) {}, [] {}));
}

} // namespace
