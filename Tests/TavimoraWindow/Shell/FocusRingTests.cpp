#include "Shell/MainWindow.h"
#include "Contrast.h"

#include "App/MonitorAssignment.h"
#include "Lookup.h"
#include "ModelFixture.h"
#include "Pages/Wallpaper/CropTrimEditor.h"
#include "Screenshots.h"
#include "ScreenReader.h"
#include "Shell/RootView.h"
#include "TestSupport.h"

#include <QApplication>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace tavimora::test {

namespace {

// How many pixels around and over `control` the focus turns into a colour at least 3:1 against what was
// there without it, as the framebuffer shows them. `focus` gives the control its focus.
int ringPixels(QWidget* window, QWidget* control, const std::function<void()>& focus)
{
    const QRect area = QRect(control->mapTo(window, QPoint()), control->size()).adjusted(-4, -4, 4, 4) &
                       QRect(QPoint(), window->size());
    control->clearFocus();
    EXPECT_TRUE(waitUntil([&] { return !control->hasFocus(); }));
    const ScreenShot without = ScreenShot::of(window);
    focus();
    EXPECT_TRUE(waitUntil([&] { return control->hasFocus(); }));
    const ScreenShot with = ScreenShot::of(window);
    EXPECT_FALSE(without.framebuffer.isNull()) << without.describe().toStdString();
    if (without.framebuffer.isNull() || with.framebuffer.isNull())
        return 0;
    return pixelsChangedClearly(without.framebuffer, with.framebuffer, area);
}

// A ring 2 wide around even a small control has well over this many pixels; a tint has none at 3:1.
constexpr int kRing = 120;

}

TEST(FocusRing, EveryKindOfControlShowsItsFocusAsClearlyAsAButton)
{
    ModelFixture f;
    f.item("0000000000a1", WallpaperKind::image, "a.png", "Alpha").screen("s1", "Left", true);
    f.model.setAssignments(MonitorAssignments::with({}, "s1", {"0000000000a1", std::nullopt, false}));
    MainWindow window(f.model, f.services, false);
    window.bringToFront();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    RootView* root = window.rootView();

    const std::pair<Page, const char*> controls[] = {
        {Page::library, "library.import"},          // the button, for comparison
        {Page::settings, "settings.launchAtLogin"}, // a switch
        {Page::settings, "a11y.motion"},            // a slider
        {Page::screens, "screen.source.shared"},    // a radio button
        {Page::screens, "screen.paused"},           // a switch
        {Page::library, "player.shareSafe"},        // a checkbox
        {Page::library, "sound.volume"},            // a slider
    };
    for (const auto& [page, id] : controls) {
        root->showPage(page);
        QWidget* control = byId<QWidget>(root, id);
        ASSERT_NE(control, nullptr) << id;
        for (QWidget* up = control->parentWidget(); up; up = up->parentWidget())
            if (auto* scroll = qobject_cast<QScrollArea*>(up))
                scroll->ensureWidgetVisible(control, 8, 8);
        const int ring = ringPixels(&window, control, [&] { control->setFocus(Qt::TabFocusReason); });
        EXPECT_GE(ring, kRing) << id;
        if (ring < kRing)
            saveGrabOnFailure(window, QStringLiteral("focus-") + id);
    }
}

// The buttons drawn as an icon or a word alone: the player bar's, the notice's close and the wallpaper
// page's way back.
TEST(FocusRing, BorderlessButtonsAreRingedLikeTheOthers)
{
    ModelFixture f;
    f.item("0000000000a1", WallpaperKind::image, "a.png", "Alpha").screen("s1", "Left", true);
    f.model.setAssignments(MonitorAssignments::with({}, "s1", {"0000000000a1", std::nullopt, false}));
    f.model.setPlaylistRunning(true);
    f.model.setNotice(AppModel::Notice::problem(QStringLiteral("Gone.")));
    MainWindow window(f.model, f.services, false);
    window.bringToFront();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    window.rootView()->openItem("0000000000a1");

    for (const char* id : {"sound.toggle", "player.next", "player.screens", "notice.close", "detail.back"}) {
        QWidget* control = byId<QWidget>(window.rootView(), id);
        ASSERT_NE(control, nullptr) << id;
        ASSERT_TRUE(control->isEnabled() && control->isVisible()) << id;
        const int ring = ringPixels(&window, control, [&] { control->setFocus(Qt::TabFocusReason); });
        EXPECT_GE(ring, kRing) << id;
        if (ring < kRing)
            saveGrabOnFailure(window, QStringLiteral("focus-") + id);
    }
}

TEST(FocusRing, TheCropEditorShowsWhereItsFirstFocusIs)
{
    ModelFixture f;
    TempFolder folder;
    QImage picture(640, 360, QImage::Format_RGB32);
    picture.fill(QColor(90, 120, 160));
    ASSERT_TRUE(picture.save(folder.file("a.png")));
    LibraryItem item = makeItem("0000000000a1", WallpaperKind::image, "a.png", "Alpha");
    item.crop = CropRect{0.25, 0.25, 0.5, 0.5};
    f.item(item).screen("s1", "Left", true);
    f.model.setLibraryRoot(folder.path());
    MainWindow window(f.model, f.services, false);
    window.bringToFront();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    window.rootView()->openItem("0000000000a1");
    QTest::mouseClick(byId<QPushButton>(window.rootView(), "detail.crop"), Qt::LeftButton);
    auto* editor = window.rootView()->findChild<CropTrimEditor*>();
    ASSERT_NE(editor, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowActive(editor));
    ASSERT_TRUE(waitUntil([&] { return editor->isAncestorOf(QApplication::focusWidget()); }));
    QWidget* first = QApplication::focusWidget();
    const Qt::FocusReason reason = Qt::ActiveWindowFocusReason;
    const int ring = ringPixels(editor, first, [&] { first->setFocus(reason); });
    EXPECT_GE(ring, kRing) << first->metaObject()->className() << " " << first->objectName().toStdString();
    if (ring < kRing)
        saveGrabOnFailure(*editor, QStringLiteral("focus-crop"));

    // The frame on the dark canvas, reached with Tab.
    auto* canvas = byId<QWidget>(editor, "crop.canvas");
    ASSERT_NE(canvas, nullptr);
    EXPECT_GE(ringPixels(editor, canvas, [&] { canvas->setFocus(Qt::TabFocusReason); }), kRing);
}

}
