// The overlay's controls and the time-offset dialog: each control writes its setting and
// reaches the overlay filter at its next frame; the choices follow a DV or another
// source; the offset shows in days, hours, minutes and seconds, in 64 bits, and the
// dialog computes it from the instants the user enters.
#include "FenetreDeTest.h"

#include "filters/sv_scenedetect.h"
#include "filters/sv_superposer.h"
#include "platform/vcl/ComCtrls.h"
#include "platform/vcl/Dialogs.h"
#include "platform/win/Registry.h"
#include "ui/IncrusterUnit.h"

#include <QApplication>
#include <QGroupBox>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

#include <vector>

using namespace ds;

namespace {

// Gives the tests a shortcut to the overlay panel and a way to push a single frame through the
// overlay filter by hand, so that they can read the text lines it would draw.
class Incrustation : public test::FenetreDeTest {
protected:
    // The reference points into the window, so take it after demarrer() and drop it before
    // form.reset().
    TIncrusterFrame& panneau() { return *form->IncrusterFrame1; }
    // One frame through the stopped filter: what it draws from now on.
    void uneImage() {
        // The graph stops first, so that no running stream comes between this frame and the text
        // lines read afterwards.
        dm->fg.Stop();
        ASSERT_EQ(superposeur->PrepareStreaming(MakeVideoType(MEDIASUBTYPE_RGB24, 64, 48)), S_OK);
        // 64 pixels of 3 bytes make rows of 192 bytes, already a multiple of 4, so the RGB24 image
        // needs no row padding: 9216 bytes in all.
        std::vector<uint8_t> in(64 * 48 * 3), out(in.size());
        superposeur->ProcessFrame(in.data(), int32_t(in.size()), out.data(), int32_t(out.size()),
                                  true, 400000);
    }
};

} // namespace

