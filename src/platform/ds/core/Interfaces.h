// The interfaces of the filter-graph framework, as filters, devices and the program
// call them. Out parameters that hand over an object take a ComPtr by reference.
// Unless an entry says otherwise, a call is made on the user-interface thread.
#pragma once

#include "platform/ds/core/HResult.h"
#include "platform/ds/core/MediaType.h"
#include "platform/ds/core/Unknown.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ds {

class IBaseFilter;
class IFilterGraph;
class IPin;

// ---------------------------------------------------------------- samples, allocators

// One buffer of data travelling downstream, with its times and flags. Held by a
// ComPtr; the last release gives it back to its allocator.
class IMediaSample : public virtual IUnknown {
public:
    virtual HRESULT GetPointer(uint8_t** ppBuffer) = 0;
    virtual int32_t GetSize() = 0;
    // S_OK with both times, VFW_S_NO_STOP_TIME with the start only (stop = start + 1),
    // VFW_E_SAMPLE_TIME_NOT_SET when the sample carries none.
    virtual HRESULT GetTime(REFERENCE_TIME* pStart, REFERENCE_TIME* pEnd) = 0;
    // A null start removes both times; a null end keeps the start only.
    virtual HRESULT SetTime(const REFERENCE_TIME* pStart, const REFERENCE_TIME* pEnd) = 0;
    virtual HRESULT IsSyncPoint() = 0; // S_OK or S_FALSE, as the three below
    virtual HRESULT SetSyncPoint(bool value) = 0;
    virtual HRESULT IsPreroll() = 0;
    virtual HRESULT SetPreroll(bool value) = 0;
    virtual HRESULT IsDiscontinuity() = 0;
    virtual HRESULT SetDiscontinuity(bool value) = 0;
    virtual int32_t GetActualDataLength() = 0;
    virtual HRESULT SetActualDataLength(int32_t length) = 0;
    // S_OK and the attached type, or S_FALSE and nullptr. The pointer stays valid
    // while the sample is held and its type is not changed.
    virtual HRESULT GetMediaType(const AM_MEDIA_TYPE** ppType) = 0;
    virtual HRESULT SetMediaType(const AM_MEDIA_TYPE* pType) = 0;     // nullptr detaches
    virtual HRESULT GetMediaTime(int64_t* pStart, int64_t* pEnd) = 0; // VFW_E_MEDIA_TIME_NOT_SET
    virtual HRESULT SetMediaTime(const int64_t* pStart, const int64_t* pEnd) = 0;
    // The data is shared with other consumers (a tee's outputs): it must not be
    // written. Times, flags and the attached type always belong to this sample alone.
    virtual bool IsReadOnly() = 0;
};

struct ALLOCATOR_PROPERTIES {
    int32_t cBuffers = 0;
    int32_t cbBuffer = 0;
    int32_t cbAlign = 0;
    int32_t cbPrefix = 0;
};

constexpr uint32_t AM_GBF_NOWAIT = 4; // GetBuffer returns VFW_E_TIMEOUT instead of waiting

// A pool of samples negotiated per connection. SetProperties, Commit and Decommit are
// called while connecting and at state changes; GetBuffer on a streaming thread.
class IMemAllocator : public virtual IUnknown {
public:
    virtual HRESULT SetProperties(const ALLOCATOR_PROPERTIES* pRequest,
                                  ALLOCATOR_PROPERTIES* pActual) = 0;
    virtual HRESULT GetProperties(ALLOCATOR_PROPERTIES* pProps) = 0;
    // Allocates the buffers (never later) and lets GetBuffer hand them out.
    virtual HRESULT Commit() = 0;
    // Refuses further GetBuffer calls and wakes the waiting ones with VFW_E_NOT_COMMITTED.
    virtual HRESULT Decommit() = 0;
    // Waits for a free sample while the pool is exhausted (unless AM_GBF_NOWAIT).
    virtual HRESULT GetBuffer(ComPtr<IMediaSample>& sample, const REFERENCE_TIME* pStart,
                              const REFERENCE_TIME* pEnd, uint32_t flags) = 0;
};

