// What the outputs of the virtual devices share: pacing on the graph's clock unless the script
// asks for frames as fast as the graph takes them, and a sound pin giving 40 ms blocks of
// 16-bit PCM whose tones each device writes.
// Threads: the pins are the source base's (Source.h): formats on the user-interface thread,
// pacing and filling on the pin's streaming thread, which reads the scripts (atomic).
#pragma once

#include "platform/ds/devices/CapturePin.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace ds::virt {

// Waits, unless realTime is off, until the stream time of `due`, or until `present` (when
// given) turns false; false when the filter stops meanwhile. It sleeps in one go (a stop
// wakes it), looking again at the clock and the script at least every MaxPaceSlice.
constexpr REFERENCE_TIME MaxPaceSlice = 50 * MILLISECONDS;
bool Pace(TBCSourceStream* pin, TBCBaseFilter* filter, REFERENCE_TIME due,
          const std::atomic<bool>& realTime, const std::atomic<bool>* present = nullptr);

// Whether a scripted device still gives a frame (or a block) after `given` of them this run:
// false, ending the stream, once the script unplugs it (the filter tells the graph) or once
// it reaches `limit` (negative: no end).
bool StillGiving(TCaptureFilter* filter, const std::atomic<bool>& present, int64_t limit,
                 int64_t given);

class TVirtualSoundPin : public TCaptureStream, public ISpecifyPropertyPages {
public:
    // The script's switches: present (false: unplugged), realTime, and blocks per run before
    // the end of the stream (-1 or none: no end).
    struct Script {
        const std::atomic<bool>& present;
        const std::atomic<bool>& realTime;
        const std::atomic<int64_t>* blockLimit = nullptr;
    };

    TVirtualSoundPin(const std::string& objectName, TCaptureFilter* filter, const std::string& name,
                     std::vector<AM_MEDIA_TYPE> offered, Script script);
    uint32_t AddRef() noexcept override { return TCaptureStream::AddRef(); }
    uint32_t Release() noexcept override { return TCaptureStream::Release(); }
    HRESULT GetPages(CAUUID* pages) override;
    // Counts restart when the pin leaves the stopped state, not at each run after a pause.
    HRESULT Active() override;
    HRESULT FillBuffer(IMediaSample* sample) final;

protected:
    // Streaming thread: `frames` sample frames from sample `position` on, `channels` (1 or 2)
    // interleaved.
    virtual void Render(int16_t* out, int channels, uint32_t rate, int64_t position,
                        int64_t frames) = 0;

private:
    TCaptureFilter* m_owner;
    Script m_script;
    int64_t m_position = 0;
    int64_t m_blocks = 0;
};

} // namespace ds::virt
