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
QStringList textesPuisFermer() {
    QStringList textes;
    auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (!d) {
        ADD_FAILURE() << "no dialog open";
        return textes;
    }
    textes << d->windowTitle();
    for (const QLabel* l : d->findChildren<QLabel*>())
        if (l->isVisible())
            textes << l->text();
    for (const QAbstractButton* b : d->findChildren<QAbstractButton*>())
        if (b->isVisible())
            textes << b->text();
    for (const QGroupBox* g : d->findChildren<QGroupBox*>())
        if (g->isVisible())
            textes << g->title();
    d->reject();
    return textes;
}

class Traductions : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string why;
        ASSERT_TRUE(InstallFrenchTranslations(&why)) << why;
    }
};

} // namespace

TEST_F(Traductions, TheFolderDialogSpeaksFrench) {
    TDirectoryEdit edit;
    edit.resize(200, 22);
    edit.show();
    QStringList textes;
    QTimer::singleShot(100, [&] { textes = textesPuisFermer(); });
    QTest::mouseClick(edit.Button(), Qt::LeftButton);
    ASSERT_FALSE(textes.isEmpty());
    for (const char* anglais : {"Find Directory", "Look in:", "Choose", "&Choose", "Cancel",
                                "Directory:", "Files of type:"})
        EXPECT_FALSE(textes.contains(QString::fromLatin1(anglais))) << anglais;
    EXPECT_TRUE(textes.contains(QStringLiteral("&Choisir")) || textes.contains("Choisir"))
        << textes.join(" | ").toStdString();
    EXPECT_TRUE(textes.contains(QStringLiteral("Annuler"))) << textes.join(" | ").toStdString();
}

TEST_F(Traductions, TheFontDialogSpeaksFrench) {
    TFontChoice choix{QFont("Arial"), Qt::black};
    QStringList textes;
    QTimer::singleShot(100, [&] { textes = textesPuisFermer(); });
    EXPECT_FALSE(ExecuteFontDialog(choix));
    for (const char* anglais : {"Font style", "&Font style", "Effects", "Strikeout", "Stri&keout",
                                "&Underline", "Sample", "&Size"})
        EXPECT_FALSE(textes.contains(QString::fromLatin1(anglais))) << anglais;
    const QString tout = textes.join(" | ");
    EXPECT_TRUE(tout.contains(QString::fromUtf8("Effets"))) << tout.toStdString();
    EXPECT_TRUE(tout.contains(QString::fromUtf8("Barré"))) << tout.toStdString();
}

TEST_F(Traductions, AMenuNamesEachKeyAsTheHelpPanelDoes) {
    const TShortCut touches[] = {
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
    for (const TShortCut& t : touches)
        EXPECT_EQ(t.toKeySequence().toString(QKeySequence::NativeText).toStdString(),
                  ShortCutToText(t));
    EXPECT_EQ(ShortCutToText(touches[0]), "Alt+Entrée");
}
