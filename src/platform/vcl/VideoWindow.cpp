// The video window takes a frame from the renderer's mailbox when the mailbox wakes it,
// once a frame: the streaming thread never waits for it and a slow repaint only skips
// frames. The frame taken is the mailbox's own buffer, exchanged for the window's previous
// one, already in the 32-bit format that the raster painter scales and blits without
// converting it, and that the X server takes as it is. With shared memory, the buffers
// given in exchange are memory the server reads from, until all of the mailbox's are: the
// renderer then writes each frame where the server reads it.
#include "platform/vcl/VideoWindow.h"

#include "platform/vcl/XShmSurface.h"

#include <QPaintEvent>
#include <QPainter>

namespace vcl {

// The native child window that frames are put on. Qt paints it only when it is exposed or
// grabbed, with the last frame, as it paints the video window itself.
class TVideoWindow::Surface : public QWidget {
public:
    explicit Surface(TVideoWindow* owner) : QWidget(owner), m_owner(owner) {
        setAttribute(Qt::WA_DontCreateNativeAncestors);
        setAttribute(Qt::WA_NativeWindow);
        setAttribute(Qt::WA_OpaquePaintEvent);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        if (m_owner->m_frame.isNull())
            painter.fillRect(rect(), Qt::black);
        else
            painter.drawImage(rect(), m_owner->m_frame);
    }

private:
    TVideoWindow* m_owner;
};

TVideoWindow::TVideoWindow(QWidget* parent) : QWidget(parent), m_shm(TXShmSurface::Create()) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    m_timer.setInterval(15);
    QObject::connect(&m_timer, &QTimer::timeout, this, [this] { Poll(); });
    if (m_shm) {
        m_surface = new Surface(this);
        m_surface->hide();
    }
}

TVideoWindow::~TVideoWindow() {
    Attach(nullptr);
}

void TVideoWindow::Attach(ds::IUnknown* renderer) {
    if (m_source) {
        m_source->Presenter()->onChanged = nullptr;
        m_source->Presenter()->shownSize = 0; // no window: whole frames
    }
    m_wake.reset();
    m_timer.stop();
    m_source = ds::query<ds::IVideoPresenterSource>(renderer);
    if (!m_source)
        return;
    ds::VideoPresenter* p = m_source->Presenter();
    p->onChanged = [this] { FollowPresenter(); };
    if (p->mailbox.WakeFd() >= 0) {
        m_wake = std::make_unique<QSocketNotifier>(p->mailbox.WakeFd(), QSocketNotifier::Read);
        QObject::connect(m_wake.get(), &QSocketNotifier::activated, this, [this, p] {
            p->mailbox.AcknowledgeWake();
            Poll();
        });
    } else {
        m_timer.start();
    }
    // A frame that came before the window attached shows at once.
    Poll();
    FollowPresenter();
}

void TVideoWindow::FollowPresenter() {
    ds::VideoPresenter* p = m_source ? m_source->Presenter() : nullptr;
    if (!p)
        return;
    setVisible(p->visible);
    Layout();
    const bool full = p->fullScreen;
    if (full != m_fullScreen) {
        m_fullScreen = full;
        if (OnFullScreen)
            OnFullScreen(full);
        else if (isWindow() && p->visible)
            full ? showFullScreen() : showNormal();
    }
    update();
}

