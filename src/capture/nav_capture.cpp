// Transport commands: play, pause and stop as they are, the slow ones at the slowest play
// speed, the fast ones winding a stopped tape and playing fastest otherwise.
#include "capture/nav_capture.h"

#include <QPainter>
#include <QPixmap>
#include <QToolButton>

namespace {

// The frame's image list: fast reverse 0, slow reverse 1, slow forward 2, fast forward 3,
// pause 4, stop 5, play 6, drawn in black on a transparent 16 x 16 picture.
QIcon image(int n) {
    // Draws picture n afresh on each call and returns it as an icon; shapes are laid out by hand
    // on the 16 x 16 grid.
    QPixmap p(16, 16);
    // A new pixmap starts with undefined pixels, so it must be cleared before painting.
    p.fill(Qt::transparent);
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    g.setPen(Qt::NoPen);
    g.setBrush(Qt::black);
    // x is the left edge of a triangle 6 wide and 10 high; droite puts the tip on the right. With
    // x = 2 and droite false, the base stands at 8 and the tip at (2, 8).
    auto triangle = [&](int x, bool droite) {
        const QPointF d[3] = {droite ? QPointF(x, 3) : QPointF(x + 6, 3),
                              droite ? QPointF(x, 13) : QPointF(x + 6, 13),
                              droite ? QPointF(x + 6, 8) : QPointF(x, 8)};
        g.drawPolygon(d, 3);
    };
    switch (n) {
    case 0:
        // The two triangles cover 2 to 8 and 8 to 14, so the tip of one touches the base of the
        // other.
        triangle(2, false), triangle(8, false);
        break;
    case 1:
        triangle(5, false), g.drawRect(11, 3, 2, 10);
        break;
    case 2:
        g.drawRect(3, 3, 2, 10), triangle(6, true);
        break;
    case 3:
        triangle(2, true), triangle(8, true);
        break;
    case 4:
        g.drawRect(4, 3, 3, 10), g.drawRect(9, 3, 3, 10);
        break;
    case 5:
        g.drawRect(4, 4, 8, 8);
        break;
    default:
        // Play is 6, but a number outside 0 to 5 also ends here, so an unknown one still gets a
        // picture.
        triangle(5, true);
    }
    return QIcon(p);
}

} // namespace

Tnav_captureframe::Tnav_captureframe(QWidget* parent) : QFrame(parent), ActionList1(parent) {
    // The keys work while the camera window has the focus.
    auto action = [&](const char* name, const char* caption, int key) {
        vcl::TAction* a = ActionList1.Add(name);
        a->SetCaption(caption);
        a->SetShortCut(vcl::ShortCut(key));
        return a;
    };
    PlayAction = action("PlayAction", "Play", Qt::Key_Insert);
    PlayAction->AddSecondaryShortCut(
        vcl::ShortCutToText(vcl::ShortCut(Qt::Key_Space, Qt::ShiftModifier)));
    PauseAction = action("PauseAction", "Pause", Qt::Key_Delete);
    StopAction = action("StopAction", "Stop", Qt::Key_End);
    AvanceLentAction = action("AvanceLentAction", "Avance lente", Qt::Key_Right);
    AvanceRapideAction = action("AvanceRapideAction", "Avance rapide", Qt::Key_Up);
    ReculeLentAction = action("ReculeLentAction", "Recul lent", Qt::Key_Left);
    ReculeRapideAction = action("ReculeRapideAction", "Recul rapide", Qt::Key_Down);
    // Key 0 gives it no key of its own, and no button below is tied to it: it runs when other code
    // executes it.
    PlayPauseAction = action("PlayPauseAction", "Play", 0);

    // The handlers read the transport when they run, not now, so a device may be bound or released
    // after construction.
    PlayAction->OnExecute = [this](vcl::TAction&) { envoyer(ds::ED_MODE_PLAY); };
    PauseAction->OnExecute = [this](vcl::TAction&) { envoyer(ds::ED_MODE_FREEZE); };
    StopAction->OnExecute = [this](vcl::TAction&) { envoyer(ds::ED_MODE_STOP); };
    AvanceLentAction->OnExecute = [this](vcl::TAction&) { envoyer(ds::ED_MODE_PLAY_SLOWEST_FWD); };
    ReculeLentAction->OnExecute = [this](vcl::TAction&) { envoyer(ds::ED_MODE_PLAY_SLOWEST_REV); };
    // The mode read at the moment of the command decides: a stopped tape gets ED_MODE_FF, a
    // playing or paused one ED_MODE_PLAY_FASTEST_FWD. HasTransport is tested first so that the
    // device is not queried while the flag is false.
    AvanceRapideAction->OnExecute = [this](vcl::TAction&) {
        if (HasTransport)
            envoyer(modeActuel() == ds::ED_MODE_STOP ? ds::ED_MODE_FF
                                                     : ds::ED_MODE_PLAY_FASTEST_FWD);
    };
    ReculeRapideAction->OnExecute = [this](vcl::TAction&) {
        if (HasTransport)
            envoyer(modeActuel() == ds::ED_MODE_STOP ? ds::ED_MODE_REW
                                                     : ds::ED_MODE_PLAY_FASTEST_REV);
    };
    // Only a tape in ED_MODE_PLAY is frozen; a paused, stopped or winding one is set to play.
    PlayPauseAction->OnExecute = [this](vcl::TAction&) {
        if (HasTransport)
            envoyer(modeActuel() == ds::ED_MODE_PLAY ? ds::ED_MODE_FREEZE : ds::ED_MODE_PLAY);
    };

    setGeometry(9, 34, 463, 45);
    auto bouton = [&](vcl::TAction* a, int x, int y, int w, int h, int n, bool titre) {
        auto* b = new QToolButton(this);
        b->setGeometry(x, y, w, h);
        b->setIcon(image(n));
        b->setAutoRaise(false);
        if (titre) {
            b->setText(QString::fromStdString(a->Caption()));
            b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        }
        // The click executes the action itself, so button and key share one path. The pointer is
        // captured by value because bouton's parameters are gone when the click comes.
        connect(b, &QToolButton::clicked, this, [a] { a->Execute(); });
        return b;
    };
    FastRewBtn = bouton(ReculeRapideAction, 29, 4, 25, 24, 0, false);
    RecullentBtn = bouton(ReculeLentAction, 65, 4, 24, 24, 1, false);
    PlayBtn = bouton(PlayAction, 100, 2, 81, 28, 6, true);
    PauseBtn = bouton(PauseAction, 192, 2, 80, 28, 4, true);
    StopBtn = bouton(StopAction, 283, 2, 81, 28, 5, true);
    AvanceLentBtn = bouton(AvanceLentAction, 375, 4, 25, 24, 2, false);
    FastForwardBtn = bouton(AvanceRapideAction, 410, 4, 25, 24, 3, false);
}

int32_t Tnav_captureframe::modeActuel() const {
    // If the call succeeds without writing a mode, ED_MODE_UNKNOWN is returned, which the callers
    // treat as not stopped.
    int32_t mode = ds::ED_MODE_UNKNOWN;
    if (!ExtTransport || ds::FAILED(ExtTransport->get_Mode(&mode)))
        return ds::ED_MODE_STOP;
    return mode;
}

void Tnav_captureframe::envoyer(int32_t mode) {
    // Flag and pointer are separate fields, so both must hold before the call.
    if (HasTransport && ExtTransport)
        ExtTransport->put_Mode(mode);
}
