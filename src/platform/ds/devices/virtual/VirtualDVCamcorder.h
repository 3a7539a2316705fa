// The virtual DV camcorder: a video input device whose capture pin delivers interleaved
// DV frames (VirtualDVFrames) with a simulated tape transport, a time code reader and the
// external-device interface reporting a VCR or a camera. Listed while
// STROVIA_VIRTUAL_DEVICES is set and the script says present; tests script it. With
// STROVIA_VIRTUAL_DV_TAPE naming a raw DV file, read when a device filter is created, its
// tape is that file (VirtualDVTape.h), paced by the script like the generated one, and the
// device is a deck (VCR) whose transport starts in play, so that the tape plays as soon as
// the graph runs until a transport command says otherwise. Without a file, the script says
// camera or deck; its deck starts stopped.
// From outside the process, STROVIA_VIRTUAL_CONTROL unplugs it and plugs it back
// (StartVirtualControl in VirtualDevices.h).
#pragma once

#include "platform/ds/core/DeviceInterfaces.h"
#include "platform/ds/core/ds.h"
#include "platform/ds/devices/virtual/VirtualDVFrames.h"

#include <atomic>
#include <mutex>

namespace ds::virt {

constexpr const char* VirtualDVName = "Strovia Virtual DV";

constexpr CLSID CLSID_VirtualDVCamcorder{
    0x5B0E7E2A, 0x3C41, 0x4D8E, {0x9F, 0x61, 0x2A, 0x7C, 0x0D, 0x44, 0x91, 0x3E}};

struct VirtualDVScript {
    std::atomic<bool> present{true};     // false: unplugged (lost while streaming, not listed)
    std::atomic<bool> realTime{true};    // false: as fast as the graph takes the frames
    std::atomic<int64_t> frameLimit{-1}; // frames per run before the end of the stream
    std::atomic<bool> camera{true};      // a camera (live picture) rather than a VCR (deck);
                                         // a tape file makes it a deck whatever this says
    // The tape: read when a device filter is created.
    void SetTape(const DVTapeScript& tape);
    DVTapeScript Tape();
    void Reset();

private:
    std::mutex m_lock;
    DVTapeScript m_tape;
};

VirtualDVScript& DVScript();

// The tape transport: modes, the speed each gives and the tape position it moves. The
// tape is the device's: it stays where it stands across stops and runs of the graph, as a
// real camcorder's does, and loops at its end (the tape's frames repeat).
// Threads: the mode is set and read from any thread (the user-interface thread's commands
// while the streaming thread plays); the position moves on the streaming thread only and is
// read from any.
class VirtualDVTransport {
public:
    void SetMode(int32_t mode);
    int32_t Mode() const { return m_mode.load(); }
    // Tape frames that pass under the head during one frame time in the current mode.
    double Speed() const;
    // Streaming thread: the position of the frame to show, then moves the tape on: by the
    // mode's speed, or by one frame when `recording` (a camera records whatever the
    // transport says). Winding back stops at the start of the tape.
    int64_t Advance(bool recording = false);
    // The position of the frame shown last.
    int64_t Position() const { return m_shown.load(); }

private:
    std::atomic<int32_t> m_mode{ED_MODE_STOP};
    double m_position = 0;
    std::atomic<int64_t> m_shown{0};
};

class TVirtualDVCamcorder;

void RegisterVirtualDVCamcorder();

} // namespace ds::virt
