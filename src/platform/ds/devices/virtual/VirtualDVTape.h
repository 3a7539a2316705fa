// A tape for the virtual DV camcorder read from a file: a raw DV stream (PAL or NTSC, as
// a raw DV muxer writes it) that the camcorder plays in place of its generated picture,
// frame by frame with the file's own subcode, VAUX and sound, looping at its end. The
// file is mapped when the tape opens; playing copies frames out of the mapping.
//
// A damaged tape plays as a deck plays it: each frame is found by its header block, so a
// stretch of frames cut short costs those frames only; a frame that is not whole, or not
// of the tape's system (the system of its first whole frame), is one the deck cannot read
// and drops.
#pragma once

#include "platform/ds/devices/virtual/VirtualDVFrames.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ds::virt {

// The environment variable naming the tape file.
constexpr const char* VirtualDVTapeVariable = "STROVIA_VIRTUAL_DV_TAPE";

class VirtualDVTapeFile {
public:
    VirtualDVTapeFile() = default;
    ~VirtualDVTapeFile();
    VirtualDVTapeFile(const VirtualDVTapeFile&) = delete;
    VirtualDVTapeFile& operator=(const VirtualDVTapeFile&) = delete;

    // Any thread, before playing. Maps the file and finds its frames; false, with the
    // reason in French in *message, when it holds no whole DV frame.
    bool open(const std::string& path, std::string* message);
    bool isOpen() const { return frames_ > 0; }

    bool pal() const { return pal_; }
    int audioRate() const { return audioRate_; }
    size_t frameSize() const { return frameSize_; }
    int64_t frameCount() const { return frames_; }
    int64_t frameDuration100ns() const { return pal_ ? 400000 : 333667; }

    // The frame under the head at a tape position (0 and up), the file looping: frameSize()
    // bytes when whole(position), else fewer or of another system, and not to be played.
    const uint8_t* frame(int64_t position) const { return data_ + entry(position).offset; }
    bool whole(int64_t position) const { return entry(position).whole; }
    // Frames found that cannot be played.
    int64_t damagedCount() const { return damaged_; }
    // The time code of the frame's subcode; zero when it carries none or is not whole.
    DVTimecode timecodeAt(int64_t position) const;

private:
    struct Entry {
        size_t offset;
        bool whole;
    };
    const Entry& entry(int64_t position) const { return entries_[size_t(position % frames_)]; }
    void close();

    std::vector<Entry> entries_;
    int64_t damaged_ = 0;
    const uint8_t* data_ = nullptr;
    size_t mapped_ = 0;
    size_t frameSize_ = 0;
    int64_t frames_ = 0;
    bool pal_ = true;
    int audioRate_ = 48000;
};

} // namespace ds::virt
