// The DV header restorer: an in-place filter behind the DV encoder of a re-encoding
// branch that copies the camcorder's own header, subcode and VAUX blocks, kept by the
// scene detector for the frame the overlay matched, back into each encoded frame of the
// same system; for a source that is not a camcorder it marks every frame 16:9 instead
// when the "RatioDV" setting, read at each frame, is 1.
//
// Threads: the constructor and SceneDetect's assignment run on the user-interface thread
// while the graph is stopped; CheckInputType on the thread that connects; Transform on
// the streaming thread, which takes no lock.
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

    ds::HRESULT CheckInputType(const ds::AM_MEDIA_TYPE* mtIn) override;
    ds::HRESULT Transform(ds::IMediaSample* pSample) override;

    // Set by the re-encoding branch's builder while the graph is stopped.
    std::atomic<Tsv_SceneDetect*> SceneDetect{nullptr};
};
