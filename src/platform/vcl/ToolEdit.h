// Edits with a button: a folder edit (no typing, the folder dialog), a file-name edit and
// a date edit holding a date as the runtime's day count. Setting the text or the date from
// code runs OnChange when it changes, as the user's change does. User-interface thread only.
#pragma once

#include "platform/vcl/StdCtrls.h"

#include <QDateEdit>
#include <QWidget>

#include <string>

class QLineEdit;
class QToolButton;

namespace vcl {

class TCustomButtonEdit : public QWidget {
public:
    std::string Text() const;
    void SetText(const std::string& text);
    QLineEdit* Edit() const { return edit_; }
    QToolButton* Button() const { return button_; }
    void SetHint(const std::string& hint);

    TNotifyEvent OnChange;

protected:
    explicit TCustomButtonEdit(QWidget* parent, bool typing);
    virtual void Browse() = 0;
    void resizeEvent(QResizeEvent* event) override;

private:
    QLineEdit* edit_;
    QToolButton* button_;
};

// A folder chosen with the platform's folder dialog.
class TDirectoryEdit : public TCustomButtonEdit {
public:
    explicit TDirectoryEdit(QWidget* parent = nullptr) : TCustomButtonEdit(parent, false) {}

protected:
    void Browse() override;
};

// A file name, typed or chosen with the file dialog.
class TFilenameEdit : public TCustomButtonEdit {
public:
    explicit TFilenameEdit(QWidget* parent = nullptr) : TCustomButtonEdit(parent, true) {}

protected:
    void Browse() override;
};

// A date (no time of day): days since 30 December 1899, as the runtime counts them.
class TDateEdit : public QDateEdit {
public:
    explicit TDateEdit(QWidget* parent = nullptr);
    double Date() const;
    // The day of dt; its time of day is dropped.
    void SetDate(double dt);

    TNotifyEvent OnChange;
};

} // namespace vcl
