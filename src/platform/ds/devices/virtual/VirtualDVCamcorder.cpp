// The virtual DV camcorder (see VirtualDVCamcorder.h). A camera always records what it
// sees: its frames run on whatever the transport says. A deck shows the tape under the
// head: playing moves it one frame per frame, the trick and wind modes faster or slower,
// stop and pause hold the picture; the time code follows the tape position. Either way the
// tape goes on from where it stood at the last stop. With STROVIA_VIRTUAL_DV_TAPE naming a
// raw DV file, the tape is that file's frames and the device a deck playing it.
#include "platform/ds/devices/virtual/VirtualDVCamcorder.h"

#include "platform/ds/devices/CapturePin.h"
#include "platform/ds/devices/virtual/VirtualDVTape.h"
#include "platform/ds/devices/virtual/VirtualDevices.h"
#include "platform/ds/devices/virtual/VirtualStream.h"
#include "platform/ds/filters/DVDif.h"
#include "platform/ds/filters/DVSplitter.h"
#include "platform/win/Notices.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace ds::virt {

void VirtualDVScript::SetTape(const DVTapeScript& tape) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_tape = tape;
}

DVTapeScript VirtualDVScript::Tape() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_tape;
}

void VirtualDVScript::Reset() {
    present = true;
    realTime = true;
    frameLimit = -1;
    camera = true;
    SetTape(DVTapeScript{});
}

VirtualDVScript& DVScript() {
    static VirtualDVScript script;
    return script;
}

// ---------------------------------------------------------------- transport

void VirtualDVTransport::SetMode(int32_t mode) {
    m_mode = mode;
}

double VirtualDVTransport::Speed() const {
    switch (m_mode.load()) {
    case ED_MODE_PLAY:
        return 1;
    case ED_MODE_FF:
        return 10;
    case ED_MODE_REW:
        return -10;
    case ED_MODE_PLAY_FASTEST_FWD:
        return 2;
    case ED_MODE_PLAY_SLOWEST_FWD:
        return 0.2;
    case ED_MODE_PLAY_FASTEST_REV:
        return -2;
    case ED_MODE_PLAY_SLOWEST_REV:
        return -0.2;
    default: // stop, pause (freeze)
        return 0;
    }
}

int64_t VirtualDVTransport::Advance(bool recording) {
    const int64_t shown = int64_t(std::floor(m_position));
    m_shown = shown;
    m_position = std::max(0.0, m_position + (recording ? 1.0 : Speed()));
    return shown;
}

// ---------------------------------------------------------------- filter

namespace {

// The format the device declares before any frame: its system and its sound rate.
AM_MEDIA_TYPE DeclaredType(const DVTapeScript& tape) {
    return MakeDvInterleavedType(tape.pal, tape.audioRate);
}

} // namespace

class TVirtualDVCamcorder : public TCaptureFilter,
                            public IAMExtTransport,
                            public IAMTimecodeReader,
                            public IAMExtDevice {
public:
    TVirtualDVCamcorder();

    HRESULT put_Mode(int32_t mode) override {
        switch (mode) {
        case ED_MODE_PLAY:
        case ED_MODE_STOP:
        case ED_MODE_FREEZE:
        case ED_MODE_FF:
        case ED_MODE_REW:
        case ED_MODE_PLAY_FASTEST_FWD:
        case ED_MODE_PLAY_SLOWEST_FWD:
        case ED_MODE_PLAY_FASTEST_REV:
        case ED_MODE_PLAY_SLOWEST_REV:
            m_transport.SetMode(mode);
            return S_OK;
        default:
            return E_INVALIDARG;
        }
    }
    HRESULT get_Mode(int32_t* mode) override {
        if (!mode)
            return E_POINTER;
        *mode = m_transport.Mode();
        return S_OK;
    }
    HRESULT GetTimecode(TIMECODE_SAMPLE* sample) override {
        if (!sample)
            return E_POINTER;
        const DVTimecode tc = TimecodeAt(m_transport.Position());
        const auto bcd = [](int v) { return uint32_t((v / 10) << 4 | (v % 10)); };
        sample->timecode.dwFrames =
            bcd(tc.hours) << 24 | bcd(tc.minutes) << 16 | bcd(tc.seconds) << 8 | bcd(tc.frames);
        sample->timecode.wFrameRate = uint16_t(Pal() ? 25 : 30);
        sample->qwTick = 0;
        sample->dwFlags = 0;
        return S_OK;
    }
    HRESULT GetCapability(int32_t capability, int32_t* value, double* doubleValue) override {
        if (!value)
            return E_POINTER;
        switch (capability) {
        case ED_DEVTYPE:
            *value = m_camera ? ED_DEVTYPE_CAMERA : ED_DEVTYPE_VCR;
            return S_OK;
        case ED_DEVCAP_TIMECODE_READ:
            *value = 1;
            return S_OK;
        default:
            return E_NOTIMPL;
        }
    }

    HRESULT Pause() override {
        if (IsStopped() && !m_tape.isOpen())
            m_frames.prepare();
        return TCaptureFilter::Pause();
    }

    // What the pin plays: the tape file when one is open, else the generated frames.
    // Streaming thread, once the filter runs; no allocation.
    bool Ready() const { return m_tape.isOpen() || m_frames.prepared(); }
    // A frame of a damaged tape file that the deck cannot read whole.
    bool Readable(int64_t position) const { return !m_tape.isOpen() || m_tape.whole(position); }
    size_t FrameSize() const { return m_tape.isOpen() ? m_tape.frameSize() : m_frames.frameSize(); }
    REFERENCE_TIME FrameDuration() const {
        return m_tape.isOpen() ? m_tape.frameDuration100ns() : m_frames.frameDuration100ns();
    }
    void Render(int64_t position, uint8_t* out) {
        if (m_tape.isOpen())
            std::memcpy(out, m_tape.frame(position), m_tape.frameSize());
        else
            m_frames.render(position, out);
    }
    DVTimecode TimecodeAt(int64_t position) const {
        return m_tape.isOpen() ? m_tape.timecodeAt(position) : m_frames.timecodeAt(position);
    }
    bool Pal() const { return m_tape.isOpen() ? m_tape.pal() : m_frames.script().pal; }

    VirtualDVTransport& Transport() { return m_transport; }
    bool Camera() const { return m_camera; }

private:
    // The tape file the environment names, if any; a file that is not DV is said to the
    // user and the generated picture plays instead, as the script's camera or deck.
    void OpenTapeFile();

    VirtualDVTapeFile m_tape;
    VirtualDVFrames m_frames;
    VirtualDVTransport m_transport;
    bool m_camera;
};

