// The main window recording a damaged tape from the virtual camcorder: the status bar
// counts the frames the deck cannot read as lost, pass after pass of the tape, and the
// file holds the others.
#include "graph/damage/TapeDamage.h"
#include "platform/ds/devices/virtual/VirtualDVTape.h"
#include "platform/vcl/ComCtrls.h"
#include "ui/capture/CaptureFixture.h"

#include <cstdio>

namespace {
class DamagedTapeWindow : public capture_test::CaptureWindow {};
} // namespace

TEST_F(DamagedTapeWindow, TheStatusBarCountsTheFramesThatTheDeckCannotRead) {
    const std::string tape = home.home() + "/bande.dv";
    ASSERT_TRUE(damage::makeTape(tape, true));
    const damage::Damage damage = damage::damageTape(tape);
    const int onTape = int(damage.readable.size()) + damage.unreadable;
    setenv(ds::virt::VirtualDVTapeVariable, tape.c_str(), 1);
    struct Oubli {
        ~Oubli() { unsetenv(ds::virt::VirtualDVTapeVariable); }
    } oubli;
    demarrer(fcDV2Natif);

    form->acCapturerBascule->Execute();
    ASSERT_EQ(etatCapture, ecCapture);
    ASSERT_TRUE(framesPerdues);
    // Two passes of the tape.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            int32_t n = 0;
            framesPerdues->GetNumDropped(&n);
            return n >= 2 * damage.unreadable;
        },
        10000));
    form->DroppedActionTimer();
    const std::string shown = texteDisque;
    int lost = -1, total = -1;
    ASSERT_EQ(std::sscanf(texteDisque.c_str(), "%d frames perdues / %d", &lost, &total), 2)
        << texteDisque;
    EXPECT_NE(form->StatusBar1->PanelText(3).find(texteDisque), std::string::npos)
        << form->StatusBar1->PanelText(3);
    // The tape lost its unreadable frames as they passed, and no other (the two counts are
    // read one after the other, while a frame may pass).
    int expected = 0;
    for (int i = 0; i < total; ++i)
        expected += damage.lost[size_t(i % onTape)] ? 1 : 0;
    EXPECT_GE(lost, 2 * damage.unreadable);
    EXPECT_LE(std::abs(lost - expected), 1) << expected;

    form->acCapturerBascule->Execute();
    ASSERT_EQ(etatCapture, ecPreview);
    EXPECT_GE(capture_test::frames(clip(0)), total - lost);
    std::printf("status bar during the capture: \"%s\", a tape of %d frames, %d unreadable\n",
                shown.c_str(), onTape, damage.unreadable);
}
