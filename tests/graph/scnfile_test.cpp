// The scene list file: its entries from a tape whose recording date jumps, run through the
// DV scene detector, checked byte for byte against the layout; the limits of the count and
// of the name's one-byte length; a write that fails; the scene procedure removed whenever
// the list closes.
#include "filters/sv_scenedetect.h"
#include "graph/ecrire_scnUnit.h"
#include "output_files_tools.h"
#include "platform/ds/filters/DVSplitter.h"
#include "support/FilterHarness.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <sys/resource.h>

using namespace outfiles;

namespace {

// The file as the layout gives it, for a name and the (A, B) frame numbers of each scene.
struct Fixture {
    Bytes b;
    void bytes(std::initializer_list<uint8_t> v) { b.insert(b.end(), v); }
    void text(const std::string& s) { b.insert(b.end(), s.begin(), s.end()); }
    void zeros(size_t n) { b.insert(b.end(), n, 0); }
    void i32(int32_t v) {
        for (int i = 0; i < 4; ++i)
            b.push_back(uint8_t(uint32_t(v) >> (8 * i)));
    }
};

Bytes expectedList(const std::string& name,
                   const std::vector<std::pair<int32_t, int32_t>>& scenes) {
    Fixture f;
    const auto L = uint8_t(name.size());
    f.bytes({0x63, 0x26, 0x01, 0x00, 0x04, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x03, 0x00, 0x0A, 0x00});
    f.text("SourceTape");
    f.bytes({L});
    f.text(name);
    f.zeros(8);
    f.bytes({uint8_t(scenes.size()), uint8_t(scenes.size() >> 8)});
    f.bytes({0xFF, 0xFF, 0x01, 0x00, 0x04, 0x00});
    f.text("ClipP");
    f.zeros(3);
    f.bytes({0xFF, 0xFF, 0x01, 0x00, 0x05, 0x00});
    f.text("Scene");
    f.zeros(5);
    EXPECT_EQ(f.b.size(), 65u + L);
    for (size_t i = 0; i < scenes.size(); ++i) {
        const auto [A, B] = scenes[i];
        if (i == 0) {
            f.i32(B);
            f.bytes({0x00, 0x00, 0x00, 0x00, 0x01, 0x80, L});
            f.text(name);
            f.zeros(8);
            f.i32(B);
        } else {
            const int32_t D = B - A + 1;
            f.bytes({0x03, 0x80, 0xF0, 0x00, 0x00, 0x00, 0x05, 0x80, 0x00});
            f.i32(A);
            f.i32(D);
            f.bytes({0x00, 0x00, 0x00, 0x00, 0x07, 0x00});
            f.i32(A);
            f.i32(D);
            f.i32(A);
        }
    }
    return f.b;
}

TDVFrameInfo frame(uint32_t number) {
    TDVFrameInfo f;
    f.FrameNumber = number;
    return f;
}

} // namespace

// Three recordings of a camcorder one after the other on one tape (the date jumps by
// hours between them): three scenes, with the frame numbers the detector hands over.
TEST(SceneList, TapeWithRecordingDateJumpsGivesOneEntryPerScene) {
    TempDir dir;
    Bytes tape;
    const std::pair<int, const char*> parts[] = {
        {2, "2024-05-06T07:08:09Z"}, {1, "2024-05-06T09:00:00Z"}, {1, "2024-05-06T11:30:00Z"}};
    for (auto [seconds, date] : parts) {
        const std::string f = dir.file("part.dv");
        ASSERT_TRUE(makeTape(f, seconds, date));
        const Bytes b = readFile(f);
        tape.insert(tape.end(), b.begin(), b.end());
    }
    constexpr size_t frameSize = 144000;
    ASSERT_EQ(tape.size(), 100 * frameSize);

    ds::ComPtr<Tsv_SceneDetect> sd(new Tsv_SceneDetect);
    harness::FilterHarness h(ds::ComPtr<ds::IBaseFilter>(sd.get()), ds::MakeDvInterleavedType(true),
                             4, int(frameSize));
    ASSERT_EQ(h.ConnectInput(), ds::S_OK);
    ASSERT_EQ(h.ConnectOutput(), ds::S_OK);

    const std::string list = dir.file("capture.scn");
    ASSERT_TRUE(creerFichierScn(list, sd.get()));
    EXPECT_TRUE(fichierScnOuvert());
    EXPECT_EQ(sd->SceneProc.load(), &ajouterScene);
    ASSERT_EQ(h.Run(), ds::S_OK);
    for (size_t i = 0; i < 100; ++i) {
        const Bytes f(tape.begin() + long(i * frameSize), tape.begin() + long((i + 1) * frameSize));
        ASSERT_EQ(h.source->PushData(f, int64_t(i) * 400000, int64_t(i + 1) * 400000), ds::S_OK);
    }
    ASSERT_EQ(h.Stop(), ds::S_OK); // reports the last scene
    EXPECT_TRUE(fermerFichierScn());
    EXPECT_FALSE(fichierScnOuvert());
    EXPECT_EQ(sd->SceneProc.load(), nullptr);

    // Frames 0-49, 50-74, 75-99. A scene's first record carries its own frame number (the
    // first scene's 1); the closing one the next scene's first frame, or at the stop the
    // count of frames processed.
    EXPECT_EQ(readFile(list), expectedList(list, {{2, 51}, {51, 76}, {76, 101}}));
}