class TVirtualDVPin final : public TCaptureStream {
public:
    TVirtualDVPin(TVirtualDVCamcorder* owner, AM_MEDIA_TYPE type)
        : TCaptureStream("Virtual DV capture", owner, "DV Vid Out", PIN_CATEGORY_CAPTURE,
                         {std::move(type)}),
          m_owner(owner) {
        m_buffers = 8;
    }

    HRESULT Active() override {
        m_frame = 0;
        return TCaptureStream::Active();
    }
    HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* props) override {
        // One DV frame per sample, whichever system the tape is.
        return RequestBuffers(alloc, *props, m_buffers, int32_t(dv::FrameSize625));
    }

    HRESULT FillBuffer(IMediaSample* sample) override {
        for (;;) {
            const HRESULT hr = FillFrame(sample);
            if (hr != S_DROPPED)
                return hr;
            // The frame's time passes without it, counted as a device counts a lost frame.
            CountDropped(1);
            ++m_frame;
        }
    }

private:
    static constexpr HRESULT S_DROPPED = 2;

    HRESULT FillFrame(IMediaSample* sample) {
        VirtualDVScript& script = DVScript();
        if (!StillGiving(m_owner, script.present, script.frameLimit.load(), m_frame))
            return S_FALSE;
        if (!m_owner->Ready())
            return E_FAIL;
        const REFERENCE_TIME duration = m_owner->FrameDuration();
        const REFERENCE_TIME due = m_frame * duration;
        if (!Pace(this, m_owner, due, script.realTime, &script.present))
            return S_FALSE;
        if (!script.present.load()) { // unplugged while waiting for the frame's time
            m_owner->NotifyLost();
            return S_FALSE;
        }
        const int32_t size = int32_t(m_owner->FrameSize());
        if (sample->GetSize() < size)
            return E_FAIL;
        uint8_t* data = nullptr;
        sample->GetPointer(&data);
        // The tape goes on from where it stood: m_frame counts this run's frames only.
        const int64_t position = m_owner->Transport().Advance(m_owner->Camera());
        if (!m_owner->Readable(position))
            return S_DROPPED;
        m_owner->Render(position, data);
        sample->SetActualDataLength(size);
        REFERENCE_TIME stop = due + duration;
        sample->SetTime(&due, &stop);
        sample->SetSyncPoint(true);
        ++m_frame;
        CountDelivered(size);
        return S_OK;
    }

private:
    TVirtualDVCamcorder* m_owner;
    int64_t m_frame = 0;
};

TVirtualDVCamcorder::TVirtualDVCamcorder()
    : TCaptureFilter("Virtual DV camcorder", CLSID_VirtualDVCamcorder), m_frames(DVScript().Tape()),
      m_camera(DVScript().camera.load()) {
    OpenTapeFile();
    // A tape given to the device makes it a deck, which plays it from the first run on.
    if (m_tape.isOpen()) {
        m_camera = false;
        m_transport.SetMode(ED_MODE_PLAY);
    }
    AddStream(std::make_unique<TVirtualDVPin>(
        this, m_tape.isOpen() ? MakeDvInterleavedType(m_tape.pal(), m_tape.audioRate())
                              : DeclaredType(m_frames.script())));
}

void TVirtualDVCamcorder::OpenTapeFile() {
    const char* path = std::getenv(VirtualDVTapeVariable);
    if (!path || !*path)
        return;
    std::string message;
    if (!m_tape.open(path, &message)) {
        std::fprintf(stderr, "%s\n", message.c_str());
        win::NotifyUser(std::move(message));
    }
}

void RegisterVirtualDVCamcorder() {
    static bool done = false;
    if (done)
        return;
    done = true;
    RegisterDeviceProvider(CLSID_VideoInputDeviceCategory, [](std::vector<DeviceEntry>& entries) {
        if (!VirtualDevicesWanted() || !DVScript().present.load())
            return;
        DeviceEntry e;
        e.friendlyName = VirtualDVName;
        e.displayName = "@device:virtual:dv:0";
        e.clsid = CLSID_VirtualDVCamcorder;
        e.create = [] { return ComPtr<IBaseFilter>(new TVirtualDVCamcorder); };
        entries.push_back(std::move(e));
    });
}

} // namespace ds::virt
