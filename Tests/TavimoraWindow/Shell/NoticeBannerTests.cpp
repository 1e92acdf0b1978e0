#include "Shell/NoticeBanner.h"

#include "Lookup.h"
#include "ModelFixture.h"
#include "OnScreen.h"
#include "Controls/Theme.h"

#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>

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
    EXPECT_LE(f.banner->sizeFor(500).width(), 500);

    // Grown a word at a time, the banner takes one more line up to three, then grows no more.
    QList<int> heights;
    QString text;
    for (int words = 1; words <= 120; ++words) {
        text += "word ";
        f.post(text, true);
        const int height = f.banner->sizeFor(500).height();
        if (heights.isEmpty() || heights.last() != height)
            heights << height;
    }
    EXPECT_EQ(heights.size(), 3) << "one height for each of one, two and three lines";
    EXPECT_TRUE(std::is_sorted(heights.cbegin(), heights.cend()));

    // A longer message shows its beginning: its first line is drawn, its last is not.
    const auto drawn = [&](const QString& first, const QString& last) {
        f.post(first + "\n" + QString("word ").repeated(120) + last, true);
        f.banner->setGeometry(QRect(QPoint(0, 0), f.banner->sizeFor(500)));
        QApplication::processEvents();
        return message->grab().toImage();
    };
    const QImage shown = drawn("Alpha", "end");
    EXPECT_NE(drawn("Omega", "end"), shown) << "the first line is not shown";
    EXPECT_EQ(drawn("Alpha", "END"), shown) << "the last line is shown";
}

TEST(NoticeBanner, AProblemsTriangleIsCrimsonAConfirmationsTickGreen)
{
    BannerFixture f;
    const struct
    {
        bool problem;
        QColor colour;
        QColor other;
    } cases[] = {{true, Theme::crimson(), Theme::green()}, {false, Theme::green(), Theme::crimson()}};
    for (const auto& c : cases) {
        f.post("Something happened", c.problem);
        f.banner->setGeometry(QRect(QPoint(20, 20), f.banner->sizeFor(560)));
        const QImage symbol = seenOnScreen(byId(f.banner, "notice.symbol"));
        ASSERT_FALSE(symbol.isNull()) << "no framebuffer";
        EXPECT_GT(pixelsNear(symbol, c.colour), 20) << c.problem;
        EXPECT_EQ(pixelsNear(symbol, c.other), 0) << c.problem;
    }
}

}
