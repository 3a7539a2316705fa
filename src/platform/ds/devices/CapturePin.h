// What every capture driver's output pin has in common: the formats it offers as stream
// configuration, the pin category, the dropped-frame counts, and sample times taken from the
// device's own clock and put on the graph's; and what every capture filter has: its pin order
// and the lost-device notice.
// Threads: stream configuration, categories and connections on the user-interface thread
// (formats only while stopped); FillBuffer, the frame counts' updates and the device's
// times on the pin's streaming thread; the counts are read from any thread.
#pragma once

#include "platform/ds/core/DeviceInterfaces.h"
#include "platform/ds/core/ds.h"

#include <atomic>
#include <initializer_list>
#include <vector>

namespace ds {

// Analog connections between a capture filter and the crossbar, tuner and TV audio upstream.
constexpr GUID MEDIATYPE_AnalogVideo{
    0x0482DDE1, 0x7817, 0x11CF, {0x8A, 0x03, 0x00, 0xAA, 0x00, 0x6E, 0xCB, 0x65}};
constexpr GUID MEDIATYPE_AnalogAudio{
    0x0482DEE1, 0x7817, 0x11CF, {0x8A, 0x03, 0x00, 0xAA, 0x00, 0x6E, 0xCB, 0x65}};

class TCaptureStream : public TBCSourceStream,
                       public TPinCategoryProperty,
                       public IAMStreamConfig,
                       public IAMDroppedFrames {
public:
    // offered: the formats in the order the pin prefers them; the first is the default.
    TCaptureStream(const std::string& objectName, TBCSource* filter, const std::string& name,
                   const GUID& category, std::vector<AM_MEDIA_TYPE> offered);

    uint32_t AddRef() noexcept override { return TBCSourceStream::AddRef(); }
    uint32_t Release() noexcept override { return TBCSourceStream::Release(); }

    // --- IAMStreamConfig: only offered formats are taken.
    HRESULT SetFormat(const AM_MEDIA_TYPE* pmt) override;
    HRESULT GetFormat(AM_MEDIA_TYPE* pmt) override;
    HRESULT GetNumberOfCapabilities(int32_t* pCount, int32_t* pSize) override;
    HRESULT GetStreamCaps(int32_t index, AM_MEDIA_TYPE* pmt, uint8_t* pSCC) override;

    // --- IAMDroppedFrames
    HRESULT GetNumDropped(int32_t* dropped) override;
    HRESULT GetNumNotDropped(int32_t* notDropped) override;
    HRESULT GetDroppedInfo(int32_t size, int32_t* frames, int32_t* copied) override;
    HRESULT GetAverageFrameSize(int32_t* averageSize) override;

    // --- pin
    HRESULT CheckMediaType(const AM_MEDIA_TYPE* pmt) override;
    HRESULT GetMediaType(int position, AM_MEDIA_TYPE* pmt) override;
    HRESULT DecideBufferSize(IMemAllocator* pAllocator, ALLOCATOR_PROPERTIES* pProps) override;
    HRESULT Active() override;

    const std::vector<AM_MEDIA_TYPE>& Offered() const { return m_offered; }
    // The offered entry equal in kind to pmt (subtype, size, rate or sound format), or -1.
    int IndexOfOffered(const AM_MEDIA_TYPE& pmt) const;
    // The format streaming will use: the connection's.
    const AM_MEDIA_TYPE& Format() const { return CurrentMediaType(); }

protected:
    // Streaming thread: a frame was delivered or lost; frameNumber counts both.
    void CountDelivered(int32_t bytes);
    void CountDropped(int64_t frames);
    // The stream time of a moment of the system's monotonic clock (the clock of V4L2 and
    // ALSA time stamps): now on the graph's clock, less how long ago it was.
    REFERENCE_TIME StreamTimeOfMonotonic(REFERENCE_TIME monotonic100ns);
    // Buffers the pin asks for; drivers with deep queues ask more.
    int32_t m_buffers = 4;

private:
    std::vector<AM_MEDIA_TYPE> m_offered;
    std::atomic<int64_t> m_delivered{0};
    std::atomic<int64_t> m_dropped{0};
    std::atomic<int64_t> m_bytes{0};
    static constexpr int DroppedLog = 64;
    std::atomic<int64_t> m_droppedFrames[DroppedLog] = {};
};

// A pin that only carries a connection to a capture filter from the analog parts upstream of
// it (crossbar, tuner, TV audio), never samples.
class TAnalogPin : public TBCBasePin, public TPinCategoryProperty {
public:
    TAnalogPin(TBCBaseFilter* filter, const std::string& name, PIN_DIRECTION dir,
               const GUID& majorType, const GUID& category);
    uint32_t AddRef() noexcept override { return TBCBasePin::AddRef(); }
    uint32_t Release() noexcept override { return TBCBasePin::Release(); }
    HRESULT CheckMediaType(const AM_MEDIA_TYPE* pmt) override;
    HRESULT GetMediaType(int position, AM_MEDIA_TYPE* pmt) override;

private:
    GUID m_major;
};

// A filter that only holds analog pins: it never streams.
class TAnalogFilter : public TBCBaseFilter {
public:
    TAnalogFilter(const std::string& objectName, const CLSID& clsid)
        : TBCBaseFilter(objectName, clsid) {}
    int GetPinCount() override { return int(m_pins.size()); }
    TBCBasePin* GetPin(int n) override {
        return n >= 0 && size_t(n) < m_pins.size() ? m_pins[n].get() : nullptr;
    }
    TAnalogPin* AddPin(const std::string& name, PIN_DIRECTION dir, const GUID& major,
                       const GUID& category = GUID_NULL);
    TAnalogPin* Pin(int n) { return static_cast<TAnalogPin*>(GetPin(n)); }

protected:
    std::vector<std::unique_ptr<TAnalogPin>> m_pins;
};

// A capture filter: the device's analog inputs (mixer inputs, the crossbar's connections) come
// first among its pins, its streaming outputs after them; a device that goes away is reported
// to the graph once a run.
class TCaptureFilter : public TBCSource {
public:
    using TBCSource::TBCSource;
    int GetPinCount() override { return int(m_inputs.size() + m_streams.size()); }
    TBCBasePin* GetPin(int n) override;
    // Leaving the stopped state starts a run in which the device may be reported lost again.
    HRESULT Pause() override;
    // Any thread, usually a pin's streaming thread: EC_DEVICE_LOST with this filter, the
    // first time a run. The graph's queue holds the filter until the event is delivered.
    void NotifyLost();

protected:
    std::vector<std::unique_ptr<TAnalogPin>> m_inputs;

private:
    std::atomic<bool> m_lostSent{false};
};

// The items of a page that only shows texts (a sound card's hardware parameters), one per
// name, for IDeviceSettings::GetSettings.
HRESULT ReadOnlyTextItems(std::initializer_list<const char*> names,
                          std::vector<PropertyItem>* items);

// Video types of a capture pin: uncompressed formats laid out as the platform does (RGB24
// bottom-up, padded rows), compressed ones with their largest frame size.
AM_MEDIA_TYPE CaptureVideoType(const GUID& subtype, int32_t width, int32_t height,
                               REFERENCE_TIME timePerFrame);

} // namespace ds