// ---------------------------------------------------------------- clocks

// A reference clock in 100 ns units. GetTime is called from any thread.
class IReferenceClock : public virtual IUnknown {
public:
    virtual HRESULT GetTime(REFERENCE_TIME* pTime) = 0;
};

// ---------------------------------------------------------------- pins

enum PIN_DIRECTION { PINDIR_INPUT = 0, PINDIR_OUTPUT = 1 };

struct PIN_INFO {
    ComPtr<IBaseFilter> pFilter;
    PIN_DIRECTION dir = PINDIR_INPUT;
    std::string achName;
};

class IPin : public virtual IUnknown {
public:
    // On an output pin: connect to pReceivePin with pmt (nullptr or a partial type
    // lets the two pins agree on one). Only an exact S_OK of each check accepts.
    virtual HRESULT Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) = 0;
    // On an input pin, called by the connecting output pin.
    virtual HRESULT ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) = 0;
    // Breaks this side of the connection; S_FALSE when it was not connected.
    virtual HRESULT Disconnect() = 0;
    virtual HRESULT ConnectedTo(ComPtr<IPin>& pin) = 0; // VFW_E_NOT_CONNECTED
    virtual HRESULT ConnectionMediaType(AM_MEDIA_TYPE* pmt) = 0;
    virtual HRESULT QueryPinInfo(PIN_INFO* pInfo) = 0;
    virtual HRESULT QueryDirection(PIN_DIRECTION* pDir) = 0;
    virtual HRESULT QueryId(std::string* id) = 0;
    virtual HRESULT QueryAccept(const AM_MEDIA_TYPE* pmt) = 0;
    // The types the pin prefers, in order of preference.
    virtual HRESULT EnumMediaTypes(std::vector<AM_MEDIA_TYPE>* types) = 0;
    // S_OK with the pin category (PIN_CATEGORY_CAPTURE...), S_FALSE when it has none.
    virtual HRESULT QueryCategory(GUID* pCategory) = 0;
    // Stream notifications, on the streaming thread.
    virtual HRESULT EndOfStream() = 0;
    virtual HRESULT BeginFlush() = 0;
    virtual HRESULT EndFlush() = 0;
    virtual HRESULT NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double rate) = 0;
};

// The transport side of an input pin.
class IMemInputPin : public virtual IUnknown {
public:
    virtual HRESULT GetAllocator(ComPtr<IMemAllocator>& allocator) = 0;
    virtual HRESULT NotifyAllocator(IMemAllocator* pAllocator, bool bReadOnly) = 0;
    virtual HRESULT GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps) = 0; // E_NOTIMPL
    // Streaming thread. VFW_E_WRONG_STATE once the filter is stopped.
    virtual HRESULT Receive(IMediaSample* pSample) = 0;
    virtual HRESULT ReceiveCanBlock() = 0;
};

// ---------------------------------------------------------------- filters

enum FILTER_STATE { State_Stopped = 0, State_Paused = 1, State_Running = 2 };

struct FILTER_INFO {
    std::string achName;
    ComPtr<IFilterGraph> pGraph;
};

class IPersist : public virtual IUnknown {
public:
    virtual HRESULT GetClassID(CLSID* pClsid) = 0;
};

class IMediaFilter : public virtual IPersist {
public:
    virtual HRESULT Stop() = 0;
    virtual HRESULT Pause() = 0;
    virtual HRESULT Run(REFERENCE_TIME tStart) = 0;
    virtual HRESULT GetState(uint32_t msTimeout, FILTER_STATE* pState) = 0;
    virtual HRESULT SetSyncSource(IReferenceClock* pClock) = 0;
    virtual HRESULT GetSyncSource(ComPtr<IReferenceClock>& clock) = 0;
};

