// The record key, the split and the faults of a capture on the virtual camcorder: every
// file is read back by ffprobe, each failed start gives the preview back with its settings
// and one French message, and nothing is overwritten without a Yes.
#include "CaptureFixture.h"

#include "graph/ecrire_scnUnit.h"
#include "platform/ds/devices/virtual/VirtualDVTape.h"
#include "platform/vcl/ActnList.h"
#include "platform/win/Registry.h"
#include "ui/OptionsUnit.h"
#include "ui/ProgrammerUnit.h"

#include <algorithm>
#include <csignal>
#include <fstream>
#include <sys/resource.h>

using namespace capture_test;
namespace fs = std::filesystem;

namespace {

// A recording's DV video as the camcorder gave it, read back by ffmpeg: its frames and the
// time code of each, as frames from 0:00:00:00.
struct BandeLue {
    // The raw bytes of one DV frame per entry; timecodes holds the entry of the same index, so
    // both lists have the same length.
    std::vector<std::string> images;
    std::vector<int64_t> timecodes;
};

// Copies the video stream unchanged into a raw .dv file beside the recording and walks it with the
// virtual tape's own reader. If that file can't be opened, both lists come back empty, so a caller
// must check their size before it uses front() or back().
BandeLue lireBande(const std::string& fichier) {
    BandeLue lue;
    const std::string brut = fichier + ".dv";
    // Stream copy keeps the camcorder's bytes; decoding and encoding again would change the
    // pictures and could lose the time codes stored inside the frames.
    run("ffmpeg", {"-nostdin", "-v", "error", "-y", "-i", QString::fromStdString(fichier), "-map",
                   "0:v", "-c", "copy", "-f", "rawvideo", QString::fromStdString(brut)});
    ds::virt::VirtualDVTapeFile bande;
    if (bande.open(brut, nullptr)) {
        const int fps = bande.pal() ? 25 : 30;
        for (int64_t i = 0; i < bande.frameCount(); ++i) {
            const ds::virt::DVTimecode tc = bande.timecodeAt(i);
            // At 25 fps, 0:01:02:05 gives 62 * 25 + 5 = 1555, so consecutive frames differ by 1
            // even across a change of second or minute.
            lue.timecodes.push_back(((tc.hours * 60 + tc.minutes) * 60 + tc.seconds) * fps +
                                    tc.frames);
            // The length is passed because DV data contains zero bytes. The string owns its copy,
            // which outlives the tape reader.
            lue.images.emplace_back(reinterpret_cast<const char*>(bande.frame(i)),
                                    bande.frameSize());
        }
    }
    fs::remove(brut);
    return lue;
}

} // namespace

// One window goes through all five formats in turn, so a branch or setting left behind by one
// capture would show up in the next. numero follows the name's number: a format change alters the
// extension and leaves the number, a finished capture adds one. The WMV round, fourth in the
// table, therefore expects number 3.
TEST_F(CaptureWindow, TheRecordKeyRecordsEachFormatAndTheNameStepsByOne) {
    struct Cas {
        TFormatCapture format;
        const char* ext;
        const char* codec; // of the first stream ffprobe sees
        const char* stream;
    };
    const Cas cas[] = {
        {fcDV1Natif, ".avi", "dvvideo", "v:0"},  {fcDV2Natif, ".avi", "dvvideo", "v:0"},
        {fcDV2Recomp, ".avi", "dvvideo", "v:0"}, {fcWmv, ".wmv", "wmv2", "v:0"},
        {fcWav, ".wav", "pcm_s16le", "a:0"},
    };
    demarrer(fcDV1Natif);
    int numero = 0;
    for (const Cas& c : cas) {
        SCOPED_TRACE(formatCaptureVersTexte(c.format));
        form->listerFormatsCapture(c.format);
        ASSERT_EQ(pCaptureFormat->Value.load(), c.format);
        const std::string fichier = clip(numero, c.ext);
        ASSERT_EQ(nomFichierVideo, fichier);
        // Taken after the format change and before the start, so the comparison after the stop
        // sees what the capture itself left in the graph.
        const auto avant = filtres();

        form->acCapturerBascule->Execute();
        ASSERT_EQ(etatCapture, ecCapture);
        EXPECT_TRUE(form->acCapturerBascule->Checked());
        EXPECT_EQ(form->acCapturerBascule->Caption(), "Stop Capture");
        EXPECT_FALSE(pNotifier->Value) << "notices are off during a capture";
        ASSERT_TRUE(images(20));
        // The sound file is judged by its duration, which must pass 0.3 s, so it records longer
        // than the video files, which are judged by their frame count.
        QTest::qWait(c.format == fcWav ? 800 : 50);
        form->acCapturerBascule->Execute();

        // Checked with no wait in between: the stop has to close the file and restore the preview
        // before Execute returns, or ffprobe would read an unfinished file.
        EXPECT_EQ(etatCapture, ecPreview);
        EXPECT_FALSE(form->acCapturerBascule->Checked());
        EXPECT_TRUE(pNotifier->Value);
        EXPECT_EQ(filtres(), avant) << "the branch left the graph";
        EXPECT_EQ(probe(fichier, c.stream, "codec_name"), c.codec);
        if (c.stream[0] == 'v')
            EXPECT_GE(frames(fichier), 15);
        else
            EXPECT_GT(std::atof(probe(fichier, c.stream, "duration").c_str()), 0.3);
        ++numero;
        EXPECT_EQ(nomFichierVideo, clip(numero, c.ext)) << "the next name, one further";
        EXPECT_TRUE(images(3)) << "the preview runs again";
    }
    EXPECT_TRUE(dialogs.asked().empty());
}

