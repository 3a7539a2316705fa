// The time stamper: an in-place filter that passes samples of any type and rewrites
// their time stamps: it removes them (so a preview renderer shows every sample at
// once), restamps them from the graph's reference clock shifted by an offset, or lets
// them pass.
//
// Threads: the modes and the offset are set on the user-interface thread while the graph
// is stopped; Transform runs on the streaming thread and reads them without a lock.
#pragma once

#include "platform/ds/core/ds.h"

#include <atomic>
#include <cstdint>

class Tsv_TimeStamper : public ds::TBCTransInPlaceFilter {
public:
    static constexpr ds::CLSID CLSID_TimeStamper{
        0xE5307FC4, 0x8823, 0x4F58, {0xA0, 0x1D, 0xD8, 0xC8, 0x63, 0xF8, 0xBB, 0xA8}};
    // Length given to a restamped sample, whatever its real duration.
    static constexpr ds::REFERENCE_TIME StampedDuration = 400000;

    Tsv_TimeStamper();

    // User-interface thread, while the graph is stopped.
    void SetClockMode();
    void SetPassMode();
    void SetClearMode();
    void SetOffset(int64_t offset) { Offset = offset; }

    ds::HRESULT CheckInputType(const ds::AM_MEDIA_TYPE* mtIn) override { return ds::S_OK; }
    ds::HRESULT Transform(ds::IMediaSample* pSample) override;

    // The times of the sample being processed, as read or as rewritten (streaming).
    int64_t StartTime = 0;
    int64_t StopTime = StampedDuration;
    std::atomic<bool> ClockMode{false};
    std::atomic<bool> ClearMode{false};
    std::atomic<int64_t> Offset{0};
};
