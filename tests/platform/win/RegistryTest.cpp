// The file-backed registry: the accessor's contract, the file's text form, saving all
// or nothing and reading damaged files.
#include "platform/win/Registry.h"
#include "platform/win/Notices.h"
#include "platform/win/RegistryStore.h"
#include "platform/win/Shell.h"
#include "support/TempHome.h"

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>

using namespace win;
using test::TempHome;

namespace {

// The leading backslash makes the path start at the root key. Without it a name is looked up below
// the key that is open.
const std::string Key = "\\Software\\Edrin Vorsand\\Strovia";

// Each test has its own temporary home and therefore its own settings file, so no test sees the
// values another one saved.
struct RegistryTest : ::testing::Test {
    TempHome home;
    std::string file() const { return home.registryFile(); }
    // What earlier tests left for the user is not this test's.
    void SetUp() override { TakeUserNotices(); }
};

} // namespace

TEST_F(RegistryTest, OpensWithOrWithoutCreating) {
    TRegistry r;
    EXPECT_FALSE(r.OpenKey(Key, false));
    // The refused open must not have created the key on its way.
    EXPECT_FALSE(r.KeyExists(Key));
    ASSERT_TRUE(r.OpenKey(Key, true));
    EXPECT_TRUE(r.KeyExists("\\Software\\Edrin Vorsand"));
    EXPECT_TRUE(r.KeyExists("\\software\\EDRIN VORSAND\\strovia")); // any case
    ASSERT_TRUE(r.OpenKey("IncrustFont", true));                    // relative to the open key
    // The current path carries neither the root's name nor a leading backslash.
    EXPECT_EQ(r.CurrentPath(), "Software\\Edrin Vorsand\\Strovia\\IncrustFont");
    r.CloseKey();
    EXPECT_THROW(r.WriteInteger("x", 1), ERegistryException); // no key open
}

TEST_F(RegistryTest, TypedReadsFailOnMissingOrOtherTypes) {
    TRegistry r;
    ASSERT_TRUE(r.OpenKey(Key, true));
    r.WriteInteger("Capture Format", 10);
    r.WriteString("Source video", "N/A");
    // A float is stored as the eight bytes of a double, not as a type of its own. That is why
    // reading the four bytes of "Court" as a float fails below.
    r.WriteFloat("Framerate", 18.0);
    uint8_t four[4] = {1, 2, 3, 4};
    r.WriteBinaryData("Court", four, 4);

    EXPECT_EQ(r.ReadInteger("capture format"), 10);
    EXPECT_EQ(r.ReadString("SOURCE VIDEO"), "N/A");
    EXPECT_EQ(r.ReadFloat("Framerate"), 18.0);
    // A bool is read from an integer value, and 10 counts as true because it is not zero.
    EXPECT_TRUE(r.ReadBool("Capture Format"));

    EXPECT_THROW(r.ReadInteger("Missing"), ERegistryException);
    EXPECT_THROW(r.ReadInteger("Source video"), ERegistryException);
    EXPECT_THROW(r.ReadFloat("Court"), ERegistryException); // not 8 bytes
    EXPECT_THROW(r.ReadFloat("Capture Format"), ERegistryException);
    EXPECT_THROW(r.ReadString("Capture Format"), ERegistryException);
    EXPECT_EQ(r.ReadString("Missing"), ""); // a missing text reads as empty
    uint8_t small[2];
    // A buffer too small for the value throws instead of receiving a part of it. A larger one is
    // accepted, and the result is the number of bytes stored, here 4.
    EXPECT_THROW(r.ReadBinaryData("Court", small, 2), ERegistryException);
    uint8_t big[8];
    EXPECT_EQ(r.ReadBinaryData("Court", big, 8), 4);

    // Text that is not UTF-8 is kept as far as it goes, never refused.
    r.WriteString("Brut", "caf\xE9 ok");
    // The byte E9 would need continuation bytes after it but a space follows, so it becomes the
    // replacement character U+FFFD, which is EF BF BD in UTF-8. The text around it stays.
    EXPECT_EQ(r.ReadString("Brut"), "caf\xEF\xBF\xBD ok");

    // A write of another type replaces the value and keeps its spelling.
    r.WriteString("CAPTURE FORMAT", "texte");
    // The value was the first written and keeps that place too, so a change of type neither moves
    // it nor renames it to the capitals used in the write.
    EXPECT_EQ(r.GetValueNames().front(), "Capture Format");
    EXPECT_EQ(r.GetDataType("Capture Format"), TRegDataType::rdString);
}