// Three starts meet an existing file: the first is refused, the second is answered with "Tous",
// the third must ask nothing. The old files hold plain text, so a single byte written over them
// shows.
TEST_F(CaptureWindow, AnOverwriteAnsweredNoTouchesNothing) {
    demarrer(fcDV2Natif);
    fs::create_directories(videos);
    // A copy, because nomFichierVideo moves on to the next number once a capture has ended.
    const std::string fichier = nomFichierVideo;
    test::TempHome::writeFile(fichier, "un enregistrement d'avant");
    const auto avant = filtres();

    dialogs.answer(vcl::mrNo);
    form->acCapturerBascule->Execute();
    ASSERT_EQ(dialogs.asked().size(), 1u);
    EXPECT_EQ(dialogs.asked()[0].type, vcl::mtWarning);
    EXPECT_TRUE(contient(dialogs.asked()[0].text, "existe déjà"));
    EXPECT_EQ(dialogs.asked()[0].buttons, vcl::mbYes | vcl::mbNo | vcl::mbAll);
    EXPECT_EQ(etatCapture, ecPreview);
    EXPECT_FALSE(form->acCapturerBascule->Checked());
    EXPECT_EQ(test::TempHome::readFile(fichier), "un enregistrement d'avant");
    EXPECT_EQ(filtres(), avant);
    // A refused start uses up no number.
    EXPECT_EQ(nomFichierVideo, fichier);
    EXPECT_TRUE(images(5)) << "the preview keeps running";

    // "Tous": written over, and no question any more, in this run or the next: the
    // options panel's box is unticked, and it is what a save writes.
    dialogs.answer(vcl::mrAll);
    form->acCapturerBascule->Execute();
    ASSERT_EQ(etatCapture, ecCapture);
    EXPECT_FALSE(pConfirmerVideo->Value);
    EXPECT_FALSE(OptionsFrame->cbConfirmerVideo->Checked());
    ASSERT_TRUE(images(10));
    form->acCapturerBascule->Execute();
    EXPECT_EQ(probe(fichier, "v:0", "codec_name"), "dvvideo");
    // Two questions in all: the one answered No and the one answered "Tous".
    EXPECT_EQ(dialogs.asked().size(), 2u);
    form->acSauverPrefs->Execute();
    EXPECT_FALSE(pConfirmerVideo->Value);
    EXPECT_TRUE(contient(test::TempHome::readFile(home.registryFile()),
                         "\"Confirmer Video\"=dword:00000000"));
    // The name has moved on by now, so this puts an old file in the way of the third start. With
    // no answer queued, a question would raise the count above two.
    test::TempHome::writeFile(nomFichierVideo, "un autre enregistrement d'avant");
    form->acCapturerBascule->Execute();
    ASSERT_EQ(etatCapture, ecCapture);
    ASSERT_TRUE(images(5));
    form->acCapturerBascule->Execute();
    EXPECT_EQ(dialogs.asked().size(), 2u);
}

