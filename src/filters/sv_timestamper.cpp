// Clock mode takes the stream time from the reference clock the graph handed to the
// filter; without one there is nothing to stamp from and the times pass unchanged.
#include "filters/sv_timestamper.h"

using namespace ds;

Tsv_TimeStamper::Tsv_TimeStamper()
    : TBCTransInPlaceFilter("Edrin Vorsand sv_Timestamper", CLSID_TimeStamper,
                            /*modifiesData=*/false) {}

void Tsv_TimeStamper::SetClockMode() {
    ClearMode = false;
    ClockMode = true;
}

void Tsv_TimeStamper::SetPassMode() {
    ClockMode = false;
    ClearMode = false;
}

void Tsv_TimeStamper::SetClearMode() {
    ClockMode = false;
    ClearMode = true;
}

HRESULT Tsv_TimeStamper::Transform(IMediaSample* pSample) {
    REFERENCE_TIME start = 0, stop = 0;
    if (SUCCEEDED(pSample->GetTime(&start, &stop))) {
        StartTime = start;
        StopTime = stop;
    }
    if (ClearMode) {
        StartTime = 0;
        StopTime = 0;
        pSample->SetTime(nullptr, nullptr);
    } else if (ClockMode) {
        REFERENCE_TIME now = 0;
        IReferenceClock* clock = Clock();
        if (clock && SUCCEEDED(clock->GetTime(&now))) {
            StartTime = now - TBCBaseFilter::StartTime() - Offset;
            StopTime = StartTime + StampedDuration;
            pSample->SetTime(&StartTime, &StopTime);
        }
    }
    return S_OK;
}
