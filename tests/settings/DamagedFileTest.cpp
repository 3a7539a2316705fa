// A settings file damaged between two runs (cut short, noise, far too large, values of
// the wrong kind, a folder that takes no file): the catalogue loads with defaults where
// it must, the damaged file is kept aside whole, and the user is told once.
#include "ReadOnlyFolder.h"
#include "platform/win/Notices.h"
#include "platform/win/Registry.h"
#include "platform/win/RegistryStore.h"
#include "settings/Preferences.h"
#include "support/FakeClock.h"
#include "support/TempHome.h"

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <random>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using test::TempHome;
namespace fs = std::filesystem;

namespace {

struct DamagedFile : ::testing::Test {
    TempHome home;
    test::FakeClock clock;

    void SetUp() override {
        definirGeometrieDefauts([] { return TGeometrieDefauts{1280, 1024, 706, 488}; });
        win::TakeUserNotices();
    }
    void TearDown() override {
        delete listeParametres;
        listeParametres = nullptr;
        definirGeometrieDefauts(nullptr);
    }
    void start() { // as at a start of the program
        delete listeParametres;
        listeParametres = new TparameterList(clePreferences(), signaturePreferences());
        creerPreferences();
    }
    // The file of a run that changed four settings.
    std::string soundFile() {
        start();
        pTop->Value = 77;
        pVolume->Value = 1234;
        pVideoRacine->Value = "Vacances";
        pFramerate->Value = 12.5;
        ecrirePreferences();
        delete listeParametres;
        listeParametres = nullptr;
        return TempHome::readFile(home.registryFile());
    }
    std::vector<std::string> keptCopies() const {
        std::vector<std::string> kept;
        const fs::path folder = fs::path(home.registryFile()).parent_path();
        if (!fs::exists(folder))
            return kept;
        for (const auto& e : fs::directory_iterator(folder))
            if (e.path().filename().string().rfind("hkcu.reg.bad", 0) == 0)
                kept.push_back(e.path().string());
        std::sort(kept.begin(), kept.end());
        return kept;
    }
};

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

} // namespace

TEST_F(DamagedFile, EachKindOfDamageGivesDefaultsKeepsTheFileAsideAndIsToldOnce) {
    struct Case {
        const char* name;
        std::function<std::string(const std::string&)> damage;
        bool topRead;    // "Top", early in the file, is still read
        bool volumeRead; // "Volume", the value that each damage reaches, is read
        bool moved;      // the file is moved aside unread, not copied
        const char* says;
    } cases[] = {
        // Cut in the middle of a number: the number is not taken as a smaller one.
        {"cut short",
         [](const std::string& s) { return s.substr(0, s.find("\"Volume\"=dword:") + 20); }, true,
         false, false, "endommagé"},
        {"noise",
         [](const std::string&) {
             std::mt19937 random(17);
             std::string noise(64 * 1024, '\0');
             for (char& c : noise)
                 c = static_cast<char>(random());
             return noise;
         },
         false, false, false, "endommagé"},
        {"wrong kinds",
         [](const std::string& s) {
             std::string t = replaced(s, "\"Volume\"=dword:000004d2", "\"Volume\"=\"fort\"");
             t = replaced(t, "\"Video Racine\"=\"Vacances\"", "\"Video Racine\"=dword:00000001");
             return replaced(t, "\"Framerate\"=hex:00,00,00,00,00,00,29,40",
                             "\"Framerate\"=hex:00,00,29,40");
         },
         true, false, false, "« Volume »"},
        // Larger than any settings file could be: moved aside without being read.
        {"far too large", [](const std::string& s) { return s; }, false, false, true,
         "trop volumineux"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::string& k : keptCopies())
            fs::remove(k);
        const std::string damaged = c.damage(soundFile());
        TempHome::writeFile(home.registryFile(), damaged);
        const size_t huge = 50u * 1000 * 1000;
        if (c.moved) {
            ASSERT_EQ(::truncate(home.registryFile().c_str(), off_t(huge)), 0);
        }

        const auto begin = std::chrono::steady_clock::now();
        start();
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        EXPECT_LT(seconds, 2.0);
        EXPECT_EQ(pTop->Value, c.topRead ? 77 : pTop->Default);
        EXPECT_EQ(pVolume->Value, c.volumeRead ? 1234 : 5000);
        if (std::string(c.name) == "wrong kinds") {
            EXPECT_EQ(pVideoRacine->Value.str(), "Video");
            EXPECT_EQ(pFramerate->Value, 18.0);
        }

        const std::vector<std::string> told = win::TakeUserNotices();
        ASSERT_EQ(told.size(), 1u);
        EXPECT_NE(told[0].find(c.says), std::string::npos) << told[0];
        const std::vector<std::string> kept = keptCopies();
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(kept[0], home.registryFile() + ".bad");
        EXPECT_NE(told[0].find("« " + kept[0] + " »"), std::string::npos) << told[0];
        if (c.moved) {
            EXPECT_EQ(fs::file_size(kept[0]), huge);
            EXPECT_FALSE(fs::exists(home.registryFile()));
        } else {
            EXPECT_EQ(TempHome::readFile(kept[0]), damaged);
        }

        // The next save writes a sound file, and the next start says nothing more.
        ecrirePreferences();
        start();
        EXPECT_TRUE(win::TakeUserNotices().empty());
        EXPECT_EQ(pTop->Value, c.topRead ? 77 : pTop->Default);
        EXPECT_EQ(keptCopies().size(), 1u);
    }
}