TEST_F(CaptureWindow, TheSplitGivesTwoFilesWhoseFramesAddUpEachWithItsSceneList) {
    demarrer(fcDV2Natif, "\"Scn\"=dword:00000001\r\n");
    form->acCapturerBascule->Execute();
    ASSERT_EQ(etatCapture, ecCapture);
    ASSERT_TRUE(fichierScnOuvert());
    // Without this interface DroppedActionTimer leaves the disk text empty, and there would be no
    // total to read below.
    ASSERT_TRUE(framesPerdues);
    ASSERT_TRUE(images(15));
    form->acCouper->Execute();
    EXPECT_EQ(etatCapture, ecCapture);
    EXPECT_EQ(nomFichierVideo, clip(1));
    ASSERT_TRUE(images(15));
    // The counts of the capture as the status bar shows them, just before the stop.
    form->DroppedActionTimer();
    // The number after the slash is lost plus received frames: "3 frames perdues / 503" gives 503.
    // The count runs on across the split, so it covers both files.
    const int livrees = std::atoi(texteDisque.substr(texteDisque.find('/') + 1).c_str());
    form->acCapturerBascule->Execute();
    ASSERT_EQ(etatCapture, ecPreview);
    EXPECT_FALSE(fichierScnOuvert());

    const int a = frames(clip(0)), b = frames(clip(1));
    EXPECT_GE(a, 10);
    EXPECT_GE(b, 10);
    for (int i : {0, 1})
        EXPECT_TRUE(fs::file_size(clip(i, ".scn")) > 0) << i;
    EXPECT_FALSE(fs::exists(clip(2)));
    EXPECT_EQ(nomFichierVideo, clip(2));
    // A few frames may still arrive between reading the counter and the stop, hence the margin of
    // 3.
    EXPECT_NEAR(a + b, livrees, 3) << "no frame lost or doubled at the split";
    EXPECT_TRUE(dialogs.asked().empty());

    // The second file goes on where the first ended: its own pictures, and time codes that
    // follow on from the first file's.
    const BandeLue avant = lireBande(clip(0)), apres = lireBande(clip(1));
    ASSERT_EQ(int(avant.images.size()), a);
    ASSERT_EQ(int(apres.images.size()), b);
    // Compared inside EXPECT_TRUE so that a failure doesn't print two whole frames of binary data.
    EXPECT_TRUE(apres.images.front() != avant.images.front())
        << "the second file repeats the first";
    for (const BandeLue* f : {&avant, &apres})
        for (size_t i = 1; i < f->timecodes.size(); ++i)
            ASSERT_EQ(f->timecodes[i], f->timecodes[i - 1] + 1) << "frame " << i;
    // If the first file ends at 1000 and the second begins at 1001, the gap is 1 and nothing is
    // lost; a gap of 4 means three tape frames are missing.
    const int64_t ecart = apres.timecodes.front() - avant.timecodes.back();
    EXPECT_GE(ecart, 1) << "the second file starts after the first";
    EXPECT_LE(ecart, 4) << "frames of the tape lost at the split";
    std::printf("split: %d + %d frames recorded, %d delivered; time codes %lld-%lld then "
                "%lld-%lld\n",
                a, b, livrees, (long long)avant.timecodes.front(),
                (long long)avant.timecodes.back(), (long long)apres.timecodes.front(),
                (long long)apres.timecodes.back());
}

// The old recording appears after the capture has started, so the split has to look at the disk at
// that moment. Number 1 is taken, and the second part must go to number 2.
TEST_F(CaptureWindow, TheSplitNeverTakesTheNameOfAnExistingRecording) {
    demarrer(fcDV2Natif);
    form->acCapturerBascule->Execute();
    ASSERT_EQ(etatCapture, ecCapture);
    // A recording of an earlier run holds the next number.
    test::TempHome::writeFile(clip(1), "un enregistrement d'avant");
    ASSERT_TRUE(images(8));
    form->acCouper->Execute();
    EXPECT_EQ(nomFichierVideo, clip(2));
    ASSERT_TRUE(images(8));
    form->acCapturerBascule->Execute();
    EXPECT_EQ(test::TempHome::readFile(clip(1)), "un enregistrement d'avant");
    EXPECT_GE(frames(clip(2)), 4);
}

