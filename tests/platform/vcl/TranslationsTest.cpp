// Qt's own windows in French: the folder dialog the folder edits open, the font dialog,
// and the key names of a menu's key column, which are those of the help panel. The
// translations stay installed for the rest of this program's tests, as in the program.
#include "platform/vcl/Translations.h"
#include "platform/vcl/ActnList.h"
#include "platform/vcl/Dialogs.h"
#include "platform/vcl/ToolEdit.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QFileDialog>
#include <QGroupBox>
#include <QKeySequence>
#include <QLabel>
#include <QTimer>
#include <QToolButton>
#include <QtTest/QTest>

#include <gtest/gtest.h>

using namespace vcl;

namespace {

// Every text the open modal dialog shows (title, labels, buttons, boxes), then closes it.
QStringList textsThenClose() {
    QStringList texts;
    // With no modal window open this is null, and so it is when the modal window is no QDialog,
    // because the cast passes null on.
    auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (!d) {
        ADD_FAILURE() << "no dialog open";
        return texts;
    }
    texts << d->windowTitle();
    for (const QLabel* l : d->findChildren<QLabel*>())
        if (l->isVisible())
            texts << l->text();
    for (const QAbstractButton* b : d->findChildren<QAbstractButton*>())
        if (b->isVisible())
            texts << b->text();
    for (const QGroupBox* g : d->findChildren<QGroupBox*>())
        if (g->isVisible())
            texts << g->title();
    // Rejecting comes last, since the texts are read only from visible widgets. It ends the
    // dialog's own event loop, so the call blocked in the test returns.
    d->reject();
    return texts;
}

class Translations : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string why;
        ASSERT_TRUE(InstallFrenchTranslations(&why)) << why;
    }
};

} // namespace

TEST_F(Translations, TheFolderDialogSpeaksFrench) {
    TDirectoryEdit edit;
    edit.resize(200, 22);
    edit.show();
    QStringList texts;
    // The timer is armed before the click because the click does not return while the modal dialog
    // is open. The dialog's own event loop fires the timer, and the callback fills texts and
    // closes the dialog.
    QTimer::singleShot(100, [&] { texts = textsThenClose(); });
    QTest::mouseClick(edit.Button(), Qt::LeftButton);
    ASSERT_FALSE(texts.isEmpty());
    // Whole strings are compared, so a button's text is listed with and without the ampersand that
    // marks its access key.
    for (const char* english : {"Find Directory", "Look in:", "Choose", "&Choose", "Cancel",
                                "Directory:", "Files of type:"})
        EXPECT_FALSE(texts.contains(QString::fromLatin1(english))) << english;
    EXPECT_TRUE(texts.contains(QStringLiteral("&Choisir")) || texts.contains("Choisir"))
        << texts.join(" | ").toStdString();
    EXPECT_TRUE(texts.contains(QStringLiteral("Annuler"))) << texts.join(" | ").toStdString();
}

TEST_F(Translations, TheFontDialogSpeaksFrench) {
    TFontChoice choice{QFont("Arial"), Qt::black};
    QStringList texts;
    QTimer::singleShot(100, [&] { texts = textsThenClose(); });
    // False is the answer to the rejection made by the timer callback, which has run by the time
    // this returns.
    EXPECT_FALSE(ExecuteFontDialog(choice));
    for (const char* english : {"Font style", "&Font style", "Effects", "Strikeout", "Stri&keout",
                                "&Underline", "Sample", "&Size"})
        EXPECT_FALSE(texts.contains(QString::fromLatin1(english))) << english;
    // Searching the joined text finds a word inside a longer label. An ampersand before the word
    // does no harm, as "&Barré" still contains "Barré"; one inside the word would hide it.
    const QString all = texts.join(" | ");
    EXPECT_TRUE(all.contains(QString::fromUtf8("Effets"))) << all.toStdString();
    EXPECT_TRUE(all.contains(QString::fromUtf8("Barré"))) << all.toStdString();
}

TEST_F(Translations, AMenuNamesEachKeyAsTheHelpPanelDoes) {
    const TShortCut keys[] = {
        ShortCut(Qt::Key_Return, Qt::AltModifier),
        ShortCut(Qt::Key_Backspace, Qt::AltModifier),
        ShortCut(Qt::Key_Space),
        ShortCut(Qt::Key_Space, Qt::ControlModifier),
        ShortCut(Qt::Key_Escape),
        ShortCut(Qt::Key_F4, Qt::ShiftModifier),
        ShortCut(Qt::Key_End, Qt::ControlModifier),
        ShortCut(Qt::Key_Insert, Qt::ControlModifier),
        ShortCut(Qt::Key_Down, Qt::ControlModifier),
        ShortCut(Qt::Key_Left, Qt::ControlModifier),
        ShortCut(Qt::Key_Delete),
        ShortCut(Qt::Key_Home),
        ShortCut(Qt::Key_PageDown),
        ShortCut(Qt::Key_G, Qt::ControlModifier),
        ShortCut(Qt::Key_F10),
    };
    // Qt's native text is what a menu shows for the key, so it must equal the help panel's name
    // exactly.
    for (const TShortCut& t : keys)
        EXPECT_EQ(t.toKeySequence().toString(QKeySequence::NativeText).toStdString(),
                  ShortCutToText(t));
    // The loop proves only that both names agree, which two English names would do as well. This
    // pins one of them to French.
    EXPECT_EQ(ShortCutToText(keys[0]), "Alt+Entrée");
}
