// Video renderer: decided at connection time (stride, orientation, mailbox size), so
// each frame is one copy into the mailbox.
#include "platform/ds/filters/VideoRenderer.h"

#include "platform/ds/filters/SystemFilters.h"

#include <cstdlib>

namespace ds {

TVideoRenderer::TVideoRenderer() : TBCBaseRenderer("Video Renderer", CLSID_VideoRenderer) {}

HRESULT TVideoRenderer::CheckMediaType(const AM_MEDIA_TYPE* pmt) {
    if (!pmt || pmt->majortype != MEDIATYPE_Video)
        return VFW_E_TYPE_NOT_ACCEPTED;
    const int bits = pmt->subtype == MEDIASUBTYPE_RGB24   ? 24
                     : pmt->subtype == MEDIASUBTYPE_RGB32 ? 32
                                                          : 0;
    const VIDEOINFOHEADER* v = pmt->VideoInfo();
    if (!bits || !v || v->bmiHeader.biBitCount != bits || v->bmiHeader.biWidth <= 0 ||
        v->bmiHeader.biHeight == 0 || v->bmiHeader.biWidth > 16384 ||
        std::abs(v->bmiHeader.biHeight) > 16384)
        return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
}

HRESULT TVideoRenderer::SetMediaType(const AM_MEDIA_TYPE* pmt) {
    const auto& b = pmt->VideoInfo()->bmiHeader;
    VideoFrameFormat f;
    f.width = b.biWidth;
    f.height = std::abs(b.biHeight);
    f.bitCount = b.biBitCount;
    f.stride = f.width * (f.bitCount / 8);
    m_srcStride = DibStride(b.biWidth, b.biBitCount);
    m_frameSize = m_srcStride * f.height;
    m_bottomUp = b.biHeight > 0;
    m_presenter.mailbox.Configure(f);
    return S_OK;
}

HRESULT TVideoRenderer::DoRenderSample(IMediaSample* pSample) {
    uint8_t* data = nullptr;
    pSample->GetPointer(&data);
    if (!data || pSample->GetActualDataLength() < m_frameSize)
        return S_OK; // a short frame is not shown
    m_presenter.mailbox.Post(data, m_srcStride, m_bottomUp);
    return S_OK;
}

void TVideoRenderer::Changed() {
    if (auto h = m_presenter.onChanged)
        h();
}

HRESULT TVideoRenderer::put_Visible(bool visible) {
    m_presenter.visible = visible;
    Changed();
    return S_OK;
}

HRESULT TVideoRenderer::get_Visible(bool* pVisible) {
    if (!pVisible)
        return E_POINTER;
    *pVisible = m_presenter.visible;
    return S_OK;
}

HRESULT TVideoRenderer::put_FullScreenMode(bool fullScreen) {
    m_presenter.fullScreen = fullScreen;
    Changed();
    return S_OK;
}

HRESULT TVideoRenderer::get_FullScreenMode(bool* pFullScreen) {
    if (!pFullScreen)
        return E_POINTER;
    *pFullScreen = m_presenter.fullScreen;
    return S_OK;
}

HRESULT TVideoRenderer::put_AspectMode(TVideoAspectMode mode) {
    if (mode != vamStretch && mode != vamLetterBox)
        return E_INVALIDARG;
    m_presenter.aspectMode = mode;
    Changed();
    return S_OK;
}

HRESULT TVideoRenderer::get_AspectMode(TVideoAspectMode* pMode) {
    if (!pMode)
        return E_POINTER;
    *pMode = TVideoAspectMode(m_presenter.aspectMode.load());
    return S_OK;
}

void RegisterVideoRenderer() {
    FilterRegistration r;
    r.clsid = CLSID_VideoRenderer;
    r.friendlyName = "Video Renderer";
    r.merit = MERIT_NORMAL;
    r.inputTypes = {{MEDIATYPE_Video, MEDIASUBTYPE_RGB24}, {MEDIATYPE_Video, MEDIASUBTYPE_RGB32}};
    r.create = [] { return ComPtr<IBaseFilter>(new TVideoRenderer()); };
    RegisterFilter(std::move(r));
}

} // namespace ds
