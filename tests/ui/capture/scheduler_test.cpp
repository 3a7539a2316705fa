// The recording scheduler on a clock the tests set: the panel's prefilled times, the
// checks when arming, alarms on whole dates and times that ring once however late they
// are checked, the live edits, and a scheduled capture that starts and ends by itself.
#include "CaptureFixture.h"

#include "platform/rtl/Clock.h"
#include "support/FakeClock.h"
#include "ui/ProgrammerUnit.h"

#include <atomic>
#include <chrono>

using namespace capture_test;

namespace {

rtl::TDateTime jour(int a, int m, int j, int h, int mi, int s) {
    return rtl::EncodeDate(a, m, j) + rtl::EncodeTime(h, mi, s, 0);
}

void regler(TProgrammerFrame& p, bool fin, rtl::TDateTime t) {
    uint16_t h, m, s, ms;
    rtl::DecodeTime(t + 0.5 / 86400, h, m, s, ms);
    (fin ? p.DateEdit2 : p.DateEdit1)->SetDate(t + 0.5 / 86400);
    (fin ? p.RxSpinEdit4 : p.RxSpinEdit1)->SetValue(h);
    (fin ? p.RxSpinEdit5 : p.RxSpinEdit2)->SetValue(m);
    (fin ? p.RxSpinEdit6 : p.RxSpinEdit3)->SetValue(s);
}

// The start and the end set in the window's panel, then Ctrl+P.
void programmer(TCaptureForm& form, rtl::TDateTime debut, rtl::TDateTime fin) {
    regler(*form.ProgrammerFrame1, false, debut);
    regler(*form.ProgrammerFrame1, true, fin);
    form.acProgrammerBascule->Execute();
}

// The wall time set by the test over the real monotonic time, which paces the media.
class HorlogeMurale : public rtl::Clock {
public:
    explicit HorlogeMurale(rtl::TDateTime t) : now_(t) { rtl::setClock(this); }
    ~HorlogeMurale() override { rtl::setClock(nullptr); }
    rtl::TDateTime now() const override { return now_.load(); }
    int64_t monotonic100ns() const override {
        using namespace std::chrono;
        return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count() / 100;
    }
    void set(rtl::TDateTime t) { now_ = t; }

private:
    std::atomic<rtl::TDateTime> now_;
};

} // namespace

// The panel and its checks on a window without devices.
class Programmation : public ::testing::Test {
protected:
    void SetUp() override {
        test::TempHome::writeFile(home.registryFile(),
                                  std::string("REGEDIT4\r\n\r\n") + kKey +
                                      "\r\n\"Video Directory\"=\"" + home.home() +
                                      "/Clips\"\r\n\"Confirmer Video\"=dword:00000000\r\n");
        form = std::make_unique<TCaptureForm>();
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    }
    void TearDown() override { form.reset(); }
    TProgrammerFrame& panneau() { return *form->ProgrammerFrame1; }

    test::FakeClock horloge{jour(2026, 12, 27, 10, 15, 42)};
    test::TempHome home;
    test::ScriptedDialogs dialogs;
    std::unique_ptr<TCaptureForm> form;
};

TEST_F(Programmation, ThePanelOffersTheNextMinuteAndHalfAnHourLater) {
    struct Cas {
        rtl::TDateTime maintenant, debut, fin;
    };
    const Cas cas[] = {
        {jour(2026, 12, 27, 10, 15, 42), jour(2026, 12, 27, 10, 16, 0),
         jour(2026, 12, 27, 10, 46, 0)},
        {jour(2026, 12, 31, 23, 50, 10), jour(2026, 12, 31, 23, 51, 0), jour(2027, 1, 1, 0, 21, 0)},
    };
    for (const Cas& c : cas) {
        horloge.set(c.maintenant);
        panneau().Afficher();
        EXPECT_NEAR(panneau().Debut(), c.debut, 1e-7);
        EXPECT_NEAR(panneau().Fin(), c.fin, 1e-7);
    }
    // An armed schedule keeps its fields.
    ASSERT_TRUE(form->armerDebutProgrammation());
    form->passerEnProgrammation();
    horloge.advanceSeconds(20);
    panneau().Afficher();
    EXPECT_NEAR(panneau().Debut(), cas[1].debut, 1e-7);
    EXPECT_EQ(texteDisque, "Début à 23:51:00");
    EXPECT_FALSE(form->SourcesFrame->gbFormatCapture->isEnabled()) << "locked while armed";
    EXPECT_FALSE(form->DossiersFrame1->gbFichier->isEnabled());
    form->acProgrammerBascule->Execute();
    EXPECT_EQ(etatCapture, ecPreview);
    EXPECT_FALSE(panneau().AlarmeArmee());
    EXPECT_TRUE(form->SourcesFrame->gbFormatCapture->isEnabled());
}