class IBaseFilter : public virtual IMediaFilter {
public:
    // The pins in the filter's order (inputs first unless the filter says otherwise).
    virtual HRESULT EnumPins(std::vector<ComPtr<IPin>>* pins) = 0;
    virtual HRESULT FindPin(const std::string& id, ComPtr<IPin>& pin) = 0;
    virtual HRESULT QueryFilterInfo(FILTER_INFO* pInfo) = 0;
    // Called by the graph when the filter joins it (pGraph set) or leaves it (nullptr).
    virtual HRESULT JoinFilterGraph(IFilterGraph* pGraph, const std::string& name) = 0;
    virtual HRESULT QueryVendorInfo(std::string* info) = 0; // E_NOTIMPL
};

// ---------------------------------------------------------------- graph

class IFilterGraph : public virtual IUnknown {
public:
    // VFW_E_DUPLICATE_NAME when a filter of that name is in the graph already; an
    // empty name gets one made from the filter's own. A filter added to a running
    // graph stays stopped until the next Run.
    virtual HRESULT AddFilter(IBaseFilter* pFilter, const std::string& name) = 0;
    // Stops the filter, breaks its connections and releases the graph's reference.
    virtual HRESULT RemoveFilter(IBaseFilter* pFilter) = 0;
    virtual HRESULT EnumFilters(std::vector<ComPtr<IBaseFilter>>* filters) = 0;
    virtual HRESULT FindFilterByName(const std::string& name, ComPtr<IBaseFilter>& filter) = 0;
    virtual HRESULT ConnectDirect(IPin* pOut, IPin* pIn, const AM_MEDIA_TYPE* pmt) = 0;
    // Breaks the connection of pPin on both sides and makes it again (with pmt when given).
    virtual HRESULT Reconnect(IPin* pPin) = 0;
    virtual HRESULT ReconnectEx(IPin* pPin, const AM_MEDIA_TYPE* pmt) = 0;
    virtual HRESULT Disconnect(IPin* pPin) = 0;
    // Takes the clock of a renderer that offers one (the sound renderer), else the
    // system clock; chosen again at each Run until SetSyncSource is called.
    virtual HRESULT SetDefaultSyncSource() = 0;
};

class IGraphBuilder : public virtual IFilterGraph {
public:
    // Direct connection first, then through converters and decoders of the filter
    // registry, which are added to the graph.
    virtual HRESULT Connect(IPin* pOut, IPin* pIn) = 0;
    // Connects pOut to a renderer found in the filter registry.
    virtual HRESULT Render(IPin* pOut) = 0;
};

class IMediaControl : public virtual IUnknown {
public:
    virtual HRESULT Run() = 0;
    virtual HRESULT Pause() = 0;
    // Synchronous, downstream first; returns after every streaming thread has left.
    virtual HRESULT Stop() = 0;
    virtual HRESULT GetState(uint32_t msTimeout, FILTER_STATE* pState) = 0;
};

// Event codes (EC_*), parameters as the platform gives them.
constexpr int32_t EC_COMPLETE = 0x01;
constexpr int32_t EC_USERABORT = 0x02;
constexpr int32_t EC_ERRORABORT = 0x03; // p1: HRESULT; once per failure and run (see Notify)
constexpr int32_t EC_TIME = 0x04;
constexpr int32_t EC_REPAINT = 0x05;
constexpr int32_t EC_STREAM_ERROR_STOPPED = 0x06;
constexpr int32_t EC_STREAM_ERROR_STILLPLAYING = 0x07;
constexpr int32_t EC_ERROR_STILLPLAYING = 0x08;
constexpr int32_t EC_VIDEO_SIZE_CHANGED = 0x0A;
constexpr int32_t EC_QUALITY_CHANGE = 0x0B;
constexpr int32_t EC_SHUTTING_DOWN = 0x0C;
constexpr int32_t EC_CLOCK_CHANGED = 0x0D;
constexpr int32_t EC_PAUSED = 0x0E;
constexpr int32_t EC_FULLSCREEN_LOST = 0x12;
constexpr int32_t EC_WINDOW_DESTROYED = 0x15;
constexpr int32_t EC_STARVATION = 0x17;
constexpr int32_t EC_DEVICE_LOST = 0x1F; // p1: the device's IBaseFilter*, p2: 0 removed, 1 back
constexpr int32_t EC_USER = 0x8000;

