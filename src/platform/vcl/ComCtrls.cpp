// The small controls. The gauge and the shape paint themselves; the status bar lays its
// panels out by hand, as the platform's does, so that their widths are the program's.
#include "platform/vcl/ComCtrls.h"

#include <QAction>
#include <QLabel>
#include <QLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QtMath>

#include <algorithm>

namespace vcl {

TStatusBar::TStatusBar(QWidget* parent) : QWidget(parent) {}

// The label, width and text of a panel share one index, so the three vectors grow together, before
// relayout, which reads all of them through fit. The panel that was last until now falls back from
// the remaining space to its own width.
int TStatusBar::AddPanel(int width) {
    auto* l = new QLabel(this);
    l->setTextFormat(Qt::PlainText);
    l->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    l->setContentsMargins(2, 0, 2, 0);
    panels_.push_back(l);
    widths_.push_back(width);
    texts_.emplace_back();
    relayout();
    // A child added to a parent that is already visible stays hidden until it is shown.
    l->show();
    return int(panels_.size()) - 1;
}

std::string TStatusBar::PanelText(int i) const {
    const Text& t = texts_.at(size_t(i));
    return (t.kept + t.rest).toStdString();
}

void TStatusBar::SetPanelText(int i, const std::string& text, size_t keep) {
    // Without this clamp, substr would throw for a keep beyond the end of the text. The two halves
    // are decoded from UTF-8 separately, so keep must fall between characters.
    keep = std::min(keep, text.size());
    texts_.at(size_t(i)) = {QString::fromStdString(text.substr(0, keep)),
                            QString::fromStdString(text.substr(keep))};
    fit(size_t(i));
}

// Works from the stored text, not from what the label shows, so a panel that widens gets its full
// text back. A label switched to another text format is never shortened, as the cut could fall
// inside its markup.
void TStatusBar::fit(size_t i) {
    QLabel* l = panels_[i];
    const Text& t = texts_[i];
    const QString whole = t.kept + t.rest;
    const QFontMetrics fm(l->font());
    const int room = l->contentsRect().width() - 2 * l->margin();
    if (l->textFormat() != Qt::PlainText || fm.horizontalAdvance(whole) <= room) {
        l->setText(whole);
        l->setToolTip(QString());
        return;
    }
    // The kept part is charged first: with 100 pixels of room and 40 for kept, the rest is
    // shortened to 60. When kept alone is too wide, the rest gets 0.
    l->setText(t.kept + fm.elidedText(t.rest, Qt::ElideMiddle,
                                      std::max(0, room - fm.horizontalAdvance(t.kept))));
    l->setToolTip(whole);
}

void TStatusBar::relayout() {
    int x = 0;
    for (size_t i = 0; i < panels_.size(); ++i) {
        // Widths of 100, 50 and 80 in a bar 400 wide put the last panel at 150 with 250 pixels;
        // its own 80 is not used. In a bar 120 wide it gets 0, not a negative width.
        const int w = i + 1 == panels_.size() ? std::max(0, width() - x) : widths_[i];
        panels_[i]->setGeometry(x, 0, w, height());
        fit(i);
        x += w;
    }
}

void TStatusBar::resizeEvent(QResizeEvent*) {
    relayout();
}

TGauge::TGauge(QWidget* parent) : QWidget(parent) {}

void TGauge::SetProgress(int progress) {
    // std::clamp needs max_ to be at least 0.
    progress = std::clamp(progress, 0, max_);
    if (progress == progress_)
        return;
    progress_ = progress;
    update();
}

void TGauge::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(2, 2, -2, -2);
    // Twice as high as the room, so that the upper half alone fills it. A widget of 100 by 50
    // gives r 96 by 46 and a dial 96 by 88, whose centre lies 2 pixels above the bottom of r.
    const QRectF dial(r.left(), r.top(), r.width(), r.height() * 2 - 4);
    p.setPen(palette().color(QPalette::Mid));
    p.setBrush(palette().color(QPalette::Base));
    // Qt counts angles in sixteenths of a degree; this is the half turn from the right end over
    // the top.
    p.drawChord(dial, 0, 180 * 16);
    // From the left end (0) over the top to the right end (MaxValue).
    const double angle = M_PI * (1.0 - double(progress_) / std::max(1, max_));
    const QPointF centre(dial.center());
    const double radius = std::min(dial.width(), dial.height()) / 2 - 2;
    p.setPen(QPen(Qt::red, 2));
    // The sine is negated because y grows downwards in Qt. Progress 25 of 100 gives three quarters
    // of pi, a needle pointing up and to the left.
    p.drawLine(centre, centre + QPointF(radius * std::cos(angle), -radius * std::sin(angle)));
}

TShape::TShape(QWidget* parent) : QWidget(parent) {
    setCursor(Qt::PointingHandCursor);
}

void TShape::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), palette().color(QPalette::Button));
    p.fillRect(rect(), QBrush(palette().color(QPalette::ButtonText), Qt::BDiagPattern));
    p.setPen(palette().color(QPalette::Dark));
    // A one-pixel outline covers one pixel more than its rectangle's width and height, hence the
    // -1 to keep it inside the widget.
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}

void TShape::mousePressEvent(QMouseEvent* event) {
    if (OnMouseDown)
        OnMouseDown();
    // Accepted with or without a handler, so the press does not go on to the parent.
    event->accept();
}

TToolBar::TToolBar(QWidget* parent) : QToolBar(parent) {
    setMovable(false);
    setFloatable(false);
    setIconSize(QSize(20, 20));
    setContentsMargins(0, 0, 0, 0);
    if (layout()) {
        layout()->setSpacing(0);
        layout()->setContentsMargins(0, 0, 0, 0);
    }
    setStyleSheet(QStringLiteral("QToolBar { border: 0px; spacing: 0px; padding: 0px; }"
                                 "QToolButton { padding: 1px; margin: 0px; }"));
    setToolButtonStyle(Qt::ToolButtonIconOnly);
}

void TToolBar::AddAction(TAction* action) {
    // QToolBar makes the button itself and does not take ownership of the action, which may also
    // serve a menu.
    addAction(action->qaction());
}

QWidget* TToolBar::Button(const TAction* action) const {
    return widgetForAction(action->qaction());
}

} // namespace vcl
