#include "Shell/MainWindow.h"

#include "FitChecks.h"
#include "Lookup.h"
#include "Model/PageInfo.h"
#include "ModelFixture.h"
#include "PlayingWallpaper.h"
#include "ScreenReader.h"
#include "Screenshots.h"
#include "Shell/RootView.h"
#include "TestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QRadioButton>
#include <QTest>

#include <gtest/gtest.h>

#include <string>

namespace tavimora::test {

namespace {

const QString kLongTitle =
    QStringLiteral("A very long title of a wallpaper from a video site, many words long");

// The main window at its least size: whatever it is asked to shrink to, the window keeps its content
// (below the menu bar) at 860 × 600.
void shrink(MainWindow& window)
{
    window.resize(200, 200);
    ASSERT_TRUE(waitUntil([&] { return window.rootView()->size() == QSize(860, 600); }))
        << window.rootView()->width() << " × " << window.rootView()->height();
}

// How far from its left edge a label shows ink on the framebuffer, against the colour at `ground`.
int inkTo(const QImage& seen, const QRect& box, const QColor& ground)
{
    int last = -1;
    for (int x = 0; x < box.width(); ++x)
        for (int y = 0; y < box.height(); ++y)
            if (std::abs(seen.pixelColor(box.left() + x, box.top() + y).lightness() - ground.lightness()) >
                60)
                last = x;
    return last;
}

}

// Every page at the least size, with a wallpaper playing on both screens under a long title: no text is
// cut, and the player bar's status reads whole on the screen.
TEST(LeastSize, EveryPageShowsItsTextsWhole)
{
    PlayingWallpaper wallpaper;
    ASSERT_TRUE(wallpaper.start()) << wallpaper.problem().toStdString();
    ModelFixture f;
    f.item("0000000000b2", WallpaperKind::image, "b.png", kLongTitle)
        .item("0000000000c3", WallpaperKind::image, "c.png", QStringLiteral("Sea"))
        .screen("s1", "Left", true)
        .screen("s2", "Right")
        .playlist("Evenings", {"0000000000b2"});
    f.model.setShowingItemID(QStringLiteral("0000000000b2"));
    f.model.setShowingPath(QStringLiteral("/library/items/0000000000b2/b.png"));
    MainWindow window(f.model, f.services, false);
    window.bringToFront();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    shrink(window);
    RootView* root = window.rootView();

    for (Page page : allPages()) {
        if (page == Page::browse)
            continue; // the web page's own texts are the site's
        const std::string where = pageIdentifier(page).toStdString();
        root->showPage(page);
        QApplication::processEvents();
        auto* status = byId<QLabel>(root, "player.status");
        ASSERT_NE(status, nullptr);
        EXPECT_EQ(status->text(), "Playing on 2 screens");

        // Every text of the window, the parts of the page scrolled out of view too.
        for (QWidget* widget : window.findChildren<QWidget*>()) {
            if (!widget->isVisible() || widget->window() != &window)
                continue;
            const std::string problem = textCut(widget);
            EXPECT_TRUE(problem.empty()) << where << ": " << problem;
        }

        const ScreenShot shot = ScreenShot::of(&window);
        ASSERT_FALSE(shot.framebuffer.isNull()) << shot.describe().toStdString();
        const QRect box(status->mapTo(&window, QPoint()), status->size());
        QWidget* bar = root->playerBar();
        const QPoint corner = bar->mapTo(&window, QPoint(4, 4));
        const int needed = status->fontMetrics().horizontalAdvance(status->text());
        // The whole text in ink: to its last letter, give or take the letter's side bearing.
        EXPECT_GE(inkTo(shot.framebuffer, box, shot.framebuffer.pixelColor(corner)), needed - 4)
            << where << ": " << needed << " needed, " << box.width() << " wide";
    }
}

// Too low for the empty library's picture, the least window shows it scaled down whole, its shape kept
// and its corners rounded, not cut off at the top and bottom.
TEST(LeastSize, TheEmptyLibrarysPictureIsScaledDownWhole)
{
    TempFolder folder;
    // A red band along the top and a blue one along the bottom show whether either was cut.
    QImage picture(1040, 400, QImage::Format_RGB32);
    picture.fill(Qt::green);
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < picture.width(); ++x) {
            picture.setPixelColor(x, y, Qt::red);
            picture.setPixelColor(x, picture.height() - 1 - y, Qt::blue);
        }
    ASSERT_TRUE(picture.save(folder.file("empty.png")));
    ModelFixture f;
    f.services.emptyPicturePath = [&] { return std::optional<QString>(folder.file("empty.png")); };
    MainWindow window(f.model, f.services, false);
    window.bringToFront();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    shrink(window);
    auto* shown = byId<QLabel>(window.rootView(), "library.empty.picture");
    ASSERT_NE(shown, nullptr);
    ASSERT_TRUE(waitUntil([&] { return shown->isVisible(); }));

    const ScreenShot shot = ScreenShot::of(&window);
    ASSERT_FALSE(shot.framebuffer.isNull()) << shot.describe().toStdString();
    const QRect area = QRect(shown->mapTo(&window, QPoint()), shown->size()) & shot.framebuffer.rect();
    const auto coloured = [&](const QColor& c) {
        return std::max({c.red(), c.green(), c.blue()}) - std::min({c.red(), c.green(), c.blue()}) > 120;
    };
    QRect drawn;
    int red = 0;
    int blue = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = shot.framebuffer.pixelColor(x, y);
            if (!coloured(c))
                continue;
            drawn |= QRect(x, y, 1, 1);
            red += c.red() > 200 && c.green() < 60 && c.blue() < 60;
            blue += c.blue() > 200 && c.red() < 60 && c.green() < 60;
        }
    ASSERT_FALSE(drawn.isEmpty());
    // Both bands, each about 3/20 of the drawn height.
    const int band = drawn.width() * drawn.height() * 3 / 20;
    EXPECT_GT(red, band * 3 / 4) << red << " of about " << band;
    EXPECT_GT(blue, band * 3 / 4) << blue << " of about " << band;
    EXPECT_NEAR(double(drawn.width()) / drawn.height(), 2.6, 0.08)
        << drawn.width() << " × " << drawn.height();
    // Rounded: the corners of what is drawn are the page's.
    for (const QPoint corner : {drawn.topLeft(), drawn.topRight(), drawn.bottomLeft(), drawn.bottomRight()})
        EXPECT_FALSE(coloured(shot.framebuffer.pixelColor(corner))) << corner.x() << ", " << corner.y();
    if (HasFailure())
        saveGrabOnFailure(window, QStringLiteral("empty-picture"));
}

}
