// Modal message boxes with the platform's French captions and buttons. Tests answer
// them through a handler installed in place of the real dialog. User-interface thread
// only; other threads post a message to the main window instead.
#pragma once

#include <QColor>
#include <QFont>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <string>

class QMessageBox;

namespace vcl {

enum TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };

enum TMsgDlgBtn : unsigned {
    mbYes = 1u << 0,
    mbNo = 1u << 1,
    mbOK = 1u << 2,
    mbCancel = 1u << 3,
    mbAll = 1u << 4,
};
using TMsgDlgButtons = unsigned; // a set of TMsgDlgBtn

// Modal results, with the platform's values.
enum TModalResult : int {
    mrNone = 0,
    mrOk = 1,
    mrCancel = 2,
    mrYes = 6,
    mrNo = 7,
    mrAll = 8,
};

// The title of a box of that type ("Avertissement", "Erreur", ...).
std::string MessageDlgCaption(TMsgDlgType type);
// The caption of a button ("&Oui", "&Non", "&Tous", "OK", "Annuler").
std::string MessageDlgButtonCaption(TMsgDlgBtn button);

// What a message box would show: text with CR LF line breaks, type and buttons.
struct MessageDlgRequest {
    std::string text;
    TMsgDlgType type;
    TMsgDlgButtons buttons;
    int helpContext;
};

// A handler answers in place of the user and returns a modal result. Installing
// nullptr restores the real dialog. Returns the handler it replaces.
using MessageDlgHandler = std::function<int(const MessageDlgRequest&)>;
MessageDlgHandler SetMessageDlgHandler(MessageDlgHandler handler);

// Builds the box without showing it (the owner is the active window when parent is
// null). Its buttons carry the modal result in the property "modalResult"; Ctrl+C copies
// its caption and text to the clipboard.
QMessageBox* CreateMessageDialog(const MessageDlgRequest& request, QWidget* parent = nullptr);

// Shows the box modally and returns the button pressed (mrCancel when closed
// otherwise). Text in UTF-8; line breaks are CR LF.
int MessageDlg(const std::string& text, TMsgDlgType type, TMsgDlgButtons buttons,
               int helpContext = 0);

// Gives the keyboard to that window (a top-level one) once a window in front of it has
// gone: the system is asked even when Qt still counts the window as focused (the window
// that went was its child for a while, or no window manager moved the focus back).
void TakeKeyboardBack(QWidget* window);

// Around a modal dialog: the window of `owner` (the active window when null) takes the
// keyboard back when the dialog has closed, if it is still there.
class TKeyboardBack {
public:
    explicit TKeyboardBack(QWidget* owner = nullptr);
    ~TKeyboardBack();
    TKeyboardBack(const TKeyboardBack&) = delete;
    TKeyboardBack& operator=(const TKeyboardBack&) = delete;

private:
    QPointer<QWidget> window_;
};

// The font dialog: face, size, styles and colour, confirmed or cancelled. Tests answer
// it through a handler, which edits the choice and returns whether it confirms.
struct TFontChoice {
    QFont font;
    QColor color;
};
using FontDialogHandler = std::function<bool(TFontChoice&)>;
FontDialogHandler SetFontDialogHandler(FontDialogHandler handler);
// Starts from choice; true and choice changed when the user confirms.
bool ExecuteFontDialog(TFontChoice& choice, QWidget* parent = nullptr);

} // namespace vcl