// Two ways to fail: a missing folder that can't be created after a Yes, and an existing folder in
// which the file can't be opened. Both must undo whatever the start had already changed.
TEST_F(CaptureWindow, AFolderThatCannotBeWrittenFailsTheStartAndThePreviewRuns) {
    struct Cas {
        const char* dossier; // where nothing can be made, even by root
        bool absent;         // the folder question comes first
        const char* mot;
    };
    const Cas cas[] = {{"/proc/strovia-captures", true, "ne peut pas être créé"},
                       {"/proc", false, "n'a pas pu être ouvert"}};
    // A capture switches deinterlacing off, so the setting is turned on here to show that a failed
    // start puts it back.
    demarrer(fcDV2Natif, "\"Want Deinter\"=dword:00000001\r\n");
    for (const Cas& c : cas) {
        SCOPED_TRACE(c.dossier);
        form->DossiersFrame1->VideoDirEdit->SetText(c.dossier);
        ASSERT_EQ(nomFichierVideo.rfind(c.dossier, 0), 0u);
        const auto avant = filtres();
        const bool voeu = pWantDeinter->Value;
        const size_t boites = dialogs.asked().size();
        if (c.absent)
            dialogs.answer(vcl::mrYes);
        dialogs.answer(vcl::mrOk); // the message
        form->acCapturerBascule->Execute();
        EXPECT_EQ(etatCapture, ecPreview);
        EXPECT_FALSE(form->acCapturerBascule->Checked());
        EXPECT_EQ(form->acCapturerBascule->Caption(), "Capturer");
        // The message may come after Execute has returned; the queue is empty once it has been
        // answered.
        ASSERT_TRUE(QTest::qWaitFor([&] { return dialogs.pending() == 0; }, 3000));
        ASSERT_EQ(dialogs.asked().back().type, vcl::mtError);
        EXPECT_TRUE(contient(dialogs.asked().back().text, "La capture n'a pas pu démarrer"));
        EXPECT_TRUE(contient(dialogs.asked().back().text, c.mot)) << dialogs.asked().back().text;
        EXPECT_LE(dialogs.asked().size(), boites + 2);
        EXPECT_EQ(filtres(), avant) << "what the start added is gone";
        EXPECT_EQ(pWantDeinter->Value, voeu);
        EXPECT_TRUE(pNotifier->Value);
        EXPECT_TRUE(images(5)) << "the preview runs";
        while (dialogs.pending())
            QTest::qWait(10);
    }
}

// A capture turns off notices and deinterlacing while it runs. Saving on exit must write the
// preview's values, so closing has to stop the capture and restore them before the registry file
// is written.
TEST_F(CaptureWindow, ClosingDuringACaptureFinishesTheFileAndSavesTheSettingsOfThePreview) {
    demarrer(fcDV2Natif, "\"Want Deinter\"=dword:00000001\r\n\"Notifier\"=dword:00000001\r\n"
                         "\"Sauver préférences en quittant\"=dword:00000001\r\n");
    const bool voeu = pWantDeinter->Value;
    form->acCapturerBascule->Execute();
    ASSERT_EQ(etatCapture, ecCapture);
    EXPECT_FALSE(pWantDeinter->Value);
    ASSERT_TRUE(images(12));
    form->close();
    EXPECT_GE(frames(clip(0)), 8);
    const std::string reg = test::TempHome::readFile(home.registryFile());
    EXPECT_TRUE(contient(reg, "\"Notifier\"=dword:00000001")) << reg;
    EXPECT_TRUE(contient(reg, voeu ? "\"Want Deinter\"=dword:00000001"
                                   : "\"Want Deinter\"=dword:00000000"));
}

TEST_F(CaptureWindow, AnUnpluggedCamcorderEndsTheCaptureWithAValidFile) {
    demarrer(fcDV2Natif);
    form->acCapturerBascule->Execute();
    ASSERT_EQ(etatCapture, ecCapture);
    ASSERT_TRUE(images(12));
    // Nobody presses the key here: the stop has to come from the lost device, through the event
    // loop that qWaitFor keeps running.
    ds::virt::DVScript().present = false;
    ASSERT_TRUE(QTest::qWaitFor([&] { return etatCapture == ecPreview; }, 5000));
    EXPECT_TRUE(pNotifier->Value);
    EXPECT_FALSE(form->acCapturerBascule->Checked());
    EXPECT_GE(frames(clip(0)), 8);
    EXPECT_EQ(nomFichierVideo, clip(1));
}

