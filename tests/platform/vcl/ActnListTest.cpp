// Actions: the French shortcut texts, the two shortcuts, and Execute's rules for
// disabled and auto-check actions, from code as from Qt's own triggering.
#include "platform/vcl/ActnList.h"

#include <QAction>
#include <QWidget>
#include <QtTest/QTest>

#include <gtest/gtest.h>

using namespace vcl;

// Turns shortcuts into text and back, then runs actions and counts how often their handlers fire.
// Each action is driven both by its own Execute and through the QAction behind it, and the two
// must agree on the mark and on whether the handler ran. The last test sends real key presses to a
// shown window, so it needs a platform where a window can become active.
TEST(ShortCutText, FrenchNamesAndModifierOrder) {
    struct Case {
        TShortCut shortcut;
        const char* text;
    };
    const Case cases[] = {
        {ShortCut(Qt::Key_F5), "F5"},
        {ShortCut(Qt::Key_Q, Qt::ControlModifier), "Ctrl+Q"},
        {ShortCut(Qt::Key_F4, Qt::AltModifier), "Alt+F4"},
        {ShortCut(Qt::Key_F4, Qt::ShiftModifier), "Shift+F4"},
        {ShortCut(Qt::Key_Space, Qt::ControlModifier), "Ctrl+Espace"},
        {ShortCut(Qt::Key_Escape), "Echap"},
        {ShortCut(Qt::Key_Return, Qt::AltModifier), "Alt+Entrée"},
        {ShortCut(Qt::Key_Backspace, Qt::AltModifier), "Alt+BkSp"},
        {ShortCut(Qt::Key_End, Qt::ControlModifier), "Ctrl+Fin"},
        {ShortCut(Qt::Key_Insert, Qt::ControlModifier), "Ctrl+Inser"},
        {ShortCut(Qt::Key_Right, Qt::ControlModifier), "Ctrl+Right"},
        {ShortCut(Qt::Key_X, Qt::AltModifier | Qt::ShiftModifier | Qt::ControlModifier),
         "Shift+Ctrl+Alt+X"},
        {ShortCut(Qt::Key_Plus, Qt::KeypadModifier), "Num +"},
        {ShortCut(Qt::Key_Minus, Qt::KeypadModifier), "Num -"},
    };
    // Each row is checked in both directions. The modifiers come out as Shift, Ctrl, Alt whatever
    // order the flags were combined in, and the plus in "Num +" is the key itself, not a
    // separator.
    for (const Case& c : cases) {
        EXPECT_EQ(ShortCutToText(c.shortcut), c.text);
        EXPECT_EQ(TextToShortCut(c.text), c.shortcut) << c.text;
    }
    EXPECT_EQ(ShortCutToText({}), "");
}

TEST(ShortCutText, ParsesSecondShortcutsAsWritten) {
    EXPECT_EQ(TextToShortCut("CTRL+G"), ShortCut(Qt::Key_G, Qt::ControlModifier));
    EXPECT_EQ(TextToShortCut("ALT+N"), ShortCut(Qt::Key_N, Qt::AltModifier));
    EXPECT_EQ(TextToShortCut("F11"), ShortCut(Qt::Key_F11));
    EXPECT_EQ(TextToShortCut("maj+f4"), ShortCut(Qt::Key_F4, Qt::ShiftModifier));
    // Text that can't be parsed gives an empty shortcut, not an exception: no key after the
    // modifier, an unknown modifier or key, or a function key number out of range.
    for (const char* bad : {"", "CTRL+", "HYPER+G", "F0", "F99", "Ctrl+Nowhere"})
        EXPECT_TRUE(TextToShortCut(bad).empty()) << bad;
}

namespace {

// The handler keeps a pointer to the recorder, so the action must not run once the recorder is
// gone.
struct Recorder {
    int runs = 0;
    bool checkedSeen = false;
    void attach(TAction& a) {
        a.OnExecute = [this](TAction& self) {
            ++runs;
            // Read inside the handler, this shows whether the mark was inverted before or after
            // the handler ran.
            checkedSeen = self.Checked();
        };
    }
};

} // namespace

TEST(Action, ExecuteFollowsEnabledAndAutoCheck) {
    QWidget owner;
    TActionList list(&owner);
    struct Case {
        bool enabled, autoCheck, checked;
        bool ran, checkedAfter;
    };
    const Case cases[] = {
        {true, false, false, true, false}, // a plain action keeps its mark
        {true, false, true, true, true},
        {true, true, false, true, true}, // auto-check inverts before the handler
        {true, true, true, true, false},
        {false, true, false, false, false}, // disabled: nothing happens
        {false, false, true, false, true},
    };
    int i = 0;
    for (const Case& c : cases) {
        // Once through Execute, once as a menu or key would trigger it.
        for (bool viaQt : {false, true}) {
            // Each pass gets a new action, so no mark carries over. As i has already moved on in
            // the messages below, odd numbers are the Execute passes and even ones the Qt passes:
            // the third row reports 5 and 6.
            TAction* a = list.Add("ac" + std::to_string(i++));
            a->SetEnabled(c.enabled);
            a->SetAutoCheck(c.autoCheck);
            a->SetChecked(c.checked);
            Recorder r;
            r.attach(*a);
            if (viaQt) {
                // QAction inverts a checkable action by itself when triggered, so the second row,
                // checked without auto-check, must still end up checked on this path.
                a->qaction()->trigger();
            } else {
                EXPECT_EQ(a->Execute(), c.ran);
            }
            EXPECT_EQ(r.runs, c.ran ? 1 : 0) << i;
            EXPECT_EQ(a->Checked(), c.checkedAfter) << i;
            if (c.ran) {
                EXPECT_EQ(r.checkedSeen, c.checkedAfter) << i;
            }
            EXPECT_EQ(a->qaction()->isChecked(), c.checkedAfter) << i;
        }
    }
}

TEST(Action, BothShortcutsTriggerInTheWindow) {
    QWidget window;
    window.resize(100, 100);
    TActionList list(&window);
    TAction* quit = list.Add("acQuitter");
    quit->SetShortCut(ShortCut(Qt::Key_F4, Qt::AltModifier));
    quit->AddSecondaryShortCut("CTRL+Q");
    int runs = 0;
    quit->OnExecute = [&](TAction&) { ++runs; };
    window.show();
    window.activateWindow();
    // Qt delivers window shortcuts only to the active window; without this wait the key presses
    // could be lost.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    QTest::keyClick(&window, Qt::Key_F4, Qt::AltModifier);
    QTest::keyClick(&window, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(runs, 2);
    // The text is kept as it was given, not rewritten as "Ctrl+Q".
    EXPECT_EQ(quit->SecondaryShortCuts(), std::vector<std::string>{"CTRL+Q"});

    quit->ClearSecondaryShortCuts();
    QTest::keyClick(&window, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(runs, 2);
    // Disabling must silence the main shortcut too, so the count stays at 2.
    quit->SetEnabled(false);
    QTest::keyClick(&window, Qt::Key_F4, Qt::AltModifier);
    EXPECT_EQ(runs, 2);
}
