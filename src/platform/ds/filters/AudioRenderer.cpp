// Sound renderer on ALSA, with the null output that paces the stream by the
// system clock when no sound device can be opened.
#include "platform/ds/filters/AudioRenderer.h"

#include "platform/ds/filters/SystemFilters.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace ds {

namespace {

snd_pcm_format_t AlsaFormat(const WAVEFORMATEX& w) {
    if (w.wFormatTag == WAVE_FORMAT_IEEE_FLOAT && w.wBitsPerSample == 32)
        return SND_PCM_FORMAT_FLOAT_LE;
    if (w.wFormatTag != WAVE_FORMAT_PCM)
        return SND_PCM_FORMAT_UNKNOWN;
    switch (w.wBitsPerSample) {
    case 8:
        return SND_PCM_FORMAT_U8;
    case 16:
        return SND_PCM_FORMAT_S16_LE;
    case 24:
        return SND_PCM_FORMAT_S24_3LE;
    case 32:
        return SND_PCM_FORMAT_S32_LE;
    default:
        return SND_PCM_FORMAT_UNKNOWN;
    }
}

constexpr size_t kScratchBytes = 16384;
// The sound the output holds ahead of what it plays; the null output holds as much.
constexpr REFERENCE_TIME kBufferTime = 200 * MILLISECONDS;
constexpr REFERENCE_TIME kMaxLag = 200 * MILLISECONDS;

void QuietAlsa(const char*, int, const char*, int, const char*, ...) {}

// Opens the sound output without ALSA's own complaints on stderr (no card, no "default"
// in the configuration): whoever runs the program is told once that there is no sound,
// in one line, and the null output takes the stream.
int OpenQuietly(snd_pcm_t** pcm) {
    static std::once_flag quiet;
    std::call_once(quiet, [] { snd_lib_error_set_handler(QuietAlsa); });
    const int r = snd_pcm_open(pcm, "default", SND_PCM_STREAM_PLAYBACK, 0);
    static std::atomic<bool> told{false};
    if (r < 0 && !told.exchange(true))
        std::fprintf(stderr, "strovia : pas de sortie son (%s), le son va à la sortie nulle\n",
                     snd_strerror(r));
    return r;
}

} // namespace

TAudioRenderer::TAudioRenderer() : TBCBaseRenderer("Audio Renderer", CLSID_DSoundRender) {}

TAudioRenderer::~TAudioRenderer() {
    if (m_pcm)
        snd_pcm_close(m_pcm);
}

HRESULT TAudioRenderer::CheckMediaType(const AM_MEDIA_TYPE* pmt) {
    if (!pmt || pmt->majortype != MEDIATYPE_Audio)
        return VFW_E_TYPE_NOT_ACCEPTED;
    const WAVEFORMATEX* w = pmt->WaveFormat();
    if (!w || AlsaFormat(*w) == SND_PCM_FORMAT_UNKNOWN || w->nChannels == 0 || w->nChannels > 8 ||
        w->nSamplesPerSec < 1000 || w->nSamplesPerSec > 192000 ||
        w->nBlockAlign != w->nChannels * w->wBitsPerSample / 8)
        return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
}

HRESULT TAudioRenderer::OnStartStreaming() {
    m_wfx = *Input()->CurrentMediaType().WaveFormat();
    m_scratch.assign(kScratchBytes, 0);
    m_nullStart = 0;
    m_nullFrames = 0;
    if (m_pcm) {
        snd_pcm_close(m_pcm);
        m_pcm = nullptr;
    }
    if (m_forceNull)
        return S_OK;
    if (OpenQuietly(&m_pcm) < 0) {
        m_pcm = nullptr;
        return S_OK; // no sound device: the null output takes the stream
    }
    if (snd_pcm_set_params(m_pcm, AlsaFormat(m_wfx), SND_PCM_ACCESS_RW_INTERLEAVED, m_wfx.nChannels,
                           m_wfx.nSamplesPerSec, 1, unsigned(kBufferTime / 10)) < 0) {
        snd_pcm_close(m_pcm);
        m_pcm = nullptr;
    }
    return S_OK;
}

HRESULT TAudioRenderer::OnStopStreaming() {
    if (m_pcm) {
        snd_pcm_drop(m_pcm);
        snd_pcm_close(m_pcm);
        m_pcm = nullptr;
    }
    return S_OK;
}

HRESULT TAudioRenderer::GetTime(REFERENCE_TIME* pTime) {
    if (!pTime)
        return E_POINTER;
    *pTime = SystemTime100ns();
    return S_OK;
}

