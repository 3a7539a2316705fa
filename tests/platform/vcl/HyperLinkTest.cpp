// The hyperlink label: what a click opens, a mail body from outside that cannot add
// fields to the mailto: address, and the address told when nothing opens it.
#include "platform/vcl/HyperLink.h"
#include "support/ScriptedDialogs.h"

#include <QUrl>
#include <QUrlQuery>
#include <QtTest/QTest>

#include <gtest/gtest.h>

using namespace vcl;

TEST(HyperLink, MailLinkEncodesSubjectAndBody) {
    THyperLink link;
    link.SetKind(THyperLinkKind::hkMail);
    link.SetAddress("support@example.org");
    link.SetSubject("Problème Strovia");
    // Outside text with field separators, then an escape the program wrote itself.
    link.SetBody("Carte & Co?cc=x@y.z#1%0A%0D%0ARapport 100%");

    const QUrl url = link.Url();
    EXPECT_EQ(url.scheme(), "mailto");
    EXPECT_EQ(url.path(), "support@example.org");
    const QUrlQuery q(url);
    // Exactly two fields: an ampersand left bare in the body would split it and add a third.
    EXPECT_EQ(q.queryItems().size(), 2);
    EXPECT_EQ(q.queryItemValue("subject", QUrl::FullyDecoded),
              QString::fromUtf8("Problème Strovia"));
    // The escapes %0A%0D%0A already in the body come back as line breaks, so they were not encoded
    // a second time, while the last percent sign, which starts no escape, stays a plain character.
    EXPECT_EQ(q.queryItemValue("body", QUrl::FullyDecoded),
              QString::fromUtf8("Carte & Co?cc=x@y.z#1\n\r\nRapport 100%"));
    EXPECT_FALSE(q.hasQueryItem("cc"));
    EXPECT_TRUE(url.fragment().isEmpty());
}

TEST(HyperLink, ClickOpensTheAddressWithTheHandler) {
    QList<QUrl> opened;
    // The opener is shared by all links, and this one refers to the local list. The previous one
    // is put back before the list goes out of scope.
    const auto previous = THyperLink::SetOpener([&](const QUrl& u) {
        opened << u;
        return true;
    });
    THyperLink link;
    link.SetCaption("Site");
    link.SetAddress("https://example.org/strovia/");
    // The simulated click lands at the middle of the widget, so the label is given a definite
    // size.
    link.resize(60, 20);
    QTest::mouseClick(&link, Qt::LeftButton);
    link.SetKind(THyperLinkKind::hkMail);
    link.SetAddress("a@b.c");
    QTest::mouseClick(&link, Qt::LeftButton);
    // The right button must open nothing: three clicks leave two addresses in the list.
    QTest::mouseClick(&link, Qt::RightButton);
    THyperLink::SetOpener(previous);

    ASSERT_EQ(opened.size(), 2);
    EXPECT_EQ(opened[0], QUrl("https://example.org/strovia/"));
    // With neither subject nor body set, the address has no query part at all.
    EXPECT_EQ(opened[1].toString(), "mailto:a@b.c");
}

TEST(HyperLink, AnAddressNothingOpensIsGivenToTheUser) {
    test::ScriptedDialogs dialogs;
    // Returning false stands for a system where no program takes the address, which leads to the
    // message box.
    const auto previous = THyperLink::SetOpener([](const QUrl&) { return false; });
    THyperLink link;
    link.SetCaption("Site");
    link.resize(60, 20);
    struct Case {
        THyperLinkKind kind;
        const char* address;
        const char* text;
    };
    const Case cases[] = {
        {THyperLinkKind::hkWeb, "https://example.org/strovia/",
         "Aucun programme n'a pu ouvrir cette page sur cet ordinateur.\r\n"
         "Adresse : https://example.org/strovia/"},
        // The address alone, not the mailto: URL with its report.
        {THyperLinkKind::hkMail, "a@b.c",
         "Aucun programme de messagerie n'a pu s'ouvrir sur cet ordinateur.\r\n"
         "Adresse : a@b.c"},
    };
    for (const Case& c : cases) {
        link.SetKind(c.kind);
        link.SetAddress(c.address);
        link.SetBody("Rapport");
        // Queued before the click, because the message is asked for while the click is being
        // handled.
        dialogs.answer(mrOk);
        QTest::mouseClick(&link, Qt::LeftButton);
        ASSERT_FALSE(dialogs.asked().empty()) << c.address;
        EXPECT_EQ(dialogs.asked().back().text, c.text);
        EXPECT_EQ(dialogs.asked().back().type, mtInformation);
    }
    THyperLink::SetOpener(previous);
    // One message for each click, two in all.
    EXPECT_EQ(dialogs.asked().size(), 2u);
}
