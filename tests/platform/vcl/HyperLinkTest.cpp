// The hyperlink label: what a click opens, and a mail body from outside that cannot
// add fields to the mailto: address.
#include "platform/vcl/HyperLink.h"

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
    EXPECT_EQ(q.queryItems().size(), 2);
    EXPECT_EQ(q.queryItemValue("subject", QUrl::FullyDecoded),
              QString::fromUtf8("Problème Strovia"));
    EXPECT_EQ(q.queryItemValue("body", QUrl::FullyDecoded),
              QString::fromUtf8("Carte & Co?cc=x@y.z#1\n\r\nRapport 100%"));
    EXPECT_FALSE(q.hasQueryItem("cc"));
    EXPECT_TRUE(url.fragment().isEmpty());
}

TEST(HyperLink, ClickOpensTheAddressWithTheHandler) {
    QList<QUrl> opened;
    const auto previous = THyperLink::SetOpener([&](const QUrl& u) {
        opened << u;
        return true;
    });
    THyperLink link;
    link.SetCaption("Site");
    link.SetAddress("https://example.org/strovia/");
    link.resize(60, 20);
    QTest::mouseClick(&link, Qt::LeftButton);
    link.SetKind(THyperLinkKind::hkMail);
    link.SetAddress("a@b.c");
    QTest::mouseClick(&link, Qt::LeftButton);
    QTest::mouseClick(&link, Qt::RightButton);
    THyperLink::SetOpener(previous);

    ASSERT_EQ(opened.size(), 2);
    EXPECT_EQ(opened[0], QUrl("https://example.org/strovia/"));
    EXPECT_EQ(opened[1].toString(), "mailto:a@b.c");
}