// Each step moves one control, then checks the stored setting and, where the filter has a field
// for it, that field too. Some steps rely on earlier ones, so their order matters.
TEST_F(Incrustation, EachControlWritesItsSettingAndReachesTheFilter) {
    fake::plug(CLSID_VideoInputDeviceCategory, test::camescope("dv"));
    demarrer("\"Source video\"=\"DV Source - Video\"\r\n\"Preview Locked\"=dword:00000000\r\n");
    TIncrusterFrame& f = panneau();
    ASSERT_EQ(f.rgWhat->Count(), 3) << "a DV source offers the DV choices";

    f.rgMode->SetItemIndex(1);
    EXPECT_EQ(pModeIncruster->Value, 1);
    EXPECT_TRUE(superposeur->TimedDisplay);
    EXPECT_FALSE(f.gbDuree->isHidden());
    f.rgMode->SetItemIndex(0);
    EXPECT_FALSE(superposeur->TimedDisplay);
    EXPECT_TRUE(f.gbDuree->isHidden());

    f.RxSpinEdit1->SetValue(7);
    EXPECT_EQ(pDureeIncruster->Value, 7);
    // The duration 7 reaches the filter as a count of frames, 25 for each unit: 7 * 25 = 175.
    EXPECT_EQ(superposeur->DisplayFrames, 175);
    f.rgWhat->SetItemIndex(2);
    EXPECT_EQ(pWhatIncrust->Value, 2);
    EXPECT_EQ(superposeur->TextMode, 2);
    // The offset group belongs to choice 1 of this list, so the offset tested further down is set
    // while its group is on show.
    f.rgWhat->SetItemIndex(1);
    EXPECT_FALSE(f.gbDecalage->isHidden());
    f.rgWhen->SetItemIndex(1);
    EXPECT_EQ(pWhenIncrust->Value, 1);
    EXPECT_EQ(superposeur->Trigger, 1);
    f.rgAlign->SetItemIndex(0);
    EXPECT_EQ(pAlignement->Value, 0);
    EXPECT_EQ(superposeur->Anchor, 0);
    f.cbAutoFontSize->SetChecked(false);
    EXPECT_FALSE(pTailleAutomatique->Value);
    EXPECT_FALSE(superposeur->AutoFontSize);
    f.RxBordure->SetValue(4);
    EXPECT_EQ(pBorderSize->Value, 4) << "the filter reads it itself";
    // The spin edit counts hours while the setting and the filter count days: -3 / 24 = -0.125,
    // which a double holds exactly.
    f.RxDecalage->SetValue(-3);
    EXPECT_DOUBLE_EQ(pDecalageHoraire->Value, -0.125);
    EXPECT_DOUBLE_EQ(superposeur->DateOffset, -0.125);
    // X passes unchanged, but Y is converted on the way: position 30 becomes 900 in the filter. Do
    // not expect both sliders to be handled alike.
    form->Xslider->SetPosition(100);
    form->Yslider->SetPosition(30);
    EXPECT_EQ(superposeur->PosX, 100);
    EXPECT_EQ(superposeur->PosY, 900);

    // The font dialog's choice, confirmed.
    const vcl::FontDialogHandler avant = vcl::SetFontDialogHandler([](vcl::TFontChoice& c) {
        // The handler stands in for the font dialog: it fills in the choice, and returning true
        // counts as the user's confirmation.
        c.font = QFont("DejaVu Sans", 30);
        c.font.setItalic(true);
        c.color = QColor(255, 0, 0);
        return true;
    });
    QTest::mouseClick(f.SpeedButton4, Qt::LeftButton);
    // The previous handler goes back at once, so that no later test gets this font by surprise.
    vcl::SetFontDialogHandler(avant);
    EXPECT_EQ(pIncrustFont->Value.Name, "DejaVu Sans");
    EXPECT_EQ(pIncrustFont->Value.Size, 30);
    EXPECT_EQ(pIncrustFont->Value.Style, fsItalic);
    // The colour is kept with red in the low byte, so pure red, QColor(255, 0, 0), is 0x0000FF and
    // not 0xFF0000.
    EXPECT_EQ(pIncrustFont->Value.Color, 0x0000FFu);
    EXPECT_EQ(superposeur->FontSize, -30);
    EXPECT_EQ(superposeur->TextColor, 0x0000FFu);

    // The patterns go to the date formatting as they stand, never through a printf-like
    // format; an emptied line keeps a blank.
    f.rgWhat->SetItemIndex(0);
    // Single quotes make the text between them literal for the date formatting, so the percent
    // signs must come out untouched while yyyy becomes the year.
    f.edFormat1->SetText("'%s%n%d' yyyy");
    f.edFormat2->SetText("");
    EXPECT_EQ(f.edFormat2->Text(), " ");
    form->acIncruster->Execute();
    ASSERT_TRUE(pIncrustationOn->Value);
    uneImage();
    // The literal is 6 characters and the space after it the seventh. The year that follows
    // depends on the date, so it is left out of the comparison.
    EXPECT_EQ(superposeur->DateLine.substr(0, 7), "%s%n%d ");
    EXPECT_EQ(superposeur->TimeLine, " ");
    // The font choice went through its own handler, so no step above may have raised a message.
    EXPECT_TRUE(dialogs.asked().empty());
}

TEST_F(Incrustation, ANonDVSourceKeepsOnlyTheChoicesItOffers) {
    fake::plug(CLSID_VideoInputDeviceCategory, test::camescope("dv"));
    fake::plug(CLSID_VideoInputDeviceCategory, test::carte("tv", "Carte TV"));
    // Stored DV choices with a card as the saved source: the start-up brings them back
    // within what the card offers.
    demarrer("\"Source video\"=\"Carte TV\"\r\n\"What Incrust\"=dword:00000002\r\n"
             "\"When Incrust\"=dword:00000002\r\n");
    TIncrusterFrame& f = panneau();
    EXPECT_EQ(f.rgWhat->Items(), (std::vector<std::string>{"Date réelle"}));
    EXPECT_EQ(f.rgWhen->Items(), (std::vector<std::string>{"Unique", "Jour"}));
    // Both stored values were 2. Each falls back to the last item on offer: a list of one choice
    // gives 0, a list of two gives 1.
    EXPECT_EQ(pWhatIncrust->Value, 0);
    EXPECT_EQ(pWhenIncrust->Value, 1);
    EXPECT_EQ(superposeur->TextMode, 0);
    EXPECT_EQ(superposeur->Trigger, 1);

    // Chosen in the combo: the DV choices come, and go again with the next card.
    form->choisirSourceVideo("DV Source - Video");
    EXPECT_EQ(f.rgWhen->Count(), 3);
    // Both picks lie beyond the card's lists, so going back to the card has to bring them down
    // again, and the offset group has to disappear with choice 1.
    f.rgWhat->SetItemIndex(1);
    f.rgWhen->SetItemIndex(2);
    EXPECT_FALSE(f.gbDecalage->isHidden());
    form->choisirSourceVideo("Carte TV");
    EXPECT_EQ(pWhatIncrust->Value, 0);
    EXPECT_EQ(pWhenIncrust->Value, 1);
    EXPECT_TRUE(f.gbDecalage->isHidden());
}