TEST_F(RegistryTest, DeletesAKeyWithItsSubKeys) {
    {
        TRegistry r;
        ASSERT_TRUE(r.OpenKey(Key + "\\IncrustFont", true));
        r.WriteInteger("Size", 21);
        ASSERT_TRUE(r.OpenKey("\\Software\\Edrin Vorsand\\Kelvo", true));
        // The parent is made the open key so that "Strovia" below is resolved against it. The
        // deletion has to take IncrustFont along, while the sibling Kelvo stays.
        ASSERT_TRUE(r.OpenKey("\\Software\\Edrin Vorsand", false));
        EXPECT_TRUE(r.HasSubKeys());
        EXPECT_TRUE(r.DeleteKey("Strovia"));
        EXPECT_FALSE(r.KeyExists(Key + "\\IncrustFont"));
        EXPECT_EQ(r.GetKeyNames(), std::vector<std::string>{"Kelvo"});
        EXPECT_TRUE(r.DeleteKey("\\Software\\Edrin Vorsand\\Kelvo"));
        EXPECT_FALSE(r.HasSubKeys());
        // Deleting a key that is already gone answers false and does not throw.
        EXPECT_FALSE(r.DeleteKey("Kelvo"));
    }
    TRegistry again; // what was saved agrees
    EXPECT_FALSE(again.KeyExists(Key));
    EXPECT_TRUE(again.KeyExists("\\Software\\Edrin Vorsand"));
}

TEST_F(RegistryTest, SavesTheExportTextForm) {
    {
        // Nothing calls Flush in this block: the accessor saves its changes when it is destroyed
        // at the closing brace, so the file is read only after that.
        TRegistry r;
        ASSERT_TRUE(r.OpenKey(Key, true));
        r.WriteString("Signature", "Strovia 5.2.3 Fr de Edrin Vorsand");
        r.WriteInteger("Capture Format", 10);
        r.WriteInteger("Video Input Select", -1);
        r.WriteString("Chemin", "C:\\dossier \"cité\"");
        r.WriteString("Sources Exclues", "Camera A\r\nCamera B\r\n");
        r.WriteFloat("Framerate", 18.0);
        ASSERT_TRUE(r.OpenKey("IncrustFont", true));
        r.WriteString("Name", "Arial");
    }
    std::string text = TempHome::readFile(file());
    // Searching backwards from position 0 can match only at the start, so this checks that the
    // file begins with the header.
    EXPECT_EQ(text.rfind("REGEDIT4\n", 0), 0u);
    // Integers are written as eight hex digits, so 10 gives 0000000a and -1 gives ffffffff. The
    // double 18.0 is 4032000000000000 in hex and is written low byte first, hence the final 32,40.
    // Backslashes and quotes are escaped, while CR LF stays raw inside the quotes.
    for (const char* line : {
             "[HKEY_CURRENT_USER\\Software\\Edrin Vorsand\\Strovia]\n",
             "\"Signature\"=\"Strovia 5.2.3 Fr de Edrin Vorsand\"\n",
             "\"Capture Format\"=dword:0000000a\n",
             "\"Video Input Select\"=dword:ffffffff\n",
             "\"Chemin\"=\"C:\\\\dossier \\\"cité\\\"\"\n",
             "\"Sources Exclues\"=\"Camera A\r\nCamera B\r\n\"\n",
             "\"Framerate\"=hex:00,00,00,00,00,00,32,40\n",
             "[HKEY_CURRENT_USER\\Software\\Edrin Vorsand\\Strovia\\IncrustFont]\n",
             "\"Name\"=\"Arial\"\n",
         })
        EXPECT_NE(text.find(line), std::string::npos) << line;

    // Read back by a new store: the same values, CR LF and escapes intact.
    std::filesystem::path f(file());
    TempHome::writeFile(file(), text + "\n"); // a change on disk is picked up
    TRegistry r;
    ASSERT_TRUE(r.OpenKey(Key, false));
    EXPECT_EQ(r.ReadString("Chemin"), "C:\\dossier \"cité\"");
    EXPECT_EQ(r.ReadString("Sources Exclues"), "Camera A\r\nCamera B\r\n");
    EXPECT_EQ(r.ReadInteger("Video Input Select"), -1);
    EXPECT_EQ(r.ReadFloat("Framerate"), 18.0);
}

