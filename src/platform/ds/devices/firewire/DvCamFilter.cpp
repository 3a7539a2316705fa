// FireWire DV capture filter: an interleaved DV capture pin fed by the frame receiver through
// a small ring of frame buffers, the tape transport over AV/C, the time code of the last frame,
// and the unit's type.
#include "platform/ds/devices/firewire/DvCamFilter.h"

#include "platform/ds/devices/CapturePin.h"
#include "platform/ds/devices/Devices.h"
#include "platform/ds/devices/firewire/DvReceiver.h"

#include <array>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

namespace ds::firewire {
namespace {

constexpr CLSID CLSID_DvCam{
    0x5A1E0C40, 0x2B7D, 0x4C61, {0x9E, 0x11, 0x53, 0x74, 0x72, 0x6F, 0x76, 0x30}};

constexpr size_t Frame625 = 144000, Frame525 = 120000;

// The declared format of a tape before its first frame: 48 kHz 16-bit stereo, the usual one,
// so that the DV splitter offers a sound stream from the start.
AM_MEDIA_TYPE DvType(bool is625) {
    AM_MEDIA_TYPE mt;
    mt.majortype = MEDIATYPE_Interleaved;
    mt.subtype = MEDIASUBTYPE_dvsd;
    mt.formattype = FORMAT_DvInfo;
    mt.bFixedSizeSamples = true;
    mt.lSampleSize = uint32_t(is625 ? Frame625 : Frame525);
    DVINFO info;
    // AAUX source: unlocked, samples above the minimum; stereo; the 50/60 bit; 48 kHz, 16 bits.
    info.dwDVAAuxSrc = is625 ? 0xC0A030D8u : 0xC08030D4u;
    info.dwDVAAuxCtl = 0xFFFF01C0u;
    info.dwDVAAuxSrc1 = info.dwDVAAuxSrc;
    info.dwDVAAuxCtl1 = info.dwDVAAuxCtl;
    info.dwDVVAuxSrc = is625 ? 0xFFA0FFFFu : 0xFF80FFFFu;
    info.dwDVVAuxCtl = 0xFFFFC8FFu;
    mt.SetFormat(info);
    return mt;
}

// Frames from the receiver's thread to the pin's: buffers allocated once, a full ring drops
// the newest frame rather than waiting.
class FrameRing {
public:
    FrameRing() {
        for (auto& s : m_slots)
            s.data.resize(Frame625);
    }
    void Put(const uint8_t* frame, size_t length) {
        std::lock_guard lock(m_mutex);
        if (m_count == m_slots.size() || length > Frame625) {
            ++m_overflow;
            return;
        }
        Slot& s = m_slots[(m_head + m_count) % m_slots.size()];
        std::memcpy(s.data.data(), frame, length);
        s.length = length;
        ++m_count;
        m_cv.notify_one();
    }
    // Copies the oldest frame into out; false after timeoutMs without one.
    bool Take(uint8_t* out, size_t capacity, size_t& length, uint64_t& overflow, int timeoutMs) {
        std::unique_lock lock(m_mutex);
        if (!m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_count > 0; }))
            return false;
        Slot& s = m_slots[m_head];
        length = std::min(s.length, capacity);
        std::memcpy(out, s.data.data(), length);
        m_head = (m_head + 1) % m_slots.size();
        --m_count;
        overflow = m_overflow;
        m_overflow = 0;
        return true;
    }
    void Clear() {
        std::lock_guard lock(m_mutex);
        m_count = 0;
        m_overflow = 0;
    }

private:
    struct Slot {
        std::vector<uint8_t> data;
        size_t length = 0;
    };
    std::array<Slot, 6> m_slots;
    size_t m_head = 0, m_count = 0;
    uint64_t m_overflow = 0;
    std::mutex m_mutex;
    std::condition_variable m_cv;
};

class TDvCamFilter;

class TDvPin final : public TCaptureStream {
public:
    TDvPin(TBCSource* filter, TDvCamFilter* owner)
        : TCaptureStream("DV capture", filter, "DV Vid Out", PIN_CATEGORY_CAPTURE,
                         {DvType(true), DvType(false)}),
          m_owner(owner) {}
    uint32_t AddRef() noexcept override { return TCaptureStream::AddRef(); }
    uint32_t Release() noexcept override { return TCaptureStream::Release(); }
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) override {
        return RequestBuffers(allocator, *props, 4, int32_t(Frame625));
    }
    HRESULT Active() override;
    HRESULT Inactive() override;
    HRESULT FillBuffer(IMediaSample* sample) override;

