#include "Controls/PlayerBar.h"

#include "Controls/Theme.h"
#include "Controls/Thumbnail.h"
#include "Lookup.h"
#include "ModelFixture.h"
#include "OnScreen.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QScopeGuard>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace tavimora::test {

namespace {

struct BarFixture : ModelFixture
{
    QList<Page> pagesShown;
    PlayerBar bar{model, [this](Page page) { pagesShown << page; }};

    QLabel* status() { return byId<QLabel>(&bar, "player.status"); }
    QLabel* title() { return byId<QLabel>(&bar, "player.title"); }
    QToolButton* pause() { return byId<QToolButton>(&bar, "player.pause"); }
    QToolButton* next() { return byId<QToolButton>(&bar, "player.next"); }
    QCheckBox* shareSafe() { return byId<QCheckBox>(&bar, "player.shareSafe"); }
    QToolButton* screensButton() { return byId<QToolButton>(&bar, "player.screens"); }
    Thumbnail* thumbnail() { return bar.findChild<Thumbnail*>(); }
};

}

TEST(PlayerBar, FollowsTheModel)
{
    BarFixture f;
    f.item("0000000000a1", WallpaperKind::image, "harbour.png", "Harbour")
        .screen("s1", "Left")
        .screen("s2", "Right");
    f.bar.show();

    // Nothing shown: the placeholder, "No wallpaper" and the invitation.
    EXPECT_EQ(f.title()->text(), "No wallpaper");
    EXPECT_EQ(f.status()->text(), "Choose a wallpaper from your library");
    EXPECT_TRUE(f.thumbnail() == nullptr || !f.thumbnail()->isVisible());

    f.model.setShowingItemID(QStringLiteral("0000000000a1"));
    f.model.setShowingPath(QStringLiteral("/lib/items/0000000000a1/harbour.png"));
    f.model.setShowingByScreen({{"s1", "0000000000a1"}, {"s2", "0000000000a1"}});
    EXPECT_EQ(f.title()->text(), "Harbour");
    EXPECT_EQ(f.status()->text(), "Playing on 2 screens");
    ASSERT_NE(f.thumbnail(), nullptr);
    EXPECT_TRUE(f.thumbnail()->isVisible());
    EXPECT_EQ(f.thumbnail()->item().id, "0000000000a1");
    // Judged by what the screen shows: a crimson line only while something stops the wallpaper.
    const auto crimsonInk = [](QWidget* label) {
        QApplication::processEvents();
        const QImage seen = seenOnScreen(label);
        EXPECT_FALSE(seen.isNull());
        return pixelsNear(seen, Theme::crimson(), 30);
    };
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f.bar));
    EXPECT_EQ(crimsonInk(f.status()), 0);

    f.model.setStoppedBecause(QStringLiteral("on battery"));
    f.model.setManuallyPaused(true);
    EXPECT_EQ(f.status()->text(), "Stopped: on battery");
    EXPECT_GT(crimsonInk(f.status()), 10);
    EXPECT_EQ(f.pause()->toolTip(), "Resume");
    // Inside the bar too, the held-quiet sound label draws in crimson.
    f.model.setSoundMuted(false);
    f.model.setVolume(0.4);
    f.model.setAudible(false);
    auto* sound = byId<QLabel>(&f.bar, "sound.label");
    ASSERT_TRUE(sound->isVisible());
    EXPECT_GT(crimsonInk(sound), 3);
    EXPECT_EQ(f.pause()->accessibleName(), "Resume");

    // An id the library no longer holds: the placeholder, and the title from the path.
    f.model.setItems({});
    EXPECT_EQ(f.title()->text(), "harbour.png");
    EXPECT_FALSE(f.thumbnail()->isVisible());
}

TEST(PlayerBar, NextNeedsARunningPlaylist)
{
    BarFixture f;
    EXPECT_FALSE(f.next()->isEnabled());
    EXPECT_EQ(f.next()->toolTip(), "No playlist is running");
    EXPECT_EQ(f.next()->accessibleName(), "Next");
    f.model.setPlaylistRunning(true);
    EXPECT_TRUE(f.next()->isEnabled());
    EXPECT_EQ(f.next()->toolTip(), "Next wallpaper in the playlist");
    QTest::mouseClick(f.next(), Qt::LeftButton);
    EXPECT_EQ(f.actions.names(), QStringList({"nextInPlaylist"}));
}