TEST_F(RegistryTest, ReadsWhatAnExportMayHold) {
    // The text gathers forms that are valid though the program's own saves look different: a byte
    // order mark, CR LF line ends, a comment, bytes continued after a backslash, typed hex, a
    // value removed by "=-" and the key's default value "@".
    TempHome::writeFile(file(), "\xEF\xBB\xBFREGEDIT4\r\n\r\n"
                                "; a comment\r\n"
                                "[HKEY_CURRENT_USER\\Software\\Edrin Vorsand\\Strovia]\r\n"
                                "\"Long\"=hex:01,02,03,04,05,06,07,08,09,0a,\\\r\n"
                                "  0b,0c\r\n"
                                "\"Expand\"=hex(2):25,48,4f,4d,45,25,00\r\n"
                                "\"Gone\"=dword:1\r\n"
                                "\"Gone\"=-\r\n"
                                "@=\"défaut\"\r\n");
    TRegistry r;
    ASSERT_TRUE(r.OpenKey(Key, false));
    uint8_t buf[16];
    // Ten bytes stand on the first line and two on the continued one. The last of them, at index
    // 11, proves that the lines were joined in order.
    EXPECT_EQ(r.ReadBinaryData("Long", buf, 16), 12);
    EXPECT_EQ(buf[11], 0x0c);
    // The closing zero byte is dropped, and the variable's name is returned as it stands, not
    // replaced by its value.
    EXPECT_EQ(r.ReadString("Expand"), "%HOME%");
    EXPECT_FALSE(r.ValueExists("Gone"));
    EXPECT_EQ(r.ReadString(""), "défaut");
    // A copy is set aside only for a damaged file, so none of the forms above may count as damage.
    EXPECT_FALSE(std::filesystem::exists(file() + ".bad"));
}

TEST_F(RegistryTest, ADamagedFileKeepsWhatCanBeReadAndIsKeptAside) {
    // Two values are sound, and the first, hex 1388, is 5000. The other three lines fail in
    // different ways: digits that are not hex, a line that is no value at all, and a text without
    // its closing quote. A bad line must not cost the good ones around it.
    const std::string damaged = "REGEDIT4\n\n"
                                "[HKEY_CURRENT_USER\\Software\\Edrin Vorsand\\Strovia]\n"
                                "\"Volume\"=dword:00001388\n"
                                "\"Border Size\"=dword:zz\n"
                                "garbage line\n"
                                "\"Video Racine\"=\"Vacances\"\n"
                                "\"Unterminated\"=\"abc\n";
    TempHome::writeFile(file(), damaged);
    {
        TRegistry r;
        ASSERT_TRUE(r.OpenKey(Key, false));
        EXPECT_EQ(r.ReadInteger("Volume"), 5000);
        EXPECT_THROW(r.ReadInteger("Border Size"), ERegistryException);
        EXPECT_EQ(r.ReadString("Video Racine"), "Vacances");
        EXPECT_FALSE(r.ValueExists("Unterminated"));
        // The copy holds the original bytes and exists before anything is saved, so the save that
        // follows cannot lose the lines that were not understood.
        EXPECT_EQ(TempHome::readFile(file() + ".bad"), damaged);
        // A change is needed here to have the file written again when the accessor goes.
        r.WriteInteger("Border Size", 2);
    }
    TRegistry r; // the next save writes a sound file
    ASSERT_TRUE(r.OpenKey(Key, false));
    EXPECT_EQ(r.ReadInteger("Border Size"), 2);
    EXPECT_EQ(TempHome::readFile(file()).find("garbage"), std::string::npos);

    // Nothing but noise: an empty registry, and the program goes on.
    TempHome::writeFile(file(), std::string("\x00\xff\xfe binary", 10));
    // The length 10 is given above because the noise starts with a zero byte, where a plain C
    // string would end.
    TRegistry noise;
    EXPECT_FALSE(noise.OpenKey(Key, false));
}

