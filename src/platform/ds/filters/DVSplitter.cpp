// The DV Splitter (see DVSplitter.h).
#include "platform/ds/filters/DVSplitter.h"

#include "platform/ds/filters/DVDif.h"
#include "platform/ds/filters/SampleHeaders.h"

#include <algorithm>
#include <cstring>

namespace ds {

namespace {

// AAUX source pack bytes of a frame as libdv writes them for the sound the muxer encodes:
// the form the declared DVINFO of our own interleaved streams takes.
uint32_t aauxSource(bool pal, int rate, bool secondHalf) {
    const int samples = pal ? rate / 25 : (rate == 48000 ? 1602 : rate * 1001 / 30000);
    const int af = samples - dv::minSamples(pal, rate);
    const uint8_t smp = rate == 48000 ? 0 : rate == 44100 ? 1 : 2;
    const uint8_t pc1 = uint8_t(0xC0 | (af & 0x3F));
    const uint8_t pc2 = uint8_t(secondHalf ? 0x01 : 0x00);
    const uint8_t pc3 = uint8_t(0xC0 | (pal ? 0x20 : 0));
    const uint8_t pc4 = uint8_t(0xC0 | smp << 3);
    return uint32_t(pc1) | uint32_t(pc2) << 8 | uint32_t(pc3) << 16 | uint32_t(pc4) << 24;
}

int rateOfAauxSource(uint32_t pack) {
    switch ((pack >> 27) & 7) {
    case 0:
        return 48000;
    case 1:
        return 44100;
    case 2:
        return 32000;
    default:
        return 0;
    }
}

} // namespace

AM_MEDIA_TYPE MakeDvVideoType(bool pal) {
    AM_MEDIA_TYPE mt;
    mt.majortype = MEDIATYPE_Video;
    mt.subtype = MEDIASUBTYPE_dvsd;
    mt.formattype = FORMAT_VideoInfo;
    mt.bFixedSizeSamples = true;
    mt.lSampleSize = uint32_t(pal ? dv::FrameSize625 : dv::FrameSize525);
    VIDEOINFOHEADER vih;
    vih.rcSource = {0, 0, 720, pal ? 576 : 480};
    vih.rcTarget = vih.rcSource;
    vih.AvgTimePerFrame = pal ? 400000 : 333667;
    vih.dwBitRate = uint32_t(uint64_t(mt.lSampleSize) * 8 * UNITS / uint64_t(vih.AvgTimePerFrame));
    vih.bmiHeader.biWidth = 720;
    vih.bmiHeader.biHeight = pal ? 576 : 480;
    vih.bmiHeader.biBitCount = 24;
    vih.bmiHeader.biCompression = MakeFourCC('d', 'v', 's', 'd');
    vih.bmiHeader.biSizeImage = mt.lSampleSize;
    mt.SetFormat(vih);
    return mt;
}

AM_MEDIA_TYPE MakeDvInterleavedType(bool pal, int audioRate, int pairs) {
    AM_MEDIA_TYPE mt;
    mt.majortype = MEDIATYPE_Interleaved;
    mt.subtype = MEDIASUBTYPE_dvsd;
    mt.formattype = FORMAT_DvInfo;
    mt.bFixedSizeSamples = true;
    mt.lSampleSize = uint32_t(pal ? dv::FrameSize625 : dv::FrameSize525);
    DVINFO info;
    info.dwDVAAuxSrc = aauxSource(pal, audioRate, false);
    info.dwDVAAuxCtl = 0xFFA0CF3F;
    info.dwDVAAuxSrc1 = pairs > 1 ? aauxSource(pal, audioRate, true) : 0xFFFFFFFF;
    info.dwDVAAuxCtl1 = pairs > 1 ? 0xFFA0CF3F : 0xFFFFFFFF;
    info.dwDVVAuxSrc = pal ? 0xFFE0FFFF : 0xFFC0FFFF;
    info.dwDVVAuxCtl = 0xFFFCC83F;
    if (pairs > 1) {
        // Four-channel tapes are 12-bit 32 kHz.
        info.dwDVAAuxSrc = (aauxSource(pal, 32000, false) & ~(7u << 24)) | 1u << 24;
        info.dwDVAAuxSrc1 = (aauxSource(pal, 32000, true) & ~(7u << 24)) | 1u << 24;
    }
    mt.SetFormat(info);
    return mt;
}

// ---------------------------------------------------------------- pins

class TDVSplitter::InputPin : public TBCBaseInputPin {
public:
    explicit InputPin(TDVSplitter* f) : TBCBaseInputPin("DV Splitter input", f, "Input"), m_f(f) {}
    HRESULT CheckMediaType(const AM_MEDIA_TYPE* pmt) override { return m_f->CheckInput(pmt); }
    HRESULT CompleteConnect(IPin* pReceivePin) override {
        const HRESULT hr = TBCBaseInputPin::CompleteConnect(pReceivePin);
        return FAILED(hr) ? hr : m_f->InputConnected(m_mt);
    }
    HRESULT Receive(IMediaSample* pSample) override {
        const HRESULT hr = CheckStreaming();
        return hr != S_OK ? hr : m_f->Receive(pSample);
    }
    HRESULT EndOfStream() override { return m_f->EndOfStream(); }

private:
    TDVSplitter* m_f;
};

class TDVSplitter::OutputPin : public TBCBaseOutputPin {
public:
    // byReference: the output carries the input's frames themselves, which it passes on
    // under headers of its own where the downstream pin takes them read-only.
    OutputPin(TDVSplitter* f, const std::string& name, AM_MEDIA_TYPE mt, int32_t bufferSize,
              bool byReference = false)
        : TBCBaseOutputPin("DV Splitter output", f, name), m_f(f), m_type(std::move(mt)),
          m_bufferSize(bufferSize), m_byReference(byReference) {}

