/*
 * Checks how long the banner keeps a notice, when it clears it, how it sizes itself to long text
 * and which colour its symbol has. The tests do not hand the banner a text: they store a notice in
 * the model, the banner follows it, and the banner's effect is read back from the model. Time
 * passes only through the fixture's timers, so an hour goes by at once and a wait can be checked
 * to the millisecond.
 */
#include "Shell/NoticeBanner.h"

#include "Lookup.h"
#include "ModelFixture.h"
#include "OnScreen.h"
#include "Controls/Theme.h"

#include <QApplication>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>

namespace tavimora::test {

namespace {

// The host owns the banner as its parent. Model and services belong to the base, so they are built
// before both and outlive them.
struct BannerFixture : ModelFixture
{
    QWidget host;
    NoticeBanner* banner;

    BannerFixture() : banner(new NoticeBanner(model, services, &host))
    {
        host.resize(600, 200);
        host.show();
    }

    // Gives back the stored notice, so that a test can compare its id or store the very same value
    // again. Each call makes a new notice, even for the same words.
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
    // A problem has no wait at all, so an hour changes nothing.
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
    // 6000 ms after the first post but only 3000 into the second one's wait. Had the first wait
    // gone on, the notice would have left at 4000.
    f.timers.advance(3000);
    ASSERT_TRUE(f.model.notice().has_value());
    EXPECT_EQ(f.model.notice()->id, second.id);
    // Storing the very same value again changes nothing and does not restart it.
    f.model.setNotice(second);
    // Completes the second notice's 4000 ms. A restart by the repeated value would leave 3000
    // still to go.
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
    // The wait under way at the click runs past its end here, with no notice left for it to clear.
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

TEST(NoticeBanner, ShowsOutsideTextAsPlainTextWholeOnAsManyLinesAsItTakes)
{
    BannerFixture f;
    f.post("<b>not bold</b> & " + QString("word ").repeated(120), true);
    auto* message = byId<QLabel>(f.banner, "notice");
    // A label left to detect the format itself could take the tags for markup and swallow them.
    EXPECT_EQ(message->textFormat(), Qt::PlainText);
    EXPECT_LE(f.banner->sizeFor(500).width(), 500);

    // Grown a word at a time, the banner takes one more line whenever its text needs one.
    QList<int> heights;
    QString text;
    for (int words = 1; words <= 120; ++words) {
        text += "word ";
        f.post(text, true);
        const int height = f.banner->sizeFor(500).height();
        if (heights.isEmpty() || heights.last() != height)
            heights << height;
    }
    EXPECT_GT(heights.size(), 3) << "a height for each line the words take";
    // Only changes of height were recorded, so a list out of order would mean that a longer text
    // got a lower banner.
    EXPECT_TRUE(std::is_sorted(heights.cbegin(), heights.cend()));

    // A long message is shown whole, its first line and its last; on a page too low for it the banner
    // keeps within the page, and its last line is scrolled to.
    auto* bar = byId<QScrollArea>(f.banner, "notice.scroll")->verticalScrollBar();
    // Posts a text, gives the banner the size it asks for within the room, scrolls to one end and
    // returns the picture. Events run first so that the layout sets the scroll range before
    // maximum() is read, and again so that the new position is in the grab.
    const auto drawn = [&](const QString& first, const QString& last, int room, bool toEnd = false) {
        f.post(first + "\n" + QString("word ").repeated(120) + last, true);
        f.banner->setGeometry(QRect(QPoint(0, 0), f.banner->sizeFor(500, room)));
        QApplication::processEvents();
        bar->setValue(toEnd ? bar->maximum() : 0);
        QApplication::processEvents();
        return f.banner->grab().toImage();
    };
    // The pictures tell what is visible: two texts differ in one word, so a different picture
    // means that this word was drawn.
    const QImage whole = drawn("Alpha", "end", 2000);
    EXPECT_EQ(bar->maximum(), 0) << "room enough: nothing to scroll";
    EXPECT_NE(drawn("Omega", "end", 2000), whole) << "the first line is not shown";
    EXPECT_NE(drawn("Alpha", "END", 2000), whole) << "the last line is not shown";

    EXPECT_LE(f.banner->sizeFor(500, 90).height(), 90);
    const QImage top = drawn("Alpha", "end", 90);
    EXPECT_GT(bar->maximum(), 0);
    // The other way round: the last word is below the 90 pixels, so changing it must leave the
    // picture alone.
    EXPECT_EQ(drawn("Alpha", "END", 90), top) << "a low page shows the beginning first";
    EXPECT_NE(drawn("Alpha", "END", 90, true), drawn("Alpha", "end", 90, true))
        << "the last line is not reached by scrolling";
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
        // None of the other colour may appear, which also catches a symbol left over from the case
        // before.
        EXPECT_EQ(pixelsNear(symbol, c.other), 0) << c.problem;
    }
}

}
