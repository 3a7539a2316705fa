// Stream configuration, dropped-frame counts, analog pins and the filter around them, shared
// by the capture drivers.
#include "platform/ds/devices/CapturePin.h"

#include <algorithm>
#include <cstdlib>

namespace ds {
namespace {

// The order of arguments matters: a is the type asked for, b the one offered or required. A frame
// time of 0 in a accepts any rate, while a 0 in b matches only another 0. Heights are compared
// without sign, so top-down and bottom-up pictures count as the same kind.
bool SameKind(const AM_MEDIA_TYPE& a, const AM_MEDIA_TYPE& b) {
    if (a.majortype != b.majortype || a.subtype != b.subtype || a.formattype != b.formattype)
        return false;
    if (const VIDEOINFOHEADER* va = a.VideoInfo()) {
        const VIDEOINFOHEADER* vb = b.VideoInfo();
        return vb && va->bmiHeader.biWidth == vb->bmiHeader.biWidth &&
               std::abs(va->bmiHeader.biHeight) == std::abs(vb->bmiHeader.biHeight) &&
               (va->AvgTimePerFrame == vb->AvgTimePerFrame || va->AvgTimePerFrame == 0);
    }
    // The derived fields, block size and bytes per second, are left out of the comparison.
    if (const WAVEFORMATEX* wa = a.WaveFormat()) {
        const WAVEFORMATEX* wb = b.WaveFormat();
        return wb && wa->nSamplesPerSec == wb->nSamplesPerSec && wa->nChannels == wb->nChannels &&
               wa->wBitsPerSample == wb->wBitsPerSample;
    }
    // Formats that are neither video nor wave have to be equal as a whole.
    return a.format == b.format;
}

} // namespace

// Builds a type a driver can put in its offered list. Uncompressed formats get their sizes from
// MakeVideoType; other subtypes are described by hand as independently coded frames of varying
// size.
AM_MEDIA_TYPE CaptureVideoType(const GUID& subtype, int32_t width, int32_t height,
                               REFERENCE_TIME timePerFrame) {
    AM_MEDIA_TYPE mt;
    if (subtype == MEDIASUBTYPE_RGB24 || subtype == MEDIASUBTYPE_YUY2) {
        mt = MakeVideoType(subtype, width, height, timePerFrame);
        return mt;
    }
    // Compressed: frames vary in size; the buffer holds the largest a frame may take.
    VIDEOINFOHEADER vih;
    vih.AvgTimePerFrame = timePerFrame;
    vih.rcSource = {0, 0, width, height};
    vih.rcTarget = vih.rcSource;
    vih.bmiHeader.biWidth = width;
    vih.bmiHeader.biHeight = height;
    vih.bmiHeader.biBitCount = 24;
    // For subtypes made from a four-character code, that code is the first field of the GUID,
    // which is also what biCompression expects.
    vih.bmiHeader.biCompression = subtype.Data1;
    // Three bytes per pixel is the upper limit set for a frame: 640 x 480 gives 921600 bytes.
    // DecideBufferSize later uses this as the buffer size.
    vih.bmiHeader.biSizeImage = uint32_t(width) * uint32_t(height) * 3;
    mt.majortype = MEDIATYPE_Video;
    mt.subtype = subtype;
    mt.formattype = FORMAT_VideoInfo;
    mt.bFixedSizeSamples = false;
    mt.bTemporalCompression = false;
    mt.lSampleSize = 0;
    mt.SetFormat(vih);
    return mt;
}

TCaptureStream::TCaptureStream(const std::string& objectName, TBCSource* filter,
                               const std::string& name, const GUID& category,
                               std::vector<AM_MEDIA_TYPE> offered)
    : TBCSourceStream(objectName, filter, name), TPinCategoryProperty(category),
      m_offered(std::move(offered)) {
    SetCategory(category);
}

// Returns the first match, so the order of the offered list matters: a request with frame time 0
// gets the first entry of its size and subtype, whatever that entry's rate.
int TCaptureStream::IndexOfOffered(const AM_MEDIA_TYPE& pmt) const {
    for (size_t i = 0; i < m_offered.size(); ++i)
        if (SameKind(pmt, m_offered[i]))
            return int(i);
    return -1;
}

// Narrows the pin to one offered type. Once it is set, GetMediaType proposes and CheckMediaType
// accepts only that type, so a reconnection must settle on it.
HRESULT TCaptureStream::SetFormat(const AM_MEDIA_TYPE* pmt) {
    if (!pmt)
        return E_POINTER;
    int i = IndexOfOffered(*pmt);
    if (i < 0)
        return VFW_E_INVALIDMEDIATYPE;
    // The lock is taken before the state is tested and held to the end, so that the filter cannot
    // start between the check and the change.
    std::lock_guard lock(m_filter->FilterLock());
    if (!m_filter->IsStopped())
        return VFW_E_NOT_STOPPED;
    // The offered entry is used and not the caller's type, which may have a frame time of 0 or the
    // opposite height sign.
    SetRequiredType(&m_offered[size_t(i)]);
    if (IsConnected()) {
        // The connection already uses this exact type, so it is left alone.
        if (CurrentMediaType() == m_offered[size_t(i)])
            return S_OK;
        IFilterGraph* graph = m_filter->Graph();
        if (!graph)
            return VFW_E_NOT_IN_GRAPH;
        return graph->Reconnect(this);
    }
    return S_OK;
}

// The most definite answer wins: the connected type, then the one chosen through SetFormat, then
// the first offered, which serves as the default.
HRESULT TCaptureStream::GetFormat(AM_MEDIA_TYPE* pmt) {
    if (!pmt)
        return E_POINTER;
    if (IsConnected())
        *pmt = CurrentMediaType();
    else if (RequiredType())
        *pmt = *RequiredType();
    else if (!m_offered.empty())
        *pmt = m_offered.front();
    else
        return E_FAIL;
    return S_OK;
}

HRESULT TCaptureStream::GetNumberOfCapabilities(int32_t* pCount, int32_t* pSize) {
    if (!pCount || !pSize)
        return E_POINTER;
    *pCount = int32_t(m_offered.size());
    // The first entry decides which structure is reported, so an offered list has to be all audio
    // or all video.
    bool audio = !m_offered.empty() && m_offered.front().majortype == MEDIATYPE_Audio;
    *pSize = audio ? int32_t(sizeof(AUDIO_STREAM_CONFIG_CAPS))
                   : int32_t(sizeof(VIDEO_STREAM_CONFIG_CAPS));
    return S_OK;
}

// The buffer at pSCC must have the size GetNumberOfCapabilities reports. An index past the end
// gives S_FALSE, which ends an enumeration without being an error.
HRESULT TCaptureStream::GetStreamCaps(int32_t index, AM_MEDIA_TYPE* pmt, uint8_t* pSCC) {
    if (!pmt || !pSCC)
        return E_POINTER;
    if (index < 0 || size_t(index) >= m_offered.size())
        return S_FALSE;
    const AM_MEDIA_TYPE& mt = m_offered[size_t(index)];
    *pmt = mt;
    if (const VIDEOINFOHEADER* v = mt.VideoInfo()) {
        VIDEO_STREAM_CONFIG_CAPS caps;
        caps.guid = FORMAT_VideoInfo;
        SIZE size{v->bmiHeader.biWidth, std::abs(v->bmiHeader.biHeight)};
        // Each offered entry is one fixed mode, so the smallest and largest values are equal
        // throughout.
        caps.InputSize = caps.MinCroppingSize = caps.MaxCroppingSize = size;
        caps.MinOutputSize = caps.MaxOutputSize = size;
        caps.MinFrameInterval = caps.MaxFrameInterval = v->AvgTimePerFrame;
        // Computed in 64 bits because the product exceeds 32: 921600 bytes at a frame time of
        // 400000 is 921600 * 8 * 10000000 / 400000 = 184320000 bits per second. A frame time of 0
        // is divided as 1, and the result is then capped at INT32_MAX.
        int64_t bits = int64_t(v->bmiHeader.biSizeImage) * 8 * UNITS /
                       std::max<int64_t>(v->AvgTimePerFrame, 1);
        caps.MinBitsPerSecond = caps.MaxBitsPerSecond = int32_t(std::min<int64_t>(bits, INT32_MAX));
        *reinterpret_cast<VIDEO_STREAM_CONFIG_CAPS*>(pSCC) = caps;
    } else if (const WAVEFORMATEX* w = mt.WaveFormat()) {
        AUDIO_STREAM_CONFIG_CAPS caps;
        caps.guid = MEDIATYPE_Audio;
        caps.MinimumChannels = caps.MaximumChannels = w->nChannels;
        caps.ChannelsGranularity = 1;
        caps.MinimumBitsPerSample = caps.MaximumBitsPerSample = w->wBitsPerSample;
        caps.BitsPerSampleGranularity = 8;
        caps.MinimumSampleFrequency = caps.MaximumSampleFrequency = w->nSamplesPerSec;
        caps.SampleFrequencyGranularity = 1;
        *reinterpret_cast<AUDIO_STREAM_CONFIG_CAPS*>(pSCC) = caps;
    }
    return S_OK;
}

HRESULT TCaptureStream::GetNumDropped(int32_t* dropped) {
    if (!dropped)
        return E_POINTER;
    *dropped = int32_t(m_dropped.load());
    return S_OK;
}

HRESULT TCaptureStream::GetNumNotDropped(int32_t* notDropped) {
    if (!notDropped)
        return E_POINTER;
    *notDropped = int32_t(m_delivered.load());
    return S_OK;
}

HRESULT TCaptureStream::GetDroppedInfo(int32_t size, int32_t* frames, int32_t* copied) {
    if (!frames || !copied)
        return E_POINTER;
    int64_t total = m_dropped.load();
    // Limited by the caller's array, by the drops so far and by the length of the log. With room
    // for 10 and 3 drops, 3 are copied; a negative size copies none and reports 0.
    int32_t n = int32_t(std::min<int64_t>({int64_t(size), total, int64_t(DroppedLog)}));
    for (int32_t i = 0; i < n; ++i)
        frames[i] = int32_t(m_droppedFrames[i].load());
    *copied = std::max(n, 0);
    return S_OK;
}

HRESULT TCaptureStream::GetAverageFrameSize(int32_t* averageSize) {
    if (!averageSize)
        return E_POINTER;
    // Before the first delivered frame the average is 0, which also avoids dividing by zero.
    int64_t n = m_delivered.load();
    *averageSize = n ? int32_t(m_bytes.load() / n) : 0;
    return S_OK;
}

HRESULT TCaptureStream::CheckMediaType(const AM_MEDIA_TYPE* pmt) {
    if (!pmt)
        return E_POINTER;
    if (const AM_MEDIA_TYPE* required = RequiredType())
        return SameKind(*pmt, *required) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    return IndexOfOffered(*pmt) >= 0 ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

// Past the last type the answer is VFW_S_NO_MORE_ITEMS, a success code with pmt left unset, so
// callers must compare with S_OK.
HRESULT TCaptureStream::GetMediaType(int position, AM_MEDIA_TYPE* pmt) {
    if (position < 0)
        return E_INVALIDARG;
    if (const AM_MEDIA_TYPE* required = RequiredType()) {
        if (position > 0)
            return VFW_S_NO_MORE_ITEMS;
        *pmt = *required;
        return S_OK;
    }
    if (size_t(position) >= m_offered.size())
        return VFW_S_NO_MORE_ITEMS;
    *pmt = m_offered[size_t(position)];
    return S_OK;
}

// Sizes buffers from the agreed type. For 48 kHz 16-bit stereo that is 192000 / 25 + 4 = 7684
// bytes. A type that yields no size is refused.
HRESULT TCaptureStream::DecideBufferSize(IMemAllocator* pAllocator, ALLOCATOR_PROPERTIES* pProps) {
    const AM_MEDIA_TYPE& mt = CurrentMediaType();
    int32_t size = 0;
    if (const VIDEOINFOHEADER* v = mt.VideoInfo())
        size = int32_t(v->bmiHeader.biSizeImage);
    else if (const WAVEFORMATEX* w = mt.WaveFormat())
        size = int32_t(w->nAvgBytesPerSec / 25 + w->nBlockAlign); // a little over 40 ms
    if (size <= 0)
        return E_FAIL;
    return RequestBuffers(pAllocator, *pProps, m_buffers, size);
}

// The counts start over before the base class activates the stream, so none of the new run's
// frames are lost from them. The drop log needs no clearing, because GetDroppedInfo reads only as
// many entries as m_dropped covers.
HRESULT TCaptureStream::Active() {
    m_delivered.store(0);
    m_dropped.store(0);
    m_bytes.store(0);
    return TBCSourceStream::Active();
}

// The two counters are updated separately, so a reader on another thread may briefly see the new
// frame without its bytes.
void TCaptureStream::CountDelivered(int32_t bytes) {
    m_delivered.fetch_add(1, std::memory_order_relaxed);
    m_bytes.fetch_add(bytes, std::memory_order_relaxed);
}

// Counts frame by frame to give each drop its own number, which is the frames delivered plus the
// drops before it. After 10 delivered and 2 dropped, two more drops are logged as 12 and 13. Once
// the log is full, drops are still counted but no longer listed.
void TCaptureStream::CountDropped(int64_t frames) {
    for (int64_t i = 0; i < frames; ++i) {
        int64_t n = m_dropped.fetch_add(1, std::memory_order_relaxed);
        if (n < DroppedLog)
            m_droppedFrames[n].store(m_delivered.load() + n, std::memory_order_relaxed);
    }
}

// Takes the age of the stamp off the current stream time: a frame stamped 300000 units (30 ms) ago
// at stream time 5000000 gets 4700000. The stamp must come from the same clock as SystemTime100ns.
// Without a stream time the result is -1.
REFERENCE_TIME TCaptureStream::StreamTimeOfMonotonic(REFERENCE_TIME monotonic100ns) {
    REFERENCE_TIME now = 0;
    if (FAILED(m_filter->StreamTime(&now)))
        return -1;
    return now - (SystemTime100ns() - monotonic100ns);
}

TAnalogPin::TAnalogPin(TBCBaseFilter* filter, const std::string& name, PIN_DIRECTION dir,
                       const GUID& major, const GUID& category)
    : TBCBasePin(name, filter, name, dir), TPinCategoryProperty(category), m_major(major) {
    if (category != GUID_NULL)
        SetCategory(category);
}

// Only the major type counts, which keeps analog video and analog audio pins from being joined.
HRESULT TAnalogPin::CheckMediaType(const AM_MEDIA_TYPE* pmt) {
    return pmt && pmt->majortype == m_major ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT TAnalogPin::GetMediaType(int position, AM_MEDIA_TYPE* pmt) {
    if (position < 0)
        return E_INVALIDARG;
    if (position > 0)
        return VFW_S_NO_MORE_ITEMS;
    *pmt = AM_MEDIA_TYPE();
    pmt->majortype = m_major;
    pmt->subtype = GUID_NULL;
    pmt->formattype = FORMAT_None;
    return S_OK;
}

// The filter owns the pin, and the returned pointer stays valid while more pins are added because
// the vector holds pointers, not the pins themselves. The order of the calls sets the pin numbers.
TAnalogPin* TAnalogFilter::AddPin(const std::string& name, PIN_DIRECTION dir, const GUID& major,
                                  const GUID& category) {
    m_pins.push_back(std::make_unique<TAnalogPin>(this, name, dir, major, category));
    return m_pins.back().get();
}

// Replaces whatever the list held with one item per name, in the given order. The values are left
// for the caller to fill in.
HRESULT ReadOnlyTextItems(std::initializer_list<const char*> names,
                          std::vector<PropertyItem>* items) {
    if (!items)
        return E_POINTER;
    items->clear();
    for (const char* name : names) {
        PropertyItem it;
        it.name = name;
        it.kind = PropertyItem::Text;
        it.readOnly = true;
        items->push_back(it);
    }
    return S_OK;
}

// Numbers the analog inputs first and the streams after them. With 2 inputs and 1 stream, pins 0
// and 1 are inputs, 2 is the stream and 3 gives null.
TBCBasePin* TCaptureFilter::GetPin(int n) {
    if (n < 0)
        return nullptr;
    if (size_t(n) < m_inputs.size())
        return m_inputs[size_t(n)].get();
    size_t s = size_t(n) - m_inputs.size();
    return s < m_streams.size() ? m_streams[s].get() : nullptr;
}

HRESULT TCaptureFilter::Pause() {
    // Only a start from stopped allows a new loss message. Pausing a running filter keeps the
    // flag, so the same loss is not reported again.
    if (IsStopped())
        m_lostSent.store(false);
    return TBCSource::Pause();
}

void TCaptureFilter::NotifyLost() {
    // The exchange sets the flag and reads its old value in one step, so of several threads that
    // notice the loss only one sends the event. The pointer is cast to IBaseFilter first because
    // its address may differ from that of the whole object, and the final 0 says the device is
    // gone.
    if (!m_lostSent.exchange(true))
        NotifyEvent(EC_DEVICE_LOST, reinterpret_cast<intptr_t>(static_cast<IBaseFilter*>(this)), 0);
}

} // namespace ds
