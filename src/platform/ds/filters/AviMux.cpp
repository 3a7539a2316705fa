// The AVI multiplexer (see AviMux.h). Which stream an input makes is decided from its
// connected type when the filter starts; per sample, only the frame position and the
// write are left.
#include "platform/ds/filters/AviMux.h"

#include "platform/ds/filters/DVDif.h"
#include "platform/ds/filters/FileWriter.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <numeric>

namespace ds {

// ---------------------------------------------------------------- byte stream

class TAviMux::StreamOutput : public AviOutput {
public:
    explicit StreamOutput(ComPtr<IStream> s) : m_s(std::move(s)) {}
    // Writes at m_end, the count of bytes appended so far, and seeks there only when a patch has
    // moved the position. m_end moves on only after the whole block is written.
    bool append(const void* data, size_t size) override {
        if (!m_atEnd) {
            if (!seek(m_end))
                return false;
            m_atEnd = true;
        }
        if (!write(data, size))
            return false;
        m_end += size;
        return true;
    }
    // Overwrites bytes that are already in the stream and leaves m_end alone, so a patch has to
    // stay within what was appended. The flag is cleared before the seek: even a patch that fails
    // makes the next append seek back to the end.
    bool patch(uint64_t offset, const void* data, size_t size) override {
        m_atEnd = false;
        return seek(offset) && write(data, size);
    }
    bool commit() { return check(m_s->Commit(0)); }
    // What the stream answered to the first call that failed (S_OK while none has).
    HRESULT error() const { return m_error; }

private:
    // Every stream call passes through here. Only the first failure is kept, since the ones after
    // it often just follow from it, and it is what writeError() reports.
    bool check(HRESULT hr) {
        if (FAILED(hr) && SUCCEEDED(m_error))
            m_error = hr;
        return SUCCEEDED(hr);
    }
    bool seek(uint64_t offset) {
        return check(m_s->Seek(int64_t(offset), STREAM_SEEK_SET, nullptr));
    }
    bool write(const void* data, size_t size) {
        auto p = static_cast<const uint8_t*>(data);
        while (size) {
            // Write takes a 32-bit count, so a large block goes out in pieces of at most 1 GiB:
            // 2.5 GiB is written as 1, 1 and 0.5. An empty block makes no call and succeeds.
            const uint32_t chunk = uint32_t(std::min<size_t>(size, 1u << 30));
            uint32_t written = 0;
            if (!check(m_s->Write(p, chunk, &written)))
                return false;
            // A short count with a success code is recorded as a full medium. STG_E_MEDIUMFULL is
            // itself a failure, so check() returns false here.
            if (written != chunk)
                return check(STG_E_MEDIUMFULL);
            p += chunk;
            size -= chunk;
        }
        return true;
    }
    ComPtr<IStream> m_s;
    uint64_t m_end = 0;
    // True from the start, with m_end at 0: the first append writes without a seek and expects a
    // new stream to stand at its beginning.
    bool m_atEnd = true;
    HRESULT m_error = S_OK;
};

// ---------------------------------------------------------------- pins

class TAviMux::InputPin : public TBCBaseInputPin {
public:
    InputPin(TAviMux* f, int n)
        : TBCBaseInputPin("AVI Mux input", f, "Input " + std::to_string(n)), m_f(f) {}