// The groups are filled for another source until the saved DV source connects: the
// stored DV choices wait for it, and are saved unchanged when no source ever comes.
TEST_F(Incrustation, StoredDVChoicesOutliveTheStartUp) {
    const std::string dvChoix = "\"Source video\"=\"DV Source - Video\"\r\n"
                                "\"What Incrust\"=dword:00000002\r\n"
                                "\"When Incrust\"=dword:00000002\r\n";
    // With the camera, the stored choices must show in the panel and the filter. Without it, there
    // is nothing to show, and what counts is that the close does not write the reduced choices
    // over the stored ones.
    for (const bool camescope : {true, false}) {
        SCOPED_TRACE(camescope ? "the DV source connects" : "no source at all");
        if (camescope)
            fake::plug(CLSID_VideoInputDeviceCategory, test::camescope("dv"));
        demarrer(dvChoix);
        if (camescope) {
            EXPECT_EQ(panneau().rgWhat->ItemIndex(), 2);
            EXPECT_EQ(panneau().rgWhen->ItemIndex(), 2);
            EXPECT_EQ(superposeur->TextMode, 2);
            EXPECT_EQ(superposeur->Trigger, 2);
        }
        form->close();
        form.reset();
        win::TRegistry r;
        // Revert makes the reads below come from the saved file instead of values still in memory.
        r.Revert();
        ASSERT_TRUE(r.OpenKeyReadOnly(clePreferences()));
        EXPECT_EQ(r.ReadInteger("What Incrust"), 2);
        EXPECT_EQ(r.ReadInteger("When Incrust"), 2);
        // Run by hand, the pair gives the next round a fresh fixture. The last SetUp is matched by
        // the TearDown that the test framework calls itself.
        TearDown();
        SetUp();
    }
}

TEST_F(Incrustation, TheSlidersAndTheOverlaySwitchEachOther) {
    fake::plug(CLSID_VideoInputDeviceCategory, test::carte("tv", "Carte TV"));
    demarrer("\"Source video\"=\"Carte TV\"\r\n\"Preview Locked\"=dword:00000000\r\n");
    ASSERT_FALSE(pIncrustationOn->Value);
    // The link runs one way: showing the sliders turns the overlay on, but hiding them does not
    // turn it off.
    QTest::mouseClick(form->Shape1, Qt::LeftButton);
    EXPECT_TRUE(form->Xslider->isVisible());
    EXPECT_TRUE(pIncrustationOn->Value) << "showing the sliders switches the overlay on";
    EXPECT_TRUE(superposeur->TextEnabled);
    EXPECT_EQ(form->acIncruster->Caption(), "Stop Incrust");
    EXPECT_EQ(form->acSliders->Caption(), "Masquer les curseurs de l'incrustation");
    form->acSliders->Execute();
    EXPECT_FALSE(form->Xslider->isVisible());
    EXPECT_TRUE(pIncrustationOn->Value) << "hiding them leaves it on";
    // The key is sent to the window, so this goes through the keyboard shortcut. Switching the
    // overlay off clears pWantIncrust as well as the filter's flag.
    QTest::keyClick(form.get(), Qt::Key_F12);
    EXPECT_FALSE(superposeur->TextEnabled);
    EXPECT_FALSE(pWantIncrust->Value);
}

