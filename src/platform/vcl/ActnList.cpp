// Actions on QAction. The check mark belongs to TAction: Qt toggles a checkable
// QAction on its own before it signals, so the mark is put back before Execute decides.
#include "platform/vcl/ActnList.h"

#include "platform/vcl/ImgList.h"
#include "platform/vcl/StdCtrls.h"

#include <QAction>
#include <QIcon>
#include <QKeySequence>
#include <QList>
#include <QWidget>

#include <cctype>
#include <utility>

namespace vcl {

namespace {

// One pair serves both directions: keyName looks up the text by key, TextToShortCut the key by
// text. Names are UTF-8 literals.
struct KeyName {
    int key;
    const char* name;
};

// The names of the platform's French edition; the keypad's are the system's.
constexpr KeyName kKeyNames[] = {
    {Qt::Key_Space, "Espace"},   {Qt::Key_End, "Fin"},         {Qt::Key_Insert, "Inser"},
    {Qt::Key_Delete, "Suppr"},   {Qt::Key_Escape, "Echap"},    {Qt::Key_Return, "Entrée"},
    {Qt::Key_Backspace, "BkSp"}, {Qt::Key_Left, "Left"},       {Qt::Key_Right, "Right"},
    {Qt::Key_Up, "Up"},          {Qt::Key_Down, "Down"},       {Qt::Key_Home, "Début"},
    {Qt::Key_PageUp, "PgPréc"},  {Qt::Key_PageDown, "PgSuiv"}, {Qt::Key_Tab, "Tab"},
};

bool equalsNoCase(const std::string& a, const char* b) {
    // The comparison goes through QString so that accented letters fold too: "ENTRÉE" matches
    // "Entrée", which a byte-wise tolower would miss.
    return QString::fromStdString(a).compare(QString::fromUtf8(b), Qt::CaseInsensitive) == 0;
}

std::string keyName(int key, bool keypad) {
    // Keypad names come first because Qt uses the same key codes for both digit rows; only the
    // modifier tells "Num 5" from "5". Keypad keys without a name of their own, such as the
    // arrows, continue to the common names below.
    if (keypad) {
        if (key >= Qt::Key_0 && key <= Qt::Key_9)
            return std::string("Num ").append(1, static_cast<char>('0' + key - Qt::Key_0));
        switch (key) {
        case Qt::Key_Plus:
            return "Num +";
        case Qt::Key_Minus:
            return "Num -";
        case Qt::Key_Asterisk:
            return "Num *";
        case Qt::Key_Slash:
            return "Num /";
        case Qt::Key_Period:
            return "Num .";
        case Qt::Key_Enter:
            return "Num Entrée";
        default:
            break;
        }
    }
    if (key >= Qt::Key_F1 && key <= Qt::Key_F24)
        return std::string("F").append(std::to_string(key - Qt::Key_F1 + 1));
    // Qt tells Key_Enter from Key_Return, but both are shown as "Entrée". Without the keypad
    // modifier that text reads back as Key_Return.
    if (key == Qt::Key_Enter)
        return "Entrée";
    for (const KeyName& k : kKeyNames)
        if (k.key == key)
            return k.name;
    // Qt's codes for these keys equal their ASCII characters, so the code is the text. What
    // remains is left to Qt's own naming.
    if (key > 0x20 && key < 0x7f)
        return std::string(1, static_cast<char>(std::toupper(key)));
    return QKeySequence(key).toString(QKeySequence::NativeText).toStdString();
}

} // namespace

QKeySequence TShortCut::toKeySequence() const {
    if (empty())
        return {};
    return QKeySequence(QKeyCombination(modifiers, static_cast<Qt::Key>(key)));
}

TShortCut ShortCut(int key, Qt::KeyboardModifiers modifiers) {
    return TShortCut{key, modifiers};
}

std::string ShortCutToText(const TShortCut& shortcut) {
    if (shortcut.empty())
        return {};
    std::string text;
    // The prefixes have a fixed order whatever the modifiers' origin: Ctrl and Shift with S always
    // gives "Shift+Ctrl+S". The keypad modifier has no prefix; it shows in the key's name as "Num
    // ".
    if (shortcut.modifiers & Qt::ShiftModifier)
        text += "Shift+";
    if (shortcut.modifiers & Qt::ControlModifier)
        text += "Ctrl+";
    if (shortcut.modifiers & Qt::AltModifier)
        text += "Alt+";
    return text.append(keyName(shortcut.key, shortcut.modifiers & Qt::KeypadModifier));
}

TShortCut TextToShortCut(const std::string& text) {
    Qt::KeyboardModifiers mods;
    std::string rest = text;
    // Modifier prefixes, in any order; "Maj" is the French name of Shift.
    for (;;) {
        const auto plus = rest.find('+');
        // A '+' at the start or the end is the key itself, not a separator. "Ctrl++" loses "Ctrl+"
        // and leaves "+", while "Num +" is not split at all.
        if (plus == std::string::npos || plus == 0 || plus + 1 == rest.size())
            break;
        const std::string prefix = rest.substr(0, plus);
        if (equalsNoCase(prefix, "Shift") || equalsNoCase(prefix, "Maj"))
            mods |= Qt::ShiftModifier;
        else if (equalsNoCase(prefix, "Ctrl"))
            mods |= Qt::ControlModifier;
        else if (equalsNoCase(prefix, "Alt"))
            mods |= Qt::AltModifier;
        else
            break;
        // Something always follows the '+' here, so rest never becomes empty by removing a prefix.
        rest.erase(0, plus + 1);
    }
    if (rest.empty())
        return {};
    // Only F with one or two more characters can be a function key. "F" alone is the letter, and
    // "Fin" fails the digit test and goes on to the name table, as does "F25", which matches
    // nothing there.
    if ((rest[0] == 'F' || rest[0] == 'f') && rest.size() <= 3 && rest.size() >= 2) {
        bool ok = true;
        int n = 0;
        for (size_t i = 1; i < rest.size(); ++i) {
            if (!std::isdigit(static_cast<unsigned char>(rest[i])))
                ok = false;
            else
                n = n * 10 + (rest[i] - '0');
        }
        if (ok && n >= 1 && n <= 24)
            return ShortCut(Qt::Key_F1 + n - 1, mods);
    }
    if (rest.size() > 4 && equalsNoCase(rest.substr(0, 4), "Num ")) {
        const std::string k = rest.substr(4);
        static constexpr KeyName keypad[] = {{Qt::Key_Plus, "+"},     {Qt::Key_Minus, "-"},
                                             {Qt::Key_Asterisk, "*"}, {Qt::Key_Slash, "/"},
                                             {Qt::Key_Period, "."},   {Qt::Key_Enter, "Entrée"}};
        for (const KeyName& kn : keypad)
            if (equalsNoCase(k, kn.name))
                return ShortCut(kn.key, mods | Qt::KeypadModifier);
        if (k.size() == 1 && std::isdigit(static_cast<unsigned char>(k[0])))
            return ShortCut(Qt::Key_0 + (k[0] - '0'), mods | Qt::KeypadModifier);
        // After "Num " only keypad keys are accepted; an unknown one gives an empty shortcut
        // instead of trying the other names.
        return {};
    }
    for (const KeyName& kn : kKeyNames)
        if (equalsNoCase(rest, kn.name))
            return ShortCut(kn.key, mods);
    // Other spellings accepted on input only; ShortCutToText writes the names of the table.
    if (equalsNoCase(rest, "Enter") || equalsNoCase(rest, "Entree"))
        return ShortCut(Qt::Key_Return, mods);
    if (equalsNoCase(rest, "Esc"))
        return ShortCut(Qt::Key_Escape, mods);
    if (equalsNoCase(rest, "Space"))
        return ShortCut(Qt::Key_Space, mods);
    if (rest.size() == 1 && rest[0] > 0x20 && rest[0] < 0x7f)
        return ShortCut(std::toupper(static_cast<unsigned char>(rest[0])), mods);
    // Unknown text gives an empty shortcut, not an error; updateShortcuts relies on this to pass
    // over it.
    return {};
}

TAction::TAction(QObject* owner, const std::string& name)
    : QObject(owner), action_(new QAction(this)), name_(name) {
    setObjectName(QString::fromStdString(name));
    action_->setObjectName(QString::fromStdString(name));
    action_->setShortcutContext(Qt::WindowShortcut);
    QObject::connect(action_, &QAction::triggered, this, [this] {
        // Undo Qt's own toggling: the mark changes only through Execute.
        if (action_->isCheckable() && action_->isChecked() != checked_) {
            // Restoring the mark must not send a toggled signal for a change that did not take
            // place.
            const QSignalBlocker block(action_);
            action_->setChecked(checked_);
        }
        Execute();
    });
}

TAction::~TAction() = default;

void TAction::SetCaption(const std::string& caption) {
    caption_ = caption;
    action_->setText(QString::fromStdString(caption));
}

void TAction::SetHint(const std::string& hint) {
    hint_ = hint;
    action_->setToolTip(ToQText(hint));
    action_->setStatusTip(ToQText(hint));
}

void TAction::SetShortCut(const TShortCut& shortcut) {
    shortCut_ = shortcut;
    updateShortcuts();
}

void TAction::AddSecondaryShortCut(const std::string& text) {
    secondary_.push_back(text);
    updateShortcuts();
}

void TAction::ClearSecondaryShortCuts() {
    secondary_.clear();
    updateShortcuts();
}

void TAction::updateShortcuts() {
    // The list is rebuilt from scratch at each change, since setShortcuts replaces the whole set.
    // The main shortcut goes first because Qt treats the first as the primary one. Texts that
    // cannot be read or that repeat a key are left out here but stay in secondary_.
    QList<QKeySequence> keys;
    if (!shortCut_.empty())
        keys.append(shortCut_.toKeySequence());
    for (const std::string& text : secondary_) {
        const TShortCut sc = TextToShortCut(text);
        if (!sc.empty() && !keys.contains(sc.toKeySequence()))
            keys.append(sc.toKeySequence());
    }
    action_->setShortcuts(keys);
}

void TAction::SetEnabled(bool enabled) {
    enabled_ = enabled;
    action_->setEnabled(enabled);
}

void TAction::SetChecked(bool checked) {
    checked_ = checked;
    // The action has to be checkable before it is given a mark, so this comes before setChecked
    // and after checked_ is updated, which updateCheckable reads.
    updateCheckable();
    const QSignalBlocker block(action_);
    action_->setChecked(checked);
}

void TAction::SetAutoCheck(bool autoCheck) {
    autoCheck_ = autoCheck;
    updateCheckable();
}

void TAction::SetVisible(bool visible) {
    visible_ = visible;
    action_->setVisible(visible);
}

void TAction::SetImageIndex(int index) {
    imageIndex_ = index;
    // No image list or a negative index clears the icon. The index is stored anyway, so SetImages
    // can apply it once a list arrives.
    action_->setIcon(images_ && index >= 0 ? images_->Icon(index) : QIcon());
}

void TAction::updateCheckable() {
    // A mark box only where a mark can be shown, as on the platform's menus.
    action_->setCheckable(autoCheck_ || checked_);
}

bool TAction::Execute() {
    // Direct calls from code are refused too when the action is disabled. The result tells whether
    // the action ran, and is true even without a handler.
    if (!enabled_)
        return false;
    // The mark changes before the handler is called, so the handler sees the new state.
    if (autoCheck_)
        SetChecked(!checked_);
    // A copy: a handler may replace itself.
    if (const std::function<void(TAction&)> handler = OnExecute)
        handler(*this);
    return true;
}

TActionList::TActionList(QWidget* owner) : owner_(owner) {}

TAction* TActionList::Add(const std::string& name) {
    // With an owner, Qt's parent link deletes the action; the list keeps plain pointers and
    // deletes nothing itself. Without one, the action has no parent to delete it.
    auto* action = new TAction(owner_, name);
    action->images_ = images_;
    // A window shortcut works only for an action attached to a widget, so it is added to the owner
    // even if no menu or button shows it.
    if (owner_)
        owner_->addAction(action->qaction());
    actions_.push_back(action);
    return action;
}

void TActionList::SetImages(const TImageList* images) {
    images_ = images;
    for (TAction* a : actions_) {
        a->images_ = images;
        // Setting the same index again rebuilds the icon from the new list, or clears it when
        // images is null. The actions keep the pointer, so the list must outlive them or be
        // replaced first.
        a->SetImageIndex(a->ImageIndex());
    }
}

TAction* TActionList::Find(const std::string& name) const {
    // The match is exact, case included. Add does not refuse a name already in use, and then the
    // action added first is found.
    for (TAction* a : actions_)
        if (a->Name() == name)
            return a;
    return nullptr;
}

} // namespace vcl