TEST_F(RegistryTest, AFailedSaveLeavesTheOldFileWhole) {
    {
        TRegistry r;
        ASSERT_TRUE(r.OpenKey(Key, true));
        r.WriteInteger("Volume", 1);
    }
    const std::string before = TempHome::readFile(file());
    // This switch acts on the store, not on one accessor, so it stays on for each save until it is
    // turned off below.
    SetRegistryWriteFailureForTest(true);
    {
        TRegistry r;
        ASSERT_TRUE(r.OpenKey(Key, true));
        r.WriteInteger("Volume", 2);
        r.WriteString("Nouveau", "x");
        EXPECT_THROW(r.Flush(), ERegistryException);
    } // the destructor's retry fails quietly
    SetRegistryWriteFailureForTest(false);
    EXPECT_EQ(TempHome::readFile(file()), before);
    std::string dir = home.config() + "/strovia";
    // The final dot in the name searched for spares hkcu.reg itself and catches whatever has a
    // further suffix, such as an unfinished file of the failed save.
    for (const auto& e : std::filesystem::directory_iterator(dir))
        EXPECT_EQ(e.path().filename().string().find("hkcu.reg."), std::string::npos)
            << "left behind: " << e.path();
    TRegistry r; // the change was kept in memory and the next save writes it
    // This accessor has changed nothing itself. Its Flush writes what the destroyed one could not
    // save, so pending changes belong to the store that the accessors share.
    r.Flush();
    ASSERT_TRUE(r.OpenKey(Key, false));
    EXPECT_EQ(r.ReadInteger("Volume"), 2);
    EXPECT_NE(TempHome::readFile(file()).find("\"Nouveau\"=\"x\""), std::string::npos);
}

TEST_F(RegistryTest, OtherProgramsKeysAreAnsweredFromThisSystem) {
    // Only the documents and videos folders are declared, which is why "My Pictures" has no value
    // below.
    home.writeUserDirs(
        {{"XDG_DOCUMENTS_DIR", "$HOME/Documents"}, {"XDG_VIDEOS_DIR", "$HOME/Vidéos"}});
    {
        TRegistry r;
        const std::string shell =
            "\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
        // Opening succeeds even with leave to create, but the key is answered from the user's
        // folders, so the write below is refused and nothing reaches the settings file.
        ASSERT_TRUE(r.OpenKey(shell, true));
        EXPECT_EQ(r.ReadString("Personal"), home.home() + "/Documents");
        EXPECT_EQ(r.ReadString("My Video"), home.home() + "/Vidéos");
        EXPECT_FALSE(r.ValueExists("My Pictures"));
        EXPECT_THROW(r.WriteString("Personal", "/tmp"), ERegistryException);

        r.SetRootKey(HKEY_LOCAL_MACHINE);
        EXPECT_TRUE(r.OpenKey("\\Software\\Microsoft\\DirectX", false));
        EXPECT_EQ(r.ReadString("Version"), "4.09.00.0904");
        EXPECT_FALSE(r.OpenKey("\\Software\\Autre", true)); // the machine root is read-only
        std::string none;
        SetDirectXVersionForTest(&none);
        // Either outcome will do: the key is absent, or it opens but has no version.
        EXPECT_FALSE(r.OpenKey("\\Software\\Microsoft\\DirectX", false) &&
                     r.ValueExists("Version"));
        SetDirectXVersionForTest(nullptr);
    }
    EXPECT_FALSE(std::filesystem::exists(file())); // reading created nothing
}

