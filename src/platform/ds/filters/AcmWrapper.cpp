// Audio converter on libswresample. The resampler is set up when streaming starts;
// samples keep their times, and their length follows the rate change.
#include "platform/ds/filters/AcmWrapper.h"

#include "platform/ds/filters/SystemFilters.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cstring>

namespace ds {

namespace {

// Connects audio types to a libswresample setup and runs each sample through it. Pcm is the shared
// gate: type checks, buffer sizing and start all go through it, so a format that passes has a
// libswresample equivalent. A type fixed by the output pin's SetFormat narrows what GetMediaType
// offers and CheckTransform accepts. StartStreaming then stores the block sizes and either selects
// plain copying or builds m_swr, and Transform relies on that choice until StopStreaming frees the
// resampler.
AVSampleFormat SampleFormat(const WAVEFORMATEX& w) {
    if (w.wFormatTag == WAVE_FORMAT_IEEE_FLOAT)
        return w.wBitsPerSample == 32 ? AV_SAMPLE_FMT_FLT : AV_SAMPLE_FMT_NONE;
    // Every other tag is refused, WAVE_FORMAT_EXTENSIBLE included, even where the samples inside
    // would be plain PCM.
    if (w.wFormatTag != WAVE_FORMAT_PCM)
        return AV_SAMPLE_FMT_NONE;
    switch (w.wBitsPerSample) {
    // WAV samples of 8 bits are unsigned, the wider ones signed.
    case 8:
        return AV_SAMPLE_FMT_U8;
    case 16:
        return AV_SAMPLE_FMT_S16;
    case 32:
        return AV_SAMPLE_FMT_S32;
    default:
        return AV_SAMPLE_FMT_NONE;
    }
}

// Returns the wave format found through mt, or null if this filter cannot convert it. The result
// belongs to mt, so it must not be kept longer than mt.
const WAVEFORMATEX* Pcm(const AM_MEDIA_TYPE* mt) {
    if (!mt || mt->majortype != MEDIATYPE_Audio)
        return nullptr;
    const WAVEFORMATEX* w = mt->WaveFormat();
    if (!w || SampleFormat(*w) == AV_SAMPLE_FMT_NONE)
        return nullptr;
    // The block size must match the other fields: 2 channels of 16 bits give 2 * 16 / 8 = 4.
    // Accepted formats therefore have a block size and a rate above zero, and the divisions by
    // them further down need no check of their own.
    if (w->nChannels < 1 || w->nChannels > 8 || w->nSamplesPerSec < 1000 ||
        w->nSamplesPerSec > 192000 || w->nBlockAlign != w->nChannels * w->wBitsPerSample / 8)
        return nullptr;
    return w;
}

} // namespace

class TAcmWrapper::OutputPin : public TBCTransformOutputPin, public IAMStreamConfig {
public:
    explicit OutputPin(TAcmWrapper* f)
        : TBCTransformOutputPin("ACM output pin", f, "Output"), m_acm(f) {}
    // Both bases declare reference counting; sending it to the pin's own keeps one count whichever
    // interface the caller holds.
    uint32_t AddRef() noexcept override { return TBCTransformOutputPin::AddRef(); }
    uint32_t Release() noexcept override { return TBCTransformOutputPin::Release(); }

