// Where the sheets stay and how small they get, under openbox with a panel along the screen's bottom: a
// sheet dragged onto the second monitor stays there, whole on it, and on a large screen the crop sheet
// keeps its canvas at least 640 × 360 whatever the window manager is asked.
#include "Desk.h"
#include "FitChecks.h"
#include "Lookup.h"
#include "ModelFixture.h"
#include "OwnXvfb.h"
#include "Pages/Wallpaper/CropCanvas.h"
#include "Pages/Wallpaper/CropTrimEditor.h"
#include "ScreenReader.h"
#include "Screenshots.h"
#include "Shell/MainWindow.h"
#include "Shell/RootView.h"
#include "TestSupport.h"

#include <QDialog>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace tavimora::test {

namespace {

// The canvas a large screen keeps, at the least.
constexpr QSize kCanvas{640, 360};

bool xdotool(const QStringList& arguments)
{
    QProcess run;
    run.start(QStringLiteral("xdotool"), arguments);
    return run.waitForFinished(10000) && run.exitStatus() == QProcess::NormalExit && run.exitCode() == 0;
}

struct SheetWindow : ModelFixture
{
    DockPanel panel{kFitPanel};
    QRect area = workAreaWithPanel();
    TempFolder folder;
    QString picture = folder.path() + "/picture.png";
    std::unique_ptr<MainWindow> window;

    void open()
    {
        QImage still(400, 300, QImage::Format_RGB32);
        still.fill(Qt::darkCyan);
        ASSERT_TRUE(still.save(picture));
        screen("s1", "Screen", true);
        model.resolvePath = [this](const LibraryItem&) { return picture; };
        window = std::make_unique<MainWindow>(model, services, false);
        window->bringToFront();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        ASSERT_TRUE(framedWithin(window.get(), area));
    }

    std::unique_ptr<CropTrimEditor> cropSheet()
    {
        LibraryItem item = makeItem("0000000000p1", WallpaperKind::image, "picture.png", "Teal");
        item.width = 400;
        item.height = 300;
        auto editor = std::make_unique<CropTrimEditor>(
            item, model, services, [](std::optional<LibraryItem>) {}, window->rootView());
        bool loaded = false;
        QObject::connect(editor.get(), &CropTrimEditor::loaded, [&loaded] { loaded = true; });
        editor->open();
        EXPECT_TRUE(waitUntil([&] { return loaded; }, 20000));
        EXPECT_TRUE(framedWithin(editor.get(), area));
        return editor;
    }
};

}

