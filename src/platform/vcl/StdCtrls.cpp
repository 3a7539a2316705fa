// The control wrappers. Qt signals value changes made from code as well as by the
// user, which is the behaviour wanted everywhere except for the drop-down list, whose
// handler is bound to the user's own choices only.
#include "platform/vcl/StdCtrls.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QMouseEvent>
#include <QRadioButton>
#include <QSignalBlocker>

#include <algorithm>
#include <climits>

namespace vcl {

namespace {

// A copy: a handler may replace itself.
void run(TNotifyEvent handler) {
    if (handler)
        handler();
}

} // namespace

// Only CR LF pairs change; a lone CR or LF stays.
QString ToQText(const std::string& text) {
    QString s = QString::fromStdString(text);
    s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return s;
}

// Starts from the current font, since a new QFont would reset size and weight.
void SetFontFamily(QWidget* w, const char* family) {
    QFont f = w->font();
    f.setFamily(QString::fromUtf8(family));
    w->setFont(f);
}

// A release outside the label is no click, so the user can drag off it to cancel.
void TLabel::mouseReleaseEvent(QMouseEvent* event) {
    QLabel::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        run(OnClick);
}

// OnClick is read when the signal comes, so it may be assigned after construction.
TCheckBox::TCheckBox(QWidget* parent) : QCheckBox(parent) {
    QObject::connect(this, &QCheckBox::toggled, this, [this] { run(OnClick); });
}

TRadioGroup::TRadioGroup(QWidget* parent)
    : QGroupBox(parent), group_(new QButtonGroup(this)), layout_(new QGridLayout(this)) {
    group_->setExclusive(true);
    // The buttons share the box's height, as tight as the platform's groups: with the
    // layout's usual margins a group of one row, 46 pixels high, shows half a button.
    layout_->setContentsMargins(8, 2, 8, 2);
    layout_->setVerticalSpacing(0);
    QObject::connect(group_, &QButtonGroup::idToggled, this, [this](int id, bool checked) {
        if (checked && id != itemIndex_) {
            itemIndex_ = id;
            run(OnClick);
        }
    });
}

// Replaces the buttons and resets the index directly, so OnClick does not run.
void TRadioGroup::SetItems(const std::vector<std::string>& items) {
    for (QRadioButton* b : buttons_) {
        group_->removeButton(b);
        delete b;
    }
    buttons_.clear();
    for (size_t i = 0; i < items.size(); ++i) {
        auto* b = new QRadioButton(QString::fromStdString(items[i]), this);
        // The id is the item's index, which the idToggled handler stores as it is.
        group_->addButton(b, static_cast<int>(i));
        buttons_.push_back(b);
    }
    relayout();
    // The items are new: none is selected, as after the platform's Items.Clear.
    itemIndex_ = -1;
}

std::vector<std::string> TRadioGroup::Items() const {
    std::vector<std::string> items;
    for (const QRadioButton* b : buttons_)
        items.push_back(b->text().toStdString());
    return items;
}

void TRadioGroup::SetColumns(int columns) {
    columns_ = std::max(1, columns);
    relayout();
}

void TRadioGroup::relayout() {
    const int n = Count();
    // Rounded up, then filled column by column: 5 items in 2 columns make 3 rows, items 0 to 2 on
    // the left, 3 and 4 on the right.
    const int rows = (n + columns_ - 1) / columns_;
    for (int i = 0; i < n; ++i) {
        layout_->removeWidget(buttons_[i]);
        layout_->addWidget(buttons_[i], rows ? i % rows : 0, rows ? i / rows : 0);
    }
}

// The index is limited before it is compared: with 3 items, 7 becomes 2 and runs nothing if 2 is
// already selected. Without items, every index becomes -1.
void TRadioGroup::SetItemIndex(int index) {
    if (index >= Count())
        index = Count() - 1;
    if (index < 0)
        index = -1;
    if (index == itemIndex_)
        return;
    select(index);
}

void TRadioGroup::select(int index) {
    if (index >= 0) {
        // idToggled records the index and runs the handler.
        buttons_[index]->setChecked(true);
        return;
    }
    // An exclusive group cannot be emptied directly.
    group_->setExclusive(false);
    // The constructor's handler ignores buttons going off, so the index and OnClick are dealt with
    // below.
    for (QRadioButton* b : buttons_) {
        const QSignalBlocker block(b);
        b->setChecked(false);
    }
    group_->setExclusive(true);
    itemIndex_ = -1;
    run(OnClick);
}

TSpinEdit::TSpinEdit(QWidget* parent) : QSpinBox(parent) {
    // Qt's own default range is 0 to 99.
    setRange(INT_MIN, INT_MAX);
    QObject::connect(this, &QSpinBox::valueChanged, this, [this] { run(OnChange); });
}

TTrackBar::TTrackBar(QWidget* parent, Qt::Orientation orientation) : QSlider(orientation, parent) {
    QObject::connect(this, &QSlider::valueChanged, this, [this] { run(OnChange); });
}

TEdit::TEdit(QWidget* parent) : QLineEdit(parent) {
    setMaxLength(EditMaxLength);
    QObject::connect(this, &QLineEdit::textChanged, this, [this] { run(OnChange); });
}

TComboBox::TComboBox(QWidget* parent) : QComboBox(parent) {
    // activated also comes when the user picks the entry already selected, so OnChange may run
    // without a change.
    QObject::connect(this, &QComboBox::activated, this, [this] { run(OnChange); });
}

void TComboBox::SetItems(const std::vector<std::string>& items) {
    const QSignalBlocker block(this);
    clear();
    for (const std::string& s : items)
        addItem(QString::fromStdString(s));
    // Adding the first entry selected it; the list must start with no selection.
    setCurrentIndex(-1);
}

std::vector<std::string> TComboBox::Items() const {
    std::vector<std::string> items;
    for (int i = 0; i < count(); ++i)
        items.push_back(itemText(i).toStdString());
    return items;
}

// Unlike the radio group, an index past the end clears: with 3 entries, 7 gives -1.
void TComboBox::SetItemIndex(int index) {
    setCurrentIndex(index >= 0 && index < count() ? index : -1);
}

void TComboBox::SetText(const std::string& t) {
    const QString text = QString::fromStdString(t);
    if (isEditable()) {
        setEditText(text);
        return;
    }
    // The match ignores case, so "tv" selects "TV"; text not in the list gives -1 and clears the
    // selection.
    setCurrentIndex(findText(text, Qt::MatchFixedString));
}

} // namespace vcl
