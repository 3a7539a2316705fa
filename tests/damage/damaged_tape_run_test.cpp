// The built program recording a damaged tape from the virtual camcorder in native DV type
// 2, as the user does it (the record key, then the same key again): the file reads whole
// and holds only frames the deck could read, and the frames it could not are counted where
// the window reads the count, which asks at the stop about the scene list made meanwhile.
#include "ProgramUnderXvfb.h"
#include "graph/damage/TapeDamage.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <set>

using namespace damage;

TEST(DamagedTapeRun, ARecordingOfADamagedTapeHoldsWhatTheDeckCouldReadAndSaysWhatWasLost) {
    if (run("sh", {"-c", "command -v Xvfb xdotool ffmpeg"}).empty())
        GTEST_SKIP() << "Xvfb, xdotool and ffmpeg are needed";
    Xvfb x;
    ASSERT_FALSE(x.display().isEmpty());
    test::TempHome home;
    const std::string tape = home.home() + "/bande.dv";
    ASSERT_TRUE(makeTape(tape, true));
    const Damage damage = damageTape(tape);
    const std::string clips = home.home() + "/Clips";
    std::filesystem::create_directories(clips);
    test::TempHome::writeFile(
        home.registryFile(),
        "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Edrin Vorsand\\Strovia]\r\n"
        "\"Source video\"=\"DV Source - Video\"\r\n\"Source Audio\"=\"DV Source - Audio\"\r\n"
        "\"Capture Format\"=dword:00000002\r\n\"Video Directory\"=\"" +
            clips + "\"\r\n\"Video Date\"=dword:00000000\r\n\"Scn\"=dword:00000001\r\n");

    auto p = std::make_unique<QProcess>();
    QProcessEnvironment env = programEnvironment(x.display(), home.home(), home.config());
    env.insert("STROVIA_VIRTUAL_DV_TAPE", QString::fromStdString(tape));
    p->setProcessEnvironment(env);
    p->start(STROVIA_EXECUTABLE, {});
    ASSERT_TRUE(p->waitForStarted(10000));
    std::vector<std::string> main;
    for (int i = 0; i < 400 && main.empty() && p->state() == QProcess::Running; ++i) {
        if (catchesSigterm(p->processId()))
            main = windowsNamed(x.display(), "^Strovia ");
        if (main.empty())
            QThread::msleep(50);
    }
    ASSERT_EQ(main.size(), 1u) << p->readAllStandardError().toStdString();
    QThread::msleep(1000); // the preview of the saved source
    pressKey(x.display(), main[0], "space");
    QThread::msleep(3000); // three passes of the tape
    pressKey(x.display(), main[0], "space");

    // At the stop, frames were lost: the window asks whether to throw the scene list away.
    std::vector<std::string> boxes;
    for (int i = 0; i < 200 && boxes.empty(); ++i) {
        boxes = windowsNamed(x.display(), "^Avertissement$");
        if (boxes.empty())
            QThread::msleep(50);
    }
    ASSERT_EQ(boxes.size(), 1u) << p->readAllStandardError().toStdString();
    pressKey(x.display(), boxes[0], "Return");
    ::kill(static_cast<pid_t>(p->processId()), SIGTERM);
    ASSERT_TRUE(p->waitForFinished(30000));
    EXPECT_EQ(p->exitCode(), 0) << p->readAllStandardError().toStdString();

    std::vector<std::string> avi;
    for (const auto& e : std::filesystem::directory_iterator(clips))
        if (e.path().extension() == ".avi")
            avi.push_back(e.path().string());
    ASSERT_EQ(avi.size(), 1u);
    QProcess check;
    check.start("ffmpeg", {"-nostdin", "-v", "error", "-i", QString::fromStdString(avi[0]), "-f",
                           "null", "-"});
    ASSERT_TRUE(check.waitForFinished(60000));
    EXPECT_EQ(check.exitCode(), 0);
    EXPECT_EQ(check.readAllStandardError().toStdString(), "");
    const std::string frames =
        run("ffmpeg", {"-nostdin", "-v", "error", "-i", QString::fromStdString(avi[0]), "-map",
                       "0:v", "-c", "copy", "-f", "rawvideo", "-"});
    const size_t size = dv::FrameSize625;
    ASSERT_EQ(frames.size() % size, 0u);
    std::set<std::string> readable;
    for (const auto& f : damage.readable)
        readable.emplace(f.begin(), f.end());
    const size_t n = frames.size() / size;
    // About three seconds of the tape, whose readable frames are all there.
    EXPECT_GE(n, 2 * damage.readable.size());
    for (size_t i = 0; i < n; ++i)
        EXPECT_TRUE(readable.count(frames.substr(i * size, size))) << "frame " << i;
    std::printf("the built program: %zu frames recorded from a tape of %zu frames, %d of them "
                "unreadable\n",
                n, damage.readable.size() + size_t(damage.unreadable), damage.unreadable);
}
