// A device settings menu opened during a capture: the recording file is finished before
// the source leaves the graph for its page, and the preview comes back once it has closed.
#include "CaptureFixture.h"

#include "capture/AVgraph_menus.h"

#include <QMenu>
#include <QToolButton>

using namespace capture_test;

TEST_F(CaptureWindow, ASettingsMenuDuringACaptureFinishesTheFileFirst) {
    demarrer(fcDV2Natif);
    form->acCapturerBascule->Execute();
    ASSERT_EQ(etatCapture, ecCapture);
    ASSERT_TRUE(images(12));
    // The run state keeps the sources as they are; the handler is called as the button's.
    EXPECT_FALSE(form->SourcesFrame->sbVideoSettings->isEnabled());
    form->VideoPropBtnClick();
    EXPECT_FALSE(sourceVideo);
    EXPECT_TRUE(form->VideoSettingsMenu->isVisible());
    // The file is whole while the menu is open.
    EXPECT_GE(frames(clip(0)), 8);
    form->VideoSettingsMenu->hide();
    ASSERT_TRUE(OnReglagesFermes);
    OnReglagesFermes(true, false);
    ASSERT_TRUE(sourceVideo);
    EXPECT_TRUE(images(5)) << "the picture plays again";
}