TEST_F(Incrustation, TheOffsetShowsInDaysAndHoursInSixtyFourBits) {
    demarrer();
    TIncrusterFrame& f = panneau();
    struct Cas {
        double jours;
        const char* texte;
        int heures;
    };
    // The parts are cut toward zero and each carries the sign: -90 minutes is -1h -30m, not -2h
    // +30m. The expected hours are the part left after whole days, so 1 day 2 hours gives 2, not
    // 26. 30000.5 days make 2,592,043,200 seconds.
    const Cas cas[] = {
        {1 + 2 / 24.0 + 30 / 1440.0 + 15 / 86400.0, "1 jours 2h 30m 15s", 2},
        {-90 / 1440.0, "0 jours -1h -30m 0s", -1},
        {30000.5, "30000 jours 12h 0m 0s", 12}, // past 2^31 seconds
        {-73049.25, "-73049 jours -6h 0m 0s", -6},
    };
    for (const Cas& c : cas) {
        EXPECT_EQ(texteDecalage(c.jours), c.texte);
        EXPECT_EQ(heuresDecalage(c.jours), c.heures) << c.texte;
    }
    pDecalageHoraire->Value = cas[0].jours;
    f.cbAvance->SetChecked(true);
    EXPECT_EQ(f.LabDecalage->Caption(), "1 jours 2h 30m 15s");
    EXPECT_TRUE(f.RxDecalage->isHidden());
    // Unticked with the spin edit at 0: it shows the whole hours, which become the offset.
    f.RxDecalage->blockSignals(true);
    // With its signals blocked, the spin edit does not write 0 into the setting, which must still
    // hold 1 day 2h 30m 15s when the box is unticked.
    f.RxDecalage->SetValue(0);
    f.RxDecalage->blockSignals(false);
    f.cbAvance->SetChecked(false);
    EXPECT_EQ(f.RxDecalage->Value(), 2);
    // Going back to the simple mode drops the day, the minutes and the seconds, since the spin
    // edit holds whole hours.
    EXPECT_DOUBLE_EQ(pDecalageHoraire->Value, 2 / 24.0);
}

TEST_F(Incrustation, TheAdvancedButtonTakesTheShownFramesDateAndKeepsTheDialogsOffset) {
    fake::plug(CLSID_VideoInputDeviceCategory, test::camescope("dv"));
    demarrer("\"Source video\"=\"DV Source - Video\"\r\n");
    ASSERT_TRUE(sourceVideo && sourceVideo->SceneDetect);
    ASSERT_TRUE(QTest::qWaitFor(
        [] { return renduVideo && sourceVideo->SceneDetect->LastFrameInfo().FrameNumber > 2; },
        3000));
    // The graph is stopped before the date is read; otherwise a newer frame could arrive and the
    // dialog would start from another date than the one kept here.
    dm->fg.Stop();
    const rtl::TDateTime tournage = sourceVideo->SceneDetect->LastFrameInfo().RecDateTime;
    pDecalageHoraire->Value = 1 + 2 / 24.0 + 30 / 1440.0 + 15 / 86400.0;
    panneau().cbAvance->SetChecked(true);
    rtl::TDateTime vuOrigine = -1;
    // Queued before the click, this runs once the event loop turns with the dialog open. It notes
    // the instant the dialog started from, then confirms.
    QTimer::singleShot(0, [&] {
        vuOrigine = dateOrigine;
        DecalageForm->bbOK->click();
    });
    QTest::mouseClick(panneau().sbDecalageAvance, Qt::LeftButton);
    EXPECT_DOUBLE_EQ(vuOrigine, tournage);
    // Offsets of whole seconds survive the dialog unchanged.
    EXPECT_NEAR(pDecalageHoraire->Value, 1 + 2 / 24.0 + 30 / 1440.0 + 15 / 86400.0, 1e-9);
    EXPECT_EQ(panneau().LabDecalage->Caption(), "1 jours 2h 30m 15s");
    EXPECT_EQ(panneau().RxDecalage->Value(), 2);
    EXPECT_NEAR(superposeur->DateOffset, pDecalageHoraire->Value, 1e-12);
}

