// Shared pieces of the basic system filter tests: a renderer that only counts, and
// picture helpers.
#pragma once

#include "platform/ds/filters/AcmWrapper.h"
#include "platform/ds/filters/AudioRenderer.h"
#include "platform/ds/filters/ColorConverter.h"
#include "platform/ds/filters/FileWriter.h"
#include "platform/ds/filters/InfiniteTee.h"
#include "platform/ds/filters/SampleGrabber.h"
#include "platform/ds/filters/SystemFilters.h"
#include "platform/ds/filters/VideoRenderer.h"
#include "support/FilterHarness.h"

#include <atomic>

namespace basictest {

using namespace ds;

// Accepts everything, renders nothing, counts what it gets: no allocation per sample.
class CountingRenderer : public TBCBaseRenderer {
public:
    CountingRenderer() : TBCBaseRenderer("counting renderer", GUID_NULL) {}
    HRESULT CheckMediaType(const AM_MEDIA_TYPE* mt) override { return accept ? accept(mt) : S_OK; }
    HRESULT DoRenderSample(IMediaSample* s) override {
        ++count;
        uint8_t* p;
        s->GetPointer(&p);
        last = p;
        return S_OK;
    }
    std::function<HRESULT(const AM_MEDIA_TYPE*)> accept;
    std::atomic<int> count{0};
    std::atomic<uint8_t*> last{nullptr};
};

inline AM_MEDIA_TYPE Yuy2(int w, int h) {
    return MakeVideoType(MEDIASUBTYPE_YUY2, w, h);
}

// A YUY2 frame whose top half is white and bottom half black.
inline std::vector<uint8_t> Yuy2TopWhite(int w, int h) {
    std::vector<uint8_t> f(size_t(w * h * 2));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; x += 2) {
            uint8_t* p = &f[size_t((y * w + x) * 2)];
            const uint8_t luma = y < h / 2 ? 235 : 16;
            p[0] = luma;
            p[1] = 128;
            p[2] = luma;
            p[3] = 128;
        }
    return f;
}

} // namespace basictest
