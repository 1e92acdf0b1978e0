// The wallpaper page on the real delegate: a crop and a trim made in the editor reach the library and
// the screens.
#include "AppTestSupport.h"

#include "AppDelegate.h"
#include "Media/VideoWallpaper.h"
#include "Pages/Wallpaper/CropCanvas.h"
#include "Pages/Wallpaper/CropTrimEditor.h"
#include "Pages/Wallpaper/WallpaperPage.h"
#include "PlacementController.h"
#include "Shell/WindowServices.h"
#include "Surfaces/WallpaperSession.h"

#include <QPushButton>
#include <QSlider>
#include <QCoreApplication>
#include <QKeyEvent>

#include <gtest/gtest.h>

using namespace tavimora;
using namespace tavimora::apptest;

namespace {

class WallpaperPageEndToEnd : public TwoScreenDelegateTest
{
protected:
    // googletest builds a new fixture object for each test, so each test gets its own folder.
    TempFolder m_folder;
};

}

TEST_F(WallpaperPageEndToEnd, ACropAndTrimSavedInTheEditorPlayOnEveryScreen)
{
    m_delegate = makeDelegate(m_folder);
    AppDelegate& d = *m_delegate;
    d.session().start();
    d.publishScreens();
    const QString clip = makeClip(m_folder, "sea.mp4", "blue", 3);
    ASSERT_FALSE(clip.isEmpty());
    const auto item = d.library().importItem(clip);
    ASSERT_TRUE(item);
    d.publishLibrary();
    d.show(item->id);
    PlacementController& placement = d.placement();
    // Both screens must have been placed with the uncropped item first, so that the later wait
    // sees a change from the full picture to the crop.
    ASSERT_TRUE(waitUntil([&] { return placement.lastPlaced.size() == 2; }, 20000));

    WindowServices services;
    int backs = 0;
    WallpaperPage page(d.model(), services, item->id, [&] { ++backs; });
    page.resize(1100, 900);
    page.show();
    page.findChild<QPushButton*>("detail.crop")->click();
    CropTrimEditor* editor = page.editor();
    ASSERT_TRUE(editor);
    // The editor exists right after the click, but its scrubber appears later; the trim sliders
    // are looked up only once it is there.
    ASSERT_TRUE(waitUntil([&] { return editor->scrubber() != nullptr; }, 20000));

    // Ten presses of Shift+Left: the crop loses a tenth of its width from the right.
    for (int i = 0; i < 10; ++i)
    {
        // Sent straight to the canvas, so the test does not depend on which window has the
        // keyboard focus. Each press takes 0.01 off the width: 1.0 - 10 * 0.01 = 0.9.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Left, Qt::ShiftModifier);
        QCoreApplication::sendEvent(editor->canvas(), &press);
    }
    auto* start = editor->findChild<QSlider*>("trim.start");
    auto* end = editor->findChild<QSlider*>("trim.end");
    // Down, value, up plays a drag with its release. The sliders count milliseconds, so 1000 and
    // 2500 are stored as 1.0 and 2.5 seconds.
    start->setSliderDown(true);
    start->setValue(1000);
    start->setSliderDown(false);
    end->setSliderDown(true);
    end->setValue(2500);
    end->setSliderDown(false);
    editor->findChild<QPushButton*>("crop.save")->click();

    // Read without a wait: saving has to reach the library before click() returns.
    const LibraryItem stored = *d.library().find(item->id);
    ASSERT_TRUE(stored.crop);
    // Ten steps of 0.01 may not add up to exactly 0.9 in floating point, hence the tolerance; the
    // trim values compare exactly.
    EXPECT_NEAR(stored.crop->width, 0.9, 1e-9);
    EXPECT_EQ(stored.trimStart, 1.0);
    EXPECT_EQ(stored.trimEnd, 2.5);
    EXPECT_TRUE(waitUntil([&] { return !page.editor(); }));

    // Both screens show the crop, and the video loops the trim.
    ASSERT_TRUE(waitUntil(
        [&] {
            if (placement.lastPlaced.size() != 2)
                return false;
            // {0, 0, 1, 1} is the whole picture, so a single screen still showing it keeps the
            // wait going.
            for (const PlacementState::Screen& screen : placement.lastPlaced)
                if (screen.sourceCrop == std::array<double, 4>{0, 0, 1, 1})
                    return false;
            return true;
        },
        20000));
    for (const QString& id : m_ids) {
        VideoWallpaper* video = placement.videosByScreen.value(id);
        ASSERT_TRUE(video);
        EXPECT_EQ(video->trim(), (TrimRange{1.0, 2.5}));
    }
    // Saving closes the editor but stays on the page: the callback for leaving it has not run.
    EXPECT_EQ(backs, 0);
}