private:
    TDvCamFilter* m_owner;
    int64_t m_frame = 0;
};

class TDvCamFilter final : public TCaptureFilter,
                           public IAMExtTransport,
                           public IAMTimecodeReader,
                           public IAMExtDevice {
public:
    TDvCamFilter(DvUnitInfo unit, std::unique_ptr<AvcChannel> channel)
        : TCaptureFilter("DV camcorder", CLSID_DvCam), m_unit(std::move(unit)),
          m_transport(std::move(channel)) {
        AddStream(std::make_unique<TDvPin>(this, this));
    }

    ~TDvCamFilter() override { StopPolling(); }

    // --- tape transport
    HRESULT put_Mode(int32_t mode) override {
        std::lock_guard lock(m_avc);
        return m_transport.setMode(mode) ? S_OK : E_FAIL;
    }
    HRESULT get_Mode(int32_t* mode) override {
        if (!mode)
            return E_POINTER;
        std::lock_guard lock(m_avc);
        *mode = int32_t(m_transport.mode());
        return *mode == ED_MODE_UNKNOWN ? E_FAIL : S_OK;
    }
    // From the last frame's subcode, or else what the poller last read from the transport:
    // the user-interface thread never waits on the bus for it.
    HRESULT GetTimecode(TIMECODE_SAMPLE* sample) override {
        if (!sample)
            return E_POINTER;
        uint32_t bcd = 0;
        if (!m_receiver.lastTimecode(bcd)) {
            if (!m_hasBusTimecode.load())
                return E_FAIL;
            bcd = m_busTimecode.load();
        }
        sample->timecode.dwFrames = bcd;
        sample->timecode.wFrameRate = m_is625.load() ? 25 : 30;
        sample->dwFlags = ED_DEVCAP_TIMECODE_READ;
        return S_OK;
    }
    HRESULT GetCapability(int32_t capability, int32_t* value, double* doubleValue) override {
        if (!value)
            return E_POINTER;
        if (doubleValue)
            *doubleValue = 0;
        if (capability != ED_DEVTYPE)
            return E_NOTIMPL;
        // Asked once per connection; the answer can change when the user turns the dial.
        std::lock_guard lock(m_avc);
        UnitType t = m_transport.unitType();
        if (t == UnitType::Unknown)
            return E_FAIL;
        *value = t == UnitType::Vcr ? ED_DEVTYPE_VCR : ED_DEVTYPE_CAMERA;
        return S_OK;
    }

    void Feed(const uint8_t* frame, size_t length) {
        m_receiver.noteFrame(frame, length);
        m_is625.store(length == Frame625);
        m_ring.Put(frame, length);
    }
    bool StartReceiving() {
        if (m_unit.port < 0)
            return true; // a unit reached only through its frames (tests)
        m_ring.Clear();
        return m_receiver.start(
            m_unit.port, m_unit.node,
            [this](const uint8_t* f, size_t n, unsigned) {
                m_is625.store(n == Frame625);
                m_ring.Put(f, n);
            },
            [this] { m_lost.store(true); });
    }
    void StopReceiving() { m_receiver.stop(); }

    // While the pin streams, frames without time code (a tape that has none in its subcode,
    // or no frames at all) make a thread of its own ask the transport a few times a second.
    void StartPolling() {
        StopPolling();
        m_polling.store(true);
        m_poller = std::thread([this] {
            std::unique_lock wait(m_pollMutex);
            while (m_polling.load()) {
                uint32_t bcd = 0;
                if (!m_receiver.lastTimecode(bcd)) {
                    std::lock_guard lock(m_avc);
                    bool ok = m_transport.timecode(bcd);
                    m_busTimecode.store(bcd);
                    m_hasBusTimecode.store(ok);
                }
                m_pollWake.wait_for(wait, std::chrono::milliseconds(200),
                                    [this] { return !m_polling.load(); });
            }
        });
    }
    void StopPolling() {
        {
            std::lock_guard lock(m_pollMutex);
            m_polling.store(false);
        }
        m_pollWake.notify_all();
        if (m_poller.joinable())
            m_poller.join();
        m_hasBusTimecode.store(false);
    }
    FrameRing& Ring() { return m_ring; }
    bool Lost() {
        if (!m_lost.load())
            return false;
        NotifyLost();
        return true;
    }
    void ResetLost() { m_lost.store(false); }

private:
    DvUnitInfo m_unit;
    AvcTransport m_transport;
    DvReceiver m_receiver;
    FrameRing m_ring;
    std::mutex m_avc; // one AV/C exchange at a time
    std::thread m_poller;
    std::mutex m_pollMutex;
    std::condition_variable m_pollWake;
    std::atomic<bool> m_polling{false};
    std::atomic<uint32_t> m_busTimecode{0};
    std::atomic<bool> m_hasBusTimecode{false};
    std::atomic<bool> m_is625{true};
    std::atomic<bool> m_lost{false};
};

