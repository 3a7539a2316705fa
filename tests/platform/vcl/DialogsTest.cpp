// Message boxes: the French captions and buttons, CR LF breaks, the modal result of
// the button pressed, the keyboard given back to the window behind, and the scripted
// answers tests rely on.
#include "platform/vcl/Dialogs.h"
#include "platform/vcl/ToolEdit.h"
#include "support/ScriptedDialogs.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QTimer>
#include <QToolButton>
#include <QWidget>
#include <QtTest/QTest>

#include <functional>
#include <gtest/gtest.h>
#include <memory>

using namespace vcl;

namespace {

// The captions come in whatever order the box lists its buttons, so a caller that compares them
// has to sort both sides first.
QStringList buttonTexts(QMessageBox& box) {
    QStringList texts;
    for (QAbstractButton* b : box.buttons())
        texts << b->text();
    return texts;
}

// Presses the button with that caption on the box that the next event loop shows.
void pressLater(const QString& caption) {
    // A zero timer fires only once an event loop runs. The call must therefore come before the
    // MessageDlg it answers, which blocks until its box is closed.
    QTimer::singleShot(0, [caption] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // A failed assertion here leaves only the lambda; the test that armed the timer goes on.
        ASSERT_NE(box, nullptr);
        for (QAbstractButton* b : box->buttons())
            if (b->text() == caption)
                return b->click();
        ADD_FAILURE() << "no button " << caption.toStdString();
        // Without a matching button the box still has to be closed, or its event loop would keep
        // the test waiting for ever.
        box->reject();
    });
}

} // namespace

TEST(MessageDlg, BuildsTheFrenchBox) {
    struct Case {
        TMsgDlgType type;
        TMsgDlgButtons buttons;
        const char* title;
        QStringList captions;
    };
    const Case cases[] = {
        {mtWarning, mbYes | mbNo, "Avertissement", {"&Oui", "&Non"}},
        {mtWarning, mbYes | mbNo | mbAll, "Avertissement", {"&Oui", "&Non", "&Tous"}},
        {mtError, mbOK, "Erreur", {"OK"}},
        {mtError, mbYes | mbNo, "Erreur", {"&Oui", "&Non"}},
    };
    for (const Case& c : cases) {
        // The box is built but never shown, so no event loop runs and no answer is needed; the
        // test owns it and frees it on each round.
        std::unique_ptr<QMessageBox> box(CreateMessageDialog(
            {"Le folder x n'existe pas.\r\nVoulez-vous le créer?", c.type, c.buttons, 0}));
        EXPECT_EQ(box->windowTitle().toStdString(), c.title);
        QStringList texts = buttonTexts(*box);
        texts.sort();
        QStringList expected = c.captions;
        expected.sort();
        EXPECT_EQ(texts, expected) << c.title;
        // Each CR LF pair becomes a single line feed, with no carriage return left in the text
        // shown.
        EXPECT_EQ(box->text(),
                  QString::fromUtf8("Le folder x n'existe pas.\nVoulez-vous le créer?"));
    }
}

TEST(MessageDlg, ReturnsTheResultOfThePressedButton) {
    struct Case {
        const char* caption;
        int result;
    };
    // The same three buttons are offered each time, so only the caption pressed can account for
    // the result: "&Non" must give mrNo, not merely something other than mrYes.
    for (const Case& c : {Case{"&Oui", mrYes}, Case{"&Non", mrNo}, Case{"&Tous", mrAll}}) {
        pressLater(QString::fromUtf8(c.caption));
        EXPECT_EQ(MessageDlg("Le fichier existe déjà.", mtWarning, mbYes | mbNo | mbAll), c.result)
            << c.caption;
    }
    pressLater("OK");
    EXPECT_EQ(MessageDlg("Erreur de date", mtError, mbOK), mrOk);
}

TEST(MessageDlg, EscapeOnAYesNoBoxIsNotYes) {
    QTimer::singleShot(0, [] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        // Rejecting the dialog is what the Escape key does to it. The check below only rules out
        // mrYes, so mrNo and a cancel result both pass.
        box->reject();
    });
    EXPECT_NE(MessageDlg("Continuer?", mtWarning, mbYes | mbNo), mrYes);
}

TEST(MessageDlg, ScriptedAnswersAreUsedInOrderAndRecorded) {
    {
        // Answers are taken from the front: "un" gets mrNo, "deux" gets mrYes, and none is left
        // pending. No button press is armed, because no real box opens in this block.
        test::ScriptedDialogs dialogs{mrNo, mrYes};
        EXPECT_EQ(MessageDlg("un", mtWarning, mbYes | mbNo), mrNo);
        EXPECT_EQ(MessageDlg("deux\r\ntrois", mtError, mbYes | mbNo, 5), mrYes);
        ASSERT_EQ(dialogs.asked().size(), 2u);
        // The text is recorded as the caller gave it, CR LF included, unlike the text of a real
        // box.
        EXPECT_EQ(dialogs.asked()[1].text, "deux\r\ntrois");
        EXPECT_EQ(dialogs.asked()[1].type, mtError);
        EXPECT_EQ(dialogs.asked()[1].buttons, mbYes | mbNo);
        EXPECT_EQ(dialogs.asked()[1].helpContext, 5);
        EXPECT_EQ(dialogs.pending(), 0u);
    }
    // Gone with its scope: the real box is shown again.
    pressLater("OK");
    EXPECT_EQ(MessageDlg("fin", mtError, mbOK), mrOk);
}

TEST(MessageDlg, TheWindowBehindTakesTheKeyboardBackOnceADialogHasGone) {
    QWidget window;
    window.resize(300, 100);
    TDirectoryEdit folder(&window);
    folder.setGeometry(10, 10, 200, 22);
    window.show();
    window.activateWindow();
    // The window must really be active before a dialog opens, otherwise the final check could not
    // show that activation came back to it.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    const auto closeLater = [] {
        QTimer::singleShot(50, [] {
            // The cast is to QDialog because this serves the folder and font dialogs, which are
            // not message boxes. With no modal widget the cast gives null and the failure is
            // recorded.
            if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
                d->reject();
            else
                ADD_FAILURE() << "no dialog open";
        });
    };
    struct Case {
        const char* what;
        std::function<void()> open;
    };
    const Case cases[] = {
        {"information box",
         [] {
             pressLater("OK");
             EXPECT_EQ(MessageDlg("Fini.", mtInformation, mbOK), mrOk);
         }},
        {"warning box",
         [] {
             pressLater("OK");
             EXPECT_EQ(MessageDlg("Attention.", mtWarning, mbOK), mrOk);
         }},
        {"folder dialog",
         [&] {
             // Armed before the click, since a dialog running its own loop holds up the click
             // until something closes it.
             closeLater();
             QTest::mouseClick(folder.Button(), Qt::LeftButton);
         }},
        {"font dialog",
         [&] {
             closeLater();
             TFontChoice choice{QFont("Arial"), Qt::black};
             // A rejected font dialog reports false, meaning that no font was chosen.
             EXPECT_FALSE(ExecuteFontDialog(choice, &window));
         }},
    };
    for (const Case& c : cases) {
        c.open();
        // Activation changes arrive as events, so pending ones are handled before the active
        // window is read.
        QApplication::processEvents();
        EXPECT_EQ(QApplication::activeWindow(), &window) << c.what;
    }
}