    // OnPaused relies on these checks: it reads the video header of a connected type without
    // testing it for null, and takes whatever is neither interleaved nor video as sound with a
    // wave format.
    HRESULT CheckMediaType(const AM_MEDIA_TYPE* mt) override {
        if (mt->majortype == MEDIATYPE_Interleaved && mt->subtype == MEDIASUBTYPE_dvsd)
            return S_OK;
        if (mt->majortype == MEDIATYPE_Video && mt->VideoInfo())
            return S_OK;
        if (mt->majortype == MEDIATYPE_Audio && mt->WaveFormat()) {
            const uint16_t tag = mt->WaveFormat()->wFormatTag;
            return tag == WAVE_FORMAT_PCM || tag == WAVE_FORMAT_MPEGLAYER3
                       ? S_OK
                       : VFW_E_TYPE_NOT_ACCEPTED;
        }
        return VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT CompleteConnect(IPin* pin) override {
        // The base class completes the connection first, because InputConnected() asks the last
        // pin whether it is connected.
        const HRESULT hr = TBCBaseInputPin::CompleteConnect(pin);
        if (SUCCEEDED(hr))
            m_f->InputConnected();
        return hr;
    }
    HRESULT Receive(IMediaSample* s) override {
        const HRESULT hr = CheckStreaming();
        // Any answer but S_OK, success codes included, goes back to the sender and the sample is
        // not written.
        return hr != S_OK ? hr : m_f->Receive(this, s);
    }

    // Set when the filter starts.
    int stream = -1;
    bool framed = false;      // one chunk per frame: the frame position counts
    bool interleaved = false; // DV type 1: DVINFO from the first frame
    REFERENCE_TIME frameDuration = 0;
    bool first = true;
    int64_t firstMedia = 0;
    REFERENCE_TIME firstStart = 0;
    bool byMedia = false, byTime = false;

private:
    // Not owned: the filter holds its pins and outlives them.
    TAviMux* m_f;
};

class TAviMux::OutputPin : public TBCBaseOutputPin {
public:
    explicit OutputPin(TAviMux* f) : TBCBaseOutputPin("AVI Mux output", f, "AVI Out") {}
    HRESULT CheckMediaType(const AM_MEDIA_TYPE* mt) override {
        // An open subtype (GUID_NULL) is accepted as well, for a peer that asks only for a byte
        // stream.
        return mt->majortype == MEDIATYPE_Stream &&
                       (mt->subtype == MEDIASUBTYPE_Avi || mt->subtype == GUID_NULL)
                   ? S_OK
                   : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT GetMediaType(int position, AM_MEDIA_TYPE* pmt) override {
        if (position < 0)
            return E_INVALIDARG;
        if (position > 0)
            return VFW_S_NO_MORE_ITEMS;
        AM_MEDIA_TYPE mt;
        mt.majortype = MEDIATYPE_Stream;
        mt.subtype = MEDIASUBTYPE_Avi;
        mt.formattype = FORMAT_None;
        mt.lSampleSize = 1;
        *pmt = mt;
        return S_OK;
    }
    HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* props) override {
        // The file is written through the sink's byte stream, not with samples.
        props->cBuffers = std::max(props->cBuffers, 1);
        props->cbBuffer = std::max(props->cbBuffer, 16);
        ALLOCATOR_PROPERTIES actual;
        return alloc->SetProperties(props, &actual);
    }
};

// ---------------------------------------------------------------- filter

TAviMux::TAviMux()
    : TBCBaseFilter("AVI Mux", CLSID_AviDest), m_output(std::make_unique<OutputPin>(this)) {
    // There is one free input from the start; InputConnected() adds the next when the last is
    // taken.
    m_inputs.push_back(std::make_unique<InputPin>(this, 1));
}

// Defined here because the pin and output classes are complete only in this file, and the
// unique_ptr members need that to delete them.
TAviMux::~TAviMux() = default;

int TAviMux::GetPinCount() {
    return 1 + int(m_inputs.size());
}

// Pin 0 is the output and pin n is "Input n", held at n - 1. The filter keeps ownership; a number
// out of range gives nullptr.
TBCBasePin* TAviMux::GetPin(int n) {
    if (n == 0)
        return m_output.get();
    if (n > 0 && size_t(n) <= m_inputs.size())
        return m_inputs[size_t(n - 1)].get();
    return nullptr;
}

void TAviMux::InputConnected() {
    // Only the last pin is looked at. With two inputs, connecting Input 2 adds Input 3, while
    // connecting Input 1 again adds nothing as long as Input 2 is free.
    if (m_inputs.back()->IsConnected())
        m_inputs.push_back(std::make_unique<InputPin>(this, int(m_inputs.size()) + 1));
}

HRESULT TAviMux::put_Mode(InterleavingMode mode) {
    if (mode < INTERLEAVE_NONE || mode > INTERLEAVE_NONE_BUFFERED)
        return E_INVALIDARG;
    // OnPaused reads the mode once per run, so a change is taken only while stopped.
    if (!IsStopped())
        return VFW_E_NOT_STOPPED;
    m_mode = mode;
    return S_OK;
}

HRESULT TAviMux::get_Mode(InterleavingMode* mode) {
    if (!mode)
        return E_POINTER;
    *mode = m_mode.load();
    return S_OK;
}

HRESULT TAviMux::put_Interleaving(const REFERENCE_TIME* interleave, const REFERENCE_TIME* preroll) {
    // A null pointer leaves its value as it was, so either can be set alone.
    if (interleave)
        m_interleave = *interleave;
    if (preroll)
        m_preroll = *preroll;
    return S_OK;
}

HRESULT TAviMux::get_Interleaving(REFERENCE_TIME* interleave, REFERENCE_TIME* preroll) {
    if (interleave)
        *interleave = m_interleave;
    if (preroll)
        *preroll = m_preroll;
    return S_OK;
}

namespace {

// The stream's time base from a frame duration in 100 ns units, kept exact for the
// 29.97 Hz family.
void setRate(AviStreamInfo& s, REFERENCE_TIME duration) {
    // A missing duration counts as 25 frames per second.
    if (duration <= 0)
        duration = 400000;
    // A frame of 1001/30000 s lasts 333666.67 units, so both roundings of it are taken for the
    // exact fraction; reducing the rounded number would give a slightly different rate.
    if (duration == 333666 || duration == 333667) {
        s.scale = 1001;
        s.rate = 30000;
        return;
    }
    // Reduced to lowest terms: 400000 and 10000000 share 400000, which gives scale 1 and rate 25.
    const int64_t g = std::gcd(int64_t(duration), int64_t(UNITS));
    s.scale = uint32_t(duration / g);
    s.rate = uint32_t(UNITS / g);
}

} // namespace

HRESULT TAviMux::OnPaused(bool fromStopped) {
    // A pause out of the running state keeps the file in progress; only a start from stopped
    // builds a new writer.
    if (!fromStopped)
        return S_OK;
    std::lock_guard<std::mutex> lock(m_writeLock);
    m_failed = false;
    // The writer was made on *m_out, so it goes before the output does.
    m_writer.reset();
    m_out.reset();
    IPin* peer = m_output->GetConnected();
    ComPtr<IStream> stream = query<IStream>(peer);
    if (!stream)
        return VFW_E_NOT_CONNECTED;
    // A start that fails above leaves m_writer null, and OnStopped then has nothing to finish or
    // remove.
    m_out = std::make_unique<StreamOutput>(stream);
    m_writer = std::make_unique<AviWriter>(*m_out);
    m_writer->setRiffLimit(m_riffLimit);
    const InterleavingMode mode = m_mode.load();
    // INTERLEAVE_NONE and INTERLEAVE_NONE_BUFFERED are both written without interleaving.
    m_writer->setInterleave(mode == INTERLEAVE_FULL      ? AviInterleave::Full
                            : mode == INTERLEAVE_CAPTURE ? AviInterleave::Capture
                                                         : AviInterleave::None);
    for (auto& in : m_inputs) {
        // A pin that stays unconnected keeps -1, and Receive and OnStopped pass over it.
        in->stream = -1;
        in->first = true;
        if (!in->IsConnected())
            continue;
        const AM_MEDIA_TYPE& mt = in->CurrentMediaType();
        AviStreamInfo info;
        in->framed = mt.majortype != MEDIATYPE_Audio;
        in->interleaved = mt.majortype == MEDIATYPE_Interleaved;
        if (in->interleaved) {
            // Only the exact 525-line frame size selects that system; any other sample size, 0
            // included, is taken as 625 lines.
            const bool pal = mt.lSampleSize != dv::FrameSize525;
            // Filled from the first frame; the declared record stands until then.
            std::vector<uint8_t> frame(pal ? dv::FrameSize625 : dv::FrameSize525, 0xFF);
            // The two values differ only in the top bit, which is set for 625 lines, so that the
            // record made from this blank frame is of the right system.
            frame[3] = pal ? 0xBF : 0x3F;
            info = aviDvInterleavedStream(frame.data());
            if (const DVINFO* d = mt.DvInfo())
                std::memcpy(info.format.data(), d, sizeof(DVINFO));
            in->frameDuration = pal ? 400000 : 333667;
        } else if (mt.majortype == MEDIATYPE_Video) {
            const VIDEOINFOHEADER* v = mt.VideoInfo();
            info.type = MakeFourCC('v', 'i', 'd', 's');
            info.handler = v->bmiHeader.biCompression;
            info.width = int16_t(v->bmiHeader.biWidth);
            // A top-down picture has a negative height, so -576 is declared as 576 here; the
            // format block copied below keeps the sign.
            info.height =
                int16_t(v->bmiHeader.biHeight < 0 ? -v->bmiHeader.biHeight : v->bmiHeader.biHeight);
            // strf: the BITMAPINFOHEADER and whatever follows it in the format block.
            const size_t at = offsetof(VIDEOINFOHEADER, bmiHeader);
            info.format.assign(mt.format.begin() + long(at), mt.format.end());
            // Receive divides start times by this same duration, which keeps frame positions in
            // step with the rate in the header.
            in->frameDuration = v->AvgTimePerFrame > 0 ? v->AvgTimePerFrame : 400000;
            setRate(info, in->frameDuration);
        } else {
            info = aviAudioStream(mt.format);
        }
        in->stream = m_writer->addStream(info);
    }
    // The headers are written with the first sample (or at the stop of an empty run): the
    // file writer behind may open its file only as it starts itself.
    m_begun = false;
    return S_OK;
}

bool TAviMux::ensureBegun() {
    if (!m_begun) {
        // Set before the attempt, so the headers are tried once per run. Callers hold m_writeLock.
        m_begun = true;
        if (!m_writer->begin())
            fail();
    }
    return !m_failed;
}

HRESULT TAviMux::writeError() const {
    const HRESULT hr = m_out ? m_out->error() : S_OK;
    // The writer can fail without any stream call having failed; that is reported as a general
    // write fault.
    return FAILED(hr) ? hr : STG_E_WRITEFAULT;
}

void TAviMux::fail() {
    // One event per run, however many inputs run into the failure; OnPaused clears the flag. It
    // has to be raised while m_out still exists, or the stream's own error code is lost.
    if (!m_failed) {
        m_failed = true;
        NotifyEvent(EC_ERRORABORT, intptr_t(writeError()), 0);
    }
}

HRESULT TAviMux::Receive(InputPin* pin, IMediaSample* s) {
    StreamingScope scope(this);
    if (!scope)
        return VFW_E_WRONG_STATE;
    // All inputs share one writer, so the choice of position, the headers and the write happen
    // under one lock.
    std::lock_guard<std::mutex> lock(m_writeLock);
    // After a failure every input gets the error back, while a sample that has no stream to go to
    // is dropped with S_OK.
    if (!m_writer || m_failed || pin->stream < 0)
        return m_failed ? writeError() : S_OK;
    uint8_t* data = nullptr;
    s->GetPointer(&data);
    const size_t size = size_t(std::max(0, s->GetActualDataLength()));
    // DV type 1 describes its sound with the packs of its first frame.
    if (pin->interleaved && pin->first && dv::looksLikeFrame(data, size) &&
        !m_writer->setStreamFormat(pin->stream, aviDvInfo(data))) {
        fail();
        return writeError();
    }
    // Comes after the DV format is set, because the headers carry that format.
    if (!ensureBegun())
        return writeError();
    bool ok;
    // Sound is appended in order of arrival and its time stamps are not looked at.
    if (!pin->framed) {
        ok = m_writer->writeChunk(pin->stream, data, size);
    } else {
        // The frame's position from the start of the run: media times when the stream
        // carries them, else its start time over the frame duration.
        int64_t mediaStart = 0, mediaEnd = 0;
        REFERENCE_TIME start = 0, end = 0;
        const bool hasMedia = SUCCEEDED(s->GetMediaTime(&mediaStart, &mediaEnd));
        const bool hasTime = SUCCEEDED(s->GetTime(&start, &end));
        // The first frame becomes position 0 and settles for the whole run whether media times or
        // start times count.
        if (pin->first) {
            pin->first = false;
            pin->byMedia = hasMedia;
            pin->byTime = !hasMedia && hasTime;
            pin->firstMedia = mediaStart;
            pin->firstStart = start;
        }
        // Without temporal compression every frame stands alone, so each is a key frame whatever
        // its sync flag says.
        const bool key = s->IsSyncPoint() == S_OK || !pin->CurrentMediaType().bTemporalCompression;
        if (pin->byMedia && hasMedia) {
            // Media times count frames: with a first frame at 120, one at 123 goes to position 3.
            ok = m_writer->writeFrameAt(pin->stream, mediaStart - pin->firstMedia, data, size, key);
        } else if (pin->byTime && hasTime) {
            // Rounding absorbs jitter of less than half a frame. At 400000 per frame, a start
            // 1210000 after the first gives 3.025 and so position 3.
            const int64_t index =
                int64_t(std::llround(double(start - pin->firstStart) / double(pin->frameDuration)));
            ok = m_writer->writeFrameAt(pin->stream, index, data, size, key);
        } else {
            // A frame without the kind of time the run began with is written with no position of
            // its own.
            ok = m_writer->writeChunk(pin->stream, data, size, key);
        }
    }
    if (!ok) {
        fail();
        return writeError();
    }
    return S_OK;
}

void TAviMux::OnStopped() {
    {
        std::lock_guard<std::mutex> lock(m_writeLock);
        if (!m_writer)
            return;
        // A run stopped before its first picture (a camcorder lost at once) leaves no
        // recording: readers refuse a video stream without a frame, so the file goes.
        bool pictured = false, framed = false;
        // Receive clears `first` when a frame reaches the writer, so a picture stream that still
        // has it set got none.
        for (const auto& in : m_inputs) {
            if (in->stream >= 0 && in->framed) {
                pictured = true;
                framed = framed || !in->first;
            }
        }
        // A run with sound alone is finished even when nothing came, and a failed run is not
        // removed, so what was recorded stays on disk.
        const bool empty = pictured && !framed && !m_failed;
        if (!empty) {
            // The order matters: headers if no sample wrote them, then the writer's closing work,
            // then the commit. After an earlier failure ensureBegun() returns false and the rest
            // is skipped.
            const bool ok = ensureBegun() && m_writer->finish() && m_out->commit();
            if (!ok)
                fail();
        }
        m_writer.reset();
        m_out.reset();
        if (!empty)
            return;
    }
    // Called once the lock is released and the filter's reference to the stream is dropped.
    removeFile();
}

void TAviMux::removeFile() {
    PIN_INFO info;
    // The multiplexer does not know the file's name; it asks the filter behind its output pin.
    // Without a file sink or a name, nothing is removed.
    IPin* peer = m_output->GetConnected();
    ComPtr<IFileSinkFilter> sink = peer && SUCCEEDED(peer->QueryPinInfo(&info))
                                       ? query<IFileSinkFilter>(info.pFilter)
                                       : nullptr;
    std::string name;
    if (!sink || FAILED(sink->GetCurFile(&name, nullptr)) || name.empty())
        return;
    // A true result means the file could not be removed. OnStopped returns nothing, so an event
    // has to report it.
    if (RemoveRecordingFile(name))
        NotifyEvent(EC_ERRORABORT, STG_E_WRITEFAULT, 0);
}

// ---------------------------------------------------------------- registration

void RegisterAviMux() {
    FilterRegistration r;
    r.clsid = CLSID_AviDest;
    r.friendlyName = "AVI Mux";
    // This merit keeps the filter out of automatic graph building; it is added by request, as
    // below.
    r.merit = MERIT_DO_NOT_USE;
    r.inputTypes = {{GUID_NULL, GUID_NULL}};
    r.outputTypes = {{MEDIATYPE_Stream, MEDIASUBTYPE_Avi}};
    r.create = [] { return ComPtr<IBaseFilter>(new TAviMux); };
    RegisterFilter(std::move(r));

    RegisterOutputWriter(MEDIASUBTYPE_Avi,
                         [](IGraphBuilder* graph, const std::string& fileName,
                            ComPtr<IBaseFilter>& mux, ComPtr<IFileSinkFilter>& sink) -> HRESULT {
                             // Cleared first and set only at the very end, so a failed call hands
                             // back no half-built pair.
                             mux = nullptr;
                             sink = nullptr;
                             ComPtr<IBaseFilter> m(new TAviMux);
                             ComPtr<IBaseFilter> writer = CreateFilter(CLSID_FileWriter);
                             ComPtr<IFileSinkFilter> fileSink = query<IFileSinkFilter>(writer);
                             if (!writer || !fileSink)
                                 return E_FAIL;
                             HRESULT hr = graph->AddFilter(m, "AVI Mux");
                             // A name already taken in the graph is no reason to refuse the
                             // filter, so it is offered again with an empty one.
                             if (hr == VFW_E_DUPLICATE_NAME)
                                 hr = graph->AddFilter(m, "");
                             if (FAILED(hr))
                                 return hr;
                             hr = graph->AddFilter(writer, "File Writer");
                             if (hr == VFW_E_DUPLICATE_NAME)
                                 hr = graph->AddFilter(writer, "");
                             if (FAILED(hr)) {
                                 graph->RemoveFilter(m);
                                 return hr;
                             }
                             // The file is named before the pins are connected.
                             hr = fileSink->SetFileName(fileName, nullptr);
                             if (SUCCEEDED(hr)) {
                                 std::vector<ComPtr<IPin>> outs = PinsOf(m, PINDIR_OUTPUT);
                                 std::vector<ComPtr<IPin>> ins = PinsOf(writer, PINDIR_INPUT);
                                 hr = outs.empty() || ins.empty()
                                          ? E_FAIL
                                          : graph->ConnectDirect(outs[0], ins[0], nullptr);
                             }
                             // Both filters leave the graph again, so a failure leaves it with the
                             // filters it had before.
                             if (FAILED(hr)) {
                                 graph->RemoveFilter(writer);
                                 graph->RemoveFilter(m);
                                 return hr;
                             }
                             mux = m;
                             sink = fileSink;
                             return S_OK;
                         });
}

} // namespace ds