namespace {

// What the user has been told since the last call.
std::vector<std::string> told() {
    // The notices are taken, not just read, so a second call returns only what was said in
    // between. Tests rely on this to count notices step by step.
    return TakeUserNotices();
}

bool mentions(const std::vector<std::string>& texts, const std::string& part) {
    for (const auto& t : texts)
        if (t.find(part) != std::string::npos)
            return true;
    return false;
}

double secondsFor(const std::function<void()>& f) {
    // A steady clock is not moved by changes to the system time, which could otherwise falsify the
    // measure.
    auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Sanitizer builds run several times slower: their budgets are wider.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr double Slowdown = 6;
#else
// The time limits below are multiplied by this, so 1.5 seconds becomes 9 in a sanitizer build.
constexpr double Slowdown = 1;
#endif

// The largest file that is read (a larger one is moved aside unread).
constexpr size_t LargeFileBytes = MaxRegistryFileBytes - 100000;

} // namespace

TEST_F(RegistryTest, HexFormsAreReadAsTheirTypeAndSavedInTheirOwnForm) {
    const std::string keyLine = "[HKEY_CURRENT_USER\\Software\\Edrin Vorsand\\Strovia]\n";
    TempHome::writeFile(file(), "REGEDIT4\n\n" + keyLine +
                                    "\"Texte\"=hex(1):41,42,00\n"
                                    "\"Sans zero\"=hex(1):c3,a9\n"
                                    "\"Nombre\"=hex(4):01,02,00,00\n"
                                    "\"Negatif\"=hex(4):ff,ff,ff,ff\n"
                                    "\"Expand\"=hex(2):25,48,4f,\\\n"
                                    "  4d,45,25,00\n"
                                    "\"Long\"=hex(1):4c,6f,6e,67,75,65,20,\\\r\n"
                                    "    6c,69,67,6e,65,00\n"
                                    "\"Multi\"=hex(7):61,00,62,00,00\n"
                                    "\"Binaire\"=hex(3):01,02\n");
    {
        TRegistry r;
        ASSERT_TRUE(r.OpenKey(Key, false));
        EXPECT_EQ(r.ReadString("Texte"), "AB");
        EXPECT_EQ(r.ReadString("Sans zero"), "é");
        // The bytes 01,02,00,00 are read low byte first, which gives 0x201, or 513.
        EXPECT_EQ(r.ReadInteger("Nombre"), 0x201);
        EXPECT_EQ(r.ReadInteger("Negatif"), -1);
        EXPECT_EQ(r.ReadString("Expand"), "%HOME%");
        EXPECT_EQ(r.GetDataType("Expand"), TRegDataType::rdExpandString);
        EXPECT_EQ(r.ReadString("Long"), "Longue ligne");
        // A list of texts is kept as raw bytes, so its size counts the zeros between and after the
        // texts.
        EXPECT_EQ(r.GetDataSize("Multi"), 5);
        uint8_t two[2];
        EXPECT_EQ(r.ReadBinaryData("Binaire", two, 2), 2);
        r.WriteInteger("Volume", 1); // a change, so that the file is saved again
    }
    // All these forms are sound, so reading them must not tell the user of any damage.
    EXPECT_TRUE(told().empty());
    std::string text = TempHome::readFile(file());
    // Saving settles on one form for each type: hex(1) becomes quoted text, hex(4) a dword and
    // hex(3) plain hex. Types 2 and 7 keep their number, since without it they would be read back
    // as another type. Continued lines come out as one.
    for (const char* line :
         {"\"Texte\"=\"AB\"\n", "\"Sans zero\"=\"é\"\n", "\"Nombre\"=dword:00000201\n",
          "\"Negatif\"=dword:ffffffff\n", "\"Expand\"=hex(2):25,48,4f,4d,45,25,00\n",
          "\"Long\"=\"Longue ligne\"\n", "\"Multi\"=hex(7):61,00,62,00,00\n",
          "\"Binaire\"=hex:01,02\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line;

    // A dword of another length, or a text that is not UTF-8, cannot be read as its type.
    for (const char* bad : {"\"Court\"=hex(4):01,02\n", "\"Brut\"=hex(1):e9,00\n"}) {
        TempHome::writeFile(file(), "REGEDIT4\n\n" + keyLine + bad + "\"Volume\"=dword:7\n");
        TRegistry r;
        ASSERT_TRUE(r.OpenKey(Key, false)) << bad;
        // The bad value is left out entirely, while the one after it is read. A dword of a single
        // digit is accepted.
        EXPECT_EQ(r.GetValueNames(), std::vector<std::string>{"Volume"}) << bad;
        EXPECT_TRUE(mentions(told(), file() + ".bad")) << bad;
    }
}

TEST_F(RegistryTest, AKeyWithManyValuesLoadsAndSavesQuickly) {
    const int n = 40000;
    std::string text = "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Edrin Vorsand\\Strovia]\n";
    // The values stay below 10 because dword digits are hex: up to 9 they read the same as the
    // decimal i % 10 checked below.
    for (int i = 0; i < n; ++i)
        text += "\"Valeur " + std::to_string(i) + "\"=dword:" + std::to_string(i % 10) + "\n";
    TempHome::writeFile(file(), text);
    // Loading, 413 lookups in other letter case and the saving are all timed, as Flush is called
    // inside. A failed ASSERT leaves only this lambda, not the test.
    double seconds = secondsFor([&] {
        TRegistry r;
        ASSERT_TRUE(r.OpenKey(Key, false));
        for (int i = 0; i < n; i += 97)
            ASSERT_EQ(r.ReadInteger("VALEUR " + std::to_string(i)), i % 10);
        r.WriteInteger("Valeur " + std::to_string(n), 1);
        r.DeleteValue("Valeur 0");
        r.Flush();
    });
    RecordProperty("seconds", std::to_string(seconds));
    EXPECT_LT(seconds, 1.5 * Slowdown); // about 0.4 s in a debug build
    TRegistry r;
    ASSERT_TRUE(r.OpenKey(Key, false));
    std::vector<std::string> names = r.GetValueNames();
    // One value was added and one deleted, so the count is again 40000, now running from "Valeur
    // 1" to "Valeur 40000".
    ASSERT_EQ(names.size(), static_cast<size_t>(n));
    EXPECT_EQ(names.front(), "Valeur 1"); // the order of the file is kept
    EXPECT_EQ(names.back(), "Valeur " + std::to_string(n));
}

TEST_F(RegistryTest, ALargeFileLoadsInSeconds) {
    // Nearly as large as a file read may be, of many keys with many values, as a file
    // grown by a runaway writer (read in about a second by a debug build).
    std::string text = "REGEDIT4\n\n";
    const std::string filler(60, 'x');
    int keys = 0;
    // The size is checked once per key, so the text may pass the limit by one key's block. A block
    // is about 73,000 bytes, less than the 100,000 held back in LargeFileBytes, so the file stays
    // small enough to be read.
    while (text.size() < LargeFileBytes) {
        text += "[HKEY_CURRENT_USER\\Software\\Autre\\Cle " + std::to_string(keys++) + "]\n";
        for (int i = 0; i < 1000; ++i)
            text += "\"Nom " + std::to_string(i) + "\"=\"" + filler + "\"\n";
    }
    // The wanted key comes last, so it is found only if everything before it has been read. Hex 64
    // is 100.
    text += "[HKEY_CURRENT_USER\\Software\\Edrin Vorsand\\Strovia]\n\"Volume\"=dword:00000064\n";
    TempHome::writeFile(file(), text);
    double seconds = secondsFor([&] {
        TRegistry r;
        ASSERT_TRUE(r.OpenKey(Key, false));
        EXPECT_EQ(r.ReadInteger("Volume"), 100);
    });
    RecordProperty("seconds", std::to_string(seconds));
    RecordProperty("bytes", std::to_string(text.size()));
    EXPECT_LT(seconds, 10.0 * Slowdown);
}

TEST_F(RegistryTest, KeysNestedTooDeepAreRefusedAndTheFileKeptAside) {
    // Builds a path as a section line of the file spells it, with the root's name first: chain(2)
    // is HKEY_CURRENT_USER\k\k.
    auto chain = [](size_t levels) {
        std::string path = "HKEY_CURRENT_USER";
        for (size_t i = 0; i < levels; ++i)
            path += "\\k";
        return path;
    };
    // 60,000 levels in a 120 KB file: refused, and the rest of the file is read.
    const std::string damaged = "REGEDIT4\n\n[" + chain(60000) + "]\n\"x\"=dword:1\n\n" +
                                "[HKEY_CURRENT_USER\\Software\\Edrin Vorsand\\Strovia]\n" +
                                "\"Volume\"=dword:00000064\n";
    TempHome::writeFile(file(), damaged);
    {
        TRegistry r;
        ASSERT_TRUE(r.OpenKey(Key, false));
        EXPECT_EQ(r.ReadInteger("Volume"), 100);
        // The refused key must not leave its upper levels behind either.
        EXPECT_FALSE(r.KeyExists("\\k\\k\\k"));
        EXPECT_EQ(TempHome::readFile(file() + ".bad"), damaged);
        r.WriteInteger("Volume", 5);
    } // saved at exit, without the refused key
    EXPECT_TRUE(mentions(told(), file() + ".bad"));
    // The name of the refused key alone takes 120,000 characters, so a file this small cannot
    // contain it.
    EXPECT_LT(TempHome::readFile(file()).size(), 1000u);

    // The deepest key allowed is read and written back whole; one level more cannot be
    // created either.
    TempHome::writeFile(file(), "REGEDIT4\n\n[" + chain(64) + "]\n\"x\"=dword:1\n");
    {
        TRegistry r;
        // Cutting off the root's name leaves a path that starts with a backslash, which is the
        // absolute form OpenKey takes.
        std::string deepest = chain(64).substr(strlen("HKEY_CURRENT_USER"));
        ASSERT_TRUE(r.OpenKey(deepest, false));
        EXPECT_EQ(r.ReadInteger("x"), 1);
        EXPECT_FALSE(r.OpenKey(deepest + "\\k", true));
        // The key is opened again so that the write below goes to the deepest key, whatever the
        // refused open left as the current one.
        ASSERT_TRUE(r.OpenKey(deepest, false));
        r.WriteInteger("x", 2);
    }
    // A depth of exactly 64 is within the limit, so the user hears of no damage and of no failed
    // save.
    EXPECT_TRUE(told().empty());
    TRegistry r;
    ASSERT_TRUE(r.OpenKey(chain(64).substr(strlen("HKEY_CURRENT_USER")), false));
    EXPECT_EQ(r.ReadInteger("x"), 2);
}

TEST_F(RegistryTest, TheUserIsToldOnceOfADamagedFileAndOfEachFailedSave) {
    told();
    TempHome::writeFile(file(), "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software]\ngarbage\n");
    {
        // Both accessors work on the same file, and its damage is reported for the file, not for
        // each accessor.
        TRegistry first, second; // one file, one notice
        EXPECT_TRUE(first.KeyExists("\\Software"));
    }
    std::vector<std::string> texts = told();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_NE(texts[0].find("endommagé"), std::string::npos) << texts[0];
    EXPECT_NE(texts[0].find(file() + ".bad"), std::string::npos) << texts[0];

    // A save that fails when the accessor goes, or when it changes roots, says why.
    SetRegistryWriteFailureForTest(true);
    {
        TRegistry r;
        ASSERT_TRUE(r.OpenKey(Key, true));
        r.WriteInteger("Volume", 2);
        // Changing the root saves what is pending. Unlike Flush, it does not throw when that
        // fails; the reason goes to the user as a notice.
        r.SetRootKey(HKEY_LOCAL_MACHINE);
        texts = told();
        ASSERT_EQ(texts.size(), 1u);
        EXPECT_NE(texts[0].find("le disque est plein"), std::string::npos) << texts[0];
        EXPECT_NE(texts[0].find(file()), std::string::npos) << texts[0];
        // Switching back and leaving the block give one notice between them, as the count after
        // the block shows.
        r.SetRootKey(HKEY_CURRENT_USER);
    }
    EXPECT_EQ(told().size(), 1u); // the destructor's retry failed too
    SetRegistryWriteFailureForTest(false);

    // A folder that cannot be made: the reason is that of the step that failed.
    TempHome::writeFile(home.root() + "/fichier", "pas un dossier");
    // The settings folder would have to be made below an ordinary file, which fails for real,
    // without the test switch.
    setenv("XDG_CONFIG_HOME", (home.root() + "/fichier").c_str(), 1);
    {
        TRegistry r;
        // Said once when the store is first read, and by each save that fails, with the
        // true reason: the folder's name is a file's.
        texts = told();
        EXPECT_TRUE(mentions(texts, "ne pourront pas être enregistrés"));
        EXPECT_TRUE(
            mentions(texts, "« " + home.root() + "/fichier » est un fichier et non un dossier"));
        // That reason would belong to a later step, such as opening a file in the folder that was
        // never made, and would mislead the user.
        EXPECT_FALSE(mentions(texts, "n'existe pas"));
        // Keys can still be opened and changed in memory when the folder cannot be made; only
        // saving fails.
        ASSERT_TRUE(r.OpenKey(Key, true));
        r.WriteInteger("Volume", 2);
        // The exception is caught by hand because its text is checked as well as its type.
        try {
            r.Flush();
            ADD_FAILURE() << "saved into a file";
        } catch (const ERegistryException& e) {
            EXPECT_NE(std::string(e.what()).find("un nom de son chemin est celui d'un fichier"),
                      std::string::npos)
                << e.what();
        }
        // Dropping the unsaved change leaves the destructor nothing to save. Otherwise it would
        // try again, fail and add a notice, and none is expected after the block.
        r.Revert();
    }
    EXPECT_TRUE(told().empty());
}

TEST_F(RegistryTest, WithoutAHomeNothingIsStoredAtTheRoot) {
    told();
    const std::string elsewhere = home.root() + "/compte";
    // HOME counts only if it is an absolute path other than the root; failing that, the account's
    // home is tried under the same rule. So "/" with a good account gives that account's .config
    // folder, and an unset HOME with the account at "/" gives no file.
    struct Case {
        const char* home;    // HOME, or null for unset
        const char* account; // the password database's home
        std::string file;    // where the settings go, empty for nowhere
    } cases[] = {
        {nullptr, "", ""},
        {nullptr, "/", ""},
        {"/", "", ""},
        {"relatif", "", ""},
        {nullptr, elsewhere.c_str(), elsewhere + "/.config/strovia/hkcu.reg"},
        {"/", elsewhere.c_str(), elsewhere + "/.config/strovia/hkcu.reg"},
    };
    // This variable can name the settings folder by itself, so it is removed to let HOME and the
    // account's home decide.
    unsetenv("XDG_CONFIG_HOME");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.home ? c.home : "(none)") + " / " + c.account);
        if (c.home)
            setenv("HOME", c.home, 1);
        else
            unsetenv("HOME");
        std::string account = c.account;
        SetPasswordHomeForTest(&account);
        EXPECT_EQ(UserRegistryFile(), c.file);
        {
            TRegistry r;
            // With nowhere to store the settings even a creating open is refused, unlike the case
            // of a folder that cannot be made, where changes are held in memory.
            EXPECT_EQ(r.OpenKey(Key, true), !c.file.empty());
            if (!c.file.empty())
                r.WriteInteger("Volume", 1);
        }
        // The notice is due exactly when there is no file. Taking the notices here also clears
        // them for the next case.
        EXPECT_EQ(mentions(told(), "ne seront pas enregistrés"), c.file.empty());
        // When no file is expected, the path checked is the one that joining the program's folder
        // to an empty base would give.
        EXPECT_EQ(std::filesystem::exists(c.file.empty() ? "/strovia" : c.file), !c.file.empty());
        EXPECT_FALSE(std::filesystem::exists("/.config/strovia"));
    }
    // Null ends the replacement, so later lookups use the real password database again.
    SetPasswordHomeForTest(nullptr);
}