    // Fixes the output format. Without a connection it is only remembered, and GetMediaType and
    // CheckTransform apply it at the next one; with a connection the graph must reconnect at once.
    HRESULT SetFormat(const AM_MEDIA_TYPE* pmt) override {
        if (!pmt)
            return E_POINTER;
        if (!IsDeliverable(pmt))
            return VFW_E_INVALIDMEDIATYPE;
        if (!m_acm->IsStopped())
            return VFW_E_NOT_STOPPED;
        if (!IsConnected()) {
            SetRequiredType(pmt);
            return S_OK;
        }
        IFilterGraph* graph = m_acm->Graph();
        if (!graph)
            return VFW_E_NOT_IN_GRAPH;
        // A format the downstream filters refuse leaves the connection as it was.
        const bool hadRequired = RequiredType() != nullptr;
        // Both types are copied because the calls below replace the required type and may replace
        // the connection's.
        const AM_MEDIA_TYPE previous = hadRequired ? *RequiredType() : AM_MEDIA_TYPE();
        const AM_MEDIA_TYPE current = CurrentMediaType();
        // Fetched before the reconnect, since a failed one can leave the pin with no peer to ask
        // for.
        ComPtr<IPin> peer(GetConnected());
        // Must come before ReconnectEx: CheckTransform refuses a type that differs from the
        // required one, so an older requirement would block the new format.
        SetRequiredType(pmt);
        const HRESULT hr = graph->ReconnectEx(this, pmt);
        if (hr != S_OK) {
            // The old requirement goes back first, otherwise CheckTransform would turn down the
            // old type in the ConnectDirect that follows.
            SetRequiredType(hadRequired ? &previous : nullptr);
            if (!IsConnected())
                graph->ConnectDirect(this, peer, &current);
        }
        return hr;
    }
    // Answers with the connection's type, else the fixed one, else the first type the filter would
    // offer, which is the input's own.
    HRESULT GetFormat(AM_MEDIA_TYPE* pmt) override {
        if (!pmt)
            return E_POINTER;
        if (IsConnected())
            return ConnectionMediaType(pmt);
        if (const AM_MEDIA_TYPE* req = RequiredType()) {
            *pmt = *req;
            return S_OK;
        }
        return m_acm->Input()->IsConnected() ? m_acm->GetMediaType(0, pmt) : VFW_E_NOT_CONNECTED;
    }
    HRESULT GetNumberOfCapabilities(int32_t* pCount, int32_t* pSize) override {
        if (!pCount || !pSize)
            return E_POINTER;
        *pCount = 1;
        *pSize = int32_t(sizeof(AUDIO_STREAM_CONFIG_CAPS));
        return S_OK;
    }
    HRESULT GetStreamCaps(int32_t index, AM_MEDIA_TYPE* pmt, uint8_t* pSCC) override {
        // There is one capability, at index 0. A higher index gives S_FALSE, the end of the list,
        // and a negative one is an error.
        if (index != 0)
            return index < 0 ? E_INVALIDARG : S_FALSE;
        if (!pmt || !pSCC)
            return E_POINTER;
        if (FAILED(GetFormat(pmt)))
            *pmt = MakePcmType(44100, 2, 16);
        // The channel and rate limits repeat those in Pcm; change them together.
        AUDIO_STREAM_CONFIG_CAPS caps;
        caps.guid = MEDIATYPE_Audio;
        caps.MinimumChannels = 1;
        caps.MaximumChannels = 8;
        caps.ChannelsGranularity = 1;
        caps.MinimumBitsPerSample = 8;
        caps.MaximumBitsPerSample = 32;
        caps.BitsPerSampleGranularity = 8;
        caps.MinimumSampleFrequency = 1000;
        caps.MaximumSampleFrequency = 192000;
        caps.SampleFrequencyGranularity = 1;
        // Copied bytewise, as the caller's buffer is a plain byte pointer with no promised
        // alignment.
        std::memcpy(pSCC, &caps, sizeof caps);
        return S_OK;
    }

private:
    TAcmWrapper* m_acm;
};

TAcmWrapper::TAcmWrapper() : TBCTransformFilter("ACM Wrapper", CLSID_ACMWrapper) {
    SetPins(std::make_unique<TBCTransformInputPin>("ACM input pin", this, "Input"),
            std::make_unique<OutputPin>(this));
}

TAcmWrapper::~TAcmWrapper() {
    swr_free(&m_swr);
}

bool TAcmWrapper::IsDeliverable(const AM_MEDIA_TYPE* mt) {
    return Pcm(mt) != nullptr;
}

HRESULT TAcmWrapper::CheckInputType(const AM_MEDIA_TYPE* mtIn) {
    return Pcm(mtIn) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

// Input and output are checked separately because the resampler can convert between any two
// formats that Pcm accepts. A fixed output type must match exactly.
HRESULT TAcmWrapper::CheckTransform(const AM_MEDIA_TYPE* mtIn, const AM_MEDIA_TYPE* mtOut) {
    if (!Pcm(mtIn) || !Pcm(mtOut))
        return VFW_E_TYPE_NOT_ACCEPTED;
    if (const AM_MEDIA_TYPE* req = Output()->RequiredType(); req && !(*req == *mtOut))
        return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
}

int TAcmWrapper::GetMediaTypeCount() {
    // A format fixed on the output is the only one offered; else the input's own, its
    // 16-bit form and the two usual rates.
    return Output()->RequiredType() ? 1 : 4;
}

// Needs an input type that Pcm accepts. Repeats are not filtered out: for 16-bit stereo input at
// 44100 Hz, positions 0, 1 and 2 describe the same sound format.
HRESULT TAcmWrapper::GetMediaType(int position, AM_MEDIA_TYPE* pmt) {
    const WAVEFORMATEX* in = Pcm(&Input()->CurrentMediaType());
    if (!in)
        return E_UNEXPECTED;
    if (const AM_MEDIA_TYPE* req = Output()->RequiredType()) {
        *pmt = *req;
        return S_OK;
    }
    switch (position) {
    case 0:
        *pmt = Input()->CurrentMediaType();
        return S_OK;
    case 1:
        *pmt = MakePcmType(in->nSamplesPerSec, in->nChannels, 16);
        return S_OK;
    case 2:
        *pmt = MakePcmType(44100, 2, 16);
        return S_OK;
    case 3:
        *pmt = MakePcmType(48000, 2, 16);
        return S_OK;
    default:
        return VFW_S_NO_MORE_ITEMS;
    }
}

HRESULT TAcmWrapper::DecideBufferSize(IMemAllocator* pAllocator, ALLOCATOR_PROPERTIES* pProps) {
    const WAVEFORMATEX* in = Pcm(&Input()->CurrentMediaType());
    const WAVEFORMATEX* out = Pcm(&Output()->CurrentMediaType());
    if (!in || !out)
        return E_UNEXPECTED;
    ALLOCATOR_PROPERTIES upstream;
    if (IMemAllocator* a = Input()->Allocator())
        a->GetProperties(&upstream);
    // Room for the largest input buffer once converted, plus the resampler's margin.
    int64_t inFrames =
        upstream.cbBuffer > 0 ? upstream.cbBuffer / in->nBlockAlign : in->nSamplesPerSec / 2;
    // With input buffers of 17640 bytes, 4-byte blocks and 44100 Hz going to 48000 Hz, 4410 frames
    // become 4800, plus 256 makes 5056, or 20224 bytes of 16-bit stereo. If upstream gives no
    // size, half a second of input is assumed.
    const int64_t outFrames = inFrames * out->nSamplesPerSec / in->nSamplesPerSec + 256;
    return RequestBuffers(pAllocator, *pProps, std::max(upstream.cBuffers, 4),
                          int32_t(outFrames * out->nBlockAlign));
}

HRESULT TAcmWrapper::StartStreaming() {
    if (!Output()->IsConnected())
        return S_OK; // nothing to convert for
    const WAVEFORMATEX* in = Pcm(&Input()->CurrentMediaType());
    const WAVEFORMATEX* out = Pcm(&Output()->CurrentMediaType());
    if (!in || !out)
        return VFW_E_NOT_CONNECTED;
    m_inAlign = in->nBlockAlign;
    m_outAlign = out->nBlockAlign;
    swr_free(&m_swr);
    // Only the fields that shape the samples are compared, so types that differ elsewhere can
    // still be copied. In that case m_swr stays null.
    m_passThrough = in->wFormatTag == out->wFormatTag && in->nChannels == out->nChannels &&
                    in->nSamplesPerSec == out->nSamplesPerSec &&
                    in->wBitsPerSample == out->wBitsPerSample;
    if (m_passThrough)
        return S_OK;
    AVChannelLayout inLayout, outLayout;
    av_channel_layout_default(&inLayout, in->nChannels);
    av_channel_layout_default(&outLayout, out->nChannels);
    const int r =
        swr_alloc_set_opts2(&m_swr, &outLayout, SampleFormat(*out), int(out->nSamplesPerSec),
                            &inLayout, SampleFormat(*in), int(in->nSamplesPerSec), 0, nullptr);
    // The resampler keeps its own copies of the layouts, so these can go whether or not the setup
    // succeeded.
    av_channel_layout_uninit(&inLayout);
    av_channel_layout_uninit(&outLayout);
    // The test of r comes first, so swr_init is not reached without a context.
    if (r < 0 || swr_init(m_swr) < 0) {
        swr_free(&m_swr);
        return E_FAIL;
    }
    return S_OK;
}

HRESULT TAcmWrapper::StopStreaming() {
    swr_free(&m_swr);
    return S_OK;
}

HRESULT TAcmWrapper::Transform(IMediaSample* pIn, IMediaSample* pOut) {
    uint8_t *src = nullptr, *dst = nullptr;
    pIn->GetPointer(&src);
    pOut->GetPointer(&dst);
    const int32_t inBytes = pIn->GetActualDataLength();
    if (m_passThrough) {
        // Bounded by the output buffer: input beyond its size is cut off.
        const int32_t n = std::min(inBytes, pOut->GetSize());
        std::memcpy(dst, src, size_t(n));
        return pOut->SetActualDataLength(n);
    }
    if (!m_swr)
        return E_UNEXPECTED;
    // These formats are interleaved, so one plane holds all the channels.
    const uint8_t* inPlanes[1] = {src};
    uint8_t* outPlanes[1] = {dst};
    // Both counts are frames, not bytes: 17640 bytes in 4-byte blocks are 4410. Converted frames
    // that do not fit stay inside the resampler for the next call.
    const int n =
        swr_convert(m_swr, outPlanes, pOut->GetSize() / m_outAlign, inPlanes, inBytes / m_inAlign);
    if (n < 0)
        return E_FAIL;
    if (n == 0)
        return S_FALSE; // the resampler keeps it all for now
    return pOut->SetActualDataLength(n * m_outAlign);
}

void RegisterAcmWrapper() {
    FilterRegistration r;
    r.clsid = CLSID_ACMWrapper;
    r.friendlyName = "ACM Wrapper";
    r.merit = MERIT_NORMAL;
    r.inputTypes = {{MEDIATYPE_Audio, MEDIASUBTYPE_PCM},
                    {MEDIATYPE_Audio, MEDIASUBTYPE_IEEE_FLOAT}};
    r.outputTypes = {{MEDIATYPE_Audio, MEDIASUBTYPE_PCM}};
    r.create = [] { return ComPtr<IBaseFilter>(new TAcmWrapper()); };
    RegisterFilter(std::move(r));
}

} // namespace ds
