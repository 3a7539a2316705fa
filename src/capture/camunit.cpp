// Camera windows: binding a device's transport, the active-window mark, and the time code and
// recording date shown at each refresh.
#include "capture/camunit.h"

#include "filters/sv_scenedetect.h"
#include "platform/rtl/DateTime.h"
#include "platform/vcl/StdCtrls.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QHash>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QStaticText>
#include <QToolButton>

#include <cstdio>

using namespace ds;

// Runs the windows that drive a camera's or deck's transport and show its tape position. Lier
// gives a window its transport and time code reader; Delier drops them, hides the window and
// passes the active mark on. ActiveCamForm names the window that executerActionCamera sends
// commands to, and SetActiveCamForm keeps the pointer image in step with it. Sources and the
// CamForm1 and CamForm2 links hold plain pointers to a window, so its destructor clears those that
// name it.
TcamForm* ActiveCamForm = nullptr;

namespace {

// The time code's panel, its text centred in its frame. It changes at each refresh, ten
// times a second, while the tape moves: its characters (digits and colons) are laid out
// once for the panel's font and drawn from there, where a label would shape the whole text
// again at each paint. It paints all of its rectangle, so that the window beneath is not
// painted again with it. User-interface thread, as the window.
class TTimecodeLabel : public QLabel {
public:
    explicit TTimecodeLabel(QWidget* parent) : QLabel(parent) {
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

protected:
    void changeEvent(QEvent* e) override {
        if (e->type() == QEvent::FontChange)
            glyphs_.clear();
        QLabel::changeEvent(e);
    }

    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), palette().color(backgroundRole()));
        drawFrame(&painter);
        const QString t = text();
        qreal width = 0;
        for (const QChar c : t)
            width += glyph(c).advance;
        const QFontMetricsF metrics(font());
        const QRectF area = contentsRect();
        QPointF at(area.x() + (area.width() - width) / 2,
                   area.y() + (area.height() - metrics.height()) / 2);
        painter.setPen(palette().color(foregroundRole()));
        for (const QChar c : t) {
            const Glyph& g = glyph(c);
            painter.drawStaticText(at, g.text);
            at.rx() += g.advance;
        }
    }

private:
    struct Glyph {
        QStaticText text;
        qreal advance = 0;
    };
    const Glyph& glyph(QChar c) {
        auto found = glyphs_.find(c);
        if (found == glyphs_.end()) {
            Glyph g;
            g.text = QStaticText(QString(c));
            g.text.setTextFormat(Qt::PlainText);
            g.text.prepare(QTransform(), font());
            g.advance = QFontMetricsF(font()).horizontalAdvance(c);
            found = glyphs_.insert(c, g);
        }
        return *found;
    }

    QHash<QChar, Glyph> glyphs_;
};

// A small red-and-yellow diagonal pointer outlined in black.
QPixmap marqueur() {
    QPixmap p(16, 16);
    // A new pixmap has undefined content until it is filled.
    p.fill(Qt::transparent);
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    const QPointF fleche[3] = {{2, 2}, {14, 8}, {8, 14}};
    g.setPen(QPen(Qt::black, 1));
    g.setBrush(Qt::red);
    g.drawPolygon(fleche, 3);
    // The corners move 3 pixels inward, (14,8) to (11,8) for instance, which leaves a red rim
    // around the yellow.
    const QPointF coeur[3] = {{5, 5}, {11, 8}, {8, 11}};
    g.setPen(Qt::NoPen);
    g.setBrush(Qt::yellow);
    g.drawPolygon(coeur, 3);
    return p;
}

} // namespace

