// Small controls of the program's windows that Qt has no direct form of: a status bar of
// fixed text panels, a needle gauge, a shape that answers a mouse press, and tool bars
// whose buttons are actions. User-interface thread only.
#pragma once

#include "platform/vcl/ActnList.h"

#include <QToolBar>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

class QLabel;
class QMouseEvent;

namespace vcl {

// Panels of text side by side, each of its own width (the last one takes the rest). A
// plain-text panel whose text is wider than the panel shows it shortened in the middle,
// past the first characters it was told to keep whole; its tip then holds the whole text.
class TStatusBar : public QWidget {
public:
    explicit TStatusBar(QWidget* parent = nullptr);

    // Adds a panel; its index.
    int AddPanel(int width);
    int PanelCount() const { return int(panels_.size()); }
    // The whole text, as it was set.
    std::string PanelText(int i) const;
    // keep: the bytes at the start of text that are never shortened.
    void SetPanelText(int i, const std::string& text, size_t keep = 0);
    // The label of panel i, plain text until told otherwise.
    QLabel* Panel(int i) const { return panels_.at(size_t(i)); }

private:
    void relayout();
    void fit(size_t i);
    std::vector<QLabel*> panels_;
    std::vector<int> widths_;
    struct Text {
        QString kept, rest;
    };
    std::vector<Text> texts_;

protected:
    void resizeEvent(QResizeEvent* event) override;
};

// A needle over a half dial, showing Progress between MinValue and MaxValue.
class TGauge : public QWidget {
public:
    explicit TGauge(QWidget* parent = nullptr);

    int Progress() const { return progress_; }
    // Held within the gauge's range.
    void SetProgress(int progress);
    void SetMaxValue(int v) { max_ = v; }
    int MaxValue() const { return max_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int progress_ = 0;
    int max_ = 100;
};

// A hatched square that runs OnMouseDown when pressed.
class TShape : public QWidget {
public:
    explicit TShape(QWidget* parent = nullptr);
    std::function<void()> OnMouseDown;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
};

// A tool bar whose buttons are actions, in the order given; their images are the
// actions' own, their tips the actions' hints.
class TToolBar : public QToolBar {
public:
    explicit TToolBar(QWidget* parent = nullptr);
    void AddAction(TAction* action);
    // The button that shows action, null when it has none here.
    QWidget* Button(const TAction* action) const;
};

} // namespace vcl
