// The filter harness: a pushing source, a recording sink and a graph around one filter.
#include "support/FilterHarness.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <thread>

namespace harness {

static const CLSID kSourceClsid{0x5E7A1001, 0x0001, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 1}};
static const CLSID kSinkClsid{0x5E7A1001, 0x0002, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 2}};

void ProcessEvents() {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

// ---------------------------------------------------------------- source

class SourceFilter::Pin : public TBCBaseOutputPin {
public:
    explicit Pin(SourceFilter* f) : TBCBaseOutputPin("Harness source pin", f, "Out"), m_source(f) {}
    HRESULT CheckMediaType(const AM_MEDIA_TYPE* pmt) override {
        // Only major type and subtype are compared, so a type with a different format block is
        // still accepted.
        return pmt->majortype == m_source->type.majortype && pmt->subtype == m_source->type.subtype
                   ? S_OK
                   : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT GetMediaType(int position, AM_MEDIA_TYPE* pmt) override {
        if (position < 0)
            return E_INVALIDARG;
        // One type is offered, at position 0. The end of the list is a success code, so a caller
        // has to compare with S_OK instead of using SUCCEEDED.
        if (position > 0)
            return VFW_S_NO_MORE_ITEMS;
        *pmt = m_source->type;
        return S_OK;
    }
    HRESULT DecideBufferSize(IMemAllocator* a, ALLOCATOR_PROPERTIES* p) override {
        ALLOCATOR_PROPERTIES req = *p;
        // The larger of the downstream request and the test's own count wins, so a test can raise
        // the number of buffers but not push it below what downstream asked for.
        req.cBuffers = std::max(req.cBuffers, m_source->buffers);
        int32_t size = m_source->bufferSize;
        // With bufferSize 0 and a type whose lSampleSize is 0, this asks for 65536 bytes. An
        // explicit bufferSize of 16 stays 16 unless downstream wants more.
        if (size <= 0) // room for any test payload unless the test says otherwise
            size = std::max<int32_t>(int32_t(m_source->type.lSampleSize), 1 << 16);
        req.cbBuffer = std::max({req.cbBuffer, size, 1});
        ALLOCATOR_PROPERTIES actual;
        return a->SetProperties(&req, &actual);
    }

private:
    SourceFilter* m_source;
};

SourceFilter::SourceFilter(AM_MEDIA_TYPE t, int b, int size)
    : TBCBaseFilter("Harness source", kSourceClsid), type(std::move(t)), buffers(b),
      bufferSize(size), m_pin(std::make_unique<Pin>(this)) {}

// Defined here because unique_ptr needs the complete Pin class to delete it, and the header only
// declares it.
SourceFilter::~SourceFilter() = default;

TBCBasePin* SourceFilter::GetPin(int n) {
    return n == 0 ? m_pin.get() : nullptr;
}
IPin* SourceFilter::Output() {
    return m_pin.get();
}

HRESULT SourceFilter::Push(const SampleSpec& pushed) {
    ComPtr<IMediaSample> s;
    HRESULT hr = m_pin->GetDeliveryBuffer(s, nullptr, nullptr, 0);
    if (FAILED(hr))
        return hr;
    uint8_t* p = nullptr;
    s->GetPointer(&p);
    // Data longer than the buffer is cut to fit: 100000 bytes pushed into a 65536 byte buffer
    // arrive as 65536. Tests with large payloads must set bufferSize.
    const size_t n = std::min(pushed.data.size(), size_t(s->GetSize()));
    std::memcpy(p, pushed.data.data(), n);
    s->SetActualDataLength(int32_t(n));
    // A stop time without a start time is ignored, while a start time alone is passed on with no
    // stop.
    if (pushed.start) {
        if (pushed.stop)
            s->SetTime(&*pushed.start, &*pushed.stop);
        else
            s->SetTime(&*pushed.start, nullptr);
    }
    // Media times are set only as a pair; one alone is dropped.
    if (pushed.mediaStart && pushed.mediaStop)
        s->SetMediaTime(&*pushed.mediaStart, &*pushed.mediaStop);
    // The flags are written even when false, so a reused sample does not keep those of its
    // previous use.
    s->SetSyncPoint(pushed.sync);
    s->SetDiscontinuity(pushed.discontinuity);
    s->SetPreroll(pushed.preroll);
    return m_pin->Deliver(s);
}

HRESULT SourceFilter::PushData(std::vector<uint8_t> data, std::optional<REFERENCE_TIME> start,
                               std::optional<REFERENCE_TIME> stop) {
    SampleSpec pushed;
    pushed.data = std::move(data);
    pushed.start = start;
    pushed.stop = stop;
    return Push(pushed);
}

HRESULT SourceFilter::PushBytes(size_t size, uint8_t fill, std::optional<REFERENCE_TIME> start,
                                std::optional<REFERENCE_TIME> stop) {
    return PushData(std::vector<uint8_t>(size, fill), start, stop);
}

HRESULT SourceFilter::EndOfStream() {
    return m_pin->DeliverEndOfStream();
}

// ---------------------------------------------------------------- threaded source

static const CLSID kThreadedSourceClsid{0x5E7A1001, 0x0003, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 3}};

ThreadedSource::Stream::Stream(ThreadedSource* s)
    : TBCSourceStream("Harness stream", s, "Out"), m_source(s) {}

HRESULT ThreadedSource::Stream::CheckMediaType(const AM_MEDIA_TYPE* mt) {
    // Looser than the pushing source: only the major type has to match.
    return mt->majortype == m_source->type.majortype ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT ThreadedSource::Stream::GetMediaType(int pos, AM_MEDIA_TYPE* mt) {
    if (pos != 0)
        return pos < 0 ? E_INVALIDARG : VFW_S_NO_MORE_ITEMS;
    *mt = m_source->type;
    return S_OK;
}

HRESULT ThreadedSource::Stream::DecideBufferSize(IMemAllocator* a, ALLOCATOR_PROPERTIES* p) {
    return RequestBuffers(a, *p, m_source->buffers, m_source->size);
}

HRESULT ThreadedSource::Stream::FillBuffer(IMediaSample* s) {
    const int n = m_source->produced.load();
    // Returning S_FALSE ends the stream without an error. With a count of 3, samples 0, 1 and 2 go
    // out and the fourth call stops; a count of 0 never gets here.
    if (m_source->count > 0 && n >= m_source->count)
        return S_FALSE;
    // Times are in 100 ns units, so 400000 is 40 ms and sample 2 runs from 800000 to 1200000. The
    // cast comes first so that the product is computed in 64 bits; an int would overflow from
    // sample 5369 on.
    const REFERENCE_TIME start = REFERENCE_TIME(n) * 400000, stop = start + 400000;
    s->SetTime(&start, &stop);
    s->SetActualDataLength(m_source->size);
    uint8_t* p = nullptr;
    s->GetPointer(&p);
    // Marks the sample with the low byte of its number, which starts again at 0 with sample 256.
    // The other bytes are left as they are.
    if (m_source->size > 0)
        p[0] = uint8_t(n);
    // Counted before the pause and before the fill callback, so fill sees n + 1 here, and a sample
    // that fill rejects is counted too.
    m_source->produced.store(n + 1);
    if (m_source->pace.count())
        std::this_thread::sleep_for(m_source->pace);
    return m_source->fill ? m_source->fill(s) : S_OK;
}

ThreadedSource::ThreadedSource(AM_MEDIA_TYPE t, int n, int32_t bytes, int b)
    : TBCSource("Harness threaded source", kThreadedSourceClsid), type(std::move(t)), count(n),
      size(bytes), buffers(b) {
    // The stream has to be added here because Output() takes the first entry of m_streams without
    // a check.
    AddStream(std::make_unique<Stream>(this));
}

IPin* ThreadedSource::Output() {
    return m_streams[0].get();
}

::testing::AssertionResult PoolsWhole(IFilterGraph* graph) {
    std::vector<ComPtr<IBaseFilter>> filters;
    graph->EnumFilters(&filters);
    std::ostringstream short_;
    for (auto& f : filters)
        for (auto& pin : PinsOf(f, PINDIR_OUTPUT)) {
            // Pins of another base class, and allocators of another kind or none at all, give null
            // and are skipped, so success says nothing about them.
            auto* out = dynamic_cast<TBCBaseOutputPin*>(pin.get());
            auto* pool = out ? dynamic_cast<TBCMemAllocator*>(out->Allocator()) : nullptr;
            ALLOCATOR_PROPERTIES p;
            if (!pool || FAILED(pool->GetProperties(&p)))
                continue;
            // A free count below the pool size means that something still holds a sample. Each
            // such pool adds its filter, pin and numbers to the message, for instance 3 of 4 free.
            if (const int free = pool->FreeCount(); free != p.cBuffers) {
                std::string pinName;
                pin->QueryId(&pinName);
                short_ << " " << NameOf(f) << "/" << pinName << ": " << free << " of " << p.cBuffers
                       << " free;";
            }
        }
    if (short_.str().empty())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "pools not whole:" << short_.str();
}

bool WaitFor(const std::function<bool()>& pred) {
    // 400 rounds of 5 ms make the two seconds; time spent in event handlers and in pred comes on
    // top. pred runs many times, so it must tolerate repeated calls.
    for (int i = 0; i < 400 && !pred(); ++i) {
        ProcessEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Asks once more, so that a condition met during the last sleep still counts.
    return pred();
}

// ---------------------------------------------------------------- sink

class SinkFilter::Pin : public TBCBaseInputPin {
public:
    explicit Pin(SinkFilter* f) : TBCBaseInputPin("Harness sink pin", f, "In"), m_sink(f) {}
    HRESULT CheckMediaType(const AM_MEDIA_TYPE* pmt) override {
        return m_sink->accept ? m_sink->accept(pmt) : S_OK;
    }
    HRESULT GetMediaType(int position, AM_MEDIA_TYPE* pmt) override {
        if (position < 0)
            return E_INVALIDARG;
        if (size_t(position) >= m_sink->preferred.size())
            return VFW_S_NO_MORE_ITEMS;
        *pmt = m_sink->preferred[size_t(position)];
        return S_OK;
    }
    HRESULT Receive(IMediaSample* s) override {
        // The scope is taken before anything is counted or recorded, so a sample refused here
        // leaves no trace in the sink.
        TBCBaseFilter::StreamingScope scope(m_sink);
        if (!scope)
            return VFW_E_WRONG_STATE;
        // Counted ahead of the recordSamples test, which is why Count() also covers samples that
        // are not recorded.
        ++m_sink->m_count;
        if (!m_sink->recordSamples)
            return m_sink->receiveResult;
        Received r;
        uint8_t* p = nullptr;
        s->GetPointer(&p);
        // Kept for comparing addresses only. Unless the sample is held, its buffer may be reused
        // once Receive returns.
        r.buffer = p;
        if (m_sink->copyData && p)
            r.data.assign(p, p + s->GetActualDataLength());
        // The result is stored with the times because start and stop mean something only when the
        // call succeeded.
        r.timeResult = s->GetTime(&r.start, &r.stop);
        r.mediaTimeResult = s->GetMediaTime(&r.mediaStart, &r.mediaStop);
        r.sync = s->IsSyncPoint() == S_OK;
        r.discontinuity = s->IsDiscontinuity() == S_OK;
        r.preroll = s->IsPreroll() == S_OK;
        r.readOnly = s->IsReadOnly();
        const AM_MEDIA_TYPE* t = nullptr;
        // S_OK means that the sample carries a media type of its own, as it does at a format
        // change; only that fact is recorded.
        r.hasType = s->GetMediaType(&t) == S_OK;
        // Locked only now, so the data is copied without blocking a test thread that is reading
        // Samples().
        std::lock_guard lock(m_sink->m_mutex);
        m_sink->m_samples.push_back(std::move(r));
        // The extra reference keeps the buffer out of its pool until ReleaseHeld(), so with 4
        // buffers upstream runs dry after 4 held samples.
        if (m_sink->holdSamples)
            m_sink->m_held.push_back(s);
        // A failing receiveResult is returned after recording, so the sample that triggered it
        // still appears in Samples().
        return m_sink->receiveResult;
    }
    HRESULT EndOfStream() override {
        ++m_sink->m_eos;
        return S_OK;
    }

private:
    SinkFilter* m_sink;
};

SinkFilter::SinkFilter()
    : TBCBaseFilter("Harness sink", kSinkClsid), m_pin(std::make_unique<Pin>(this)) {}

SinkFilter::~SinkFilter() = default;

TBCBasePin* SinkFilter::GetPin(int n) {
    return n == 0 ? m_pin.get() : nullptr;
}
IPin* SinkFilter::Input() {
    return m_pin.get();
}

// Returns a copy made under the lock, so the caller can walk it while the streaming thread keeps
// adding samples.
std::vector<Received> SinkFilter::Samples() {
    std::lock_guard lock(m_mutex);
    return m_samples;
}

void SinkFilter::ReleaseHeld() {
    // Declared outside the locked block so that the references are dropped after the mutex is
    // released. Giving samples back can wake a streaming thread whose next Receive needs that
    // mutex.
    std::vector<ComPtr<IMediaSample>> held;
    {
        std::lock_guard lock(m_mutex);
        held.swap(m_held);
    }
}

AM_MEDIA_TYPE SinkFilter::ConnectedType() {
    AM_MEDIA_TYPE mt;
    m_pin->ConnectionMediaType(&mt);
    return mt;
}

// ---------------------------------------------------------------- harness

FilterHarness::FilterHarness(ComPtr<IBaseFilter> f, AM_MEDIA_TYPE inputType, int buffers,
                             int bufferSize)
    : graph(CreateFilterGraph()), clock(new ManualClock()),
      source(new SourceFilter(std::move(inputType), buffers, bufferSize)), filter(std::move(f)),
      sink(new SinkFilter()) {
    graph->AddFilter(source.get(), "Source");
    graph->AddFilter(filter, "Under test");
    graph->AddFilter(sink.get(), "Sink");
    query<IMediaFilter>(graph)->SetSyncSource(clock);
    // The handler captures this, so the destructor must remove it before m_events goes away.
    query<IMediaEventEx>(graph)->SetEventHandler([this](int32_t c, intptr_t p1, intptr_t p2) {
        m_events.push_back({c, p1, p2});
    });
}

FilterHarness::~FilterHarness() {
    // Stopping comes first, so that streaming has ended before the handler is removed and the
    // members are destroyed.
    Stop();
    query<IMediaEventEx>(graph)->SetEventHandler(nullptr);
}

HRESULT FilterHarness::ConnectInput(int inputPin) {
    auto ins = PinsOf(filter, PINDIR_INPUT);
    // The index counts input pins only, not all pins of the filter.
    if (inputPin < 0 || size_t(inputPin) >= ins.size())
        return E_INVALIDARG;
    return graph->ConnectDirect(source->Output(), ins[size_t(inputPin)], nullptr);
}

HRESULT FilterHarness::ConnectOutput(int outputPin) {
    auto outs = PinsOf(filter, PINDIR_OUTPUT);
    if (outputPin < 0) {
        // A negative index takes the first output that is not connected yet: if output 0 already
        // has a peer, output 1 is used. With no free output the result is E_INVALIDARG.
        for (auto& p : outs) {
            ComPtr<IPin> peer;
            if (p->ConnectedTo(peer) != S_OK)
                return graph->ConnectDirect(p, sink->Input(), nullptr);
        }
        return E_INVALIDARG;
    }
    if (size_t(outputPin) >= outs.size())
        return E_INVALIDARG;
    return graph->ConnectDirect(outs[size_t(outputPin)], sink->Input(), nullptr);
}

HRESULT FilterHarness::Run() {
    return query<IMediaControl>(graph)->Run();
}
HRESULT FilterHarness::Stop() {
    return query<IMediaControl>(graph)->Stop();
}

std::vector<FilterHarness::Event> FilterHarness::Events() {
    // Events wait in this thread's queue until it runs, so without this call recent ones would be
    // missing from the list.
    ProcessEvents();
    return m_events;
}

} // namespace harness
