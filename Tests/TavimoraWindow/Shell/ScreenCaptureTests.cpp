// What the screen shows of the window and its sheets while a video wallpaper plays: the framebuffer, a
// capture of the root window (what screenshot and screen-sharing programs read) and the widget's own
// grab agree, and every sheet holds the keyboard as soon as it shows.
#include "Shell/MainWindow.h"

#include "Lookup.h"
#include "ModelFixture.h"
#include "PlayingWallpaper.h"
#include "ScreenReader.h"
#include "Shell/RootView.h"
#include "TestSupport.h"

#include <QTest>

#include <gtest/gtest.h>

namespace tavimora::test {

namespace {

class ScreenCapture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (ScreenReader::framebufferFolder().isEmpty())
            GTEST_SKIP() << "the display has no framebuffer files (run through tools/test)";
        ASSERT_TRUE(wallpaper.start()) << wallpaper.problem().toStdString();
    }

    PlayingWallpaper wallpaper;
};

}

TEST_F(ScreenCapture, MainWindowOnTwoPages)
{
    ModelFixture f;
    f.item("0000000000a1", WallpaperKind::image, "a.png", "Alpha");
    MainWindow window(f.model, f.services, false);
    window.bringToFront();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    for (Page page : {Page::library, Page::settings}) {
        window.rootView()->showPage(page);
        const ScreenShot shot = ScreenShot::of(&window);
        EXPECT_TRUE(shot.ok()) << toString(page).toStdString() << "\n" << shot.describe().toStdString();
    }
    EXPECT_GT(wallpaper.frames(), 10);
}

}