TEST_F(Programmation, ArmingRefusesAnEndThatIsPastOrNotAfterTheStart) {
    struct Cas {
        rtl::TDateTime debut, fin;
        const char* message;
    };
    const rtl::TDateTime t = jour(2026, 12, 27, 10, 15, 42);
    const Cas cas[] = {
        {t - 60.0 / 86400, t - 1.0 / 86400, "la fin d'une capture pour une date déjà dépassée"},
        {t + 3600.0 / 86400, t + 3600.0 / 86400, "doit suivre son début"},
        {t + 2 * 3600.0 / 86400, t + 3600.0 / 86400, "doit suivre son début"},
    };
    for (const Cas& c : cas) {
        regler(panneau(), false, c.debut);
        regler(panneau(), true, c.fin);
        dialogs.answer(vcl::mrOk);
        form->acProgrammerBascule->Execute();
        ASSERT_FALSE(dialogs.asked().empty());
        EXPECT_NE(dialogs.asked().back().text.find(c.message), std::string::npos)
            << dialogs.asked().back().text;
        EXPECT_EQ(etatCapture, ecPreview);
        EXPECT_FALSE(panneau().AlarmeArmee());
    }
}

TEST_F(Programmation, AnAlarmRingsOnceAtItsDateAndTimeHoweverLateItIsChecked) {
    int sonneries = 0;
    // Tomorrow at a time of day already past today, and tomorrow later than now.
    panneau().ArmerAlarme(jour(2026, 12, 28, 10, 15, 0), [&] { return ++sonneries, true; });
    panneau().VerifierAlarme();
    horloge.set(jour(2026, 12, 27, 23, 59, 59));
    panneau().VerifierAlarme();
    EXPECT_EQ(sonneries, 0) << "a start tomorrow does not ring today";
    // A suspend or a clock step jumps over the alarm's second: it still rings, once.
    horloge.set(jour(2026, 12, 28, 11, 40, 0));
    panneau().VerifierAlarme();
    panneau().VerifierAlarme();
    EXPECT_EQ(sonneries, 1);
    EXPECT_FALSE(panneau().AlarmeArmee());

    // A handler that cannot act now is asked again at the next check.
    int essais = 0;
    panneau().ArmerAlarme(jour(2026, 12, 28, 11, 40, 0), [&] { return ++essais >= 2; });
    panneau().VerifierAlarme();
    EXPECT_TRUE(panneau().AlarmeArmee());
    panneau().VerifierAlarme();
    EXPECT_EQ(essais, 2);
    EXPECT_FALSE(panneau().AlarmeArmee());
}

TEST_F(Programmation, ALiveEditMovesTheArmedStartOrIsRefused) {
    const rtl::TDateTime t = jour(2026, 12, 27, 10, 15, 42);
    programmer(*form, t + 600.0 / 86400, t + 3600.0 / 86400);
    ASSERT_EQ(etatCapture, ecProgrammation);
    panneau().RxSpinEdit2->SetValue(40);
    EXPECT_EQ(texteDisque, "Début à 10:40:42");
    EXPECT_NEAR(panneau().Alarme(), jour(2026, 12, 27, 10, 40, 42), 1e-7);
    // A start after the end is refused: the armed start stays and its fields show it.
    dialogs.answer(vcl::mrOk);
    panneau().RxSpinEdit1->SetValue(12);
    EXPECT_NEAR(panneau().Alarme(), jour(2026, 12, 27, 10, 40, 42), 1e-7);
    EXPECT_EQ(panneau().RxSpinEdit1->Value(), 10);
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialogs.pending() == 0; }, 2000));
    EXPECT_NE(dialogs.asked().back().text.find("doit suivre son début"), std::string::npos);
}

