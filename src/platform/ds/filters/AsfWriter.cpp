// The Windows Media writer filter over TAsfFile. The file is created when the writer
// leaves the stopped state and completed when it stops, so a new name given between two
// runs (a split) gives two whole files.
#include "platform/ds/filters/AsfWriter.h"

#include "platform/ds/filters/FileWriter.h"

namespace ds {

namespace {

// What the writer holds until a profile is configured: the "Low" fixed profile's streams.
TAsfSettings DefaultSettings() {
    TAsfSettings s;
    s.audio = TAsfAudioSettings{44100, 2, 64000};
    s.video = TAsfVideoSettings{320, 240, 25, 1, 384000, 3000};
    return s;
}

} // namespace

// One class serves both inputs, and m_isVideo picks the checks and the path through the writer.
// The writer owns its pins, so the plain pointer back to it stays valid for as long as a pin
// exists.
class TAsfWriter::TInputPin final : public TBCBaseInputPin {
public:
    TInputPin(TAsfWriter* writer, bool video)
        : TBCBaseInputPin(video ? "Video input pin" : "Audio input pin", writer,
                          video ? "Video Input 01" : "Audio Input 01"),
          m_writer(writer), m_isVideo(video) {}

    HRESULT CheckMediaType(const AM_MEDIA_TYPE* mt) override {
        // The answer follows the profile configured at this moment: a pin whose stream the
        // settings lack refuses every type.
        if (!mt || !m_writer->HasStream(m_isVideo))
            return VFW_E_TYPE_NOT_ACCEPTED;
        if (m_isVideo) {
            const VIDEOINFOHEADER* vih = mt->VideoInfo();
            const int bpp = RgbBytesPerPixel(*mt);
            // The bit count has to agree with the subtype, because OnPaused works out the stride
            // from the subtype's bytes per pixel. The limits of 4096 keep stride × height well
            // inside an int: 4096 × 4 × 4096 is 67108864.
            if (mt->majortype != MEDIATYPE_Video || bpp == 0 || !vih ||
                vih->bmiHeader.biCompression != BI_RGB || vih->bmiHeader.biBitCount != bpp * 8 ||
                vih->bmiHeader.biWidth <= 0 || vih->bmiHeader.biHeight == 0 ||
                vih->bmiHeader.biWidth > 4096 || std::abs(vih->bmiHeader.biHeight) > 4096)
                return VFW_E_TYPE_NOT_ACCEPTED;
            return S_OK;
        }
        const WAVEFORMATEX* wfx = mt->WaveFormat();
        // writeAudio takes 16-bit interleaved samples, so nothing else may connect. The block size
        // test also guarantees a divisor of at least 2 when ReceiveSample turns bytes into frames.
        if (mt->majortype != MEDIATYPE_Audio || mt->subtype != MEDIASUBTYPE_PCM || !wfx ||
            wfx->wFormatTag != WAVE_FORMAT_PCM || wfx->wBitsPerSample != 16 || wfx->nChannels < 1 ||
            wfx->nChannels > 8 || wfx->nSamplesPerSec < 8000 || wfx->nSamplesPerSec > 192000 ||
            wfx->nBlockAlign != wfx->nChannels * 2)
            return VFW_E_TYPE_NOT_ACCEPTED;
        return S_OK;
    }