void TVideoWindow::Poll() {
    if (!m_source)
        return;
    ds::VideoFrameMailbox& mailbox = m_source->Presenter()->mailbox;
    ds::FrameBuffer next = m_pixels;
    if (m_shm && !m_shm->Holds(m_pixels)) {
        const size_t bytes = mailbox.BufferSize();
        if (m_spare.size() != bytes)
            m_spare = m_shm->Lend(bytes);
        if (!m_spare.empty())
            next = m_spare;
    }
    const bool lending = !m_spare.empty() && next.data() == m_spare.data();
    ds::VideoFrameFormat f;
    if (!mailbox.Take(&next, &f))
        return;
    if (lending)
        m_spare = ds::FrameBuffer(); // the mailbox's now
    m_pixels = std::move(next);
    const bool hadFrame = !m_frame.isNull();
    // The previous buffer has gone back to the mailbox: the picture is over the new one.
    if (f.width <= 0 || f.height <= 0 || f.bitCount != 32 ||
        m_pixels.size() < size_t(f.stride) * size_t(f.height))
        m_frame = QImage();
    else
        m_frame = QImage(m_pixels.data(), f.width, f.height, f.stride, QImage::Format_RGB32);
    // The frame may come at the size it is shown; its proportions are the stream's.
    const ds::VideoFrameFormat stream = mailbox.Format();
    const QSize streamSize(stream.width, stream.height);
    ++m_shown;
    // The picture's place follows the stream's proportions, and the frame when it has none.
    if (streamSize != m_streamSize || hadFrame == m_frame.isNull()) {
        m_streamSize = streamSize;
        Layout();
    }
    // A frame at its shown size goes onto the child window; the others are painted, the
    // child hidden while they are.
    const bool direct = m_surface && isVisible() && PutFrame();
    if (direct != m_direct) {
        m_direct = direct;
        if (m_surface)
            m_surface->setVisible(direct);
        if (direct)
            PutFrame(); // the child just mapped
    }
    if (!direct)
        update();
}

bool TVideoWindow::PutsFramesDirectly() const {
    return m_direct;
}

uint64_t TVideoWindow::FramesPutInPlace() const {
    return m_shm ? m_shm->PutInPlace() : 0;
}

bool TVideoWindow::PutFrame() {
    if (!m_surface || m_frame.isNull() || m_frame.size() != m_surface->size() ||
        devicePixelRatioF() != 1.0)
        return false;
    return m_shm->Put(m_surface->winId(), m_frame.constBits(), m_frame.width(), m_frame.height(),
                      int(m_frame.bytesPerLine()));
}

void TVideoWindow::resizeEvent(QResizeEvent*) {
    Layout();
}

void TVideoWindow::Layout() {
    const QRect picture = PictureRect();
    AskForShownSize(picture);
    if (m_surface && m_surface->geometry() != picture)
        m_surface->setGeometry(picture);
    update();
}

void TVideoWindow::AskForShownSize(const QRect& picture) {
    // The renderer's next frames come at the size they are shown at, so that showing them
    // is a plain copy.
    if (!m_source || m_frame.isNull())
        return;
    const qreal ratio = devicePixelRatioF();
    const uint32_t w = uint32_t(qRound(picture.width() * ratio)),
                   h = uint32_t(qRound(picture.height() * ratio));
    m_source->Presenter()->shownSize = w < 0x10000 && h < 0x10000 ? w << 16 | h : 0;
}

QRect TVideoWindow::PictureRect() const {
    const QRect area = rect();
    if (m_frame.isNull() || !m_source || m_source->Presenter()->aspectMode == ds::vamStretch)
        return area;
    const QSize picture = m_streamSize.isEmpty() ? m_frame.size() : m_streamSize;
    QSize size = picture.scaled(area.size(), Qt::KeepAspectRatio);
    return QRect(area.x() + (area.width() - size.width()) / 2,
                 area.y() + (area.height() - size.height()) / 2, size.width(), size.height());
}

void TVideoWindow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (m_frame.isNull()) {
        painter.fillRect(rect(), Qt::black);
        return;
    }
    // Black only where the picture does not go: the bands beside a letter-boxed picture.
    const QRect area = rect(), picture = PictureRect();
    // At each paint too: the window's pixel ratio can change without a resize.
    AskForShownSize(picture);
    painter.fillRect(QRect(area.left(), area.top(), area.width(), picture.top() - area.top()),
                     Qt::black);
    painter.fillRect(
        QRect(area.left(), picture.bottom() + 1, area.width(), area.bottom() - picture.bottom()),
        Qt::black);
    painter.fillRect(
        QRect(area.left(), picture.top(), picture.left() - area.left(), picture.height()),
        Qt::black);
    painter.fillRect(
        QRect(picture.right() + 1, picture.top(), area.right() - picture.right(), picture.height()),
        Qt::black);
    // Under the child window while frames go there.
    if (!m_direct)
        painter.drawImage(picture, m_frame);
}

} // namespace vcl
