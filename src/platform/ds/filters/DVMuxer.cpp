// The DV Muxer (see DVMuxer.h). The sound ring holds two seconds; a frame whose sound has
// not arrived yet gets silence for what is missing, and sound that overflows the ring
// loses its oldest samples, so a stalled input can never hold the picture back.
#include "platform/ds/filters/DVMuxer.h"

#include "platform/ds/filters/DVDif.h"
#include "platform/ds/filters/DVSplitter.h"

#include <algorithm>
#include <cstring>

namespace ds {

namespace {
// Counted in stereo samples: 96000, which is two seconds at 48 kHz and three at 32 kHz. m_ring
// holds twice as many values.
constexpr size_t kRingSamples = 2 * 48000;
}

class TDVMuxer::VideoPin : public TBCBaseInputPin {
public:
    explicit VideoPin(TDVMuxer* f) : TBCBaseInputPin("DV Mux video", f, "Video"), m_f(f) {}
    HRESULT CheckMediaType(const AM_MEDIA_TYPE* pmt) override { return m_f->CheckVideo(pmt); }
    HRESULT CompleteConnect(IPin* pin) override {
        const HRESULT hr = TBCBaseInputPin::CompleteConnect(pin);
        if (SUCCEEDED(hr))
            m_f->VideoConnected();
        return hr;
    }
    HRESULT Receive(IMediaSample* s) override {
        // Anything but S_OK goes straight back to the sender, success codes included, and the
        // sample is not looked at.
        const HRESULT hr = CheckStreaming();
        return hr != S_OK ? hr : m_f->ReceiveVideo(s);
    }
    HRESULT EndOfStream() override;

private:
    TDVMuxer* m_f;
};

class TDVMuxer::AudioPin : public TBCBaseInputPin {
public:
    explicit AudioPin(TDVMuxer* f) : TBCBaseInputPin("DV Mux audio", f, "Audio"), m_f(f) {}
    HRESULT CheckMediaType(const AM_MEDIA_TYPE* pmt) override { return m_f->CheckAudio(pmt); }
    HRESULT Receive(IMediaSample* s) override {
        const HRESULT hr = CheckStreaming();
        return hr != S_OK ? hr : m_f->ReceiveAudio(s);
    }

private:
    TDVMuxer* m_f;
};

class TDVMuxer::OutputPin : public TBCBaseOutputPin {
public:
    explicit OutputPin(TDVMuxer* f) : TBCBaseOutputPin("DV Mux output", f, "Output"), m_f(f) {}
    HRESULT CheckMediaType(const AM_MEDIA_TYPE* pmt) override {
        // Built anew at each call, because system and rate follow the inputs' current connections.
        // Only major type and subtype are compared, so a differing format block is no reason to
        // refuse.
        const AM_MEDIA_TYPE want = m_f->OutputType();
        return pmt->majortype == want.majortype && pmt->subtype == want.subtype
                   ? S_OK
                   : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT GetMediaType(int position, AM_MEDIA_TYPE* pmt) override {
        if (position < 0)
            return E_INVALIDARG;
        if (position > 0)
            return VFW_S_NO_MORE_ITEMS;
        *pmt = m_f->OutputType();
        return S_OK;
    }
    HRESULT CheckConnect(IPin* pin) override {
        // Without a picture there is nothing to describe the stream by.
        const HRESULT hr = TBCBaseOutputPin::CheckConnect(pin);
        return FAILED(hr) ? hr : (m_f->m_video->IsConnected() ? S_OK : VFW_E_NOT_CONNECTED);
    }
    HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* props) override {
        // The larger frame, 144000 bytes, also has room for a 525/60 one of 120000, so the buffers
        // fit whichever system arrives.
        const int32_t size = int32_t(dv::FrameSize625);
        return RequestBuffers(alloc, *props, 4, size);
    }

private:
    TDVMuxer* m_f;
};

// The picture alone decides when the output ends. AudioPin has no such override, so frames
// arriving after the sound has run out are filled with silence.
HRESULT TDVMuxer::VideoPin::EndOfStream() {
    if (m_f->m_output->IsConnected())
        m_f->m_output->DeliverEndOfStream();
    return S_OK;
}

TDVMuxer::TDVMuxer()
    : TBCBaseFilter("DV Muxer", CLSID_DVMux), m_video(std::make_unique<VideoPin>(this)),
      m_output(std::make_unique<OutputPin>(this)), m_ring(kRingSamples * 2),
      m_frameAudio(size_t(dv::MaxAudioSamples) * 2) {}

TDVMuxer::~TDVMuxer() = default;

int TDVMuxer::GetPinCount() {
    return m_audioPin ? 3 : 2;
}

// Has to agree with GetPinCount: the output is pin 1 until the audio input exists and pin 2 from
// then on.
TBCBasePin* TDVMuxer::GetPin(int n) {
    if (n == 0)
        return m_video.get();
    if (m_audioPin) {
        if (n == 1)
            return m_audioPin.get();
        return n == 2 ? m_output.get() : nullptr;
    }
    return n == 1 ? m_output.get() : nullptr;
}

HRESULT TDVMuxer::CheckVideo(const AM_MEDIA_TYPE* mt) {
    if (mt->majortype == MEDIATYPE_Video && mt->subtype == MEDIASUBTYPE_dvsd)
        return S_OK;
    return VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT TDVMuxer::CheckAudio(const AM_MEDIA_TYPE* mt) {
    const WAVEFORMATEX* w = mt->WaveFormat();
    if (mt->majortype != MEDIATYPE_Audio || !w || w->wFormatTag != WAVE_FORMAT_PCM ||
        w->nChannels != 2 || w->wBitsPerSample != 16)
        return VFW_E_TYPE_NOT_ACCEPTED;
    // The rates minSamples knows; for another one AudioEncoder::encode would refuse every frame.
    if (w->nSamplesPerSec != 48000 && w->nSamplesPerSec != 44100 && w->nSamplesPerSec != 32000)
        return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
}

void TDVMuxer::VideoConnected() {
    // The audio input appears before the output in the pin list.
    if (!m_audioPin)
        m_audioPin = std::make_unique<AudioPin>(this);
}

// True for 625/50. Either a height of 480 or an image size of 120000 is enough to mean 525/60;
// without a video header the sample size decides, and an unknown size counts as 625/50.
bool TDVMuxer::pal() const {
    if (const VIDEOINFOHEADER* v = m_video->CurrentMediaType().VideoInfo())
        return v->bmiHeader.biHeight != 480 && v->bmiHeader.biSizeImage != dv::FrameSize525;
    return m_video->CurrentMediaType().lSampleSize != dv::FrameSize525;
}

// 0 means no connected sound: OutputType then declares 48000, and ReceiveVideo leaves the frame's
// own audio blocks alone.
int TDVMuxer::audioRate() const {
    if (m_audioPin && m_audioPin->IsConnected())
        if (const WAVEFORMATEX* w = m_audioPin->CurrentMediaType().WaveFormat())
            return int(w->nSamplesPerSec);
    return 0;
}

AM_MEDIA_TYPE TDVMuxer::OutputType() const {
    const int rate = audioRate();
    return MakeDvInterleavedType(pal(), rate ? rate : 48000);
}

HRESULT TDVMuxer::OnPaused(bool fromStopped) {
    // Resuming from pause keeps the waiting sound and the place in the sample count pattern; only
    // a start from stop begins both again.
    if (fromStopped) {
        std::lock_guard<std::mutex> lock(m_ringLock);
        m_ringRead = m_ringCount = 0;
        m_frameIndex = 0;
    }
    return S_OK;
}

HRESULT TDVMuxer::ReceiveAudio(IMediaSample* s) {
    StreamingScope scope(this);
    if (!scope)
        return VFW_E_WRONG_STATE;
    uint8_t* data = nullptr;
    s->GetPointer(&data);
    // Four bytes make one stereo sample; a negative length counts as none and an incomplete last
    // sample is left out.
    const size_t n = size_t(std::max(0, s->GetActualDataLength())) / 4;
    const auto* pcm = reinterpret_cast<const int16_t*>(data);
    std::lock_guard<std::mutex> lock(m_ringLock);
    const size_t cap = kRingSamples;
    for (size_t i = 0; i < n; ++i) {
        if (m_ringCount == cap) { // full: the oldest sample goes
            m_ringRead = (m_ringRead + 1) % cap;
            --m_ringCount;
        }
        // The write position follows from read position and count: reading at 95999 with 3
        // waiting, the next sample goes to 96002 % 96000 = 2.
        const size_t at = (m_ringRead + m_ringCount) % cap;
        m_ring[2 * at] = pcm[2 * i];
        m_ring[2 * at + 1] = pcm[2 * i + 1];
        ++m_ringCount;
    }
    return S_OK;
}

HRESULT TDVMuxer::ReceiveVideo(IMediaSample* in) {
    StreamingScope scope(this);
    if (!scope)
        return VFW_E_WRONG_STATE;
    if (!m_output->IsConnected())
        return S_OK;
    uint8_t* frame = nullptr;
    in->GetPointer(&frame);
    const int32_t length = in->GetActualDataLength();
    // A negative length turns into a huge size_t and matches neither frame size. A refused frame
    // takes no sound from the ring and does not advance m_frameIndex.
    if (!dv::looksLikeFrame(frame, size_t(length)))
        return S_OK;
    ComPtr<IMediaSample> out;
    HRESULT hr = m_output->GetDeliveryBuffer(out, nullptr, nullptr, 0);
    if (FAILED(hr))
        return hr;
    if (out->GetSize() < length)
        return E_FAIL;
    // The sound is shuffled into the copy, so the frame must be there before encode runs, which
    // also reads the system from its header.
    CopySample(in, out, true);
    out->SetMediaType(nullptr);

    const int rate = audioRate();
    if (rate) {
        uint8_t* dst = nullptr;
        out->GetPointer(&dst);
        // At 525/60 and 48 kHz, frames 0 to 4 take 1600 + 4 * 1602 = 8008 samples, exactly five
        // frame times. The system comes from the frame itself, not from the connection's type.
        const int n = dv::samplesForFrame(dv::is625(dst), rate, m_frameIndex);
        {
            std::lock_guard<std::mutex> lock(m_ringLock);
            // With 1000 samples waiting and 1602 wanted, 1000 are taken and the fill below
            // silences the other 602; without it, sound of an earlier frame would be heard again.
            const size_t take = std::min(size_t(n), m_ringCount);
            for (size_t i = 0; i < take; ++i) {
                const size_t at = (m_ringRead + i) % kRingSamples;
                m_frameAudio[2 * i] = m_ring[2 * at];
                m_frameAudio[2 * i + 1] = m_ring[2 * at + 1];
            }
            std::fill(m_frameAudio.begin() + long(2 * take), m_frameAudio.begin() + 2 * n,
                      int16_t(0));
            m_ringRead = (m_ringRead + take) % kRingSamples;
            m_ringCount -= take;
        }
        // Runs after the lock is released, so the audio thread need not wait for the shuffling.
        // The counts from samplesForFrame lie within what encode accepts, such as 1920 between
        // 1896 and 1944.
        m_encoder.encode(dst, m_frameAudio.data(), n, rate);
    }
    ++m_frameIndex;
    return m_output->Deliver(out);
}

void RegisterDVMuxer() {
    FilterRegistration r;
    r.clsid = CLSID_DVMux;
    r.friendlyName = "DV Muxer";
    // This merit keeps automatic graph building from choosing the muxer; an application has to add
    // it by itself.
    r.merit = MERIT_DO_NOT_USE;
    r.inputTypes = {{MEDIATYPE_Video, MEDIASUBTYPE_dvsd}, {MEDIATYPE_Audio, MEDIASUBTYPE_PCM}};
    r.outputTypes = {{MEDIATYPE_Interleaved, MEDIASUBTYPE_dvsd}};
    r.create = [] { return ComPtr<IBaseFilter>(new TDVMuxer); };
    RegisterFilter(std::move(r));
}

} // namespace ds
