// A sample that finds the gate closed is dropped by returning S_FALSE; the base class
// then delivers nothing and reports success upstream.
#include "filters/sv_Controlunit.h"

using namespace ds;

Tsv_ControlFilter::Tsv_ControlFilter()
    : TBCTransInPlaceFilter("Edrin Vorsand sv_ControlFilter", CLSID_ControlFilter,
                            /*modifiesData=*/false) {}

HRESULT Tsv_ControlFilter::Transform(IMediaSample* pSample) {
    // Taking the flag and clearing it is one step, so an arming from the
    // user-interface thread is never lost between the two.
    if (!Armed.exchange(false))
        return S_FALSE;
    if (Restamp) {
        const int64_t start = NextMediaTime;
        const int64_t stop = start + MediaStep;
        pSample->SetMediaTime(&start, &stop);
        NextMediaTime = stop;
    }
    if (MarkSyncPoint)
        pSample->SetSyncPoint(true);
    if (MarkDiscontinuity)
        pSample->SetDiscontinuity(true);
    Admitted.fetch_add(1, std::memory_order_relaxed);
    return S_OK;
}

HRESULT Tsv_ControlFilter::Stop() {
    // Armed only once the base Stop has returned: no streaming thread is left in the
    // filter then, so a sample still on its way while it stops is not let through.
    const bool running = !IsStopped();
    const HRESULT hr = TBCTransInPlaceFilter::Stop();
    Armed = true;
    if (running && OnStop)
        OnStop();
    return hr;
}
