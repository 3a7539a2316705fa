// The video window: shows the newest frame of a video renderer, taken from the
// renderer's one-frame mailbox when it wakes the window, letter-boxed or stretched, and
// follows the visibility and full-screen wishes the program sets on the renderer. On an
// X display that shares memory with the program, a frame at the size it is shown goes
// straight onto a native child window over the picture's place, from the memory the
// renderer wrote it into, which the window lends the mailbox; otherwise, and for a frame
// that must be scaled, the window paints it as any widget does.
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

namespace vcl {

class TXShmSurface;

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
    // True while frames go onto the native child window rather than through painting.
    bool PutsFramesDirectly() const;
    // Frames put onto it from where the renderer wrote them, without a copy.
    uint64_t FramesPutInPlace() const;

    // Full screen requested through the renderer; without a hook a top-level window
    // toggles its own full-screen state.
    std::function<void(bool fullScreen)> OnFullScreen;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    class Surface;
    void FollowPresenter();
    // Places the picture for the window's size, the stream's and the aspect mode: the
    // size the renderer is asked for and the child window over the picture.
    void Layout();
    // Asks the renderer for frames at the size of the picture on screen, in pixels.
    void AskForShownSize(const QRect& picture);
    // The frame onto the child window when it has the size shown there; false otherwise.
    bool PutFrame();

    ds::ComPtr<ds::IVideoPresenterSource> m_source;
    std::unique_ptr<QSocketNotifier> m_wake; // on the mailbox's wake descriptor
    QTimer m_timer;                          // polls when the mailbox has none
    ds::FrameBuffer m_pixels;                // the frame's buffer, taken from the mailbox
    ds::FrameBuffer m_spare;                 // lent memory for the mailbox, until a take
    QImage m_frame;                          // over m_pixels
    QSize m_streamSize;                      // of the stream's frames, whose proportions are shown
    uint64_t m_shown = 0;
    bool m_fullScreen = false;
    std::unique_ptr<TXShmSurface> m_shm; // none: every frame is painted
    Surface* m_surface = nullptr;        // a child, over the picture, with m_shm
    bool m_direct = false;               // the last frame went onto m_surface
};

} // namespace vcl
