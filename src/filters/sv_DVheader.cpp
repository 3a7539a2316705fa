// Only whole DIF sequences inside the sample are written, so a short sample is never
// written past its end.
#include "filters/sv_DVheader.h"

#include "filters/dvcodes.h"
#include "settings/Preferences.h"

#include <algorithm>
#include <cstring>

using namespace ds;

Tsv_DVheader::Tsv_DVheader(Tsv_SceneDetect* sceneDetect)
    : TBCTransInPlaceFilter("Edrin Vorsand sv_DVHeader", CLSID_DVheader, /*modifiesData=*/true) {
    SceneDetect = sceneDetect;
}

HRESULT Tsv_DVheader::CheckInputType(const AM_MEDIA_TYPE* mtIn) {
    return CheckDVStreamType(mtIn);
}

HRESULT Tsv_DVheader::Transform(IMediaSample* pSample) {
    uint8_t* frame = nullptr;
    if (FAILED(pSample->GetPointer(&frame)) || !frame)
        return S_OK;
    const int32_t length = std::max(pSample->GetActualDataLength(), 0);
    const int sequences = std::min(10, int(size_t(length) / dvcodes::DIFSequenceSize));
    Tsv_SceneDetect* sd = SceneDetect.load(std::memory_order_acquire);
    if (sd) {
        const int32_t idx = std::clamp(sd->RingReadIndex.load(std::memory_order_acquire), 0,
                                       Tsv_SceneDetect::RingSize - 1);
        const TDVFrameHeaders& h = sd->FrameHeadersRing[idx];
        // Blocks of the other system (an NTSC camcorder encoded as PAL), or of an entry not
        // filled yet, would make the frame unreadable: it keeps the encoder's own.
        if (sequences == 0 ||
            dvcodes::GetDVSystem(h.Sequences[0].data()) != dvcodes::GetDVSystem(frame))
            return S_OK;
        for (int s = 0; s < sequences; ++s)
            std::memcpy(frame + size_t(s) * dvcodes::DIFSequenceSize, h.Sequences[s].data(),
                        TDVFrameHeaders::BlockBytes);
    } else if (pRatioDV && pRatioDV->Value.load(std::memory_order_relaxed) == 1) {
        for (int s = 0; s < sequences; ++s)
            dvcodes::SetDV16x9(frame, s);
    }
    return S_OK;
}