bool TAudioRenderer::WaitUntil(REFERENCE_TIME due) {
    std::unique_lock lock(m_waitMutex);
    for (;;) {
        if (IsStopped())
            return false;
        const REFERENCE_TIME now = SystemTime100ns();
        if (now >= due)
            return true;
        m_wake.wait_for(lock, std::chrono::microseconds((due - now) / 10));
    }
}

HRESULT TAudioRenderer::DoRenderSample(IMediaSample* pSample) {
    uint8_t* data = nullptr;
    pSample->GetPointer(&data);
    const int32_t bytes = pSample->GetActualDataLength();
    if (!data || bytes <= 0 || m_wfx.nBlockAlign == 0)
        return S_OK;
    if (m_pcm)
        return PlayAlsa(data, bytes);
    // Null output: the stream is taken at the pace it would play, with a sound device's
    // buffer ahead, so that a stream that comes at its own pace never waits for it.
    const REFERENCE_TIME now = SystemTime100ns();
    if (m_nullFrames == 0 ||
        now > m_nullStart + m_nullFrames * UNITS / m_wfx.nSamplesPerSec + kMaxLag) {
        m_nullStart = now;
        m_nullFrames = 0;
    }
    const REFERENCE_TIME due =
        m_nullStart + m_nullFrames * UNITS / m_wfx.nSamplesPerSec - kBufferTime;
    if (!WaitUntil(due))
        return S_OK;
    m_nullFrames += bytes / m_wfx.nBlockAlign;
    return S_OK;
}

HRESULT TAudioRenderer::PlayAlsa(const uint8_t* data, int32_t bytes) {
    const int32_t volume = m_volume.load();
    const bool mute = volume <= -10000;
    const bool scale = !mute && volume < 0 && m_wfx.wBitsPerSample == 16;
    const double gain = std::pow(10.0, volume / 2000.0);
    const size_t frameBytes = m_wfx.nBlockAlign;
    const size_t chunk = (m_scratch.size() / frameBytes) * frameBytes;
    size_t done = 0;
    while (done < size_t(bytes) && !IsStopped()) {
        const size_t n = std::min(chunk, (size_t(bytes) - done) / frameBytes * frameBytes);
        if (n == 0)
            break;
        const uint8_t* src = data + done;
        if (mute) {
            std::memset(m_scratch.data(), m_wfx.wBitsPerSample == 8 ? 0x80 : 0, n);
            src = m_scratch.data();
        } else if (scale) {
            const auto* in = reinterpret_cast<const int16_t*>(data + done);
            auto* out = reinterpret_cast<int16_t*>(m_scratch.data());
            for (size_t i = 0; i < n / 2; ++i)
                out[i] = int16_t(std::lround(in[i] * gain));
            src = m_scratch.data();
        }
        snd_pcm_sframes_t w = snd_pcm_writei(m_pcm, src, n / frameBytes);
        if (w < 0) {
            if (snd_pcm_recover(m_pcm, int(w), 1) < 0) {
                // The device went away: the rest of the stream goes to the null output.
                snd_pcm_close(m_pcm);
                m_pcm = nullptr;
                return S_OK;
            }
            continue;
        }
        done += size_t(w) * frameBytes;
    }
    return S_OK;
}

HRESULT TAudioRenderer::put_Volume(int32_t volume) {
    if (volume < -10000 || volume > 0)
        return E_INVALIDARG;
    m_volume = volume;
    return S_OK;
}

HRESULT TAudioRenderer::get_Volume(int32_t* pVolume) {
    if (!pVolume)
        return E_POINTER;
    *pVolume = m_volume;
    return S_OK;
}

HRESULT TAudioRenderer::put_Balance(int32_t balance) {
    if (balance < -10000 || balance > 10000)
        return E_INVALIDARG;
    m_balance = balance;
    return S_OK;
}

HRESULT TAudioRenderer::get_Balance(int32_t* pBalance) {
    if (!pBalance)
        return E_POINTER;
    *pBalance = m_balance;
    return S_OK;
}

void RegisterAudioRenderer() {
    FilterRegistration r;
    r.clsid = CLSID_DSoundRender;
    r.friendlyName = "Default DirectSound Device";
    r.merit = MERIT_PREFERRED;
    r.inputTypes = {{MEDIATYPE_Audio, MEDIASUBTYPE_PCM},
                    {MEDIATYPE_Audio, MEDIASUBTYPE_IEEE_FLOAT}};
    r.categories = {CLSID_AudioRendererCategory, CLSID_LegacyAmFilterCategory};
    r.create = [] { return ComPtr<IBaseFilter>(new TAudioRenderer()); };
    RegisterFilter(std::move(r));
}

} // namespace ds
