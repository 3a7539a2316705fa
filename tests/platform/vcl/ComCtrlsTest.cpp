// The small controls and edits of the windows: images from the theme or drawn, an
// action's image following its index, the gauge held in its range, the status bar's
// panels, and dates held as the runtime's day count.
#include "platform/vcl/ComCtrls.h"
#include "platform/vcl/ActnList.h"
#include "platform/vcl/ImgList.h"
#include "platform/vcl/ToolEdit.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QWidget>

#include <gtest/gtest.h>

// Sets values on small controls and reads them back, both through their own getters and through
// the Qt objects beneath. Image lists feed icons to actions by index, the gauge clamps, and the
// date edit drops the time of day.
TEST(ComCtrls, AnImageMissingFromTheThemeIsDrawnAndActionsFollowTheirIndex) {
    vcl::TImageList images;
    images.Add(1, "no-such-icon-anywhere", "X");
    images.Add(2, "folder", "D");
    // This name is in no theme, so the result is the same on every machine; whether "folder" is
    // found depends on the desktop.
    EXPECT_FALSE(images.FromTheme(1));
    EXPECT_FALSE(images.Icon(1).isNull());
    EXPECT_FALSE(images.Icon(1).pixmap(22, 22).isNull());
    EXPECT_TRUE(images.Icon(7).isNull());

    QWidget owner;
    vcl::TActionList list(&owner);
    vcl::TAction* a = list.Add("a");
    a->SetImageIndex(1);
    EXPECT_TRUE(a->qaction()->icon().isNull()) << "no images given to the list yet";
    // Actions that already have an index must get their icon now, not at their next change.
    list.SetImages(&images);
    EXPECT_FALSE(a->qaction()->icon().isNull());
    a->SetImageIndex(-1);
    EXPECT_TRUE(a->qaction()->icon().isNull());
    EXPECT_EQ(a->ImageIndex(), -1);
}

TEST(ComCtrls, TheGaugeStaysInItsRangeAndTheStatusBarKeepsItsPanels) {
    vcl::TGauge g;
    for (const auto& [in, out] : {std::pair{50, 50}, {-3, 0}, {250, 100}}) {
        g.SetProgress(in);
        EXPECT_EQ(g.Progress(), out) << in;
    }
    vcl::TStatusBar bar;
    bar.resize(400, 20);
    bar.AddPanel(100);
    bar.AddPanel(100);
    // Markup must come back as plain characters.
    bar.SetPanelText(1, "<b>Capture</b>");
    EXPECT_EQ(bar.PanelCount(), 2);
    EXPECT_EQ(bar.PanelText(1), "<b>Capture</b>");
}

TEST(ComCtrls, APanelTooNarrowShortensItsTextInTheMiddleAfterThePartKeptWhole) {
    vcl::TStatusBar bar;
    bar.resize(400, 20);
    bar.AddPanel(200);
    bar.AddPanel(200);
    bar.show();
    const std::string entete = "77234 Mo libres sur ";
    const std::string texte = entete + "/home/louise/Vidéos/Cassettes de la famille/Bande 03";
    bar.SetPanelText(0, texte, entete.size());
    bar.SetPanelText(1, texte, entete.size());
    const QLabel* p = bar.Panel(0);
    const QString montre = p->text();
    EXPECT_TRUE(montre.startsWith(QString::fromStdString(entete + "/"))) << montre.toStdString();
    EXPECT_TRUE(montre.endsWith("03")) << montre.toStdString();
    EXPECT_LE(p->fontMetrics().horizontalAdvance(montre), p->contentsRect().width());
    EXPECT_EQ(bar.PanelText(0), texte);
    EXPECT_EQ(p->toolTip().toStdString(), texte);

    // Given the room, the whole text again: the last panel takes the rest of a wider bar.
    EXPECT_NE(bar.Panel(1)->text().toStdString(), texte);
    bar.resize(900, 20);
    EXPECT_EQ(bar.Panel(1)->text().toStdString(), texte);
    EXPECT_TRUE(bar.Panel(1)->toolTip().isEmpty());
    // A short text is never touched, whatever it was told to keep.
    bar.SetPanelText(0, "Audio Wav", 40);
    EXPECT_EQ(p->text(), "Audio Wav");
    EXPECT_TRUE(p->toolTip().isEmpty());
}

TEST(ToolEdit, DatesAreDaysSinceTheRuntimesDayZeroWithoutTheirTime) {
    vcl::TDateEdit d;
    int changes = 0;
    d.OnChange = [&] { ++changes; };
    struct Cas {
        double in, out;
    };
    // Dates round down, not towards zero: -1.5 becomes -2, where truncation would give -1.
    for (const Cas& c : {Cas{0, 0}, Cas{45418.75, 45418}, Cas{-1.5, -2}, Cas{118000, 118000}}) {
        d.SetDate(c.in);
        EXPECT_DOUBLE_EQ(d.Date(), c.out) << c.in;
    }
    EXPECT_EQ(changes, 4);
    d.SetDate(45418); // 6 May 2024
    // Day zero is 30 December 1899, so day 45418 falls on 6 May 2024.
    EXPECT_EQ(d.date(), QDate(2024, 5, 6));

    vcl::TDirectoryEdit e;
    e.SetText("/tmp/vidéos");
    EXPECT_EQ(e.Text(), "/tmp/vidéos");
    EXPECT_TRUE(e.Edit()->isReadOnly()) << "a folder is chosen, not typed";
}