// Filters report to the graph through this, from any thread, without waiting.
// The graph's Notify passes on an EC_ERRORABORT once per HRESULT and run: the filter that
// failed and the source whose stream the failure ended both report it, and the handler
// (which knows the failure by its HRESULT only) hears it once. S_FALSE for such a repeat.
class IMediaEventSink : public virtual IUnknown {
public:
    virtual HRESULT Notify(int32_t code, intptr_t param1, intptr_t param2) = 0;
};

using GraphEventHandler = std::function<void(int32_t code, intptr_t param1, intptr_t param2)>;
// Told, on the same thread, that the event handler threw while handling `code`; what()
// of the exception, or a fixed text for one that is not a std::exception.
using GraphFailureHandler = std::function<void(int32_t code, const std::string& what)>;

// Events of a graph, delivered on the thread that created the graph (the
// user-interface thread) through a queued event; attach and detach at any time there.
// An event that carries a filter (EC_DEVICE_LOST) keeps it referenced until its handler
// has returned. No exception of a handler leaves the delivery: the events after it are
// still delivered, and the failure goes to the failure handler (to standard error
// without one).
class IMediaEventEx : public virtual IUnknown {
public:
    virtual HRESULT SetEventHandler(GraphEventHandler handler) = 0;     // empty detaches
    virtual HRESULT SetFailureHandler(GraphFailureHandler handler) = 0; // empty detaches
};

class IFilterChain : public virtual IUnknown {
public:
    // Removes pStart, pEnd and every filter between them (pEnd null: to the end of the
    // chain). The chain follows single connections downstream from pStart.
    virtual HRESULT RemoveChain(IBaseFilter* pStart, IBaseFilter* pEnd) = 0;
};

// ---------------------------------------------------------------- file and stream sinks

enum STREAM_SEEK { STREAM_SEEK_SET = 0, STREAM_SEEK_CUR = 1, STREAM_SEEK_END = 2 };

// Byte stream of a file sink, answered by its input pin: usable from the upstream
// filter's StopStreaming, after the sink itself has stopped, to write a header.
class IStream : public virtual IUnknown {
public:
    virtual HRESULT Seek(int64_t move, STREAM_SEEK origin, uint64_t* pNewPosition) = 0;
    virtual HRESULT Read(void* pv, uint32_t cb, uint32_t* pcbRead) = 0;
    virtual HRESULT Write(const void* pv, uint32_t cb, uint32_t* pcbWritten) = 0;
    virtual HRESULT Commit(uint32_t flags) = 0; // flushes to the file
};

class IFileSinkFilter : public virtual IUnknown {
public:
    // Takes effect at the next run: the current file is kept until the sink stops.
    virtual HRESULT SetFileName(const std::string& fileName, const AM_MEDIA_TYPE* pmt) = 0;
    virtual HRESULT GetCurFile(std::string* fileName, AM_MEDIA_TYPE* pmt) = 0;
};

// ---------------------------------------------------------------- stream configuration

struct SIZE {
    int32_t cx = 0, cy = 0;
};

struct VIDEO_STREAM_CONFIG_CAPS {
    GUID guid;
    uint32_t VideoStandard = 0;
    SIZE InputSize, MinCroppingSize, MaxCroppingSize;
    int32_t CropGranularityX = 0, CropGranularityY = 0, CropAlignX = 0, CropAlignY = 0;
    SIZE MinOutputSize, MaxOutputSize;
    int32_t OutputGranularityX = 0, OutputGranularityY = 0;
    int32_t StretchTapsX = 0, StretchTapsY = 0, ShrinkTapsX = 0, ShrinkTapsY = 0;
    int64_t MinFrameInterval = 0, MaxFrameInterval = 0;
    int32_t MinBitsPerSecond = 0, MaxBitsPerSecond = 0;
};

