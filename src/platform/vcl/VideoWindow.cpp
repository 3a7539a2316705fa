// The video window polls the renderer's mailbox about sixty times a second: the
// streaming thread never waits for it and a slow repaint only skips frames.
#include "platform/vcl/VideoWindow.h"

#include <QPainter>

#include <cstring>

namespace vcl {

TVideoWindow::TVideoWindow(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    m_timer.setInterval(15);
    QObject::connect(&m_timer, &QTimer::timeout, this, [this] { Poll(); });
}

TVideoWindow::~TVideoWindow() {
    Attach(nullptr);
}

void TVideoWindow::Attach(ds::IUnknown* renderer) {
    if (m_source)
        m_source->Presenter()->onChanged = nullptr;
    m_source = ds::query<ds::IVideoPresenterSource>(renderer);
    if (!m_source) {
        m_timer.stop();
        return;
    }
    m_source->Presenter()->onChanged = [this] { FollowPresenter(); };
    m_timer.start();
    FollowPresenter();
}

void TVideoWindow::FollowPresenter() {
    ds::VideoPresenter* p = m_source ? m_source->Presenter() : nullptr;
    if (!p)
        return;
    setVisible(p->visible);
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
    const uint8_t* data = nullptr;
    ds::VideoFrameFormat f;
    if (!m_source->Presenter()->mailbox.Take(&data, &f) || !data || f.width <= 0 || f.height <= 0)
        return;
    const QImage::Format format = f.bitCount == 32 ? QImage::Format_RGB32 : QImage::Format_BGR888;
    if (m_frame.width() != f.width || m_frame.height() != f.height || m_frame.format() != format)
        m_frame = QImage(f.width, f.height, format);
    const int row = f.width * (f.bitCount / 8);
    for (int y = 0; y < f.height; ++y)
        std::memcpy(m_frame.scanLine(y), data + size_t(y) * size_t(f.stride), size_t(row));
    ++m_shown;
    update();
}

QRect TVideoWindow::PictureRect() const {
    const QRect area = rect();
    if (m_frame.isNull() || !m_source || m_source->Presenter()->aspectMode == ds::vamStretch)
        return area;
    QSize size = m_frame.size().scaled(area.size(), Qt::KeepAspectRatio);
    return QRect(area.x() + (area.width() - size.width()) / 2,
                 area.y() + (area.height() - size.height()) / 2, size.width(), size.height());
}

void TVideoWindow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    if (!m_frame.isNull())
        painter.drawImage(PictureRect(), m_frame);
}

} // namespace vcl