TcamForm::TcamForm(QWidget* owner) : QDialog(owner) {
    setObjectName("camForm");
    setWindowFlags(Qt::Dialog | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint);
    setFixedSize(481, 74);
    // Shown when its deck connects, it leaves the keyboard to the window the user works in.
    setAttribute(Qt::WA_ShowWithoutActivating);
    image1 = new QLabel(this);
    image1->setGeometry(16, 8, 16, 16);
    image1->setPixmap(marqueur());
    image1->hide();
    Label1 = new QLabel(this);
    // Right-aligned from x 170 on: a longer date grows to the left.
    Label1->setGeometry(36, 8, 176, 16);
    // The labels' sizes are fixed: a new text, ten times a second, repaints them without
    // asking the window for a layout it does not have.
    Label1->setFixedSize(Label1->size());
    Label1->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    Label1->setStyleSheet("color: maroon;");
    TimecodePanel = new TTimecodeLabel(this);
    TimecodePanel->setGeometry(218, 5, 139, 27);
    TimecodePanel->setFixedSize(TimecodePanel->size());
    TimecodePanel->setFrameStyle(QFrame::Box | QFrame::Plain);
    TimecodePanel->setLineWidth(2);
    TimecodePanel->setAlignment(Qt::AlignCenter);
    cbStopQuittant = new vcl::TCheckBox(this);
    cbStopQuittant->setGeometry(362, 9, 104, 18);
    nav_captureframe1 = new Tnav_captureframe(this);
    FormCreate();
}

TcamForm::~TcamForm() {
    FormDestroy();
    // Whoever still names this window lets go of it.
    if (ActiveCamForm == this)
        ActiveCamForm = nullptr;
    for (TCamFormLink** f : {&CamForm1, &CamForm2})
        if (*f == this)
            *f = nullptr;
    // HasTransport goes with the link, since basculerFenetrePilote and afficherTimecodeDV test
    // both before they use the window.
    auto oublier = [this](TavFlux* s) {
        if (s && s->CamForm == this) {
            s->CamForm = nullptr;
            s->HasTransport = false;
        }
    };
    oublier(sourceVideo.get());
    oublier(sourceAudio.get());
    for (int i = 0; listeSourcesVideo && i < listeSourcesVideo->Count(); ++i)
        oublier(listeSourcesVideo->Get(i));
    for (int i = 0; listeSourcesAudio && i < listeSourcesAudio->Count(); ++i)
        oublier(listeSourcesAudio->Get(i));
}

void TcamForm::FormCreate() {
    initialiserTextes();
}

void TcamForm::FormDestroy() {
    // The flag keeps a second call from sending Stop again.
    if (detruite_)
        return;
    detruite_ = true;
    if (cbStopQuittant->isChecked())
        nav_captureframe1->StopAction->Execute();
}

void TcamForm::initialiserTextes() {
    setWindowTitle("camForm");
    QFont arial("Arial");
    arial.setPixelSize(11);
    setFont(arial);
    QFont date = arial;
    date.setBold(true);
    date.setItalic(true);
    Label1->setFont(date);
    Label1->setText("Label1");
    QFont tc("Arial");
    tc.setPixelSize(15);
    tc.setBold(true);
    TimecodePanel->setFont(tc);
    nav_captureframe1->FastRewBtn->setToolTip("Recul rapide");
    nav_captureframe1->RecullentBtn->setToolTip("Recul lent");
    nav_captureframe1->AvanceLentBtn->setToolTip("Avance lente");
    nav_captureframe1->FastForwardBtn->setToolTip("Avance rapide");
    TimecodePanel->setToolTip("Timecode sur la cassette DV");
    TimecodePanel->setText("0:00:00:00");
    cbStopQuittant->setToolTip("Cocher pour mettre automatiquement le camescope en mode Stop "
                               "quand on quitte le programme");
    cbStopQuittant->SetCaption("Stop en quittant");
}

// A window that Lier gave a null transport still counts as free.
bool TcamForm::Libre() {
    return !nav_captureframe1->ExtTransport;
}

void TcamForm::Lier(const std::string& caption, ComPtr<IAMExtTransport> transport,
                    ComPtr<IAMTimecodeReader> timecode) {
    setWindowTitle(QString::fromStdString(caption));
    // Shown by the main window's preview state, which follows every connection: a deck's
    // window as ShowPilot says, a camera's never.
    nav_captureframe1->ExtTransport = std::move(transport);
    // The flags are taken from the stored pointers, so they match what is held. afficherTimecodeDV
    // relies on HasTimecodeReader before it calls the reader.
    nav_captureframe1->HasTransport = bool(nav_captureframe1->ExtTransport);
    nav_captureframe1->TimecodeReader = std::move(timecode);
    nav_captureframe1->HasTimecodeReader = bool(nav_captureframe1->TimecodeReader);
}

