// Scene rules: a scene ends when the recording date is lost, when it comes back after
// more than UndatedFramesLimit undated frames, or when it jumps by more than
// DateJumpLimit either way between two dated frames.
#include "filters/sv_scenedetect.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

using namespace ds;

namespace {

// A span of days in whole milliseconds: recording times are whole seconds, and a jump of
// exactly the limit must not count because of the rounding of two dates near 40000.
int64_t SpanMs(double days) {
    return std::llabs(std::llround(days * double(rtl::MSecsPerDay)));
}

} // namespace

Tsv_SceneDetect::Tsv_SceneDetect()
    : TBCTransInPlaceFilter("Edrin Vorsand sv_SceneDetect", CLSID_SceneDetect,
                            /*modifiesData=*/false) {
    CurrentFrame.HasRecDate = true;
    m_published = CurrentFrame;
}

HRESULT CheckDVStreamType(const AM_MEDIA_TYPE* mtIn) {
    if (!mtIn)
        return E_POINTER;
    if (mtIn->majortype == MEDIATYPE_Interleaved)
        return S_OK;
    if (mtIn->majortype == MEDIATYPE_Video && mtIn->subtype == MEDIASUBTYPE_dvsd)
        return S_OK;
    return VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT Tsv_SceneDetect::CheckInputType(const AM_MEDIA_TYPE* mtIn) {
    return CheckDVStreamType(mtIn);
}

HRESULT Tsv_SceneDetect::Transform(IMediaSample* pSample) {
    uint8_t* data = nullptr;
    // The readers reach into the tenth DIF sequence: anything shorter is not a frame
    // they can parse, and goes on untouched.
    if (FAILED(pSample->GetPointer(&data)) || !data ||
        pSample->GetActualDataLength() < int32_t(dvcodes::MinDVFrameSize))
        return S_OK;

    StampMediaTimes.store(true, std::memory_order_relaxed);
    const int64_t mediaStart = int64_t(CurrentFrame.FrameNumber);
    const int64_t mediaStop = mediaStart + 1;
    pSample->SetMediaTime(&mediaStart, &mediaStop);

    REFERENCE_TIME start = m_lastStart, stop = 0;
    if (SUCCEEDED(pSample->GetTime(&start, &stop)))
        m_lastStart = start;
    ProcessFrame(data, m_lastStart);
    return S_OK;
}

void Tsv_SceneDetect::SceneBreak() {
    if (TSceneProc proc = SceneProc.load(std::memory_order_acquire))
        proc(SceneStart, CurrentFrame);
    SceneStart = CurrentFrame;
}

void Tsv_SceneDetect::ProcessFrame(const uint8_t* frame, int64_t sampleStart) {
    PreviousFrame = CurrentFrame;
    TDVFrameInfo& cur = CurrentFrame;
    cur.Filled = true;

    cur.HasRecDate = false;
    cur.RecDateTime = 0;
    for (int s = 0; s < 10; ++s) {
        dvcodes::TDVRecDate d;
        dvcodes::GetDVRecDate(frame, s, d);
        if (d.Year < 0)
            continue;
        rtl::TDateTime date = 0, time = 0;
        // A date that does not form a calendar date and time counts as none.
        if (rtl::TryEncodeDate(d.Year, d.Month, d.Day, date) &&
            rtl::TryEncodeTime(d.Hour, d.Minute, d.Second, 0, time)) {
            cur.RecDateTime = date + time; // dates of 1940 to 2039 are all positive
            cur.HasRecDate = true;
        }
        break;
    }

    cur.HasTimecode = false;
    for (int s = 0; s < 10; ++s) {
        const dvcodes::TDVTimecode tc = dvcodes::GetDVTimecode(frame, s);
        if (int8_t(tc.Hours) >= 0) {
            cur.Timecode = tc;
            cur.HasTimecode = true;
            break;
        }
    }

    cur.AudioRate = dvcodes::GetDVAudioRate(frame);
    cur.AudioBits = dvcodes::GetDVAudioBits(frame);
    cur.FrameNumber64 = cur.FrameNumber;
    cur.Is16x9 = dvcodes::IsDV16x9(frame);
    cur.DVSystem = dvcodes::GetDVSystem(frame);
    cur.Complete = cur.HasTimecode && dvcodes::HasSourceControlPack(frame) && cur.AudioRate != -1;

    if (cur.Is16x9 != PreviousFrame.Is16x9)
        win::PostMessage(win::MainWindowHandle(), WM_RATIO169, 1, cur.Is16x9 ? 1 : 0);

    if (!cur.HasRecDate && PreviousFrame.HasRecDate && cur.FrameNumber != 0) {
        SceneBreak();
    } else if (!PreviousFrame.HasRecDate && cur.HasRecDate) {
        const int64_t undated = int64_t(cur.FrameNumber) - int64_t(SceneStart.FrameNumber);
        if (std::llabs(undated) > UndatedFramesLimit)
            SceneBreak();
        LastRecDate = cur.RecDateTime;
    } else if (PreviousFrame.HasRecDate && cur.HasRecDate) {
        if (DateSeen && SpanMs(cur.RecDateTime - LastRecDate) > SpanMs(DateJumpLimit))
            SceneBreak();
        LastRecDate = cur.RecDateTime;
        DateSeen = true;
    }

    ++cur.FrameNumber;
    int32_t w = RingWriteIndex.load(std::memory_order_relaxed) + 1;
    if (w >= RingSize)
        w = 0;
    FrameInfoRing[w] = cur;
    TDVFrameHeaders& headers = FrameHeadersRing[w];
    for (size_t s = 0; s < 10; ++s)
        std::memcpy(headers.Sequences[s].data(), frame + s * dvcodes::DIFSequenceSize,
                    TDVFrameHeaders::BlockBytes);
    headers.SampleStart = sampleStart;
    RingWriteIndex.store(w, std::memory_order_release);

    // The first scene's start record carries the advanced counter (1): the scene list's
    // readers count from there.
    if (FirstFrame) {
        SceneStart = cur;
        FirstFrame = false;
    }
    Publish();
}

void Tsv_SceneDetect::Publish() {
    // Never wait on the user-interface thread: a frame that finds it reading is
    // published with the next one.
    if (m_publishLock.try_lock()) {
        m_published = CurrentFrame;
        m_publishLock.unlock();
    }
}

TDVFrameInfo Tsv_SceneDetect::LastFrameInfo() const {
    std::lock_guard<std::mutex> lock(m_publishLock);
    return m_published;
}

HRESULT Tsv_SceneDetect::Stop() {
    // The base returns only once no Transform is running, so the last scene is
    // reported from whole records. A run that processed no frame has no scene.
    const HRESULT hr = TBCTransInPlaceFilter::Stop();
    if (!FirstFrame)
        if (TSceneProc proc = SceneProc.load(std::memory_order_acquire))
            proc(SceneStart, CurrentFrame);
    ResetState();
    return hr;
}

void Tsv_SceneDetect::ResetState() {
    RingWriteIndex.store(0);
    RingReadIndex.store(0);
    SceneStart.FrameNumber = 0;
    SceneStart.HasRecDate = false;
    SceneStart.HasTimecode = false;
    SceneStart.Complete = false;
    FirstFrame = true;
    CurrentFrame.FrameNumber = 0;
    CurrentFrame.HasRecDate = true;
    CurrentFrame.Is16x9 = false;
    LastRecDate = 0;
    DateSeen = false;
    m_lastStart = 0;
    std::lock_guard<std::mutex> lock(m_publishLock);
    m_published = CurrentFrame;
}
