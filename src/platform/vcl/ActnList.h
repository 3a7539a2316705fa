// Actions as the program's windows use them: a caption, a hint, a category, a main
// shortcut and second shortcuts written as text, enabled, checked and auto-check
// states, and one handler run by Execute from code, a key, a menu or a tool button.
// User-interface thread only, like the widgets they drive.
#pragma once

#include <QObject>
#include <Qt>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QAction;
class QIcon;
class QKeySequence;
class QWidget;

namespace vcl {

class TImageList;

// A key and its modifiers; key 0 is no shortcut. The numeric keypad's keys carry
// Qt::KeypadModifier.
struct TShortCut {
    int key = 0; // a Qt::Key
    Qt::KeyboardModifiers modifiers;

    bool empty() const { return key == 0; }
    QKeySequence toKeySequence() const;
    friend bool operator==(const TShortCut& a, const TShortCut& b) {
        return a.key == b.key && a.modifiers == b.modifiers;
    }
};

TShortCut ShortCut(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
// The platform's French text: "Shift+", "Ctrl+", "Alt+" in that order, then the key's
// name ("F5", "Q", "Espace", "Echap", "Entrée", "Num +"...). Empty for no shortcut.
std::string ShortCutToText(const TShortCut& shortcut);
// The reverse, without regard to case ("CTRL+G", "Alt+F4", "F11"); an empty
// shortcut when the text names no key.
TShortCut TextToShortCut(const std::string& text);

class TAction : public QObject {
public:
    explicit TAction(QObject* owner = nullptr, const std::string& name = {});
    ~TAction() override;

    const std::string& Name() const { return name_; }
    const std::string& Category() const { return category_; }
    void SetCategory(const std::string& category) { category_ = category; }
    const std::string& Caption() const { return caption_; }
    void SetCaption(const std::string& caption);
    const std::string& Hint() const { return hint_; }
    void SetHint(const std::string& hint);

    const TShortCut& ShortCut() const { return shortCut_; }
    void SetShortCut(const TShortCut& shortcut);
    // Second shortcuts, kept as written; each one that names a key also triggers.
    const std::vector<std::string>& SecondaryShortCuts() const { return secondary_; }
    void AddSecondaryShortCut(const std::string& text);
    void ClearSecondaryShortCuts();

    bool Enabled() const { return enabled_; }
    void SetEnabled(bool enabled);
    bool Checked() const { return checked_; }
    void SetChecked(bool checked);
    // An auto-check action inverts its check mark before its handler runs.
    bool AutoCheck() const { return autoCheck_; }
    void SetAutoCheck(bool autoCheck);
    bool Visible() const { return visible_; }
    void SetVisible(bool visible);
    // The image shown on tool buttons and menus, by its index in the list's images; -1
    // for none.
    int ImageIndex() const { return imageIndex_; }
    void SetImageIndex(int index);

    std::function<void(TAction&)> OnExecute;

    // Runs the handler; a disabled action does nothing and returns false.
    bool Execute();

    // The Qt action behind it, for menus and tool bars.
    QAction* qaction() const { return action_; }

private:
    void updateShortcuts();
    void updateCheckable();

    QAction* action_;
    std::string name_;
    std::string category_;
    std::string caption_;
    std::string hint_;
    TShortCut shortCut_;
    std::vector<std::string> secondary_;
    bool enabled_ = true;
    bool checked_ = false;
    bool autoCheck_ = false;
    bool visible_ = true;
    int imageIndex_ = -1;
    const TImageList* images_ = nullptr;
    friend class TActionList;
};

// The actions of a window in their list order; their keys work while the window
// (owner) is active.
class TActionList {
public:
    explicit TActionList(QWidget* owner);

    // Creates an action owned by the list's window.
    TAction* Add(const std::string& name);
    const std::vector<TAction*>& Actions() const { return actions_; }
    TAction* Find(const std::string& name) const;
    // The images the actions' indexes refer to (not owned; it outlives the list).
    void SetImages(const TImageList* images);

private:
    QWidget* owner_;
    const TImageList* images_ = nullptr;
    std::vector<TAction*> actions_;
};

} // namespace vcl
