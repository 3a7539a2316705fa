// The edits with a button, on QLineEdit and QDateEdit.
#include "platform/vcl/ToolEdit.h"

#include "platform/vcl/Dialogs.h"

#include <QFileDialog>
#include <QLineEdit>
#include <QToolButton>

#include <cmath>

namespace vcl {

namespace {

// Day 0 of the count that Date and SetDate share: 1 January 1900 is 2, and earlier dates are
// negative.
const QDate kDayZero(1899, 12, 30);

} // namespace

TCustomButtonEdit::TCustomButtonEdit(QWidget* parent, bool typing)
    : QWidget(parent), edit_(new QLineEdit(this)), button_(new QToolButton(this)) {
    // Read-only stops typing only; SetText still works, which is how Browse fills a folder edit.
    edit_->setReadOnly(!typing);
    edit_->setMaxLength(EditMaxLength);
    button_->setText(QStringLiteral("…"));
    QObject::connect(edit_, &QLineEdit::textChanged, this, [this] {
        // Runs a copy, so the handler may replace OnChange while it runs.
        if (const TNotifyEvent h = OnChange)
            h();
    });
    QObject::connect(button_, &QToolButton::clicked, this, [this] { Browse(); });
}

std::string TCustomButtonEdit::Text() const {
    return edit_->text().toStdString();
}

void TCustomButtonEdit::SetText(const std::string& text) {
    edit_->setText(QString::fromStdString(text));
}

void TCustomButtonEdit::SetHint(const std::string& hint) {
    const QString s = ToQText(hint);
    setToolTip(s);
    edit_->setToolTip(s);
}

void TCustomButtonEdit::resizeEvent(QResizeEvent*) {
    // The button is a square as wide as the control is high: at 200 by 24, the edit gets 176
    // pixels.
    const int b = height();
    edit_->setGeometry(0, 0, width() - b, height());
    button_->setGeometry(width() - b, 0, b, height());
}

void TDirectoryEdit::Browse() {
    const TKeyboardBack keyboard(this);
    const QString dir =
        QFileDialog::getExistingDirectory(this, QString(), QString::fromStdString(Text()));
    // A cancelled dialog returns an empty string: the old text stays and OnChange does not run.
    if (!dir.isEmpty())
        SetText(dir.toStdString());
}

void TFilenameEdit::Browse() {
    const TKeyboardBack keyboard(this);
    const QString file =
        QFileDialog::getOpenFileName(this, QString(), QString::fromStdString(Text()));
    if (!file.isEmpty())
        SetText(file.toStdString());
}

TDateEdit::TDateEdit(QWidget* parent) : QDateEdit(parent) {
    setCalendarPopup(true);
    setDisplayFormat(QStringLiteral("dd/MM/yyyy"));
    // QDateEdit's default minimum lies in 1752; without this, earlier dates would be refused.
    setMinimumDate(QDate(100, 1, 1));
    QObject::connect(this, &QDateEdit::dateChanged, this, [this] {
        if (const TNotifyEvent h = OnChange)
            h();
    });
}

double TDateEdit::Date() const {
    return double(kDayZero.daysTo(date()));
}

void TDateEdit::SetDate(double dt) {
    // 2.75 gives day 2; another time on the day already shown leaves the date unchanged, so
    // OnChange does not run.
    setDate(kDayZero.addDays(static_cast<qint64>(std::floor(dt))));
}

} // namespace vcl