void TcamForm::Delier() {
    // Stop has to go out while the transport is still bound.
    if (cbStopQuittant->isChecked())
        nav_captureframe1->StopAction->Execute();
    nav_captureframe1->ExtTransport = nullptr;
    nav_captureframe1->HasTransport = false;
    nav_captureframe1->TimecodeReader = nullptr;
    nav_captureframe1->HasTimecodeReader = false;
    hide();
    ReleaseCamForm(this);
}

TcamForm* camForm(TCamFormLink* link) {
    return dynamic_cast<TcamForm*>(link);
}

void SetActiveCamForm(TcamForm* f) {
    // A null f is ignored and does not clear the mark; the destructor of the active window does
    // that.
    if (!f || f == ActiveCamForm)
        return;
    if (ActiveCamForm)
        ActiveCamForm->image1->hide();
    f->image1->show();
    ActiveCamForm = f;
}

void ReleaseCamForm(TcamForm* f) {
    if (!f || f != ActiveCamForm)
        return;
    // The mark goes to CamForm1, or to CamForm2 when f is CamForm1 itself. If that link is empty,
    // SetActiveCamForm does nothing and f keeps the mark.
    SetActiveCamForm(f != camForm(CamForm1) ? camForm(CamForm1) : camForm(CamForm2));
}

void camToggleExecute() {
    TcamForm* un = camForm(CamForm1);
    TcamForm* deux = camForm(CamForm2);
    if (!un || !deux)
        return;
    // The mark moves only to a visible window, so this command never makes a hidden one active.
    if (ActiveCamForm == un && deux->isVisible())
        SetActiveCamForm(deux);
    else if (ActiveCamForm == deux && un->isVisible())
        SetActiveCamForm(un);
}

void executerActionCamera(vcl::TAction* Tnav_captureframe::*action) {
    // action is a pointer to member, looked up in whichever window is active at the time of the
    // call.
    if (ActiveCamForm && action)
        (ActiveCamForm->nav_captureframe1->*action)->Execute();
}

void basculerFenetrePilote(TavFlux* source) {
    TcamForm* f = source ? camForm(source->CamForm) : nullptr;
    // f is null whenever source is, so testing f first also covers the uses of source that follow.
    if (!f || !source->HasTransport || !source->IsVCR)
        return;
    f->setVisible(!f->isVisible());
    f->ShowPilot = f->isVisible();
}

// Each byte holds two decimal digits as hexadecimal ones, so printing in hex needs no arithmetic.
// 0x01234512 prints as 0001234512: the first two digits are padding, the hours 01 are shortened to
// 1, and the result is 1:23:45:12.
std::string texteTimecode(uint32_t dwFrames) {
    char chiffres[16];
    std::snprintf(chiffres, sizeof chiffres, "%010X", dwFrames);
    std::string heures(chiffres + 2, 2);
    if (heures[0] == '0')
        heures.erase(0, 1);
    return heures + ":" + std::string(chiffres + 4, 2) + ":" + std::string(chiffres + 6, 2) + ":" +
           std::string(chiffres + 8, 2);
}

void afficherTimecodeDV(TavFlux* source) {
    TcamForm* f = source ? camForm(source->CamForm) : nullptr;
    if (!f || !source->HasTransport || !f->nav_captureframe1->HasTimecodeReader)
        return;
    TIMECODE_SAMPLE tc;
    tc.dwFlags = uint32_t(ED_DEVCAP_TIMECODE_READ);
    tc.timecode.dwFrames = 0;
    // A failed read may have written into tc, so the value is set back to 0 and the panel shows
    // 0:00:00:00.
    if (FAILED(f->nav_captureframe1->TimecodeReader->GetTimecode(&tc)))
        tc.timecode.dwFrames = 0;
    f->TimecodePanel->setText(QString::fromStdString(texteTimecode(tc.timecode.dwFrames)));
    // The streaming thread publishes a whole copy of its current frame after each frame.
    const rtl::TDateTime date =
        source->SceneDetect ? source->SceneDetect->LastFrameInfo().RecDateTime : 0;
    // Without a SceneDetect, or with a date of 0, the label is emptied rather than left showing an
    // earlier date.
    f->Label1->setText(date > 0 ? QString::fromStdString(rtl::FormatDateTime("dddd ddddd tt", date))
                                : QString());
}