TEST(PlayerBar, ControlsActThroughTheActionsAndShowTheModel)
{
    BarFixture f;
    f.bar.show();
    QTest::mouseClick(f.pause(), Qt::LeftButton);
    QTest::mouseClick(f.shareSafe(), Qt::LeftButton);
    EXPECT_EQ(f.actions.names(), QStringList({"togglePause", "setScreenShareSafe"}));
    EXPECT_TRUE(f.actions.named("setScreenShareSafe").front().arg<bool>(0));
    // Nothing stored it: the switch shows the model, not the click.
    EXPECT_FALSE(f.shareSafe()->isChecked());
    f.model.setScreenShareSafe(true);
    EXPECT_TRUE(f.shareSafe()->isChecked());
    EXPECT_EQ(f.actions.calls.size(), 2u);

    // Without actions only the screens button still does something.
    f.actions.clear();
    f.withoutActions();
    f.model.setPlaylistRunning(true);
    QTest::mouseClick(f.pause(), Qt::LeftButton);
    QTest::mouseClick(f.next(), Qt::LeftButton);
    QTest::mouseClick(f.shareSafe(), Qt::LeftButton);
    QTest::mouseClick(f.screensButton(), Qt::LeftButton);
    EXPECT_TRUE(f.actions.calls.empty());
    EXPECT_TRUE(f.shareSafe()->isChecked());
    EXPECT_EQ(f.pagesShown, QList<Page>({Page::screens}));
}

// The status reads whole at every width the bar meets: where one line would cut it, the group of the switch,
// the sound and the screens button goes to a second line first, and comes back once the status is short.
TEST(PlayerBar, TheStatusReadsWholeAtEveryWidth)
{
    BarFixture f;
    f.screen("s1", "Left", true);
    // Inside a window, as the root view holds it: a window of its own would keep to the bar's least width.
    QWidget window;
    window.resize(1300, 200);
    f.bar.setParent(&window);
    const auto giveBack = qScopeGuard([&] { f.bar.setParent(nullptr); });
    window.show();
    QWidget* group = byId<QWidget>(&f.bar, "player.group");
    const auto oneLine = [&] { return group->geometry().center().y() == f.pause()->geometry().center().y(); };
    const auto statusWhole = [&] {
        return f.status()->contentsRect().width() >=
               f.status()->fontMetrics().horizontalAdvance(f.status()->text());
    };
    const QString invitation = QStringLiteral("Choose a wallpaper from your library");
    ASSERT_EQ(f.status()->text(), invitation);
    bool sawOne = false;
    bool sawTwo = false;
    for (int width = 560; width <= 1200; width += 2) {
        f.bar.setGeometry(0, 0, width, 120);
        QApplication::processEvents();
        EXPECT_TRUE(statusWhole()) << width << ": " << f.status()->width() << " for \""
                                   << f.status()->text().toStdString() << "\"";
        (oneLine() ? sawOne : sawTwo) = true;
        if (HasFailure())
            break;
    }
    EXPECT_TRUE(sawOne);
    EXPECT_TRUE(sawTwo);

    // A short status at a width too narrow for the invitation on one line: one line again.
    int narrow = 560;
    for (; narrow <= 1200; narrow += 2) {
        f.bar.setGeometry(0, 0, narrow, 120);
        QApplication::processEvents();
        if (oneLine())
            break;
    }
    f.bar.setGeometry(0, 0, narrow - 20, 120);
    QApplication::processEvents();
    ASSERT_FALSE(oneLine()) << narrow;
    f.model.setShowingItemID(QStringLiteral("0000000000a1"));
    f.model.setShowingPath(QStringLiteral("/lib/a.png"));
    f.model.setShowingByScreen({{"s1", "0000000000a1"}});
    ASSERT_EQ(f.status()->text(), "Playing");
    QApplication::processEvents();
    EXPECT_TRUE(oneLine());
    EXPECT_TRUE(statusWhole());
}

TEST(PlayerBar, OutsideTitlesArePlainText)
{
    BarFixture f;
    f.item("0000000000b2", WallpaperKind::image, "x.png", "<b>Bold</b> & more");
    f.model.setShowingItemID(QStringLiteral("0000000000b2"));
    EXPECT_EQ(f.title()->textFormat(), Qt::PlainText);
    EXPECT_EQ(f.title()->text(), "<b>Bold</b> & more");
    EXPECT_EQ(f.status()->textFormat(), Qt::PlainText);
}

}
