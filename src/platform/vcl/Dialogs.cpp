// Message boxes on QMessageBox, with the French texts of the platform's edition and the
// hook through which tests answer them.
#include "platform/vcl/Dialogs.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QColorDialog>
#include <QDialogButtonBox>
#include <QFontDialog>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>
#include <QWindow>

#include <utility>

namespace vcl {

namespace {

// A static inside the function is built at the first call, so a handler can be installed whatever
// the order of static initialisation. An empty handler means the real dialog.
FontDialogHandler& fontHandlerSlot() {
    static FontDialogHandler handler;
    return handler;
}

MessageDlgHandler& handlerSlot() {
    static MessageDlgHandler handler;
    return handler;
}

// One row ties a button's flag to the result MessageDlg returns and to its Qt role.
// CreateMessageDialog walks the rows in order, so the order also decides the default button: for
// Yes, No and Cancel it is Yes.
struct ButtonSpec {
    TMsgDlgBtn button;
    TModalResult result;
    QMessageBox::ButtonRole role;
};

// The order in which the platform lays the buttons out.
constexpr ButtonSpec kButtons[] = {
    {mbYes, mrYes, QMessageBox::YesRole},  {mbNo, mrNo, QMessageBox::NoRole},
    {mbOK, mrOk, QMessageBox::AcceptRole}, {mbCancel, mrCancel, QMessageBox::RejectRole},
    {mbAll, mrAll, QMessageBox::YesRole},
};

QString displayText(const std::string& text) {
    // CR LF is the program's line break; Qt breaks on LF alone.
    QString s = QString::fromStdString(text);
    // The pairs go first: if single CRs were replaced before them, each CR LF would become two
    // line breaks.
    s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    s.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return s;
}

} // namespace

std::string MessageDlgCaption(TMsgDlgType type) {
    switch (type) {
    case mtWarning:
        return "Avertissement";
    case mtError:
        return "Erreur";
    case mtInformation:
        return "Information";
    case mtConfirmation:
        return "Confirmation";
    case mtCustom:
        break;
    }
    // Reached for mtCustom, which has no caption of its own.
    return QCoreApplication::applicationName().toStdString();
}

// The ampersand marks the letter that works with Alt, so it must stay distinct among buttons shown
// together.
std::string MessageDlgButtonCaption(TMsgDlgBtn button) {
    switch (button) {
    case mbYes:
        return "&Oui";
    case mbNo:
        return "&Non";
    case mbOK:
        return "OK";
    case mbCancel:
        return "Annuler";
    case mbAll:
        return "&Tous";
    }
    return {};
}

// Hands back the handler it replaces, so that a test can put it back afterwards; an empty one
// brings the real boxes back.
MessageDlgHandler SetMessageDlgHandler(MessageDlgHandler handler) {
    return std::exchange(handlerSlot(), std::move(handler));
}

// Builds the box without showing it; the caller runs and deletes it. With no parent given and no
// active window, the box has no parent.
QMessageBox* CreateMessageDialog(const MessageDlgRequest& request, QWidget* parent) {
    if (!parent)
        parent = QApplication::activeWindow();
    auto* box = new QMessageBox(parent);
    box->setWindowTitle(QString::fromStdString(MessageDlgCaption(request.type)));
    box->setText(displayText(request.text));
    // Qt would otherwise guess the format, and a message containing tags could be shown as rich
    // text.
    box->setTextFormat(Qt::PlainText);
    switch (request.type) {
    case mtWarning:
        box->setIcon(QMessageBox::Warning);
        break;
    case mtError:
        box->setIcon(QMessageBox::Critical);
        break;
    case mtInformation:
        box->setIcon(QMessageBox::Information);
        break;
    case mtConfirmation:
        box->setIcon(QMessageBox::Question);
        break;
    case mtCustom:
        break;
    }
    QPushButton* first = nullptr;
    for (const ButtonSpec& spec : kButtons) {
        if (!(request.buttons & spec.button))
            continue;
        QPushButton* b =
            box->addButton(QString::fromStdString(MessageDlgButtonCaption(spec.button)), spec.role);
        // For buttons added with a role, the value exec returns is not a TModalResult, so the
        // result travels on the button and MessageDlg reads it from there.
        b->setProperty("modalResult", static_cast<int>(spec.result));
        if (!first)
            first = b;
        // Escape and the window's close button then count as a click on Cancel.
        if (spec.button == mbCancel)
            box->setEscapeButton(b);
    }
    if (first)
        box->setDefaultButton(first);
    // As on the platform, Ctrl+C copies the caption and the text, for a report.
    QObject::connect(new QShortcut(QKeySequence::Copy, box), &QShortcut::activated, box, [box] {
        QGuiApplication::clipboard()->setText(box->windowTitle() + QLatin1Char('\n') + box->text());
    });
    return box;
}

int MessageDlg(const std::string& text, TMsgDlgType type, TMsgDlgButtons buttons, int helpContext) {
    const MessageDlgRequest request{text, type, buttons, helpContext};
    // A copy, so that a handler may replace itself.
    if (MessageDlgHandler handler = handlerSlot())
        return handler(request);

    QMessageBox* box = CreateMessageDialog(request);
    // Made while the window that asks is still active, and destroyed on return, after the box has
    // been deleted, so the keyboard goes back once the box is gone.
    const TKeyboardBack keyboard(box->parentWidget());
    box->exec();
    // Stands when the box closes with no clicked button, or with one that carries no result.
    int result = mrCancel;
    if (QAbstractButton* clicked = box->clickedButton()) {
        const QVariant v = clicked->property("modalResult");
        if (v.isValid())
            result = v.toInt();
    }
    delete box;
    return result;
}

void TakeKeyboardBack(QWidget* window) {
    if (!window || !window->isVisible())
        return;
    // This only asks the window system, which may answer later or not at all; the step below sets
    // Qt's own active window when it has not changed yet.
    if (QWindow* w = window->windowHandle())
        w->requestActivate();
    if (QApplication::activeWindow() != window)
        QApplication::setActiveWindow(window);
}

// The window is noted now because the dialog becomes the active one as soon as it opens. Any
// widget will do as owner: its top-level window is taken.
TKeyboardBack::TKeyboardBack(QWidget* owner)
    : window_(owner ? owner->window() : QApplication::activeWindow()) {}

TKeyboardBack::~TKeyboardBack() {
    // Without a window manager nobody gives the keyboard back once the dialog has gone.
    TakeKeyboardBack(window_);
}

FontDialogHandler SetFontDialogHandler(FontDialogHandler handler) {
    return std::exchange(fontHandlerSlot(), std::move(handler));
}

// choice is written only when the dialog is accepted with OK; on cancel it keeps its font and
// colour, even if a colour was picked meanwhile.
bool ExecuteFontDialog(TFontChoice& choice, QWidget* parent) {
    if (FontDialogHandler handler = fontHandlerSlot())
        return handler(choice);
    // Qt's font dialog has no colour: it sits in a dialog of ours beside a colour button.
    QDialog dialog(parent ? parent : QApplication::activeWindow());
    dialog.setWindowTitle(QStringLiteral("Police"));
    auto* fonts = new QFontDialog(choice.font, &dialog);
    // QFontDialog is a window by default; this flag makes it an ordinary child that the layout can
    // place. It must also be Qt's own dialog, as a native one cannot be embedded, and have no
    // buttons, since those below close the outer dialog.
    fonts->setWindowFlags(Qt::Widget);
    fonts->setOptions(QFontDialog::NoButtons | QFontDialog::DontUseNativeDialog);
    QColor color = choice.color;
    auto* colorButton = new QPushButton(QStringLiteral("Couleur..."), &dialog);
    // Capturing by reference is sound because exec runs inside this function, while color and
    // dialog still exist. Cancelling the colour dialog gives an invalid colour, and the previous
    // one stays.
    QObject::connect(colorButton, &QPushButton::clicked, &dialog, [&] {
        const QColor c = QColorDialog::getColor(color, &dialog);
        if (c.isValid())
            color = c;
    });
    auto* buttons = new QDialogButtonBox(&dialog);
    buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QStringLiteral("Annuler"), QDialogButtonBox::RejectRole);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(fonts);
    layout->addWidget(colorButton);
    layout->addWidget(buttons);
    const TKeyboardBack keyboard(dialog.parentWidget());
    if (dialog.exec() != QDialog::Accepted)
        return false;
    // Read here because fonts belongs to dialog and is destroyed with it on return.
    choice.font = fonts->currentFont();
    choice.color = color;
    return true;
}

} // namespace vcl