TEST_F(Incrustation, TheTimeOffsetDialogComputesTheDifference) {
    demarrer();
    TDecalageForm& d = *DecalageForm;
    const rtl::TDateTime midi = rtl::EncodeDate(2024, 5, 6) + 0.5;
    struct Cas {
        const char* quoi;
        double decalage;                          // stored before the dialog opens
        std::function<void(TDecalageForm&)> edit; // what the user does
        bool ok;
        const char* texte;
        double stocke;
    };
    const Cas cas[] = {
        {"no offset", 0, [](TDecalageForm&) {}, true, "0 jours 0h 0m 0s", 0},
        {"an hour and a half earlier", 0,
         [](TDecalageForm& f) {
             f.RxSpinEdit4->SetValue(10);
             f.RxSpinEdit5->SetValue(30);
         },
         true, "0 jours -1h -30m 0s", -0.0625},
        {"25 hours later", 0,
         [](TDecalageForm& f) {
             f.DateEdit2->SetDate(f.DateEdit2->Date() + 1);
             f.RxSpinEdit4->SetValue(13);
         },
         true, "1 jours 1h 0m 0s", 25 / 24.0},
        {"cancel after edits", 0.25, [](TDecalageForm& f) { f.RxSpinEdit6->SetValue(9); }, false,
         "0 jours 6h 0m 9s", 0.25},
        {"now after edits", 0.25,
         [](TDecalageForm& f) {
             f.RxSpinEdit5->SetValue(17);
             f.NowBtn->click();
         },
         true, "0 jours 0h 0m 0s", 0},
        {"two centuries apart", 0,
         [](TDecalageForm& f) { f.DateEdit2->SetDate(rtl::EncodeDate(2224, 5, 6)); }, true,
         "73048 jours 0h 0m 0s", 73048},
    };
    for (const Cas& c : cas) {
        SCOPED_TRACE(c.quoi);
        pDecalageHoraire->Value = c.decalage;
        dateOrigine = midi;
        dateCorrigee = midi + c.decalage;
        d.show();
        c.edit(d);
        EXPECT_EQ(d.LabResultat->Caption(), c.texte);
        (c.ok ? d.bbOK : d.bbCancel)->click();
        EXPECT_FALSE(d.isVisible());
        EXPECT_NEAR(pDecalageHoraire->Value, c.stocke, 1e-9);
    }
    EXPECT_DOUBLE_EQ(decalageJours, 73048);

    // Before any DV frame the origin is the day 0: an offset that goes back past it still
    // shows and stores itself, as a date and a time of the day before.
    for (const double decalage : {-0.0625, -1.5 - 10 / 86400.0, -2.0}) {
        SCOPED_TRACE(decalage);
        dateOrigine = 0;
        dateCorrigee = decalage;
        pDecalageHoraire->Value = decalage;
        d.show();
        EXPECT_EQ(d.LabResultat->Caption(), texteDecalage(decalage));
        d.bbOK->click();
        EXPECT_NEAR(pDecalageHoraire->Value, decalage, 1e-9);
    }
    dateOrigine = 0;
    dateCorrigee = -0.0625;
    d.show();
    EXPECT_EQ(d.DateEdit2->Date(), -1.0);
    EXPECT_EQ(d.RxSpinEdit4->Value(), 22);
    EXPECT_EQ(d.RxSpinEdit5->Value(), 30);
    EXPECT_EQ(d.LabResultat->Caption(), "0 jours -1h -30m 0s");
    d.bbCancel->click();

    // Coming back to the dialog from another window keeps the user's edits; a new
    // showing starts again from the instants.
    dateOrigine = dateCorrigee = midi;
    d.show();
    d.RxSpinEdit4->SetValue(15);
    QEvent activation(QEvent::WindowActivate);
    QApplication::sendEvent(&d, &activation);
    EXPECT_EQ(d.RxSpinEdit4->Value(), 15);
    d.hide();
    d.show();
    EXPECT_EQ(d.RxSpinEdit4->Value(), 12);
    d.hide();
}
