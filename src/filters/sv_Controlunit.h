// The one-frame gate of the image-by-image capture: an in-place filter that lets one
// sample through each time it is armed and drops the others, optionally giving the
// admitted samples consecutive media times, and calls an end routine when it stops.
//
// Threads: the branch builder sets the fields on the user-interface thread while the
// graph is stopped; the main window arms the gate from that thread while samples flow;
// Transform runs on the streaming thread and takes no lock; Stop, and with it OnStop,
// runs on the thread that stops the graph.
#pragma once

#include "platform/ds/core/ds.h"

#include <atomic>
#include <cstdint>
#include <functional>

class Tsv_ControlFilter : public ds::TBCTransInPlaceFilter {
public:
    static constexpr ds::CLSID CLSID_ControlFilter{
        0xE1DF0C6D, 0x1C96, 0x4A23, {0xB4, 0xE2, 0xF9, 0x34, 0x4D, 0xE9, 0x94, 0xA7}};

    Tsv_ControlFilter();

    void SetRestamp(bool v) { Restamp = v; }

    ds::HRESULT CheckInputType(const ds::AM_MEDIA_TYPE* mtIn) override { return ds::S_OK; }
    ds::HRESULT Transform(ds::IMediaSample* pSample) override;
    // Stops the base filter, re-arms the gate, then, when the filter was running or
    // paused, calls OnStop (on the stopping thread, the user-interface thread in this
    // program): stopping a stopped gate, as its removal from the graph does, calls
    // nothing, so the end routine runs once per recording.
    ds::HRESULT Stop() override;

    // Set by the image-by-image branch builder while the graph is stopped.
    std::function<void()> OnStop;
    // Armed by the main window at each snapshot; cleared by the next sample.
    std::atomic<bool> Armed{true};
    std::atomic<bool> Restamp{false};
    // Never reset: media times go on from one capture to the next.
    int64_t NextMediaTime = 0;
    int64_t MediaStep = 1;
    std::atomic<bool> MarkSyncPoint{false};
    std::atomic<bool> MarkDiscontinuity{false};
    // Samples let through since the builder last cleared it: the recording's images.
    std::atomic<int32_t> Admitted{0};
};