    HRESULT Receive(IMediaSample* sample) override {
        // Stop waits for this scope to end, so the file is never closed under a write.
        TBCBaseFilter::StreamingScope scope(m_writer);
        if (!scope)
            return VFW_E_WRONG_STATE;
        return m_writer->ReceiveSample(m_isVideo, sample);
    }

private:
    TAsfWriter* m_writer;
    bool m_isVideo;
};

TAsfWriter::TAsfWriter()
    : TBCBaseFilter("WM ASF Writer", CLSID_WMAsfWriter),
      m_audio(std::make_unique<TInputPin>(this, false)),
      m_video(std::make_unique<TInputPin>(this, true)), m_settings(DefaultSettings()) {}

TAsfWriter::~TAsfWriter() {
    if (m_file.isOpen())
        m_file.close();
}

TBCBasePin* TAsfWriter::GetPin(int n) {
    if (n == 0)
        return m_audio.get();
    if (n == 1)
        return m_video.get();
    return nullptr;
}

// Takes m_configLock, which is not recursive, so it must not be called with that lock held.
bool TAsfWriter::HasStream(bool video) {
    std::lock_guard<std::mutex> lock(m_configLock);
    return video ? m_settings.video.has_value() : m_settings.audio.has_value();
}

TAsfSettings TAsfWriter::Settings() {
    std::lock_guard<std::mutex> lock(m_configLock);
    return m_settings;
}

HRESULT TAsfWriter::ConfigureFilterUsingProfile(IWMProfile* profile) {
    if (!profile)
        return E_POINTER;
    {
        // The filter lock is taken before m_configLock; keep that order wherever both are needed.
        // Both are released at the end of this block, before the pins are disconnected.
        std::lock_guard<std::recursive_mutex> filterLock(FilterLock());
        if (!IsStopped())
            return VFW_E_NOT_STOPPED;
        // Converted before anything is stored, so a profile without a usable stream leaves the
        // former profile and settings in place.
        const auto settings = AsfSettingsFromProfile(profile);
        if (!settings)
            return NS_E_INVALID_PROFILE;
        std::lock_guard<std::mutex> lock(m_configLock);
        m_profile = profile;
        m_settings = *settings;
    }
    // A pin whose stream is gone lets go of its connection, on both sides. The upstream
    // pin takes its own filter's lock: it is called without ours.
    for (TInputPin* pin : {m_audio.get(), m_video.get()}) {
        const bool video = pin == m_video.get();
        if (!pin->IsConnected() || HasStream(video))
            continue;
        // Keeps the upstream pin alive until both sides are disconnected. When either side fails
        // the method returns at once, with the new settings already in force.
        ComPtr<IPin> peer(pin->GetConnected());
        IFilterGraph* graph = Graph();
        HRESULT hr = graph ? graph->Disconnect(peer) : peer->Disconnect();
        if (SUCCEEDED(hr))
            hr = graph ? graph->Disconnect(pin) : pin->Disconnect();
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

HRESULT TAsfWriter::GetCurrentProfile(ComPtr<IWMProfile>& profile) {
    std::lock_guard<std::mutex> lock(m_configLock);
    profile = m_profile;
    return m_profile ? S_OK : S_FALSE;
}

HRESULT TAsfWriter::SetFileName(const std::string& fileName, const AM_MEDIA_TYPE* pmt) {
    if (fileName.empty())
        return E_INVALIDARG;
    std::lock_guard<std::mutex> lock(m_configLock);
    // Touches only the stored name. OnPaused copies it when a run starts, so a file being written
    // keeps its own name and the new one waits for the next run.
    m_fileName = fileName;
    return S_OK;
}

HRESULT TAsfWriter::GetCurFile(std::string* fileName, AM_MEDIA_TYPE* pmt) {
    if (!fileName)
        return E_POINTER;
    std::lock_guard<std::mutex> lock(m_configLock);
    *fileName = m_fileName;
    if (pmt) {
        *pmt = AM_MEDIA_TYPE();
        pmt->majortype = MEDIATYPE_Stream;
        pmt->subtype = MEDIASUBTYPE_Asf;
        pmt->formattype = FORMAT_None;
    }
    // Without a name the result is E_FAIL, though the outputs have been filled in by then.
    return m_fileName.empty() ? E_FAIL : S_OK;
}

HRESULT TAsfWriter::OnPaused(bool fromStopped) {
    // Pausing a running filter changes nothing: the same file stays open and goes on when the
    // filter runs again.
    if (!fromStopped)
        return S_OK;
    TAsfSettings settings;
    std::string fileName;
    {
        // Works on copies, so that m_configLock is not held while the pins are examined and the
        // file is created.
        std::lock_guard<std::mutex> lock(m_configLock);
        settings = m_settings;
        fileName = m_fileName;
    }
    if (fileName.empty())
        return E_FAIL;
    // The file holds the streams of the profile whose pins are connected.
    TAsfVideoInput vin;
    TAsfAudioInput ain;
    if (settings.video && m_video->IsConnected()) {
        const AM_MEDIA_TYPE& mt = m_video->CurrentMediaType();
        // Used without a null check, because CheckMediaType accepts no type that lacks this
        // header; the same goes for the sound format below.
        const VIDEOINFOHEADER* vih = mt.VideoInfo();
        vin.width = vih->bmiHeader.biWidth;
        vin.height = std::abs(vih->bmiHeader.biHeight);
        vin.bytesPerPixel = RgbBytesPerPixel(mt);
        vin.bottomUp = vih->bmiHeader.biHeight > 0;
        // Rows are padded to 4 bytes: 322 pixels of 3 bytes take 966 and are stored as 968.
        vin.stride = DibStride(vin.width, vin.bytesPerPixel * 8);
        m_stride = vin.stride;
        m_height = vin.height;
        // A type without a frame duration counts as 25 fps, which is 400000 units of 100 ns. The
        // value only serves to time pictures that come without a time.
        m_frameDuration = vih->AvgTimePerFrame > 0 ? vih->AvgTimePerFrame : 400000;
    } else {
        // Clears the local copy alone; m_settings keeps the stream for a later run in which the
        // pin is connected.
        settings.video.reset();
    }
    if (settings.audio && m_audio->IsConnected()) {
        const WAVEFORMATEX* wfx = m_audio->CurrentMediaType().WaveFormat();
        ain.sampleRate = int(wfx->nSamplesPerSec);
        ain.channels = wfx->nChannels;
        m_blockAlign = wfx->nBlockAlign;
    } else {
        settings.audio.reset();
    }
    if (!settings.video && !settings.audio)
        return VFW_E_NOT_CONNECTED;
    if (!m_file.open(fileName, settings, &vin, &ain))
        return E_FAIL;
    m_nextVideoTime = 0;
    m_videoFrames = 0;
    m_audioFrames = 0;
    m_failed = false;
    // Set last, since ReceiveSample tests it first: a streaming thread that sees true also sees
    // the stride, height and block size stored above and the cleared m_failed.
    m_open = true;
    return S_OK;
}

void TAsfWriter::OnStopped() {
    // The exchange lets one call through per opened file; a stop after a start that failed ends
    // here.
    if (!m_open.exchange(false))
        return;
    // The counters stay at 0 during a run and get their values here, while the file is still open.
    m_videoFrames = m_file.videoFramesWritten();
    m_audioFrames = m_file.audioFramesWritten();
    // Completing the file can fail too, for instance on a full disk. Fail stays silent if a write
    // of this run was already reported.
    if (!m_file.close())
        Fail(FileError());
}

HRESULT TAsfWriter::FileError() const {
    const int e = m_file.writeErrno();
    return e != 0 ? HResultFromWriteErrno(e) : E_FAIL;
}

void TAsfWriter::Fail(HRESULT hr) {
    // Both streaming threads may fail at the same moment; the exchange lets just the first raise
    // the event. OnPaused clears the flag for the next run.
    if (!m_failed.exchange(true))
        NotifyEvent(EC_ERRORABORT, hr, 0);
}

HRESULT TAsfWriter::ReceiveSample(bool video, IMediaSample* sample) {
    // After a failure, later samples on either input get the error back and are not written.
    // Samples that come while no file is open and nothing has failed are dropped with S_OK.
    if (!m_open.load(std::memory_order_acquire) || m_failed.load(std::memory_order_relaxed))
        return m_failed ? FileError() : S_OK;
    uint8_t* data = nullptr;
    if (!sample || FAILED(sample->GetPointer(&data)))
        return E_POINTER;
    REFERENCE_TIME start = 0, stop = 0;
    const bool timed = SUCCEEDED(sample->GetTime(&start, &stop));
    const int32_t length = sample->GetActualDataLength();
    bool ok = true;
    if (video) {
        if (length < m_stride * m_height)
            return S_OK; // a short picture is dropped, the file goes on
        // A picture without a time follows the one before it: after one at 1000000 with a duration
        // of 400000 it is placed at 1400000. Timed pictures move m_nextVideoTime as well, so both
        // kinds can be mixed.
        if (!timed)
            start = m_nextVideoTime;
        m_nextVideoTime = start + m_frameDuration;
        ok = m_file.writeVideo(data, start);
    } else {
        // Whole frames only: 4410 bytes at 4 per frame make 1102, and the last 2 bytes are left
        // out. The time matters just for the first block, as writeAudio joins later ones without
        // gaps, so 0 will do for an untimed sample.
        const int frames = length / m_blockAlign;
        if (frames > 0)
            ok = m_file.writeAudio(reinterpret_cast<const int16_t*>(data), frames,
                                   timed ? start : 0);
    }
    if (!ok) {
        const HRESULT hr = FileError();
        Fail(hr);
        return hr;
    }
    return S_OK;
}

void RegisterAsfWriter() {
    RegisterOutputWriter(MEDIASUBTYPE_Asf,
                         [](IGraphBuilder* graph, const std::string& fileName,
                            ComPtr<IBaseFilter>& mux, ComPtr<IFileSinkFilter>& sink) -> HRESULT {
                             // Holds the only reference until the graph or the outputs take
                             // theirs, so an early return on failure releases the writer.
                             ComPtr<TAsfWriter> writer(new TAsfWriter);
                             HRESULT hr = writer->SetFileName(fileName, nullptr);
                             if (FAILED(hr))
                                 return hr;
                             if (graph) {
                                 hr = graph->AddFilter(writer.get(), "WM ASF Writer");
                                 if (FAILED(hr))
                                     return hr;
                             }
                             // Both outputs are the same object, seen as a filter and as a file
                             // sink.
                             mux = ComPtr<IBaseFilter>(writer.get());
                             sink = ComPtr<IFileSinkFilter>(writer.get());
                             return S_OK;
                         });
    FilterRegistration r;
    r.clsid = CLSID_WMAsfWriter;
    r.friendlyName = "WM ASF Writer";
    // This merit keeps automatic graph building from choosing the writer; it has to be asked for
    // by name or class.
    r.merit = MERIT_DO_NOT_USE;
    // GUID_NULL leaves the video subtype open here; the pin's CheckMediaType decides which RGB
    // formats may connect.
    r.inputTypes = {{MEDIATYPE_Audio, MEDIASUBTYPE_PCM}, {MEDIATYPE_Video, GUID_NULL}};
    r.create = [] { return ComPtr<IBaseFilter>(new TAsfWriter); };
    RegisterFilter(std::move(r));
}

} // namespace ds