struct AUDIO_STREAM_CONFIG_CAPS {
    GUID guid;
    uint32_t MinimumChannels = 0, MaximumChannels = 0, ChannelsGranularity = 0;
    uint32_t MinimumBitsPerSample = 0, MaximumBitsPerSample = 0, BitsPerSampleGranularity = 0;
    uint32_t MinimumSampleFrequency = 0, MaximumSampleFrequency = 0, SampleFrequencyGranularity = 0;
};

// Output format of a pin (capture pins, the audio converter's output).
class IAMStreamConfig : public virtual IUnknown {
public:
    // On an unconnected pin: restricts its next connection to pmt. On a connected
    // one: reconnects in pmt (graph stopped).
    virtual HRESULT SetFormat(const AM_MEDIA_TYPE* pmt) = 0;
    virtual HRESULT GetFormat(AM_MEDIA_TYPE* pmt) = 0;
    // Count of capability entries and the size of one (a *_STREAM_CONFIG_CAPS).
    virtual HRESULT GetNumberOfCapabilities(int32_t* pCount, int32_t* pSize) = 0;
    virtual HRESULT GetStreamCaps(int32_t index, AM_MEDIA_TYPE* pmt, uint8_t* pSCC) = 0;
};

// ---------------------------------------------------------------- sample grabber

class ISampleGrabberCB : public virtual IUnknown {
public:
    // Streaming thread.
    virtual HRESULT SampleCB(double sampleTime, IMediaSample* pSample) = 0;
    virtual HRESULT BufferCB(double sampleTime, uint8_t* pBuffer, int32_t bufferLen) = 0;
};

class ISampleGrabber : public virtual IUnknown {
public:
    virtual HRESULT SetOneShot(bool oneShot) = 0;
    // The type the grabber's input accepts; partial types match any value in their
    // GUID_NULL fields, and a type without a format block accepts any format block.
    virtual HRESULT SetMediaType(const AM_MEDIA_TYPE* pType) = 0;
    virtual HRESULT GetConnectedMediaType(AM_MEDIA_TYPE* pType) = 0;
    virtual HRESULT SetBufferSamples(bool bufferThem) = 0;
    // *pBufferSize in: capacity of pBuffer (or pBuffer null: asks the size); out: bytes.
    virtual HRESULT GetCurrentBuffer(int32_t* pBufferSize, uint8_t* pBuffer) = 0;
    virtual HRESULT SetCallback(ISampleGrabberCB* pCallback, int32_t whichMethodToCallback) = 0;
};

// ---------------------------------------------------------------- renderers

enum TVideoAspectMode { vamStretch = 0, vamLetterBox = 1 };

// Window of the video renderer (the program's view of it; the widget is vcl's).
class IVideoWindow : public virtual IUnknown {
public:
    virtual HRESULT put_Visible(bool visible) = 0;
    virtual HRESULT get_Visible(bool* pVisible) = 0;
    virtual HRESULT put_FullScreenMode(bool fullScreen) = 0;
    virtual HRESULT get_FullScreenMode(bool* pFullScreen) = 0;
    virtual HRESULT put_AspectMode(TVideoAspectMode mode) = 0;
    virtual HRESULT get_AspectMode(TVideoAspectMode* pMode) = 0;
};

// Volume in hundredths of a decibel, -10000 (silence) to 0 (full); balance -10000..10000.
class IBasicAudio : public virtual IUnknown {
public:
    virtual HRESULT put_Volume(int32_t volume) = 0;
    virtual HRESULT get_Volume(int32_t* pVolume) = 0;
    virtual HRESULT put_Balance(int32_t balance) = 0;
    virtual HRESULT get_Balance(int32_t* pBalance) = 0;
};

