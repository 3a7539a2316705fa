// MP3 encoding filter on libmp3lame. The bit rate is read from the registry when the
// output is connected, which the recording branches do as the capture starts, so the
// format block written into the file and the stream always agree.
#include "platform/ds/filters/Mp3EncoderFilter.h"

#include "platform/win/Registry.h"

namespace ds {

namespace {

bool isMp3Bitrate(int kbps) {
    static const int rates[] = {8,  16,  24,  32,  40,  48,  56,  64,  80,
                                96, 112, 128, 144, 160, 192, 224, 256, 320};
    for (int r : rates)
        if (r == kbps)
            return true;
    return false;
}

} // namespace

TMp3EncoderFilter::TMp3EncoderFilter()
    : TBCTransformFilter("LAME Audio Encoder", CLSID_LAMEAudioEncoder) {}

int TMp3EncoderFilter::StoredBitrate() {
    try {
        win::TRegistry reg;
        reg.SetRootKey(win::HKEY_CURRENT_USER);
        if (reg.OpenKeyReadOnly(kMp3EncoderKey) && reg.ValueExists(kMp3BitrateValue)) {
            const int v = reg.ReadInteger(kMp3BitrateValue);
            if (isMp3Bitrate(v))
                return v;
        }
    } catch (const win::ERegistryException&) {
        // A value of another type: the default serves.
    }
    return kMp3DefaultBitrate;
}

HRESULT TMp3EncoderFilter::CheckInputType(const AM_MEDIA_TYPE* mt) {
    if (!mt || mt->majortype != MEDIATYPE_Audio || mt->subtype != MEDIASUBTYPE_PCM)
        return VFW_E_TYPE_NOT_ACCEPTED;
    const WAVEFORMATEX* wfx = mt->WaveFormat();
    if (!wfx || wfx->wFormatTag != WAVE_FORMAT_PCM || wfx->wBitsPerSample != 16 ||
        (wfx->nChannels != 1 && wfx->nChannels != 2) ||
        !IsMp3SampleRate(int(wfx->nSamplesPerSec)) || wfx->nBlockAlign != wfx->nChannels * 2)
        return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
}

bool TMp3EncoderFilter::OutputTypeFor(int bitRate, AM_MEDIA_TYPE* pmt) {
    if (!Input()->IsConnected())
        return false;
    const WAVEFORMATEX* in = Input()->CurrentMediaType().WaveFormat();
    if (!in)
        return false;
    // The library settles the bit rate and the frame length for the rate; a trial
    // encoder tells them without guessing.
    TMp3Lame trial;
    if (!trial.open(int(in->nSamplesPerSec), in->nChannels, bitRate))
        return false;
    AM_MEDIA_TYPE mt;
    mt.majortype = MEDIATYPE_Audio;
    mt.subtype = MEDIASUBTYPE_MP3;
    mt.formattype = FORMAT_WaveFormatEx;
    mt.bFixedSizeSamples = false;
    mt.lSampleSize = 1;
    mt.SetFormat(trial.format().data(), trial.format().size());
    *pmt = std::move(mt);
    return true;
}

HRESULT TMp3EncoderFilter::GetMediaType(int position, AM_MEDIA_TYPE* pmt) {
    m_bitRate = StoredBitrate();
    return OutputTypeFor(m_bitRate, pmt) ? S_OK : E_UNEXPECTED;
}

HRESULT TMp3EncoderFilter::CheckTransform(const AM_MEDIA_TYPE* mtIn, const AM_MEDIA_TYPE* mtOut) {
    const HRESULT hr = CheckInputType(mtIn);
    if (hr != S_OK)
        return hr;
    // Rate and channels are not compared: a new input format is checked against the
    // output connection it is about to replace (CompleteConnect reconnects the output),
    // and StartStreaming refuses a pair that still disagrees.
    const WAVEFORMATEX* out = mtOut ? mtOut->WaveFormat() : nullptr;
    if (!out || mtOut->majortype != MEDIATYPE_Audio || mtOut->subtype != MEDIASUBTYPE_MP3 ||
        out->wFormatTag != WAVE_FORMAT_MPEGLAYER3)
        return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
}

HRESULT TMp3EncoderFilter::CompleteConnect(PIN_DIRECTION direction, IPin* pReceivePin) {
    // A new input format (the audio converter switched to another rate after the
    // branch was built) changes the output format: reconnect the output in it, so the
    // file's format block matches the stream.
    if (direction != PINDIR_INPUT || !Output()->IsConnected())
        return S_OK;
    AM_MEDIA_TYPE mt;
    if (!OutputTypeFor(m_bitRate, &mt))
        return S_OK;
    if (mt == Output()->CurrentMediaType() || !Graph())
        return S_OK;
    return Graph()->ReconnectEx(Output(), &mt);
}

HRESULT TMp3EncoderFilter::DecideBufferSize(IMemAllocator* pAllocator,
                                            ALLOCATOR_PROPERTIES* pProps) {
    if (!Input()->IsConnected())
        return E_UNEXPECTED;
    const WAVEFORMATEX* in = Input()->CurrentMediaType().WaveFormat();
    ALLOCATOR_PROPERTIES upstream;
    int32_t inBytes = 0;
    if (Input()->Allocator() && SUCCEEDED(Input()->Allocator()->GetProperties(&upstream)))
        inBytes = upstream.cbBuffer;
    if (inBytes <= 0)
        inBytes = int32_t(in->nAvgBytesPerSec); // a second, when nothing better is known
    return RequestBuffers(pAllocator, *pProps, 4,
                          int32_t(TMp3Lame::outputBound(inBytes / in->nBlockAlign)));
}

HRESULT TMp3EncoderFilter::StartStreaming() {
    const WAVEFORMATEX* in = Input()->CurrentMediaType().WaveFormat();
    const WAVEFORMATEX* out = Output()->CurrentMediaType().WaveFormat();
    if (!in || !out)
        return E_UNEXPECTED;
    if (in->nSamplesPerSec != out->nSamplesPerSec || in->nChannels != out->nChannels)
        return VFW_E_TYPE_NOT_ACCEPTED;
    return m_lame.open(int(out->nSamplesPerSec), out->nChannels,
                       int(out->nAvgBytesPerSec * 8 / 1000))
               ? S_OK
               : E_FAIL;
}

HRESULT TMp3EncoderFilter::StopStreaming() {
    m_lame.close();
    return S_OK;
}

HRESULT TMp3EncoderFilter::Transform(IMediaSample* pIn, IMediaSample* pOut) {
    uint8_t* src = nullptr;
    uint8_t* dst = nullptr;
    if (FAILED(pIn->GetPointer(&src)) || FAILED(pOut->GetPointer(&dst)))
        return E_POINTER;
    const int frames = pIn->GetActualDataLength() / (2 * m_lame.channels());
    const int n =
        m_lame.encode(reinterpret_cast<const int16_t*>(src), frames, dst, size_t(pOut->GetSize()));
    if (n < 0)
        return E_FAIL;
    if (n == 0)
        return S_FALSE; // the encoder is still filling a frame
    pOut->SetActualDataLength(n);
    pOut->SetSyncPoint(true);
    return S_OK;
}

HRESULT TMp3EncoderFilter::EndOfStream() {
    // The last frames the encoder holds go out before the end of the stream.
    StreamingScope scope(this);
    if (scope && m_lame.isOpen() && Output()->IsConnected()) {
        ComPtr<IMediaSample> out;
        if (SUCCEEDED(Output()->GetDeliveryBuffer(out, nullptr, nullptr, 0))) {
            uint8_t* dst = nullptr;
            out->GetPointer(&dst);
            const int n = m_lame.flush(dst, size_t(out->GetSize()));
            if (n > 0) {
                out->SetActualDataLength(n);
                out->SetSyncPoint(true);
                Output()->Deliver(out);
            }
        }
    }
    return TBCTransformFilter::EndOfStream();
}

void RegisterMp3EncoderFilter() {
    FilterRegistration r;
    r.clsid = CLSID_LAMEAudioEncoder;
    r.friendlyName = "LAME Audio Encoder (libmp3lame)";
    r.merit = MERIT_DO_NOT_USE;
    r.inputTypes = {{MEDIATYPE_Audio, MEDIASUBTYPE_PCM}};
    r.outputTypes = {{MEDIATYPE_Audio, MEDIASUBTYPE_MP3}};
    r.categories = {CLSID_LegacyAmFilterCategory, CLSID_AudioCompressorCategory};
    r.create = [] { return ComPtr<IBaseFilter>(new TMp3EncoderFilter); };
    RegisterFilter(std::move(r));
}

} // namespace ds
