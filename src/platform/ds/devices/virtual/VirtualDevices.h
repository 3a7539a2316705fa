// The virtual video device and the virtual sound input: what the tests and a machine without
// capture hardware use. The video device has a capture pin offering YUYV, MJPEG and RGB24 at
// several sizes and rates, a crossbar (tuner, composite and S-Video, each its own picture and
// its own sound), a tuner, TV audio, controls and driver dialogs; the sound input a tone
// behind a two-input mixer. Tests script them through the two script objects.
// Threads: the scripts are atomic: a test changes them from its thread while the devices'
// streaming threads read them. Registration at start-up, on the user-interface thread.
#pragma once

#include "platform/ds/core/ds.h"

#include <atomic>
#include <cstdint>

namespace ds::virt {

struct VirtualVideoScript {
    std::atomic<bool> present{true};      // false: unplugged (lost while streaming, not listed)
    std::atomic<bool> realTime{true};     // false: as fast as the graph takes the frames
    std::atomic<int64_t> frameLimit{-1};  // frames per run before the end of the stream
    std::atomic<int32_t> solidColour{-1}; // 0xRRGGBB: every frame that colour
    std::atomic<int64_t> dropNext{0};     // the next n frames are lost
    void Reset();
};

struct VirtualSoundScript {
    std::atomic<bool> present{true};
    std::atomic<bool> realTime{true};
    std::atomic<int64_t> blockLimit{-1}; // 40 ms blocks per run before the end of the stream
    void Reset();
};

// The MPEG encoder card that the sample capture plug-in serves.
struct VirtualMpegScript {
    std::atomic<bool> present{true};
    std::atomic<bool> realTime{true};
    std::atomic<int64_t> frameLimit{-1}; // pictures per run before the end of the stream
    void Reset();
};

VirtualVideoScript& VideoScript();
VirtualSoundScript& SoundScript();
VirtualMpegScript& MpegScript();

constexpr const char* VirtualVideoName = "Strovia Virtual Video";
constexpr const char* VirtualSoundName = "Strovia Virtual Sound";
constexpr const char* VirtualMpegName = "Strovia Virtual MPEG";

// Whether the virtual devices are offered at all: while STROVIA_VIRTUAL_DEVICES is set.
bool VirtualDevicesWanted();

// Listed while STROVIA_VIRTUAL_DEVICES is set and the script says present.
void RegisterVirtualVideoDevice();
void RegisterVirtualSoundDevice();
void RegisterVirtualMpegDevice();

// Unplugging from outside the process, for tests of the whole program: while
// STROVIA_VIRTUAL_DEVICES is set and STROVIA_VIRTUAL_CONTROL names a file (a FIFO, made
// with mkfifo, or a file of commands), a thread of the program reads it line by line:
//   unplug dv | plug dv | unplug video | plug video | unplug sound | plug sound |
//   unplug mpeg | plug mpeg
// Each sets the presence in that device's script (the DV camcorder's, the video device's,
// the sound input's, the MPEG card's) and posts a device-change notice to the main window,
// as a real device's arrival or removal does; a device unplugged while it streams is lost
// by its graph. Unknown lines are said on the error stream and ignored. Real devices are
// never affected. Called once at the registration of the devices (user-interface thread);
// the thread ends with the program.
constexpr const char* VirtualControlVariable = "STROVIA_VIRTUAL_CONTROL";
void StartVirtualControl();

// The tone frequencies that tell the inputs apart.
constexpr int TunerToneHz = 440, LineToneHz = 660, AuxToneHz = 880;
constexpr int SoundLineToneHz = 440, SoundMicToneHz = 1000;
constexpr int MpegToneHz = 1000;

// The MPEG card's stream: 320x240 at 25 pictures a second, a group of pictures (opening
// with a sequence header) every 12.
constexpr int MpegWidth = 320, MpegHeight = 240, MpegFrameRate = 25, MpegGopSize = 12;

} // namespace ds::virt
