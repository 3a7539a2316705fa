// Frames of the virtual DV camcorder: a moving test picture encoded once by libavcodec's
// DV encoder, then for each tape position the time code, recording date and time and
// 16:9 packs written into the subcode and VAUX blocks and a tone shuffled into the audio
// blocks. What a tape holds is scripted: date jumps, 16:9 switches, undated stretches.
#pragma once

#include "platform/ds/filters/DVAudio.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace ds::virt {

struct DVTimecode {
    int hours = 0, minutes = 0, seconds = 0, frames = 0;
    bool operator==(const DVTimecode&) const = default;
};

// What is on the virtual tape. Positions are frame numbers from the start of the tape.
struct DVTapeScript {
    bool pal = true;
    int audioRate = 48000; // 48000, 44100 or 32000
    bool wide = false;     // 16:9 from the start
    // Recording date and time of position 0, in seconds since 1970-01-01 UTC; it then
    // advances with the frames.
    int64_t recordedAt = 1781431200; // 2026-06-14 10:00:00
    DVTimecode startTimecode{};
    struct DateJump {
        int64_t position;
        int64_t recordedAt; // new recording time from this frame on
    };
    struct AspectSwitch {
        int64_t position;
        bool wide;
    };
    struct Undated {
        int64_t from, to; // positions [from, to) carry no recording date
    };
    std::vector<DateJump> dateJumps;
    std::vector<AspectSwitch> aspectSwitches;
    std::vector<Undated> undated;
    // Distinct pictures encoded before the tape plays; the picture repeats after them.
    int pictureLoop = 25;
};

class VirtualDVFrames {
public:
    explicit VirtualDVFrames(DVTapeScript script);
    ~VirtualDVFrames();
    VirtualDVFrames(const VirtualDVFrames&) = delete;
    VirtualDVFrames& operator=(const VirtualDVFrames&) = delete;

    // Encodes the picture loop. Called before streaming; false when the encoder fails.
    bool prepare();
    bool prepared() const { return !pictures_.empty(); }

    const DVTapeScript& script() const { return script_; }
    size_t frameSize() const;
    double framesPerSecond() const { return script_.pal ? 25.0 : 30000.0 / 1001.0; }
    int64_t frameDuration100ns() const { return script_.pal ? 400000 : 333667; }

    // Writes the frame at a tape position into out (frameSize() bytes). No allocation.
    void render(int64_t position, uint8_t* out);

    // What the frame at a position carries.
    DVTimecode timecodeAt(int64_t position) const;
    bool wideAt(int64_t position) const;
    // Recording time in seconds since 1970, or -1 for an undated frame.
    int64_t recordedAt(int64_t position) const;

private:
    void writeSubcode(uint8_t* frame, int64_t position) const;
    void writeVaux(uint8_t* frame, int64_t position) const;
    void writeAudio(uint8_t* frame, int64_t position);

    DVTapeScript script_;
    std::vector<std::vector<uint8_t>> pictures_;
    dv::AudioEncoder audio_;
    std::vector<int16_t> pcm_;
};

} // namespace ds::virt