namespace {

// Keys typed into a field as a user types them: its text selected, the digits, and Enter
// when the edit is finished.
void taper(QWidget* champ, const char* chiffres, bool entree) {
    QTest::keyClick(champ, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(champ, chiffres);
    if (entree)
        QTest::keyClick(champ, Qt::Key_Return);
}

} // namespace

TEST_F(Programmation, ATimeTypedIntoAnArmedStartIsCheckedWhenTheEditIsFinished) {
    const rtl::TDateTime t = jour(2026, 12, 27, 10, 15, 42);
    programmer(*form, t + 600.0 / 86400, t + 3600.0 / 86400);
    ASSERT_EQ(etatCapture, ecProgrammation);
    ASSERT_EQ(texteDisque, "Début à 10:25:42");
    form->afficherPanneau(frProgrammer);
    struct Cas {
        const char* nom;
        vcl::TSpinEdit* champ;
        const char* tape;
        rtl::TDateTime alarme; // after Enter, when taken
        const char* refus;     // the one message, when refused
    } cas[] = {
        // "4" alone would be a start already past, "40" is not.
        {"minute", panneau().RxSpinEdit2, "40", jour(2026, 12, 27, 10, 40, 42), nullptr},
        {"second", panneau().RxSpinEdit3, "5", jour(2026, 12, 27, 10, 40, 5), nullptr},
        // "1" then "11" pass by a start already past and one after the end.
        {"hour", panneau().RxSpinEdit1, "11", 0, "doit suivre son début"},
        {"hour", panneau().RxSpinEdit1, "9", 0, "déjà dépassée"},
    };
    size_t questions = 0;
    for (const Cas& c : cas) {
        SCOPED_TRACE(std::string(c.nom) + " " + c.tape);
        const rtl::TDateTime avant = panneau().Alarme();
        const std::string texteAvant = texteDisque;
        taper(c.champ, c.tape, false);
        EXPECT_EQ(c.champ->text().toStdString(), c.tape) << "the digits stay as typed";
        EXPECT_NEAR(panneau().Alarme(), avant, 1e-7) << "nothing is checked while typing";
        EXPECT_EQ(texteDisque, texteAvant);
        EXPECT_EQ(dialogs.asked().size(), questions);
        if (c.refus)
            dialogs.answer(vcl::mrOk);
        QTest::keyClick(c.champ, Qt::Key_Return);
        if (c.refus) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return dialogs.pending() == 0; }, 2000));
            ASSERT_EQ(dialogs.asked().size(), ++questions);
            EXPECT_NE(dialogs.asked().back().text.find(c.refus), std::string::npos);
            EXPECT_NEAR(panneau().Alarme(), avant, 1e-7) << "the armed start stays";
        } else {
            EXPECT_EQ(dialogs.asked().size(), questions);
            EXPECT_NEAR(panneau().Alarme(), c.alarme, 1e-7);
            EXPECT_EQ(texteDisque, "Début à " + panneau().TexteAlarme());
        }
    }
    EXPECT_EQ(texteDisque, "Début à 10:40:05");
    EXPECT_EQ(panneau().RxSpinEdit1->Value(), 10) << "a refused hour shows the armed one";
    // The arrows still move the armed start at once.
    QTest::keyClick(panneau().RxSpinEdit2, Qt::Key_Up);
    EXPECT_EQ(texteDisque, "Début à 10:41:05");
}

TEST_F(Programmation, ATimeStillBeingTypedIsTheOneArmed) {
    const rtl::TDateTime t = jour(2026, 12, 27, 10, 15, 42);
    form->afficherPanneau(frProgrammer);
    regler(panneau(), false, t + 600.0 / 86400);
    regler(panneau(), true, t + 3600.0 / 86400);
    // Ctrl+P with the minute still being typed: the minute shown is the one armed.
    taper(panneau().RxSpinEdit2, "50", false);
    form->acProgrammerBascule->Execute();
    ASSERT_EQ(etatCapture, ecProgrammation);
    EXPECT_NEAR(panneau().Alarme(), jour(2026, 12, 27, 10, 50, 42), 1e-7);
    EXPECT_TRUE(dialogs.asked().empty());
}

// A scheduled capture on the camcorder: it starts at its alarm, the status names the
// end, and the end stops it once.
TEST_F(CaptureWindow, AScheduledCaptureStartsAndStopsByItselfOnce) {
    HorlogeMurale horloge(jour(2026, 12, 27, 10, 15, 42));
    demarrer(fcDV2Natif, "\"Confirmer Video\"=dword:00000000\r\n");
    programmer(*form, jour(2026, 12, 27, 10, 16, 0), jour(2026, 12, 27, 10, 46, 0));
    TProgrammerFrame& p = *form->ProgrammerFrame1;
    ASSERT_EQ(etatCapture, ecProgrammation);
    EXPECT_EQ(form->acProgrammerBascule->Caption(), "Stop Prog");
    // The folder is made at the start, even when it went away after the arming.
    std::filesystem::remove_all(videos);

    horloge.set(jour(2026, 12, 27, 10, 16, 3));
    p.VerifierAlarme();
    ASSERT_EQ(etatCapture, ecCaptureProgrammee);
    EXPECT_EQ(texteMode, "Capture jusqu'à 10:46:00");
    EXPECT_TRUE(form->acCapturerBascule->Checked());
    ASSERT_TRUE(images(12));

    horloge.set(jour(2026, 12, 27, 11, 0, 0));
    p.VerifierAlarme();
    p.VerifierAlarme();
    EXPECT_EQ(etatCapture, ecPreview);
    EXPECT_FALSE(p.AlarmeArmee());
    EXPECT_GE(frames(clip(0)), 8);
    EXPECT_EQ(nomFichierVideo, clip(1)) << "stopped once: the name stepped by one";
    EXPECT_TRUE(dialogs.asked().empty());
}

