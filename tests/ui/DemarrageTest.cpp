// The DirectX test at the program's start: the question, its answers, and outside text
// in the version that never reaches the format routine.
#include "ui/demarrage.h"
#include "platform/win/Registry.h"
#include "support/ScriptedDialogs.h"
#include "support/TempHome.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace {

// Forces the DirectX version the start-up check sees, then runs the check against scripted answers
// and compares the box shown with the expected warning text. The override is global and is lifted
// by the destructor, so one object covers one case. It hands over the address of its own member,
// which is why the string is stored here and not left to the caller.
struct DirectXVersion {
    explicit DirectXVersion(const std::string& v) : value(v) {
        win::SetDirectXVersionForTest(&value);
    }
    ~DirectXVersion() { win::SetDirectXVersionForTest(nullptr); }
    std::string value;
};

} // namespace

TEST(DirectXTest, OlderVersionsAskAndOnlyYesGoesOn) {
    test::TempHome home;
    struct Case {
        const char* version; // empty: no DirectX key
        int answer;          // vcl::mrNone: no question expected
        bool accepted;
        const char* shown;
    };
    // The first two rows are recent enough to pass in silence. 4.08.01.0881 is shown as "8.1a" and
    // goes on only with Yes: No and Cancel both refuse. With the empty version the box shows
    // "Erreur" in place of a version.
    const Case cases[] = {
        {"4.09.00.0904", vcl::mrNone, true, nullptr},
        {"4.10.00.0000", vcl::mrNone, true, nullptr},
        {"4.08.01.0881", vcl::mrNo, false, "8.1a"},
        {"4.08.01.0881", vcl::mrYes, true, "8.1a"},
        {"4.08.01.0881", vcl::mrCancel, false, "8.1a"},
        {"", vcl::mrNo, false, "Erreur"},
    };
    for (const Case& c : cases) {
        DirectXVersion dx(c.version);
        // A new script for each case, so asked() holds this case's boxes alone.
        test::ScriptedDialogs dialogs;
        if (c.answer != vcl::mrNone)
            dialogs.answer(c.answer);
        EXPECT_EQ(accepterDirectX(), c.accepted) << c.version;
        if (!c.shown) {
            EXPECT_TRUE(dialogs.asked().empty()) << c.version;
            continue;
        }
        // Stops the test here on a wrong count, since the next line reads the first element.
        ASSERT_EQ(dialogs.asked().size(), 1u) << c.version;
        const vcl::MessageDlgRequest& box = dialogs.asked()[0];
        EXPECT_EQ(box.type, vcl::mtWarning);
        EXPECT_EQ(box.buttons, vcl::mbYes | vcl::mbNo);
        EXPECT_EQ(box.text, avertissementDirectX(c.shown));
    }
    // Asking touches no settings file.
    EXPECT_FALSE(std::filesystem::exists(home.registryFile()));
}

TEST(DirectXTest, WarningTextAndVersionTakenLiterally) {
    EXPECT_EQ(avertissementDirectX("8.1a"),
              "Vous avez DirectX 8.1a.\r\n"
              "Il faut avoir au moins directX 9 pour faire tourner correctement Strovia "
              "version 5.2.3 Fr.\r\n"
              "Voulez-vous continuer quand même? Si oui, l'application risque de ne pas bien "
              "fonctionner.");
    // Percent signs would be consumed or altered if the version were used as a format string.
    // Finding them unchanged at position 0, and the program's own version still in its place
    // further on, shows that neither text disturbed the other.
    const std::string text = avertissementDirectX("%s%d%n%");
    EXPECT_EQ(text.rfind("Vous avez DirectX %s%d%n%.\r\n", 0), 0u);
    EXPECT_NE(text.find("correctement Strovia version 5.2.3 Fr."), std::string::npos);
}