HRESULT TDvPin::Active() {
    if (!IsConnected())
        return TCaptureStream::Active(); // nothing to stream
    m_frame = 0;
    m_owner->ResetLost();
    if (!m_owner->StartReceiving())
        return E_FAIL;
    m_owner->StartPolling();
    return TCaptureStream::Active();
}

HRESULT TDvPin::Inactive() {
    HRESULT hr = TCaptureStream::Inactive();
    m_owner->StopPolling();
    m_owner->StopReceiving();
    return hr;
}

HRESULT TDvPin::FillBuffer(IMediaSample* sample) {
    const size_t expected = Format().lSampleSize;
    uint8_t* data = nullptr;
    sample->GetPointer(&data);
    while (!StopRequested()) {
        if (m_owner->Lost())
            return S_FALSE;
        size_t length = 0;
        uint64_t overflow = 0;
        if (!m_owner->Ring().Take(data, size_t(sample->GetSize()), length, overflow, 50))
            continue;
        if (overflow)
            CountDropped(int64_t(overflow));
        if (length != expected) {
            CountDropped(1); // a frame of the other television system than the connection's
            continue;
        }
        REFERENCE_TIME duration = expected == Frame625 ? UNITS / 25 : 333667;
        REFERENCE_TIME now = 0;
        REFERENCE_TIME start = SUCCEEDED(m_filter->StreamTime(&now)) ? now : m_frame * duration;
        REFERENCE_TIME stop = start + duration;
        sample->SetActualDataLength(int32_t(length));
        sample->SetTime(&start, &stop);
        int64_t ms = m_frame, me = m_frame + 1;
        sample->SetMediaTime(&ms, &me);
        sample->SetSyncPoint(true);
        sample->SetDiscontinuity(overflow != 0);
        ++m_frame;
        CountDelivered(int32_t(length));
        return S_OK;
    }
    return S_FALSE;
}

} // namespace

ComPtr<IBaseFilter> CreateDvCamFilter(const DvUnitInfo& unit, std::unique_ptr<AvcChannel> channel) {
    return ComPtr<IBaseFilter>(make<TDvCamFilter>(unit, std::move(channel)).get());
}

void FeedDvCamFrame(IBaseFilter* filter, const uint8_t* frame, size_t length) {
    if (auto* f = dynamic_cast<TDvCamFilter*>(filter))
        f->Feed(frame, length);
}

} // namespace ds::firewire

namespace ds {

void RegisterFirewireDevices() {
    static bool done = false;
    if (done)
        return;
    done = true;
    RegisterDeviceProvider(CLSID_VideoInputDeviceCategory, [](std::vector<DeviceEntry>& entries) {
        for (const firewire::DvUnitInfo& u : firewire::enumerateDvUnits()) {
            DeviceEntry e;
            e.friendlyName = u.friendlyName();
            e.displayName = "@device:firewire:" + u.moniker();
            e.clsid = firewire::CLSID_DvCam;
            e.create = [u] {
                auto channel = firewire::openAvcChannel(u.port, u.node);
                if (!channel)
                    return ComPtr<IBaseFilter>();
                return firewire::CreateDvCamFilter(u, std::move(channel));
            };
            entries.push_back(std::move(e));
        }
    });
}

} // namespace ds
