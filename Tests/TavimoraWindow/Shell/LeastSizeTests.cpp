#include "Shell/MainWindow.h"

#include "Controls/ElidedLabel.h"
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

// Where a widget's text does not fit in the room it has, or nothing.
std::string cut(QWidget* widget)
{
    const auto name = [&] {
        return std::string(widget->metaObject()->className()) + " " + widget->objectName().toStdString();
    };
    if (auto* elided = qobject_cast<ElidedLabel*>(widget)) {
        // Titles may end in an ellipsis; the player's status, a few words, never does.
        if (elided->objectName() != "player.status")
            return {};
        const int needed = elided->fontMetrics().horizontalAdvance(elided->text());
        if (needed > elided->contentsRect().width())
            return name() + " \"" + elided->text().toStdString() + "\" needs " + std::to_string(needed) +
                   ", has " + std::to_string(elided->contentsRect().width());
        return {};
    }
    if (auto* label = qobject_cast<QLabel*>(widget)) {
        if (label->text().isEmpty() || label->textFormat() == Qt::RichText)
            return {};
        if (label->wordWrap()) {
            const int needed = label->heightForWidth(label->width());
            if (needed > label->height())
                return name() + " \"" + label->text().toStdString() + "\" needs " + std::to_string(needed) +
                       " high, has " + std::to_string(label->height());
            return {};
        }
        const int needed = label->fontMetrics().horizontalAdvance(label->text());
        if (needed > label->contentsRect().width())
            return name() + " \"" + label->text().toStdString() + "\" needs " + std::to_string(needed) +
                   ", has " + std::to_string(label->contentsRect().width());
        return {};
    }
    if (qobject_cast<QCheckBox*>(widget) || qobject_cast<QRadioButton*>(widget)) {
        auto* button = static_cast<QAbstractButton*>(widget);
        if (button->sizeHint().width() > button->width())
            return name() + " \"" + button->text().toStdString() + "\" needs " +
                   std::to_string(button->sizeHint().width()) + ", has " + std::to_string(button->width());
    }
    return {};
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
            const std::string problem = cut(widget);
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

}
