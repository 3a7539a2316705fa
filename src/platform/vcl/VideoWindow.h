// The video window: shows the newest frame of a video renderer, taken from the
// renderer's one-frame mailbox when it wakes the window, letter-boxed or stretched, and
// follows the visibility and full-screen wishes the program sets on the renderer.
// User-interface thread only: the streaming thread only fills the renderer's mailbox.
#pragma once

#include "platform/ds/core/ds.h"

#include <QImage>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace vcl {

class TVideoWindow : public QWidget {
public:
    explicit TVideoWindow(QWidget* parent = nullptr);
    ~TVideoWindow() override;

    // Attaches to a renderer (anything offering IVideoPresenterSource); nullptr
    // detaches. User-interface thread.
    void Attach(ds::IUnknown* renderer);

    // Takes the newest frame when one arrived; the mailbox's wake-up calls it.
    void Poll();
    // The frame shown, at the stream's size or, when the window shows it smaller, at the
    // size it is shown. Its pixels are the window's until the next frame comes: copy() it
    // to keep it.
    const QImage& Frame() const { return m_frame; }
    uint64_t FramesShown() const { return m_shown; }
    // Where the picture goes in the window for the current aspect mode.
    QRect PictureRect() const;

    // Full screen requested through the renderer; without a hook a top-level window
    // toggles its own full-screen state.
    std::function<void(bool fullScreen)> OnFullScreen;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void FollowPresenter();

    ds::ComPtr<ds::IVideoPresenterSource> m_source;
    std::unique_ptr<QSocketNotifier> m_wake; // on the mailbox's wake descriptor
    QTimer m_timer;                          // polls when the mailbox has none
    std::vector<uint8_t> m_pixels; // the frame's buffer, taken from the mailbox
    QImage m_frame;                // over m_pixels
    QSize m_streamSize;            // of the stream's frames, whose proportions are shown
    uint64_t m_shown = 0;
    bool m_fullScreen = false;
};

} // namespace vcl
