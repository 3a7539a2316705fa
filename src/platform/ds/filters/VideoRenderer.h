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

// The row kernels of a frame shown smaller, picked once per connection: out[i] := the
// pixel at byte offset columns[i] of row, as B, G, R, 0xff from 24-bit pixels, as it is
// from 32-bit ones. The processor's version reads four bytes at each offset, so it is only
// given the columns whose four bytes lie inside the row; it writes what the plain one does.
using ScaledRow = void (*)(const uint8_t* row, const int32_t* columns, int count, uint32_t* out);
ScaledRow PlainScaledRow(int bits);
ScaledRow FastScaledRow(int bits); // the plain one where the processor has nothing better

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
    // sized at connection time for the widest, filled for m_columnsFor columns, of which
    // the first m_fastColumns go through m_fastScaled and the rest through m_plainScaled.
    std::vector<int32_t> m_columns;
    int m_columnsFor = 0;
    int m_fastColumns = 0;
    ScaledRow m_fastScaled = nullptr, m_plainScaled = nullptr;
    int32_t m_srcStride = 0, m_dstStride = 0;
    int32_t m_width = 0, m_height = 0;
    int32_t m_frameSize = 0;
    bool m_bottomUp = true;
};

} // namespace ds
