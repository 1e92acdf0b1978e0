#include "Shell/NoticeBanner.h"

#include "Lookup.h"
#include "ModelFixture.h"

#include <QLabel>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace tavimora::test {

namespace {

struct BannerFixture : ModelFixture
{
    QWidget host;
    NoticeBanner* banner;

    BannerFixture() : banner(new NoticeBanner(model, services, &host))
    {
        host.resize(600, 200);
        host.show();
    }

    AppModel::Notice post(const QString& text, bool problem = false)
    {
        const auto notice = problem ? AppModel::Notice::problem(text) : AppModel::Notice::info(text);
        model.setNotice(notice);
        return notice;
    }
};

}

TEST(NoticeBanner, AConfirmationGoesFourSecondsAfterItShowsAProblemStays)
{
    BannerFixture f;
    f.post("Added 2 items");
    EXPECT_TRUE(f.banner->isVisible());
    EXPECT_EQ(byId<QLabel>(f.banner, "notice")->text(), "Added 2 items");
    f.timers.advance(3999);
    EXPECT_TRUE(f.model.notice().has_value());
    f.timers.advance(1);
    EXPECT_FALSE(f.model.notice().has_value());
    EXPECT_FALSE(f.banner->isVisible());

    f.post("Could not save settings", true);
    f.timers.advance(60 * 60 * 1000);
    ASSERT_TRUE(f.model.notice().has_value());
    EXPECT_TRUE(f.model.notice()->isProblem);

    // A problem replaced by a confirmation: the confirmation gets its own four seconds.
    f.post("Saved");
    f.timers.advance(4000);
    EXPECT_FALSE(f.model.notice().has_value());
}

TEST(NoticeBanner, ANewNoticeRestartsTheWaitTheSameValueDoesNot)
{
    BannerFixture f;
    const auto first = f.post("Applied");
    f.timers.advance(3000);
    // The same words again are a new notice with a full wait of its own.
    const auto second = f.post("Applied");
    f.timers.advance(3000);
    ASSERT_TRUE(f.model.notice().has_value());
    EXPECT_EQ(f.model.notice()->id, second.id);
    // Storing the very same value again changes nothing and does not restart it.
    f.model.setNotice(second);
    f.timers.advance(1000);
    EXPECT_FALSE(f.model.notice().has_value());
    Q_UNUSED(first);
}

TEST(NoticeBanner, CloseClearsAtOnceAndHidingTakesAConfirmationButKeepsAProblem)
{
    BannerFixture f;
    f.post("Applied");
    QTest::mouseClick(byId<QToolButton>(f.banner, "notice.close"), Qt::LeftButton);
    EXPECT_FALSE(f.model.notice().has_value());
    f.timers.advance(4000);
    EXPECT_FALSE(f.model.notice().has_value());

    f.post("Applied");
    f.host.hide();
    EXPECT_FALSE(f.model.notice().has_value());

    // Posted while off screen, a confirmation waits for the banner, then has its four seconds.
    const auto waiting = f.post("Imported");
    f.timers.advance(10000);
    ASSERT_TRUE(f.model.notice().has_value());
    f.host.show();
    f.timers.advance(3999);
    EXPECT_TRUE(f.model.notice().has_value());
    f.timers.advance(1);
    EXPECT_FALSE(f.model.notice().has_value());

    f.post("Disk full", true);
    f.host.hide();
    ASSERT_TRUE(f.model.notice().has_value());
    f.host.show();
    EXPECT_TRUE(f.banner->isVisible());
    Q_UNUSED(waiting);
}

TEST(NoticeBanner, ShowsOutsideTextAsPlainTextOnAtMostThreeLines)
{
    BannerFixture f;
    f.post("<b>not bold</b> & " + QString("word ").repeated(120), true);
    auto* message = byId<QLabel>(f.banner, "notice");
    EXPECT_EQ(message->textFormat(), Qt::PlainText);
    const QSize size = f.banner->sizeFor(500);
    EXPECT_LE(size.width(), 500);
    const int lineSpacing = message->fontMetrics().lineSpacing();
    EXPECT_LE(message->maximumHeight(), 3 * lineSpacing);
    EXPECT_GE(message->maximumHeight(), 3 * lineSpacing - 1);
}

}