// Two monitors side by side on one X screen, each of the size named, at the factor named.
TEST(SheetPlace, ASheetDraggedOntoTheSecondMonitorStaysThereWhole)
{
    if (!isChildRun()) {
        for (auto [width, height, factor] : {std::tuple{1366, 768, "1.25"}, std::tuple{1920, 1080, "2"}}) {
            SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height) + " twice at " + factor);
            const OwnXvfb display({QStringLiteral("%1x%2").arg(2 * width).arg(height)}, true);
            ASSERT_FALSE(display.display().isEmpty()) << "Xvfb did not start";
            ASSERT_EQ(display
                          .setMonitors({QStringLiteral("left %1x%2+0+0").arg(width).arg(height),
                                        QStringLiteral("right %1x%2+%1+0").arg(width).arg(height)})
                          .toStdString(),
                      "");
            Desk desk(display.display());
            ASSERT_TRUE(desk.running()) << "openbox did not start";
            TempFolder config;
            const ChildRun child =
                runSelf("SheetPlace.ASheetDraggedOntoTheSecondMonitorStaysThereWhole", display.display(),
                        {{"QT_SCALE_FACTOR", factor},
                         {"TAVIMORA_TEST_FBDIR", display.framebufferFolder()},
                         {"XDG_CONFIG_HOME", config.path()}});
            EXPECT_TRUE(child.passed) << child.output.toStdString();
        }
        return;
    }
    const QList<QScreen*> screens = QGuiApplication::screens();
    ASSERT_EQ(screens.size(), 2);
    SheetWindow f;
    ASSERT_NO_FATAL_FAILURE(f.open());
    // The second monitor's part of the work area, in pixels.
    const int half = f.area.width() / 2;
    const QRect right(f.area.left() + half, f.area.top(), f.area.width() - half, f.area.height());
    const QRect left(f.area.left(), f.area.top(), half, f.area.height());
    ASSERT_TRUE(left.contains(ScreenReader::frameOf(f.window.get()).area))
        << "the window is not on the first";

    const auto check = [&](QDialog* sheet) {
        ASSERT_TRUE(framedWithin(sheet, left));
        // A window the window manager has not yet handed the keys to does not take a drag yet.
        ASSERT_TRUE(waitUntil([&] { return sheet->isActiveWindow(); }));
        // Dropped with its middle on the second monitor and a strip of it still over the first: it takes
        // its place whole on the second and stays there.
        const QRect frame = ScreenReader::frameOf(sheet).area;
        const QPoint grip(frame.center().x(), frame.top() + 8);
        const QPoint drop(right.left() + frame.width() / 2 - 30, right.center().y() - frame.height() / 2 + 8);
        ASSERT_TRUE(dragTitleBar(grip, drop)) << "xdotool could not drag";
        EXPECT_TRUE(framedWithin(sheet, right));
        EXPECT_FALSE(waitUntil([&] { return !right.contains(ScreenReader::frameOf(sheet).area); }, 2000))
            << "it left the second monitor for " << rectText(ScreenReader::frameOf(sheet).area);
        // Still where it was put, give or take what keeping it whole took.
        EXPECT_LE(std::abs(ScreenReader::frameOf(sheet).area.center().y() - right.center().y()),
                  std::max(0, frame.height() - right.height()) / 2 + 40);
        // A move within the monitor, away from its edge, stays as it is.
        const QRect there = ScreenReader::frameOf(sheet).area;
        const QPoint nudge(there.center().x(), there.top() + 8);
        ASSERT_TRUE(dragTitleBar(nudge, nudge + QPoint(40, 0)));
        EXPECT_TRUE(waitUntil([&] { return ScreenReader::frameOf(sheet).area == there.translated(40, 0); }))
            << rectText(ScreenReader::frameOf(sheet).area);
        if (::testing::Test::HasFailure())
            saveGrabOnFailure(*sheet, QStringLiteral("sheet-moved"));
    };

    {
        SCOPED_TRACE("the welcome sheet");
        f.model.setShowWelcome(true);
        RootView* root = f.window->rootView();
        ASSERT_TRUE(waitUntil([&] { return root->welcomeSheet() && root->welcomeSheet()->isVisible(); }));
        check(root->welcomeSheet());
        f.model.setShowWelcome(false);
        ASSERT_TRUE(waitUntil([&] { return root->welcomeSheet() == nullptr; }));
    }
    {
        SCOPED_TRACE("the crop sheet");
        const std::unique_ptr<CropTrimEditor> editor = f.cropSheet();
        check(editor.get());
    }
}

TEST(SheetPlace, OnALargeScreenTheCropCanvasKeepsItsWholeLeastSize)
{
    if (!isChildRun()) {
        const OwnXvfb display({QStringLiteral("2560x1440")}, true);
        ASSERT_FALSE(display.display().isEmpty()) << "Xvfb did not start";
        Desk desk(display.display());
        ASSERT_TRUE(desk.running()) << "openbox did not start";
        TempFolder config;
        const ChildRun child =
            runSelf("SheetPlace.OnALargeScreenTheCropCanvasKeepsItsWholeLeastSize", display.display(),
                    {{"QT_SCALE_FACTOR", "1"},
                     {"TAVIMORA_TEST_FBDIR", display.framebufferFolder()},
                     {"XDG_CONFIG_HOME", config.path()}});
        EXPECT_TRUE(child.passed) << child.output.toStdString();
        return;
    }
    SheetWindow f;
    ASSERT_NO_FATAL_FAILURE(f.open());
    const std::unique_ptr<CropTrimEditor> editor = f.cropSheet();
    CropCanvas* canvas = editor->canvas();
    EXPECT_GE(canvas->height(), kCanvas.height());
    EXPECT_GE(canvas->width(), kCanvas.width());
    // Asked through the window manager to be far lower, the sheet stops where the canvas would give way.
    const QRect before = ScreenReader::placeOf(editor.get()).area;
    ASSERT_TRUE(
        xdotool({"windowsize", QString::number(editor->winId()), QString::number(before.width()), "200"}));
    EXPECT_TRUE(
        waitUntil([&] { return ScreenReader::placeOf(editor.get()).area.height() < before.height(); }));
    EXPECT_TRUE(waitUntil([&] { return editor->height() < before.height(); }));
    EXPECT_GE(canvas->height(), kCanvas.height());
    EXPECT_TRUE(shownWhole(canvas, f.area));
    if (::testing::Test::HasFailure())
        saveGrabOnFailure(*editor, QStringLiteral("crop-least"));
}

}
