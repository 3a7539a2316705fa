// Video renderer: takes RGB24 or RGB32 frames and hands the newest one to the video
// window through a one-frame mailbox, as top-down 32-bit pixels (B, G, R, 0xff), the
// window's own picture format, and at the size the window shows it when that is smaller; the
// program sets visibility, full screen and aspect through IVideoWindow, which the window follows.
// Threads: CheckMediaType and SetMediaType on the user-interface thread, OnStartStreaming
// on the state thread, DoRenderSample on the streaming thread (it only
// writes the mailbox), IVideoWindow and the presenter on the user-interface thread.
#pragma once

#include "platform/ds/core/ds.h"

#include <vector>

namespace ds {

class TVideoRenderer : public TBCBaseRenderer, public IVideoWindow, public IVideoPresenterSource {
public:
    TVideoRenderer();

    HRESULT CheckMediaType(const AM_MEDIA_TYPE* pmt) override;
    HRESULT SetMediaType(const AM_MEDIA_TYPE* pmt) override;
    HRESULT OnStartStreaming() override;
    HRESULT DoRenderSample(IMediaSample* pSample) override;

    HRESULT put_Visible(bool visible) override;
    HRESULT get_Visible(bool* pVisible) override;
    HRESULT put_FullScreenMode(bool fullScreen) override;
    HRESULT get_FullScreenMode(bool* pFullScreen) override;
    HRESULT put_AspectMode(TVideoAspectMode mode) override;
    HRESULT get_AspectMode(TVideoAspectMode* pMode) override;

    VideoPresenter* Presenter() override { return &m_presenter; }

private:
    void Changed();
    using TBCBaseRenderer::SetMediaType;
    VideoPresenter m_presenter;
    // One row of the frame into the mailbox's pixels, picked when streaming starts.
    void (*m_row)(const uint8_t* src, uint8_t* dst, int pixels) = nullptr;
    int m_srcBits = 24;
    // For a frame shown smaller: the byte offset in a source row of each shown column,
    // sized at connection time for the widest, filled for m_columnsFor columns.
    std::vector<int32_t> m_columns;
    int m_columnsFor = 0;
    int32_t m_srcStride = 0, m_dstStride = 0;
    int32_t m_width = 0, m_height = 0;
    int32_t m_frameSize = 0;
    bool m_bottomUp = true;
};

} // namespace ds
