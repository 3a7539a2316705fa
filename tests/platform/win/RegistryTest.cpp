// The file-backed registry: the accessor's contract, the file's text form, saving all
// or nothing and reading damaged files.
#include "platform/win/Registry.h"
#include "support/TempHome.h"

#include <filesystem>
#include <gtest/gtest.h>

using namespace win;
using test::TempHome;

namespace {

const std::string Key = "\\Software\\Edrin Vorsand\\Strovia";

struct RegistryTest : ::testing::Test {
    TempHome home;
    std::string file() const { return home.registryFile(); }
};

} // namespace

TEST_F(RegistryTest, OpensWithOrWithoutCreating) {
    TRegistry r;
    EXPECT_FALSE(r.OpenKey(Key, false));
    EXPECT_FALSE(r.KeyExists(Key));
    ASSERT_TRUE(r.OpenKey(Key, true));
    EXPECT_TRUE(r.KeyExists("\\Software\\Edrin Vorsand"));
    EXPECT_TRUE(r.KeyExists("\\software\\EDRIN VORSAND\\strovia")); // any case
    ASSERT_TRUE(r.OpenKey("IncrustFont", true));                    // relative to the open key
    EXPECT_EQ(r.CurrentPath(), "Software\\Edrin Vorsand\\Strovia\\IncrustFont");
    r.CloseKey();
    EXPECT_THROW(r.WriteInteger("x", 1), ERegistryException); // no key open
}

TEST_F(RegistryTest, TypedReadsFailOnMissingOrOtherTypes) {
    TRegistry r;
    ASSERT_TRUE(r.OpenKey(Key, true));
    r.WriteInteger("Capture Format", 10);
    r.WriteString("Source video", "N/A");
    r.WriteFloat("Framerate", 18.0);
    uint8_t four[4] = {1, 2, 3, 4};
    r.WriteBinaryData("Court", four, 4);

    EXPECT_EQ(r.ReadInteger("capture format"), 10);
    EXPECT_EQ(r.ReadString("SOURCE VIDEO"), "N/A");
    EXPECT_EQ(r.ReadFloat("Framerate"), 18.0);
    EXPECT_TRUE(r.ReadBool("Capture Format"));

    EXPECT_THROW(r.ReadInteger("Missing"), ERegistryException);
    EXPECT_THROW(r.ReadInteger("Source video"), ERegistryException);
    EXPECT_THROW(r.ReadFloat("Court"), ERegistryException); // not 8 bytes
    EXPECT_THROW(r.ReadFloat("Capture Format"), ERegistryException);
    EXPECT_THROW(r.ReadString("Capture Format"), ERegistryException);
    EXPECT_EQ(r.ReadString("Missing"), ""); // a missing text reads as empty
    uint8_t small[2];
    EXPECT_THROW(r.ReadBinaryData("Court", small, 2), ERegistryException);
    uint8_t big[8];
    EXPECT_EQ(r.ReadBinaryData("Court", big, 8), 4);

    // Text that is not UTF-8 is kept as far as it goes, never refused.
    r.WriteString("Brut", "caf\xE9 ok");
    EXPECT_EQ(r.ReadString("Brut"), "caf\xEF\xBF\xBD ok");

    // A write of another type replaces the value and keeps its spelling.
    r.WriteString("CAPTURE FORMAT", "texte");
    EXPECT_EQ(r.GetValueNames().front(), "Capture Format");
    EXPECT_EQ(r.GetDataType("Capture Format"), TRegDataType::rdString);
}

TEST_F(RegistryTest, DeletesAKeyWithItsSubKeys) {
    {
        TRegistry r;
        ASSERT_TRUE(r.OpenKey(Key + "\\IncrustFont", true));
        r.WriteInteger("Size", 21);
        ASSERT_TRUE(r.OpenKey("\\Software\\Edrin Vorsand\\Kelvo", true));
        ASSERT_TRUE(r.OpenKey("\\Software\\Edrin Vorsand", false));
        EXPECT_TRUE(r.HasSubKeys());
        EXPECT_TRUE(r.DeleteKey("Strovia"));
        EXPECT_FALSE(r.KeyExists(Key + "\\IncrustFont"));
        EXPECT_EQ(r.GetKeyNames(), std::vector<std::string>{"Kelvo"});
        EXPECT_TRUE(r.DeleteKey("\\Software\\Edrin Vorsand\\Kelvo"));
        EXPECT_FALSE(r.HasSubKeys());
        EXPECT_FALSE(r.DeleteKey("Kelvo"));
    }
    TRegistry again; // what was saved agrees
    EXPECT_FALSE(again.KeyExists(Key));
    EXPECT_TRUE(again.KeyExists("\\Software\\Edrin Vorsand"));
}

TEST_F(RegistryTest, SavesTheExportTextForm) {
    {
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
    EXPECT_EQ(text.rfind("REGEDIT4\n", 0), 0u);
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
    EXPECT_EQ(r.ReadBinaryData("Long", buf, 16), 12);
    EXPECT_EQ(buf[11], 0x0c);
    EXPECT_EQ(r.ReadString("Expand"), "%HOME%");
    EXPECT_FALSE(r.ValueExists("Gone"));
    EXPECT_EQ(r.ReadString(""), "défaut");
    EXPECT_FALSE(std::filesystem::exists(file() + ".bad"));
}

TEST_F(RegistryTest, ADamagedFileKeepsWhatCanBeReadAndIsKeptAside) {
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
        EXPECT_EQ(TempHome::readFile(file() + ".bad"), damaged);
        r.WriteInteger("Border Size", 2);
    }
    TRegistry r; // the next save writes a sound file
    ASSERT_TRUE(r.OpenKey(Key, false));
    EXPECT_EQ(r.ReadInteger("Border Size"), 2);
    EXPECT_EQ(TempHome::readFile(file()).find("garbage"), std::string::npos);

    // Nothing but noise: an empty registry, and the program goes on.
    TempHome::writeFile(file(), std::string("\x00\xff\xfe binary", 10));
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
    for (const auto& e : std::filesystem::directory_iterator(dir))
        EXPECT_EQ(e.path().filename().string().find("hkcu.reg."), std::string::npos)
            << "left behind: " << e.path();
    TRegistry r; // the change was kept in memory and the next save writes it
    r.Flush();
    ASSERT_TRUE(r.OpenKey(Key, false));
    EXPECT_EQ(r.ReadInteger("Volume"), 2);
    EXPECT_NE(TempHome::readFile(file()).find("\"Nouveau\"=\"x\""), std::string::npos);
}

TEST_F(RegistryTest, OtherProgramsKeysAreAnsweredFromThisSystem) {
    home.writeUserDirs(
        {{"XDG_DOCUMENTS_DIR", "$HOME/Documents"}, {"XDG_VIDEOS_DIR", "$HOME/Vidéos"}});
    {
        TRegistry r;
        const std::string shell =
            "\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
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
        EXPECT_FALSE(r.OpenKey("\\Software\\Microsoft\\DirectX", false) &&
                     r.ValueExists("Version"));
        SetDirectXVersionForTest(nullptr);
    }
    EXPECT_FALSE(std::filesystem::exists(file())); // reading created nothing
}
