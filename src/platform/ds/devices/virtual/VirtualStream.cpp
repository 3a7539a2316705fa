// Pacing and the sound pin shared by the virtual devices.
#include "platform/ds/devices/virtual/VirtualStream.h"

#include "platform/ds/devices/virtual/VirtualDevices.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace ds::virt {

bool VirtualDevicesWanted() {
    // Only the variable's existence counts: an empty value or "0" also turns the devices on.
    return std::getenv("STROVIA_VIRTUAL_DEVICES") != nullptr;
}

bool Pace(TBCSourceStream* pin, TBCBaseFilter* filter, REFERENCE_TIME due,
          const std::atomic<bool>& realTime, const std::atomic<bool>* present) {
    // The switches are read again after each slice, so turning realTime off releases a pin that is
    // already waiting.
    while (realTime.load() && (!present || present->load()) && !pin->StopRequested()) {
        REFERENCE_TIME now = 0;
        // An unreadable clock or a late frame means no wait; nothing is skipped to catch up.
        if (FAILED(filter->StreamTime(&now)) || now >= due)
            return true;
        // REFERENCE_TIME counts 100 ns, so dividing by 10 gives microseconds.
        const REFERENCE_TIME slice = std::min<REFERENCE_TIME>(due - now, MaxPaceSlice);
        if (!pin->SleepUnlessStopped(std::chrono::microseconds(slice / 10)))
            return false;
    }
    return !pin->StopRequested();
}

bool StillGiving(TCaptureFilter* filter, const std::atomic<bool>& present, int64_t limit,
                 int64_t given) {
    // Tested before the limit, so an unplugged device is reported lost even when its count has run
    // out.
    if (!present.load()) {
        filter->NotifyLost();
        return false;
    }
    // With a limit of 3, calls with 0, 1 and 2 given pass and the one with 3 ends the stream; a
    // limit of 0 gives nothing.
    return limit < 0 || given < limit;
}

TVirtualSoundPin::TVirtualSoundPin(const std::string& objectName, TCaptureFilter* filter,
                                   const std::string& name, std::vector<AM_MEDIA_TYPE> offered,
                                   Script script)
    : TCaptureStream(objectName, filter, name, PIN_CATEGORY_CAPTURE, std::move(offered)),
      m_owner(filter), m_script(script) {}

HRESULT TVirtualSoundPin::GetPages(CAUUID* pages) {
    return MakePageArray({CLSID_VideoStreamConfigPropertyPage}, pages);
}

HRESULT TVirtualSoundPin::Active() {
    // Reset before the base class goes active, so streaming starts from zero.
    m_position = 0;
    m_blocks = 0;
    return TCaptureStream::Active();
}

HRESULT TVirtualSoundPin::FillBuffer(IMediaSample* sample) {
    if (!StillGiving(m_owner, m_script.present,
                     m_script.blockLimit ? m_script.blockLimit->load() : -1, m_blocks))
        return S_FALSE;
    const WAVEFORMATEX* w = Format().WaveFormat();
    // nBlockAlign divides the buffer size below.
    if (!w || w->nBlockAlign == 0)
        return E_UNEXPECTED;
    // 40 ms or what the buffer holds, whichever is less: 48000 Hz 16-bit stereo takes 1920 frames,
    // but a 4000-byte buffer only 1000.
    int64_t frames = std::min<int64_t>(w->nSamplesPerSec / 25, sample->GetSize() / w->nBlockAlign);
    // Derived from the total position, so rounding does not add up and each start equals the
    // previous stop.
    REFERENCE_TIME start = m_position * UNITS / w->nSamplesPerSec;
    if (!Pace(this, m_filter, start, m_script.realTime))
        return S_FALSE;
    uint8_t* data = nullptr;
    sample->GetPointer(&data);
    Render(reinterpret_cast<int16_t*>(data), w->nChannels, w->nSamplesPerSec, m_position, frames);
    sample->SetActualDataLength(int32_t(frames * w->nBlockAlign));
    REFERENCE_TIME stop = (m_position + frames) * UNITS / w->nSamplesPerSec;
    sample->SetTime(&start, &stop);
    int64_t ms = m_position, me = m_position + frames;
    sample->SetMediaTime(&ms, &me);
    sample->SetSyncPoint(true);
    m_position += frames;
    ++m_blocks;
    CountDelivered(int32_t(frames * w->nBlockAlign));
    return S_OK;
}

} // namespace ds::virt
