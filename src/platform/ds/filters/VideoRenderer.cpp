// Video renderer: decided at connection time (stride, orientation, mailbox size) and when
// streaming starts (the conversion), so each frame is written once, converted, into the
// mailbox.
#include "platform/ds/filters/VideoRenderer.h"

#include "platform/ds/filters/SystemFilters.h"

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <cstdlib>

namespace ds {

TVideoRenderer::TVideoRenderer() : TBCBaseRenderer("Video Renderer", CLSID_VideoRenderer) {}

TVideoRenderer::~TVideoRenderer() {
    sws_freeContext(m_sws);
}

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
    f.bitCount = 32;
    f.stride = f.width * 4;
    m_srcFormat = b.biBitCount == 32 ? AV_PIX_FMT_BGR0 : AV_PIX_FMT_BGR24;
    m_srcStride = DibStride(b.biWidth, b.biBitCount);
    m_dstStride = f.stride;
    m_height = f.height;
    m_frameSize = m_srcStride * f.height;
    m_bottomUp = b.biHeight > 0;
    m_presenter.mailbox.Configure(f);
    return S_OK;
}

HRESULT TVideoRenderer::OnStartStreaming() {
    const VideoFrameFormat f = m_presenter.mailbox.Format();
    sws_freeContext(m_sws);
    m_sws = nullptr;
    if (f.width <= 0 || f.height <= 0)
        return S_OK; // not connected: nothing will come
    // 24-bit pixels gain an opaque fourth byte; 32-bit ones are copied as they are.
    m_sws = sws_getContext(f.width, f.height, AVPixelFormat(m_srcFormat), f.width, f.height,
                           AV_PIX_FMT_BGR0, SWS_POINT, nullptr, nullptr, nullptr);
    if (!m_sws)
        return E_OUTOFMEMORY;
    m_rows.reserve(size_t(m_srcStride));
    return S_OK;
}

HRESULT TVideoRenderer::OnStopStreaming() {
    sws_freeContext(m_sws);
    m_sws = nullptr;
    return S_OK;
}

HRESULT TVideoRenderer::DoRenderSample(IMediaSample* pSample) {
    uint8_t* data = nullptr;
    pSample->GetPointer(&data);
    VideoFrameMailbox& mailbox = m_presenter.mailbox;
    uint8_t* dst = mailbox.WriteBuffer();
    if (!data || !dst || !m_sws || pSample->GetActualDataLength() < m_frameSize)
        return S_OK; // a short frame is not shown
    const uint8_t* top = m_bottomUp ? data + ptrdiff_t(m_height - 1) * m_srcStride : data;
    uint8_t* planes[4] = {dst, nullptr, nullptr, nullptr};
    const int strides[4] = {m_dstStride, 0, 0, 0};
    if (!m_rows.scale(m_sws, top, m_bottomUp ? -m_srcStride : m_srcStride, m_height, planes,
                      strides))
        return E_FAIL;
    mailbox.Publish();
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
