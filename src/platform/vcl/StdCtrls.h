// Controls with the behaviour the program's windows rely on: setting the value of a
// check box, radio group, spin edit, slider or edit from code runs its handler when
// the value changes, as a change by the user does; setting a drop-down list's
// selection from code runs nothing. User-interface thread only; handlers run there.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>
#include <QSpinBox>

#include <functional>
#include <limits>
#include <string>
#include <vector>

class QButtonGroup;
class QGridLayout;
class QRadioButton;

namespace vcl {

using TNotifyEvent = std::function<void()>;

// The program's text (UTF-8, line breaks CR LF) as Qt shows it.
QString ToQText(const std::string& text);
// A control's font family; its other font attributes stay.
void SetFontFamily(QWidget* w, const char* family);

// A control made at its place in parent, as a form's layout gives it in pixels; named
// when the window or its tests look it up by name.
template <class W>
W* Placer(QWidget* parent, int x, int y, int w, int h, const char* name = nullptr) {
    W* c = new W(parent);
    if (name)
        c->setObjectName(name);
    c->setGeometry(x, y, w, h);
    return c;
}

// A label whose caption is shown as plain text: captions that hold a file or device
// name from outside are never read as markup.
class TLabel : public QLabel {
public:
    explicit TLabel(QWidget* parent = nullptr) : QLabel(parent) { setTextFormat(Qt::PlainText); }
    std::string Caption() const { return text().toStdString(); }
    void SetCaption(const std::string& caption) { setText(QString::fromStdString(caption)); }
    // Runs on a left click.
    TNotifyEvent OnClick;

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};

class TCheckBox : public QCheckBox {
public:
    explicit TCheckBox(QWidget* parent = nullptr);

    bool Checked() const { return isChecked(); }
    void SetChecked(bool checked) { setChecked(checked); }
    std::string Caption() const { return text().toStdString(); }
    void SetCaption(const std::string& caption) { setText(QString::fromStdString(caption)); }

    // Runs whenever the state changes, from the user or from code.
    TNotifyEvent OnClick;
};

// Radio buttons in a group box; ItemIndex is the checked one, -1 for none.
class TRadioGroup : public QGroupBox {
public:
    explicit TRadioGroup(QWidget* parent = nullptr);

    std::string Caption() const { return title().toStdString(); }
    void SetCaption(const std::string& caption) { setTitle(QString::fromStdString(caption)); }
    void SetItems(const std::vector<std::string>& items);
    std::vector<std::string> Items() const;
    int Count() const { return static_cast<int>(buttons_.size()); }
    void SetColumns(int columns);

    int ItemIndex() const { return itemIndex_; }
    // An index past the last item selects the last one; a negative one clears.
    void SetItemIndex(int index);

    // Runs whenever the selection changes, from the user or from code.
    TNotifyEvent OnClick;

private:
    void relayout();
    void select(int index);

    QButtonGroup* group_;
    QGridLayout* layout_;
    std::vector<QRadioButton*> buttons_;
    int itemIndex_ = -1;
    int columns_ = 1;
};

// Whole-number field; without limits until SetMinValue/SetMaxValue are used.
class TSpinEdit : public QSpinBox {
public:
    explicit TSpinEdit(QWidget* parent = nullptr);

    int Value() const { return value(); }
    void SetValue(int v) { setValue(v); }
    void SetMinValue(int v) { setMinimum(v); }
    void SetMaxValue(int v) { setMaximum(v); }

    // Runs whenever the value changes, from the user or from code.
    TNotifyEvent OnChange;
};

class TTrackBar : public QSlider {
public:
    explicit TTrackBar(QWidget* parent = nullptr, Qt::Orientation orientation = Qt::Horizontal);

    int Position() const { return value(); }
    void SetPosition(int v) { setValue(v); }
    void SetMin(int v) { setMinimum(v); }
    void SetMax(int v) { setMaximum(v); }

    // Runs whenever the position changes, from the user or from code.
    TNotifyEvent OnChange;
};

// The text of a line edit is kept whole, however long: the platform's edit would cut a
// text past its default limit (32767 characters) without a word, and a setting shown in an
// edit would be saved cut.
constexpr int EditMaxLength = std::numeric_limits<int>::max();

class TEdit : public QLineEdit {
public:
    explicit TEdit(QWidget* parent = nullptr);

    std::string Text() const { return text().toStdString(); }
    void SetText(const std::string& t) { setText(QString::fromStdString(t)); }

    // Runs whenever the text changes, from the user or from code.
    TNotifyEvent OnChange;
};

// Drop-down list. Only the user's choices run OnChange; ItemIndex and Text set from
// code run nothing.
class TComboBox : public QComboBox {
public:
    explicit TComboBox(QWidget* parent = nullptr);

    void SetItems(const std::vector<std::string>& items);
    std::vector<std::string> Items() const;
    int ItemIndex() const { return currentIndex(); }
    void SetItemIndex(int index);
    // The selected entry's text, or the typed text of an editable list.
    std::string Text() const { return currentText().toStdString(); }
    void SetText(const std::string& t);

    TNotifyEvent OnChange;
};

} // namespace vcl
