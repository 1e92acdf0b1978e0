// The screens page in the real main window, over a wallpaper playing on both screens, as the test
// display's framebuffer shows it: at the window's first size and at its least size.
#include "Shell/MainWindow.h"
#include "Contrast.h"

#include "Lookup.h"
#include "ModelFixture.h"
#include "OnScreen.h"
#include "Pages/PageParts.h"
#include "Pages/Screens/Desk.h"
#include "Pages/Screens/ScreenEditor.h"
#include "Pages/Screens/ScreensPage.h"
#include "PlayingWallpaper.h"
#include "ScreenReader.h"
#include "Screenshots.h"
#include "Shell/RootView.h"
#include "TestSupport.h"

#include <QApplication>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>

namespace tavimora::test {

namespace {

QRect areaIn(QWidget* window, QWidget* widget)
{
    return QRect(widget->mapTo(window, QPoint()), widget->size());
}

}

TEST(ScreensOnScreen, TilesReadWholeAndTheKeyboardChoosesThem)
{
    PlayingWallpaper wallpaper;
    ASSERT_TRUE(wallpaper.start()) << wallpaper.problem().toStdString();
    // A dark picture on the first screen's tile and the plain fill on the second's: the focus has to
    // show on both.
    QTemporaryDir thumbs;
    QImage night(320, 180, QImage::Format_RGB32);
    night.fill(QColor(24, 32, 64));
    ASSERT_TRUE(night.save(thumbs.filePath("0000000000a1.jpg")));

    for (const bool least : {false, true}) {
        SCOPED_TRACE(least ? "least size" : "first size");
        ModelFixture f;
        f.item("0000000000a1", WallpaperKind::image, "a.png", "Night")
            .thumbnailsIn(thumbs.path())
            .screen("dell|1920x1080", "DELL U2720Q", true)
            .screen("display-89|1280x1024", "HDMI-1", false, 1280, 1024);
        f.model.editScreens([](AppModel::ScreenInfoList& screens) {
            screens[0].pixelWidth = 3840;
            screens[0].pixelHeight = 2160;
            // The desk's places are pixels too.
            screens[1].x = 3840;
        });
        f.model.setShowingByScreen({{"dell|1920x1080", "0000000000a1"}});
        MainWindow window(f.model, f.services, false);
        window.bringToFront();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        RootView* root = window.rootView();
        if (least) {
            window.resize(200, 200);
            ASSERT_TRUE(waitUntil([&] { return root->size() == QSize(860, 600); }));
        } else {
            EXPECT_EQ(root->size(), QSize(1120, 740));
        }
        root->showPage(Page::screens);
        auto* page = root->findChild<ScreensPage*>();
        ASSERT_NE(page, nullptr);
        ASSERT_EQ(page->desk()->tiles().size(), 2);
        DeskTile* first = page->desk()->tiles()[0];
        DeskTile* second = page->desk()->tiles()[1];

        // Both tiles and their whole badges lie in the part of the page the window shows.
        const QRect shown = areaIn(&window, root);
        for (DeskTile* tile : {first, second}) {
            EXPECT_TRUE(shown.contains(areaIn(&window, tile))) << tile->objectName().toStdString();
            EXPECT_EQ(tile->shownBadge(), tile->accessibleName());
        }
        EXPECT_EQ(first->accessibleName(), "1  DELL U2720Q");
        QStringList editorTexts;
        for (QLabel* label : page->editor()->findChildren<QLabel*>())
            if (label->isVisible())
                editorTexts << label->text();
        EXPECT_TRUE(editorTexts.contains("3840 × 2160 pixels, the main screen"))
            << editorTexts.join(" | ").toStdString();

        // The chosen tile's crimson border is on the screen.
        ScreenShot shot = ScreenShot::of(&window);
        ASSERT_FALSE(shot.framebuffer.isNull()) << shot.describe().toStdString();
        EXPECT_GT(pixelsNear(shot.framebuffer.copy(areaIn(&window, first)), PageParts::crimson(), 30), 400);
        EXPECT_LT(pixelsNear(shot.framebuffer.copy(areaIn(&window, second)), PageParts::crimson(), 30), 40);

        // The keyboard's focus shows clearly on a tile over a picture and on one over the plain fill.
        for (DeskTile* tile : {first, second}) {
            tile->setFocus(Qt::TabFocusReason);
            ASSERT_TRUE(waitUntil([&] { return tile->hasFocus(); }));
            const ScreenShot focused = ScreenShot::of(&window);
            tile->clearFocus();
            ASSERT_TRUE(waitUntil([&] { return !tile->hasFocus(); }));
            const ScreenShot plain = ScreenShot::of(&window);
            const int ring =
                pixelsChangedClearly(plain.framebuffer, focused.framebuffer, areaIn(&window, tile));
            EXPECT_GE(ring, 400) << tile->objectName().toStdString();
            if (ring < 400)
                saveGrabOnFailure(window, QStringLiteral("screens-focus-") + tile->objectName());
        }

        // Tab from the first tile reaches the second; Return, pressed through the X server, chooses it.
        first->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(waitUntil([&] { return first->hasFocus(); }));
        ASSERT_TRUE(ScreenReader::pressKey("Tab"));
        ASSERT_TRUE(waitUntil([&] { return second->hasFocus(); }))
            << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString()
                                            : "none");
        ASSERT_TRUE(ScreenReader::pressKey("Return"));
        ASSERT_TRUE(waitUntil([&] { return second->isHighlighted(); }));
        EXPECT_EQ(page->editor()->screen().stableID, "display-89|1280x1024");
        shot = ScreenShot::of(&window);
        EXPECT_GT(pixelsNear(shot.framebuffer.copy(areaIn(&window, second)), PageParts::crimson(), 30), 400);
        EXPECT_EQ(f.actions.calls.size(), 0u);
        saveGrabOnFailure(window, least ? "screens-least" : "screens-first");
    }
}

}
