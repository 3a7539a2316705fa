// What a Windows Media file is written with: at most one audio and one video stream, as
// the ASF writer has one input of each, with the parameters FFmpeg's wmav2 and wmv2 take.
//
// Threads: plain values, copied from one thread to another, never shared while written.
#pragma once

#include <optional>

namespace ds {

struct TAsfVideoSettings {
    int width = 320;
    int height = 240;
    int frameRateNum = 25; // frames per second as a fraction
    int frameRateDen = 1;
    int bitRate = 300000;  // bit/s
    int keyFrameMs = 3000; // longest distance between key frames
    bool operator==(const TAsfVideoSettings&) const = default;
};

struct TAsfAudioSettings {
    int sampleRate = 44100;
    int channels = 2;
    int bitRate = 64000; // bit/s
    bool operator==(const TAsfAudioSettings&) const = default;
};

struct TAsfSettings {
    std::optional<TAsfAudioSettings> audio;
    std::optional<TAsfVideoSettings> video;
    bool operator==(const TAsfSettings&) const = default;
};

} // namespace ds
