// Controls set from code run their handlers only when the value changes; a drop-down
// list set from code runs nothing; a radio group set past its end selects the last.
#include "platform/vcl/StdCtrls.h"

#include <QRadioButton>

#include <gtest/gtest.h>

#include <functional>

using namespace vcl;

TEST(Controls, SettingAValueRunsTheHandlerOnlyWhenItChanges) {
    TCheckBox check;
    TSpinEdit spin;
    TTrackBar slider;
    slider.SetMin(0);
    slider.SetMax(100);
    TEdit edit;
    int runs = 0;
    check.OnClick = spin.OnChange = slider.OnChange = edit.OnChange = [&] { ++runs; };

    struct Step {
        const char* what;
        std::function<void()> set;
        int runsAfter;
    };
    const Step steps[] = {
        {"check on", [&] { check.SetChecked(true); }, 1},
        {"check on again", [&] { check.SetChecked(true); }, 1},
        {"check off", [&] { check.SetChecked(false); }, 2},
        {"spin 5", [&] { spin.SetValue(5); }, 3},
        {"spin 5 again", [&] { spin.SetValue(5); }, 3},
        {"spin -200000", [&] { spin.SetValue(-200000); }, 4},
        {"slider 40", [&] { slider.SetPosition(40); }, 5},
        {"slider past max", [&] { slider.SetPosition(400); }, 6},
        {"slider still max", [&] { slider.SetPosition(100); }, 6},
        {"edit", [&] { edit.SetText("Vidéo"); }, 7},
        {"edit same", [&] { edit.SetText("Vidéo"); }, 7},
        {"edit empty", [&] { edit.SetText(""); }, 8},
    };
    for (const Step& s : steps) {
        s.set();
        EXPECT_EQ(runs, s.runsAfter) << s.what;
    }
    EXPECT_EQ(spin.Value(), -200000);
    EXPECT_EQ(slider.Position(), 100);
    EXPECT_EQ(edit.Text(), "");
}

TEST(Controls, RadioGroupClampsAndRunsItsHandlerOnChange) {
    TRadioGroup group;
    group.SetItems({"32000", "44100", "48000"});
    int runs = 0;
    group.OnClick = [&] { ++runs; };
    EXPECT_EQ(group.ItemIndex(), -1);

    struct Step {
        int set, index, runsAfter;
    };
    const Step steps[] = {
        {1, 1, 1},   {1, 1, 1}, // unchanged: no handler
        {3, 2, 2},              // past the last item: the last
        {99, 2, 2},             // the last already
        {-1, -1, 3}, {-5, -1, 3}, {0, 0, 4},
    };
    for (const Step& s : steps) {
        group.SetItemIndex(s.set);
        EXPECT_EQ(group.ItemIndex(), s.index) << s.set;
        EXPECT_EQ(runs, s.runsAfter) << s.set;
    }
    // A click of the user runs it as well.
    group.findChildren<QRadioButton*>()[2]->click();
    EXPECT_EQ(group.ItemIndex(), 2);
    EXPECT_EQ(runs, 5);
}

TEST(Controls, DropDownRunsItsHandlerForTheUserOnly) {
    TComboBox combo;
    combo.SetItems({"Aucun", "DV type 1 natif", "Wav"});
    int runs = 0;
    combo.OnChange = [&] { ++runs; };
    combo.SetItemIndex(2);
    combo.SetText("dv type 1 natif");
    EXPECT_EQ(combo.ItemIndex(), 1);
    combo.SetItemIndex(7);
    EXPECT_EQ(combo.ItemIndex(), -1);
    EXPECT_EQ(combo.Text(), "");
    EXPECT_EQ(runs, 0);

    // The user's choice arrives as "activated".
    combo.setCurrentIndex(2);
    Q_EMIT combo.activated(2);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(combo.Text(), "Wav");
}
