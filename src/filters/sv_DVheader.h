// The DV header restorer: an in-place filter behind the DV encoder of a re-encoding
// branch that copies the camcorder's own header, subcode and VAUX blocks, kept by the
// scene detector for the frame the overlay matched, back into each encoded frame; for a
// source that is not a camcorder it can mark every frame 16:9 instead.
#pragma once

#include "filters/sv_scenedetect.h"
#include "platform/ds/core/ds.h"

#include <atomic>
#include <cstdint>

class Tsv_DVheader : public ds::TBCTransInPlaceFilter {
public:
    static constexpr ds::CLSID CLSID_DVheader{
        0x60FF9D56, 0xEC15, 0x4F17, {0xA2, 0xAB, 0x9D, 0xA9, 0x9C, 0xD9, 0xD0, 0xDC}};

    explicit Tsv_DVheader(Tsv_SceneDetect* sceneDetect = nullptr);

    // The "RatioDV" setting: 1, the picture of a source without scene detector is 16:9.
    void SetRatioDV(int32_t v) { RatioDV = v; }

    ds::HRESULT CheckInputType(const ds::AM_MEDIA_TYPE* mtIn) override;
    ds::HRESULT Transform(ds::IMediaSample* pSample) override;

    std::atomic<Tsv_SceneDetect*> SceneDetect{nullptr};
    std::atomic<int32_t> RatioDV{0};
};