    HRESULT CheckMediaType(const AM_MEDIA_TYPE* pmt) override {
        return pmt->majortype == m_type.majortype && pmt->subtype == m_type.subtype &&
                       pmt->formattype == m_type.formattype &&
                       (pmt->format.empty() || pmt->format == m_type.format)
                   ? S_OK
                   : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT GetMediaType(int position, AM_MEDIA_TYPE* pmt) override {
        if (position < 0)
            return E_INVALIDARG;
        if (position > 0)
            return VFW_S_NO_MORE_ITEMS;
        *pmt = m_type;
        return S_OK;
    }
    HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* props) override {
        return RequestBuffers(alloc, *props, 8, m_bufferSize, 16);
    }
    HRESULT DecideAllocator(IMemInputPin* pPin, ComPtr<IMemAllocator>& allocator) override {
        m_headers = nullptr;
        if (m_byReference) {
            auto* pool = new THeaderPool([f = m_f] { return f->m_input->Allocator(); });
            ComPtr<IMemAllocator> held(pool);
            if (SUCCEEDED(pPin->NotifyAllocator(held, true))) {
                m_headers = pool;
                allocator = held;
                return S_OK;
            }
        }
        return TBCBaseOutputPin::DecideAllocator(pPin, allocator);
    }
    // Streaming thread: the whole frame in, with its times and flags and no media type of
    // its own; by reference when the connection allows, else copied into a buffer of the
    // output's.
    HRESULT SendFrame(IMediaSample* in) {
        DeliveryScope scope(this);
        IMemAllocator* a = m_allocRaw.load(std::memory_order_acquire);
        if (!scope.target() || !a)
            return VFW_E_NOT_CONNECTED;
        ComPtr<IMediaSample> out;
        if (a == m_headers.load(std::memory_order_acquire)) {
            const HRESULT hr = static_cast<THeaderPool*>(a)->Wrap(in, out);
            if (FAILED(hr))
                return hr;
        } else {
            const HRESULT hr = a->GetBuffer(out, nullptr, nullptr, 0);
            if (FAILED(hr))
                return hr;
            if (out->GetSize() < in->GetActualDataLength())
                return VFW_E_BUFFER_OVERFLOW;
            CopySample(in, out, true);
        }
        out->SetMediaType(nullptr);
        return scope.target()->Receive(out);
    }
    // A new format before the next connection (an unconnected output only).
    void SetType(AM_MEDIA_TYPE mt) { m_type = std::move(mt); }
    const AM_MEDIA_TYPE& Type() const { return m_type; }

private:
    TDVSplitter* m_f;
    AM_MEDIA_TYPE m_type;
    int32_t m_bufferSize;
    bool m_byReference;
    // The header pool of the connection when it passes frames by reference.
    std::atomic<IMemAllocator*> m_headers{nullptr};
};

// ---------------------------------------------------------------- filter

TDVSplitter::TDVSplitter()
    : TBCBaseFilter("DV Splitter", CLSID_DVSplitter), m_input(std::make_unique<InputPin>(this)) {}

TDVSplitter::~TDVSplitter() = default;

int TDVSplitter::GetPinCount() {
    return 1 + int(m_outputs.size());
}

TBCBasePin* TDVSplitter::GetPin(int n) {
    if (n == 0)
        return m_input.get();
    if (n > 0 && size_t(n) <= m_outputs.size())
        return m_outputs[size_t(n - 1)].get();
    return nullptr;
}

HRESULT TDVSplitter::CheckInput(const AM_MEDIA_TYPE* pmt) {
    if (pmt->majortype == MEDIATYPE_Interleaved)
        return S_OK;
    if (pmt->majortype == MEDIATYPE_Video && pmt->subtype == MEDIASUBTYPE_dvsd)
        return S_OK;
    return VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT TDVSplitter::InputConnected(const AM_MEDIA_TYPE& mt) {
    // What the source declares: the system from the frame size or picture height, the
    // sound from the DVINFO record's AAUX source packs.
    bool pal = true;
    if (mt.lSampleSize == dv::FrameSize525)
        pal = false;
    if (const VIDEOINFOHEADER* vih = mt.VideoInfo())
        pal = vih->bmiHeader.biHeight != 480 && vih->bmiHeader.biSizeImage != dv::FrameSize525;
    int rate = 48000, pairs = 1;
    if (const DVINFO* info = mt.DvInfo()) {
        // The 50/60 bit of the VAUX source pack, when the source filled the pack in.
        if (info->dwDVVAuxSrc != 0 && info->dwDVVAuxSrc != 0xFFFFFFFF)
            pal = (info->dwDVVAuxSrc >> 21) & 1;
        if (const int r = rateOfAauxSource(info->dwDVAAuxSrc))
            rate = r;
        const bool twelveBit = ((info->dwDVAAuxSrc >> 24) & 7) == 1;
        if (twelveBit && rate == 32000)
            pairs = 2;
    }
    m_pal = pal;
    m_audioRate = rate;
    m_rateTypes[0] = MakePcmType(48000, 2, 16);
    m_rateTypes[1] = MakePcmType(44100, 2, 16);
    m_rateTypes[2] = MakePcmType(32000, 2, 16);

    // The outputs stay in place once made: pins keep their positions, and a connected
    // output keeps its type.
    if (m_outputs.empty())
        m_outputs.push_back(
            std::make_unique<OutputPin>(this, "DVVidOut0", MakeDvVideoType(pal),
                                        int32_t(pal ? dv::FrameSize625 : dv::FrameSize525), true));
    else if (!m_outputs[0]->IsConnected())
        m_outputs[0]->SetType(MakeDvVideoType(pal));
    for (int p = 0; p < pairs; ++p) {
        AM_MEDIA_TYPE pcm = MakePcmType(uint32_t(rate), 2, 16);
        if (size_t(p + 1) < m_outputs.size()) {
            if (!m_outputs[size_t(p + 1)]->IsConnected())
                m_outputs[size_t(p + 1)]->SetType(pcm);
            continue;
        }
        m_outputs.push_back(std::make_unique<OutputPin>(
            this, "AudOut" + std::to_string(p), std::move(pcm), int32_t(dv::MaxAudioSamples * 4)));
    }
    return S_OK;
}

HRESULT TDVSplitter::Receive(IMediaSample* in) {
    StreamingScope scope(this);
    if (!scope)
        return VFW_E_WRONG_STATE;
    uint8_t* frame = nullptr;
    in->GetPointer(&frame);
    const int32_t length = in->GetActualDataLength();
    // A damaged or partial frame, or one of the other system than the stream's (which no
    // output could carry): nothing to split, and the stream goes on with the next frame.
    if (!dv::looksLikeFrame(frame, size_t(length)) || dv::is625(frame) != m_pal) {
        ++m_droppedFrames;
        return S_OK;
    }

    OutputPin* video = m_outputs.empty() ? nullptr : m_outputs[0].get();
    if (video && video->IsConnected())
        video->SendFrame(in);

    bool anyAudio = false;
    for (size_t i = 1; i < m_outputs.size(); ++i)
        anyAudio = anyAudio || m_outputs[i]->IsConnected();
    if (!anyAudio)
        return S_OK;
    ComPtr<IMediaSample> outs[2];
    int16_t* buffers[2] = {nullptr, nullptr};
    for (size_t p = 0; p < 2 && p + 1 < m_outputs.size(); ++p) {
        OutputPin* pin = m_outputs[p + 1].get();
        if (!pin->IsConnected())
            continue;
        if (FAILED(pin->GetDeliveryBuffer(outs[p], nullptr, nullptr, 0)) ||
            outs[p]->GetSize() < dv::MaxAudioSamples * 4) {
            outs[p] = nullptr;
            continue;
        }
        uint8_t* data = nullptr;
        outs[p]->GetPointer(&data);
        buffers[p] = reinterpret_cast<int16_t*>(data);
    }
    int pairs = 0;
    bool damaged = false;
    int samples = m_audio.decode(frame, buffers, &pairs, &damaged);
    const int64_t index = m_audioFrames++;
    const AM_MEDIA_TYPE* change = nullptr;
    // Once sound flows, a frame whose sound cannot be read (packs of another system, or
    // zeroed or garbled ones) is damaged too: without its length of silence, the sound
    // after it would run ahead of the picture.
    damaged = damaged || (samples == 0 && m_sentRate != 0);
    if (damaged) {
        // A damaged frame keeps its place in the sound: silence for its length, in the
        // format already flowing.
        ++m_damagedAudioFrames;
        const int rate = m_sentRate != 0 ? m_sentRate : m_audioRate;
        samples = dv::samplesForFrame(dv::is625(frame), rate, index);
        for (int16_t* b : buffers) {
            if (b)
                std::memset(b, 0, size_t(samples) * 4);
        }
    } else if (samples == 0) {
        return S_OK; // no sound in this frame
    } else {
        // The tape's own rate wins over the declared one: when the frames say otherwise (a
        // source that declared wrongly, a tape recorded at another rate from here on), the
        // samples carry the new format from that frame on.
        const int rate = dv::audioInfo(frame).rate;
        if (rate != m_sentRate && rate != 0) {
            if (rate != m_audioRate || m_sentRate != 0)
                change = &m_rateTypes[rate == 48000 ? 0 : rate == 44100 ? 1 : 2];
            m_sentRate = rate;
        }
    }
    for (size_t p = 0; p < 2; ++p) {
        if (!outs[p])
            continue;
        CopySample(in, outs[p], false);
        outs[p]->SetMediaType(change);
        outs[p]->SetActualDataLength(samples * 4);
        m_outputs[p + 1]->Deliver(outs[p]);
    }
    return S_OK;
}

HRESULT TDVSplitter::OnPaused(bool fromStopped) {
    if (fromStopped) {
        m_sentRate = 0;
        m_audioFrames = 0;
        m_damagedAudioFrames = 0;
        m_droppedFrames = 0;
    }
    return S_OK;
}

HRESULT TDVSplitter::EndOfStream() {
    for (auto& o : m_outputs) {
        if (o->IsConnected())
            o->DeliverEndOfStream();
    }
    return S_OK;
}

void RegisterDVSplitter() {
    FilterRegistration r;
    r.clsid = CLSID_DVSplitter;
    r.friendlyName = "DV Splitter";
    r.merit = MERIT_NORMAL;
    r.inputTypes = {{MEDIATYPE_Interleaved, MEDIASUBTYPE_dvsd}};
    r.outputTypes = {{MEDIATYPE_Video, MEDIASUBTYPE_dvsd}, {MEDIATYPE_Audio, MEDIASUBTYPE_PCM}};
    r.create = [] { return ComPtr<IBaseFilter>(new TDVSplitter); };
    RegisterFilter(std::move(r));
}

} // namespace ds