TEST_F(CaptureWindow, AnEndThatCannotBeArmedAnyMoreLeavesAManualCapture) {
    HorlogeMurale horloge(jour(2026, 12, 27, 10, 15, 42));
    demarrer(fcDV2Natif, "\"Confirmer Video\"=dword:00000000\r\n");
    programmer(*form, jour(2026, 12, 27, 10, 16, 0), jour(2026, 12, 27, 10, 20, 0));
    TProgrammerFrame& p = *form->ProgrammerFrame1;
    ASSERT_EQ(etatCapture, ecProgrammation);
    // The machine slept past the end: the start still rings, and says the end is gone.
    horloge.set(jour(2026, 12, 27, 10, 30, 0));
    dialogs.answer(vcl::mrOk);
    p.VerifierAlarme();
    EXPECT_EQ(etatCapture, ecCapture);
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialogs.pending() == 0; }, 2000));
    EXPECT_NE(dialogs.asked().back().text.find("continue"), std::string::npos);
    // Ctrl+P with the end still past is refused.
    dialogs.answer(vcl::mrOk);
    form->acProgrammerBascule->Execute();
    EXPECT_EQ(etatCapture, ecCapture);
    EXPECT_NE(dialogs.asked().back().text.find("déjà dépassée"), std::string::npos);
    ASSERT_TRUE(images(6));
    form->acCapturerBascule->Execute();
    EXPECT_EQ(etatCapture, ecPreview);
}

// A whole day of checks every ten seconds on a wall clock that jumps: an hour forward
// before the start, back across midnight while recording, back before the end once it
// has passed. The capture starts at its start and stops at its end, once each, on the
// clock as it reads then.
TEST_F(CaptureWindow, ADayOfClockStepsStartsAndStopsTheScheduleOnceAtItsInstants) {
    const rtl::TDateTime midi = jour(2026, 12, 27, 12, 0, 0);
    // The wall clock in whole seconds from noon, so that no sum drifts off its second.
    int64_t mur = 0;
    HorlogeMurale horloge(midi);
    const auto regle = [&](int64_t s) { horloge.set(midi + double(mur = s) / 86400); };
    // The wall clock reading h:m (h past 24 on the next day) in seconds from noon.
    const auto heure = [](int h, int m) { return int64_t(h - 12) * 3600 + m * 60; };
    demarrer(fcDV2Natif, "\"Confirmer Video\"=dword:00000000\r\n");
    programmer(*form, jour(2026, 12, 27, 23, 30, 0), jour(2026, 12, 28, 0, 45, 0));
    TProgrammerFrame& p = *form->ProgrammerFrame1;
    ASSERT_EQ(etatCapture, ecProgrammation);

    struct Saut {
        int64_t de, vers;
    };
    const Saut sauts[] = {
        {heure(20, 0), heure(21, 0)},          // an hour forward, before the start
        {heure(24 + 0, 10), heure(23, 50)},    // back across midnight while recording
        {heure(24 + 1, 0), heure(24 + 0, 30)}, // back before the end, once stopped
    };
    size_t prochainSaut = 0;
    int departs = 0, arrets = 0;
    int64_t departA = -1, arretA = -1;
    for (int64_t ecoule = 0; ecoule <= 24 * 3600; ecoule += 10) {
        int64_t suivant = ecoule == 0 ? 0 : mur + 10;
        if (prochainSaut < std::size(sauts) && suivant == sauts[prochainSaut].de)
            suivant = sauts[prochainSaut++].vers;
        regle(suivant);
        const int avant = etatCapture;
        p.VerifierAlarme();
        if (avant != ecCaptureProgrammee && etatCapture == ecCaptureProgrammee) {
            ++departs;
            departA = mur;
            // Some real frames into the file while the clock stands.
            ASSERT_TRUE(images(6));
        }
        if (avant == ecCaptureProgrammee && etatCapture != ecCaptureProgrammee) {
            ++arrets;
            arretA = mur;
        }
    }
    EXPECT_EQ(prochainSaut, std::size(sauts));
    EXPECT_EQ(departs, 1);
    EXPECT_EQ(arrets, 1);
    EXPECT_EQ(departA, heure(23, 30));
    EXPECT_EQ(arretA, heure(24 + 0, 45));
    EXPECT_EQ(etatCapture, ecPreview);
    EXPECT_FALSE(p.AlarmeArmee());
    EXPECT_GE(frames(clip(0)), 4);
    EXPECT_EQ(nomFichierVideo, clip(1)) << "one recording: the name stepped by one";
    EXPECT_TRUE(dialogs.asked().empty());
}