// ---------------------------------------------------------------- devices and monikers

// Named properties of a device entry: "FriendlyName", "CLSID", "DevicePath"...
class IPropertyBag : public virtual IUnknown {
public:
    virtual HRESULT Read(const std::string& name, std::string* value) = 0; // E_FAIL when absent
    virtual HRESULT Write(const std::string& name, const std::string& value) = 0;
};

// Names one device or installed filter; two monikers of the same device compare equal.
class IMoniker : public virtual IUnknown {
public:
    virtual HRESULT GetDisplayName(std::string* name) = 0;
    virtual HRESULT IsEqual(IMoniker* other) = 0; // S_OK or S_FALSE
    // A new filter instance for the device at each call.
    virtual HRESULT BindToObject(ComPtr<IBaseFilter>& filter) = 0;
    virtual HRESULT BindToStorage(ComPtr<IPropertyBag>& bag) = 0;
};

class ICreateDevEnum : public virtual IUnknown {
public:
    // The entries of a category, in enumeration order; S_FALSE when there is none.
    virtual HRESULT CreateClassEnumerator(const GUID& category,
                                          std::vector<ComPtr<IMoniker>>* monikers,
                                          uint32_t flags) = 0;
};

// ---------------------------------------------------------------- capture-graph builder

class ICaptureGraphBuilder2 : public virtual IUnknown {
public:
    virtual HRESULT SetFiltergraph(IGraphBuilder* pGraph) = 0;
    virtual HRESULT GetFiltergraph(ComPtr<IGraphBuilder>& graph) = 0;
    // Adds the writer of subtype (MEDIASUBTYPE_Avi: multiplexer and file writer;
    // MEDIASUBTYPE_Asf: the Windows Media writer) for fileName.
    virtual HRESULT SetOutputFileName(const GUID* pType, const std::string& fileName,
                                      ComPtr<IBaseFilter>& mux, ComPtr<IFileSinkFilter>& sink) = 0;
    // pSource is a filter or a pin; with a pin category, searches that pin, its filter,
    // upstream and then downstream; LOOK_UPSTREAM_ONLY / LOOK_DOWNSTREAM_ONLY limit the
    // walk (the filter itself excluded); nullptr searches the filter, its pins, upstream
    // and downstream. accept returns the interface when an object offers it.
    virtual HRESULT FindInterfaceWith(const GUID* pCategory, const GUID* pType,
                                      IBaseFilter* pFilter,
                                      const std::function<ComPtr<IUnknown>(IUnknown*)>& accept,
                                      ComPtr<IUnknown>& found) = 0;
    template <class T>
    HRESULT FindInterface(const GUID* pCategory, const GUID* pType, IBaseFilter* pFilter,
                          ComPtr<T>& out) {
        ComPtr<IUnknown> found;
        const HRESULT hr = FindInterfaceWith(
            pCategory, pType, pFilter,
            [](IUnknown* u) { return ComPtr<IUnknown>(query<T>(u).get()); }, found);
        out = query<T>(found.get());
        return hr;
    }
    // Connects pSource (a filter or an output pin) through pIntermediate (optional) to
    // pSink (optional: rendered from the registry).
    virtual HRESULT RenderStream(const GUID* pCategory, const GUID* pType, IUnknown* pSource,
                                 IBaseFilter* pIntermediate, IBaseFilter* pSink) = 0;
    // The num-th pin (from 0) of pSource (a filter, or a pin that is returned when it
    // matches) in direction dir, of the category and major type when given, and when
    // unconnected is true only among unconnected pins. E_FAIL when there is none.
    virtual HRESULT FindPin(IUnknown* pSource, PIN_DIRECTION dir, const GUID* pCategory,
                            const GUID* pType, bool unconnected, int num, ComPtr<IPin>& pin) = 0;
};

} // namespace ds
