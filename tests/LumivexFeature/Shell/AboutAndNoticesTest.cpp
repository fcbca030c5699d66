/*
 * Checks the About dialog, the list of open-source notices and the licences window built around
 * it. The notices tests take their expected FFmpeg version and licence from the libraries the test
 * runs against, while the other expected texts, sizes and colours are written out. The dialog
 * tests drive real widgets through clicks and sent events, without a running event loop, so a test
 * that depends on queued work has to flush it itself.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QUrl>

#include "LumivexFeature/Views/AboutView.h"
#include "LumivexFeature/Views/OpenSourceNotices.h"
#include "LumivexFeature/Views/ThirdPartyLicensesView.h"
#include "Platform/UI/SystemColors.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/avutil.h>
}

using namespace LumivexFeature;

namespace {

TEST(AboutView, VersionLineFallsBackToOneAndOne)
{
    EXPECT_EQ(aboutVersionLine(std::nullopt, std::nullopt), QStringLiteral("Version 1.0 (1)"));
    EXPECT_EQ(aboutVersionLine(QStringLiteral("0.1.0"), QStringLiteral("42")), QStringLiteral("Version 0.1.0 (42)"));
}

TEST(AboutView, FixedSizeLinuxDescriptionAndEscapeCloses)
{
    AboutView about;
    EXPECT_EQ(about.size(), QSize(340, 300));
    auto* description = about.findChild<QLabel*>(QStringLiteral("description"));
    ASSERT_NE(description, nullptr);
    EXPECT_EQ(description->text(), QStringLiteral("Professional media player for Linux\nwith advanced playback features."));

    about.show();
    // sendEvent() delivers the key at once, so the visibility and the result can be read on the
    // next lines without waiting.
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&about, &escape);
    EXPECT_FALSE(about.isVisible());
    EXPECT_EQ(about.result(), QDialog::Rejected);
}

TEST(AboutView, LicensesOpenAboveAndCloseBackToAbout)
{
    AboutView about;
    about.show();
    about.licensesButton()->click();
    ASSERT_NE(about.licensesView(), nullptr);
    EXPECT_TRUE(about.licensesView()->isVisible());
    about.licensesButton()->click();  // a second click does not stack another
    about.licensesView()->closeButton()->click();
    QApplication::processEvents();
    // Outside a running event loop processEvents() can leave DeferredDelete events queued, so they
    // are flushed by hand; otherwise the closed view could still exist when the pointer is checked
    // below.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(about.licensesView(), nullptr);
    EXPECT_TRUE(about.isVisible());
}

TEST(OpenSourceNotices, ListsTheLinkedFFmpegWithItsOwnLicenceAndValidLinks)
{
    const auto entries = openSourceNotices();
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.front().title, QStringLiteral("FFmpeg"));
    ASSERT_TRUE(entries.front().version.has_value());
    // Asking the library for its version keeps the test right when another FFmpeg is linked; a
    // literal here would fail after each upgrade.
    EXPECT_EQ(*entries.front().version, QString::fromUtf8(av_version_info()));
    EXPECT_EQ(entries.front().license, shortLicenseName(QString::fromUtf8(avcodec_license())));
    EXPECT_TRUE(entries.front().licenseText.contains(QString::fromUtf8(avcodec_license())));
    for (const auto& e : entries) {
        SCOPED_TRACE(e.title.toStdString());
        // An entry without a source link falls back to its own url, which is then simply checked
        // twice.
        for (const QString& link : {e.url, e.sourceCodeURL.value_or(e.url)}) {
            // StrictMode refuses a malformed link, where the default tolerant mode would try to
            // repair it and hide the mistake.
            const QUrl url(link, QUrl::StrictMode);
            EXPECT_TRUE(url.isValid() && !url.isRelative() && url.scheme() == QLatin1String("https")) << link.toStdString();
        }
        EXPECT_FALSE(e.licenseText.isEmpty());
        // Copyleft libraries name where their source is published.
        if (e.license.contains(QLatin1String("GPL")))
            EXPECT_TRUE(e.sourceCodeURL.has_value());
    }
}

TEST(OpenSourceNotices, ShortNamesAndTagColours)
{
    struct Case {
        const char* statement;
        const char* shortName;
    };
    // The short form drops "or later" and gives a bare major version a ".0", so "version 3"
    // becomes "v3.0" while "2.1" stays as it is. A statement without a version comes back
    // unchanged.
    for (const Case& c : {Case {"LGPL version 2.1 or later", "LGPL v2.1"}, Case {"LGPL version 3 or later", "LGPL v3.0"},
                          Case {"GPL version 2 or later", "GPL v2.0"}, Case {"GPL version 3 or later", "GPL v3.0"},
                          Case {"nonfree and unredistributable", "nonfree and unredistributable"}})
        EXPECT_EQ(shortLicenseName(QString::fromLatin1(c.statement)), QString::fromLatin1(c.shortName)) << c.statement;

    using platform::ui::SystemColors;
    // "LGPL" contains "GPL", yet the two must get different colours: LGPL is orange, and GPL falls
    // to gray together with zlib. A plain search for "GPL" would mix them up.
    EXPECT_EQ(licenseColor(QStringLiteral("LGPL v3.0")), SystemColors::orange());
    EXPECT_EQ(licenseColor(QStringLiteral("LGPL v2.1")), SystemColors::orange());
    EXPECT_EQ(licenseColor(QStringLiteral("BSD")), SystemColors::blue());
    EXPECT_EQ(licenseColor(QStringLiteral("BSD-2-Clause")), SystemColors::blue());
    EXPECT_EQ(licenseColor(QStringLiteral("MIT")), SystemColors::green());
    EXPECT_EQ(licenseColor(QStringLiteral("zlib")), SystemColors::gray());
    EXPECT_EQ(licenseColor(QStringLiteral("GPL v2.0")), SystemColors::gray());
}

TEST(ThirdPartyLicensesView, SectionsStartCollapsedAndExpandOnTheirOwn)
{
    ThirdPartyLicensesView view;
    EXPECT_EQ(view.size(), QSize(600, 500));
    // Asserted rather than expected, because sections 0 and 1 are indexed below: one is expanded,
    // the other must stay collapsed.
    ASSERT_GE(view.sections().size(), 2u);
    for (auto* s : view.sections()) {
        EXPECT_FALSE(s->isExpanded());
        EXPECT_EQ(s->toggleButton()->text(), QStringLiteral("Show License"));
    }
    view.sections()[0]->toggleButton()->click();
    EXPECT_TRUE(view.sections()[0]->isExpanded());
    EXPECT_EQ(view.sections()[0]->toggleButton()->text(), QStringLiteral("Hide License"));
    EXPECT_FALSE(view.sections()[1]->isExpanded());
    // Only sections with a version show one.
    for (auto* s : view.sections())
        EXPECT_EQ(s->findChild<QLabel*>(QStringLiteral("version")) != nullptr, s->entry().version.has_value());
}

TEST(OpenSourceNotices, FooterNamesEveryLicenceFamilyOnce)
{
    // LGPL v2.1 and LGPL v3.0 fold into a single "LGPL" and BSD-2-Clause shortens to "BSD", so
    // four entries give three names, with "and" before the last.
    std::vector<LicenseEntry> entries {{QStringLiteral("a"), {}, QStringLiteral("LGPL v2.1"), {}, {}, {}, {}},
                                       {QStringLiteral("b"), {}, QStringLiteral("BSD-2-Clause"), {}, {}, {}, {}},
                                       {QStringLiteral("c"), {}, QStringLiteral("LGPL v3.0"), {}, {}, {}, {}},
                                       {QStringLiteral("d"), {}, QStringLiteral("MIT"), {}, {}, {}, {}}};
    EXPECT_EQ(noticesFooterLine(entries),
              QStringLiteral("This software uses libraries licensed under LGPL, BSD and MIT licenses."));
}

} // namespace
