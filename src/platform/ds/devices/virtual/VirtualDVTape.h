// A tape for the virtual DV camcorder read from a file: a raw DV stream (PAL or NTSC, as
// a raw DV muxer writes it) that the camcorder plays in place of its generated picture,
// frame by frame with the file's own subcode, VAUX and sound, looping at its end. The
// file is mapped when the tape opens; playing copies frames out of the mapping.
#pragma once

#include "platform/ds/devices/virtual/VirtualDVFrames.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace ds::virt {

// The environment variable naming the tape file.
constexpr const char* VirtualDVTapeVariable = "STROVIA_VIRTUAL_DV_TAPE";

class VirtualDVTapeFile {
public:
    VirtualDVTapeFile() = default;
    ~VirtualDVTapeFile();
    VirtualDVTapeFile(const VirtualDVTapeFile&) = delete;
    VirtualDVTapeFile& operator=(const VirtualDVTapeFile&) = delete;

    // Any thread, before playing. Maps the file and checks that every frame is DV of one
    // system; false, with the reason in French in *message, when it is not.
    bool open(const std::string& path, std::string* message);
    bool isOpen() const { return frames_ > 0; }

    bool pal() const { return pal_; }
    int audioRate() const { return audioRate_; }
    size_t frameSize() const { return frameSize_; }
    int64_t frameCount() const { return frames_; }
    int64_t frameDuration100ns() const { return pal_ ? 400000 : 333667; }

    // The frame under the head at a tape position (0 and up), the file looping.
    const uint8_t* frame(int64_t position) const {
        return data_ + size_t(position % frames_) * frameSize_;
    }
    // The time code of the frame's subcode; zero when it carries none.
    DVTimecode timecodeAt(int64_t position) const;

private:
    void close();

    const uint8_t* data_ = nullptr;
    size_t mapped_ = 0;
    size_t frameSize_ = 0;
    int64_t frames_ = 0;
    bool pal_ = true;
    int audioRate_ = 48000;
};

} // namespace ds::virt