TEST_F(CaptureWindow, AFullDiskEndsTheCaptureWithTheFileValidUpToTheFailure) {
    demarrer(fcDV2Natif);
    form->acCapturerBascule->Execute();
    ASSERT_EQ(etatCapture, ecCapture);
    // Files may grow by 3 MB more: about twenty DV frames.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit avant{};
    getrlimit(RLIMIT_FSIZE, &avant);
    rlimit limite = avant;
    // 3 MB is 3,145,728 bytes, and a PAL DV frame takes 144,000, so at most 21 whole frames fit.
    // Lowering just the soft limit allows it to be raised again without privileges.
    limite.rlim_cur = 3 * 1024 * 1024;
    setrlimit(RLIMIT_FSIZE, &limite);
    dialogs.answer(vcl::mrOk);
    const bool fini = QTest::qWaitFor([&] { return etatCapture == ecPreview; }, 10000);
    // Put back before the assertion, which may leave the test: the limit applies to the whole
    // process and to the programs it launches.
    setrlimit(RLIMIT_FSIZE, &avant);
    ASSERT_TRUE(fini);
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialogs.pending() == 0; }, 3000));
    EXPECT_EQ(dialogs.asked().back().type, vcl::mtError);
    EXPECT_TRUE(contient(dialogs.asked().back().text, "arrêté")) << dialogs.asked().back().text;
    const int n = frames(clip(0));
    EXPECT_GE(n, 5);
    EXPECT_LE(n, 22);
    EXPECT_TRUE(pNotifier->Value);
    EXPECT_TRUE(images(5)) << "the preview runs again";
}

TEST_F(CaptureWindow, KeysAndAlarmsThatArriveDuringAQuestionWaitForTheCommand) {
    demarrer(fcDV2Natif);
    test::TempHome::writeFile(nomFichierVideo, "un enregistrement d'avant");
    int questions = 0;
    bool alarmeGardee = false;
    // The handler runs inside the start command, at the point where a nested event loop could let
    // other commands in. The previous handler is kept and set again after the start.
    const vcl::MessageDlgHandler avant =
        vcl::SetMessageDlgHandler([&](const vcl::MessageDlgRequest&) {
            ++questions;
            // The overwrite question is open: the user presses the keys again, and the
            // start alarm comes due.
            form->acCapturerBascule->Execute();
            form->acCouper->Execute();
            form->acProgrammerBascule->Execute();
            // Dates count in days, so 1.0 / 86400 is one second: the alarm is already due.
            form->ProgrammerFrame1->ArmerAlarme(rtl::Now() - 1.0 / 86400,
                                                [&] { return form->lancerEnregistrement(); });
            etatCapture = ecProgrammation;
            form->ProgrammerFrame1->VerifierAlarme();
            // Still armed after the check means the due alarm was held back, neither fired nor
            // dropped.
            alarmeGardee = form->ProgrammerFrame1->AlarmeArmee();
            // Disarmed before the answer, or the alarm could start a recording once the command is
            // over. The state is put back too, because the outer start carries on from here.
            form->ProgrammerFrame1->DesarmerAlarme();
            etatCapture = ecPreview;
            return int(vcl::mrNo);
        });
    form->acCapturerBascule->Execute();
    vcl::SetMessageDlgHandler(avant);
    EXPECT_EQ(questions, 1) << "no second start inside the first";
    EXPECT_TRUE(alarmeGardee) << "the alarm waits for the command to end";
    EXPECT_EQ(etatCapture, ecPreview);
    EXPECT_FALSE(form->acCapturerBascule->Checked());
    EXPECT_EQ(test::TempHome::readFile(nomFichierVideo), "un enregistrement d'avant");
    EXPECT_TRUE(images(5));
}

// The folder changes while the first file is being written, so the fault appears at the split.
// That file must be finished and kept, and the capture must end instead of running on without a
// file.
TEST_F(CaptureWindow, ASplitThatCannotOpenItsNextFileEndsTheCaptureCleanly) {
    demarrer(fcDV2Natif);
    form->acCapturerBascule->Execute();
    ASSERT_EQ(etatCapture, ecCapture);
    ASSERT_TRUE(images(10));
    // The next file would go where nothing can be written.
    form->DossiersFrame1->VideoDirEdit->SetText("/proc");
    dialogs.answer(vcl::mrOk);
    form->acCouper->Execute();
    EXPECT_EQ(etatCapture, ecPreview);
    EXPECT_FALSE(form->acCapturerBascule->Checked());
    EXPECT_TRUE(pNotifier->Value);
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialogs.pending() == 0; }, 3000));
    EXPECT_TRUE(contient(dialogs.asked().back().text, "La capture a été arrêtée"));
    EXPECT_GE(frames(clip(0)), 6) << "the file before the split is whole";
    EXPECT_TRUE(images(5)) << "the preview runs again";
}