TEST_F(DamagedFile, AnEarlierDamagedCopyIsNeverReplaced) {
    const std::string sound = soundFile();
    const std::string first = sound + "garbage one\n";
    const std::string second = sound + "garbage two\n";
    for (const std::string& damaged : {first, first, second}) {
        TempHome::writeFile(home.registryFile(), damaged);
        start(); // nothing saved in between: the same damage is found again
        EXPECT_EQ(win::TakeUserNotices().size(), 1u);
        EXPECT_EQ(pVolume->Value, 1234);
    }
    // The same damage twice is one copy; another is a copy of its own.
    EXPECT_EQ(TempHome::readFile(home.registryFile() + ".bad"), first);
    EXPECT_EQ(TempHome::readFile(home.registryFile() + ".bad.2"), second);
    EXPECT_EQ(keptCopies().size(), 2u);
}

TEST_F(DamagedFile, AFolderThatTakesNoFileIsSaidOnceAndTheProgramGoesOn) {
    const std::string sound = soundFile();
    const std::string folder = fs::path(home.registryFile()).parent_path().string();
    struct Case {
        const char* name;
        std::string text;
        const char* says;
    } cases[] = {
        {"sound file", sound, "ne pourront pas être enregistrés"},
        {"damaged file", sound + "garbage\n", "ne pourront pas non plus être enregistrés"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempHome::writeFile(home.registryFile(), c.text);
        // A store of its own: the folder is looked at when the file is first read.
        const std::string elsewhere = home.root() + "/" + c.name;
        fs::create_directories(elsewhere + "/strovia");
        fs::copy_file(home.registryFile(), elsewhere + "/strovia/hkcu.reg");
        setenv("XDG_CONFIG_HOME", elsewhere.c_str(), 1);
        std::vector<std::string> told, toldAtSave;
        const bool ran = test::InReadOnlyFolder(elsewhere + "/strovia", [&] {
            start();
            told = win::TakeUserNotices();
            EXPECT_EQ(pVolume->Value, 1234);
            pVolume->Value = 99;
            ecrirePreferences();
            toldAtSave = win::TakeUserNotices();
        });
        if (!ran)
            GTEST_SKIP() << "no folder can be made read-only here";
        ASSERT_EQ(told.size(), 1u);
        EXPECT_NE(told[0].find(c.says), std::string::npos) << told[0];
        // A save asked for later fails, and says so, leaving the file whole.
        ASSERT_EQ(toldAtSave.size(), 1u);
        EXPECT_NE(toldAtSave[0].find("n'ont pas pu être enregistrés"), std::string::npos)
            << toldAtSave[0];
        EXPECT_EQ(TempHome::readFile(elsewhere + "/strovia/hkcu.reg"), c.text);
        EXPECT_FALSE(fs::exists(elsewhere + "/strovia/hkcu.reg.bad"));
        setenv("XDG_CONFIG_HOME", home.config().c_str(), 1);
    }
}

namespace {

// Frees a reader that waits on the named pipe at path: from after seconds on, opens it
// for writing, which succeeds only while someone has it open for reading, and closes it
// at once, so that the reader sees its end. Lets a test fail where it would hang.
class FreePipeReader {
public:
    FreePipeReader(std::string path, double seconds)
        : thread_([this, path = std::move(path), seconds] {
              const auto from =
                  std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
              while (!stop_) {
                  if (std::chrono::steady_clock::now() >= from) {
                      const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
                      if (fd >= 0)
                          ::close(fd);
                  }
                  std::this_thread::sleep_for(std::chrono::milliseconds(20));
              }
          }) {}
    ~FreePipeReader() {
        stop_ = true;
        thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

} // namespace

TEST_F(DamagedFile, WhatIsNotAFileIsNotReadAndTheTrueReasonIsToldOnce) {
    const std::string file = home.registryFile();
    const std::string folder = fs::path(file).parent_path().string();
    struct Case {
        const char* name;
        std::function<void()> make; // puts it in place of the file
        const char* says;
        bool keptAside;
    } cases[] = {
        {"named pipe", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); },
         "ne peut pas être lu (c'est un tube nommé et non un fichier)", true},
        {"folder", [&] { fs::create_directory(file); },
         "ne peut pas être lu (c'est un dossier et non un fichier)", true},
        {"link to a device", [&] { fs::create_symlink("/dev/zero", file); },
         "ne peut pas être lu (c'est un périphérique et non un fichier)", true},
        // The settings' folder is a file: nothing to read, and nothing can be saved.
        {"folder that is a file",
         [&] {
             fs::remove_all(folder);
             TempHome::writeFile(folder, "pas un dossier");
         },
         nullptr, false},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder);
        fs::create_directories(folder);
        c.make();
        // A store of its own for each case, as at a start of the program: the folder is
        // looked at when the file is first read.
        const std::string config = home.root() + "/" + c.name;
        fs::create_directories(config);
        fs::rename(folder, config + "/strovia");
        setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        const std::string here = config + "/strovia/hkcu.reg";
        {
            const FreePipeReader freer(here, 3.0);
            const auto begin = std::chrono::steady_clock::now();
            start();
            EXPECT_LT(
                std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count(),
                2.0)
                << "the start waited on the file";
        }
        EXPECT_EQ(pVolume->Value, 5000);
        EXPECT_EQ(pTop->Value, pTop->Default);

        const std::vector<std::string> told = win::TakeUserNotices();
        ASSERT_EQ(told.size(), 1u);
        for (const char* wrong : {"entrée-sortie", "trop volumineux", "n'existe pas"})
            EXPECT_EQ(told[0].find(wrong), std::string::npos) << told[0];
        if (c.keptAside) {
            EXPECT_NE(told[0].find(c.says), std::string::npos) << told[0];
            EXPECT_NE(told[0].find("« " + here + ".bad »"), std::string::npos) << told[0];
            EXPECT_FALSE(fs::exists(fs::symlink_status(here)));
            EXPECT_TRUE(fs::exists(fs::symlink_status(here + ".bad")));
            // The next save writes a sound file, and the next start reads it and says
            // nothing.
            pVolume->Value = 1234;
            ecrirePreferences();
            start();
            EXPECT_TRUE(win::TakeUserNotices().empty());
            EXPECT_EQ(pVolume->Value, 1234);
        } else {
            EXPECT_NE(told[0].find("« " + config + "/strovia » est un fichier et non un dossier"),
                      std::string::npos)
                << told[0];
            EXPECT_EQ(TempHome::readFile(config + "/strovia"), "pas un dossier");
        }
        setenv("XDG_CONFIG_HOME", home.config().c_str(), 1);
        fs::create_directories(folder);
    }
}

TEST_F(DamagedFile, AUserFoldersFileThatIsAPipeDoesNotHoldTheStart) {
    const std::string dirs = home.config() + "/user-dirs.dirs";
    fs::create_directories(home.config());
    ASSERT_EQ(::mkfifo(dirs.c_str(), 0600), 0);
    const FreePipeReader freer(dirs, 3.0);
    const auto begin = std::chrono::steady_clock::now();
    start();
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count(), 2.0);
    EXPECT_FALSE(pVideoDirectory->Value.str().empty());
}