TEST(SceneList, CountAndNameLimits) {
    TempDir dir;
    const std::string base = dir.file("");
    struct Case {
        const char* what;
        std::string path;
        std::string written; // the name in the file
        std::vector<std::pair<int32_t, int32_t>> scenes;
    };
    const std::string exact = base + std::string(255 - base.size() - 4, 'e') + ".scn";
    const std::string deep = base + std::string(120, 'd') + "/" + std::string(150, 'f') + ".scn";
    std::filesystem::create_directory(base + std::string(120, 'd'));
    std::vector<Case> cases = {
        {"stopped before any frame", base + "vide.scn", base + "vide.scn", {}},
        {"one scene closed at the stop", base + "une.scn", base + "une.scn", {{2, 9}}},
        {"a break at 250 then the stop at 400",
         base + "deux.scn",
         base + "deux.scn",
         {{2, 251}, {251, 401}}},
        {"a name of bytes beyond ASCII: its byte length",
         base + "scène été.scn",
         base + "scène été.scn",
         {{2, 3}}},
        {"a path of 255 bytes, whole", exact, exact, {{2, 3}}},
        {"a longer path: the list's own name", deep, std::string(150, 'f') + ".scn", {{2, 3}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(creerFichierScn(c.path));
        for (auto [A, B] : c.scenes)
            ajouterScene(frame(uint32_t(A - 1)), frame(uint32_t(B - 1)));
        EXPECT_TRUE(fermerFichierScn());
        EXPECT_EQ(readFile(c.path), expectedList(c.written, c.scenes));
    }
    EXPECT_EQ(exact.size(), 255u);

    // A last component too long for the length byte: no list at all.
    EXPECT_FALSE(creerFichierScn(base + std::string(256, 'x')));
    EXPECT_FALSE(fichierScnOuvert());

    // The 32769th scene and later ones are not written; the count stays 32768.
    const std::string many = base + "plein.scn";
    ASSERT_TRUE(creerFichierScn(many));
    for (uint32_t i = 0; i < 32770; ++i)
        ajouterScene(frame(i), frame(i + 1));
    EXPECT_TRUE(fermerFichierScn());
    const Bytes b = readFile(many);
    const size_t L = many.size();
    ASSERT_EQ(b.size(), 65 + L + 23 + L + 32767 * 35);
    EXPECT_EQ(b[33 + L] | b[34 + L] << 8, 32768);

    // Scenes while no list is open go nowhere; closing no list says so.
    ajouterScene(frame(1), frame(2));
    EXPECT_FALSE(fermerFichierScn());
}

// A write that fails part-way through an entry (the file may grow no further): the list
// ends at its last whole entry, its count names the whole entries alone, later scenes are
// not written, and the close says that the list failed.
TEST(SceneList, FailedWriteTruncatesToTheLastWholeEntry) {
    TempDir dir;
    const std::string path = dir.file("court.scn");
    const size_t L = path.size();
    const size_t whole = 65 + L + 23 + L + 35; // header, first and second entries

    auto* oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit small = old;
    small.rlim_cur = whole + 20; // the third entry is cut after 20 bytes
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);

    const bool created = creerFichierScn(path);
    ajouterScene(frame(1), frame(50));
    ajouterScene(frame(50), frame(75));
    ajouterScene(frame(75), frame(99));  // fails
    ajouterScene(frame(99), frame(100)); // not written: the list has stopped
    const bool closed = fermerFichierScn();

    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_TRUE(created);
    EXPECT_FALSE(closed);
    EXPECT_EQ(readFile(path), expectedList(path, {{2, 51}, {51, 76}}));
}

// Whenever a list closes, the detector it was handed to loses the scene procedure: at the
// close, and when a new list (the next file of a split) replaces it.
TEST(SceneList, SceneProcedureLeavesTheDetectorWithTheList) {
    TempDir dir;
    ds::ComPtr<Tsv_SceneDetect> first(new Tsv_SceneDetect), second(new Tsv_SceneDetect);
    ASSERT_TRUE(creerFichierScn(dir.file("a.scn"), first.get()));
    EXPECT_EQ(first->SceneProc.load(), &ajouterScene);
    ASSERT_TRUE(creerFichierScn(dir.file("b.scn"), second.get()));
    EXPECT_EQ(first->SceneProc.load(), nullptr);
    EXPECT_EQ(second->SceneProc.load(), &ajouterScene);
    EXPECT_EQ(readFile(dir.file("a.scn")), expectedList(dir.file("a.scn"), {}));
    EXPECT_TRUE(fermerFichierScn());
    EXPECT_EQ(second->SceneProc.load(), nullptr);

    // A list that cannot be created hands nothing over.
    EXPECT_FALSE(creerFichierScn(dir.file("absent/c.scn"), first.get()));
    EXPECT_EQ(first->SceneProc.load(), nullptr);
}

TEST(SceneList, FormatsWithAList) {
    for (int f = fcAucun; f <= fcMp3; ++f) {
        const bool expected = f != fcAucun && f != fcImageParImage && f != fcWav && f != fcMp3;
        EXPECT_EQ(formatAvecListeScenes(TFormatCapture(f)), expected) << f;
    }
}
