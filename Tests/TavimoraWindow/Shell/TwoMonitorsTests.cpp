// Two monitors side by side on one X screen, each with a 40-pixel panel along its bottom, under openbox, at
// factors 1 and 2: the main window, the welcome, crop and resolution sheets and a message box each lie in
// the work area above the panel of the monitor they open on, and of the other once a person has dragged them
// there; the crop sheet names the size of the monitor it is on as "This screen". The desktop's work-area
// hint is one rectangle for the whole X screen, the panels' room told by their struts alone, so Qt 6.4 gives
// each monitor its whole area as its available area, panel and all.
#include "Desk.h"
#include "FitChecks.h"
#include "Lookup.h"
#include "ModelFixture.h"
#include "OwnXvfb.h"
#include "Pages/Wallpaper/CropCanvas.h"
#include "Pages/Wallpaper/CropGeometry.h"
#include "Pages/Wallpaper/CropTrimEditor.h"
#include "ScreenReader.h"
#include "Screenshots.h"
#include "Shell/MainWindow.h"
#include "Shell/RootView.h"
#include "TestSupport.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace tavimora::test {

namespace {

// The monitors of one X screen, in its pixels; the first is the primary one.
struct Layout
{
    const char* name;
    QSize screen;
    QRect first;
    QRect second;
};

const Layout kTwins{"twins", QSize(3840, 1080), QRect(0, 0, 1920, 1080), QRect(1920, 0, 1920, 1080)};
const Layout kLaptop{"laptop", QSize(3286, 1080), QRect(0, 0, 1366, 768), QRect(1366, 0, 1920, 1080)};

QString monitorText(const char* name, const QRect& m)
{
    return QStringLiteral("%1 %2x%3+%4+%5")
        .arg(QLatin1String(name))
        .arg(m.width())
        .arg(m.height())
        .arg(m.x())
        .arg(m.y());
}

// Runs `test` again on an X screen split into the layout's two monitors, at each factor, under openbox.
void onEachFactor(const QString& test, const Layout& layout)
{
    for (const char* factor : {"1", "2"}) {
        SCOPED_TRACE(std::string(layout.name) + " at " + factor);
        const OwnXvfb display(
            {QStringLiteral("%1x%2").arg(layout.screen.width()).arg(layout.screen.height())}, true);
        ASSERT_FALSE(display.display().isEmpty()) << "Xvfb did not start";
        ASSERT_EQ(
            display.setMonitors({monitorText("first", layout.first), monitorText("second", layout.second)})
                .toStdString(),
            "");
        Desk desk(display.display());
        ASSERT_TRUE(desk.running()) << "openbox did not start";
        TempFolder config;
        const ChildRun child = runSelf(test, display.display(),
                                       {{"QT_SCALE_FACTOR", factor},
                                        {"TAVIMORA_TEST_FBDIR", display.framebufferFolder()},
                                        {"XDG_CONFIG_HOME", config.path()},
                                        {"TAVIMORA_TEST_LAYOUT", layout.name}});
        EXPECT_TRUE(child.passed) << child.output.toStdString();
    }
}

// The window and the two monitors' work areas above their panels, in pixels of the X screen.
struct TwoMonitors : ModelFixture
{
    Layout layout = qEnvironmentVariable("TAVIMORA_TEST_LAYOUT") == "laptop" ? kLaptop : kTwins;
    DockPanel firstPanel{kFitPanel, layout.first};
    DockPanel secondPanel{kFitPanel, layout.second};
    QRect areas[2] = {layout.first.adjusted(0, 0, 0, -kFitPanel),
                      layout.second.adjusted(0, 0, 0, -kFitPanel)};
    TempFolder folder;
    QString picture = folder.path() + "/picture.png";
    std::unique_ptr<MainWindow> window;

    void open()
    {
        ASSERT_EQ(QGuiApplication::screens().size(), 2);
        // openbox has taken in both panels, and counts their struts.
        ASSERT_TRUE(waitUntil([&] { return firstPanel.managed() && secondPanel.managed(); }, 20000));
        ASSERT_TRUE(waitUntil(
            [] {
                const QRect area = ScreenReader::workArea(0);
                return !area.isEmpty() && area.bottom() < 1080 - kFitPanel;
            },
            20000))
            << rectText(ScreenReader::workArea(0));
        // The desktop's work-area hint spans both monitors whole, and Qt gives each monitor its whole area.
        ASSERT_TRUE(workAreaHintAcrossMonitors());
        ASSERT_TRUE(hintAcrossMonitors());
        QImage still(640, 360, QImage::Format_RGB32);
        still.fill(Qt::darkCyan);
        ASSERT_TRUE(still.save(picture));
        screen("s1", "Screen", true);
        model.resolvePath = [this](const LibraryItem&) { return picture; };
        window = std::make_unique<MainWindow>(model, services, false);
        window->bringToFront();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    RootView* root() const { return window->rootView(); }

    // Qt's available area of each monitor is the whole monitor: the hint still spans them.
    ::testing::AssertionResult hintAcrossMonitors() const
    {
        const auto whole = [] {
            for (QScreen* screen : QGuiApplication::screens())
                if (screen->availableGeometry() != screen->geometry())
                    return false;
            return true;
        };
        if (waitUntil(whole, 10000))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << "the work-area hint no longer spans both monitors: " << rectText(ScreenReader::workArea(0));
    }

    // The newest visible dialog of type T that `found` accepts.
    template <typename T = QDialog> T* shownDialog(const std::function<bool(T*)>& found) const
    {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<T*>(widget); dialog && dialog->isVisible() && found(dialog))
                return dialog;
        return nullptr;
    }
};

// The window's frame once it has stood still for a moment: where a person sees it come to rest.
QRect standingFrame(QWidget* window)
{
    QRect frame = ScreenReader::frameOf(window).area;
    for (int look = 0; look < 20; ++look) {
        QTest::qWait(300);
        const QRect now = ScreenReader::frameOf(window).area;
        if (now == frame)
            break;
        frame = now;
    }
    return frame;
}

// The window's frame within `area`, and its menu and player bar: what the window shows of them (at the least
// size of the smallest screens the pages' own layout may reach past the window's side) within the area, the
// player bar down to its bottom edge.
::testing::AssertionResult windowWithin(MainWindow* window, const QRect& area)
{
    if (::testing::AssertionResult framed = framedWithin(window, area); !framed)
        return framed;
    if (const QRect frame = standingFrame(window); !area.contains(frame))
        return ::testing::AssertionFailure() << nameOf(window) << " came to rest at " << rectText(frame)
                                             << ", not within the work area " << rectText(area);
    QWidget* bar = window->rootView()->playerBar();
    if (!bar || !bar->isVisible())
        return ::testing::AssertionFailure() << "the player bar is not shown";
    const QRect inside = ScreenReader::placeOf(window).area;
    for (const auto& [name, part] : {std::pair{"the menu", ScreenReader::placeOf(window->menuBar()).area},
                                     std::pair{"the player bar", ScreenReader::placeOf(bar).area}}) {
        const QRect shown = part & inside;
        if (shown.isEmpty() || !area.contains(shown) || shown.bottom() != part.bottom())
            return ::testing::AssertionFailure()
                   << name << " at " << rectText(part) << ", shown at " << rectText(shown)
                   << ", is not whole within the work area " << rectText(area);
    }
    return ::testing::AssertionSuccess();
}

// Where to drop a title bar held at `grip` of `frame` so the frame lies across the seam from the monitor it
// comes from, its near side 40 pixels short of `area`, or with its middle at `area`'s middle across where it
// does not come from beside it, and a third of it hangs below the area, over the panel and past the monitor;
// a frame taller than the area by its title bar in the area's middle, so its own middle lies past the
// monitor's bottom (on a lower monitor beside a taller one, where no monitor is).
QPoint dropOnto(const QRect& frame, QPoint grip, const QRect& area)
{
    constexpr int kAcrossSeam = 40;
    int left = area.center().x() - frame.width() / 2;
    if (frame.center().x() < area.left())
        left = area.left() - kAcrossSeam;
    else if (frame.center().x() > area.right())
        left = area.right() + 1 + kAcrossSeam - frame.width();
    const int top = std::max(area.top(), area.bottom() - std::min(frame.height() * 2 / 3, area.height() / 2));
    return QPoint(left, top) + (grip - frame.topLeft());
}

// A person drags `window` by its title bar onto `to`: once it stands still there, it lies within it.
::testing::AssertionResult draggedOnto(QWidget* window, const QRect& to)
{
    if (!waitUntil([&] { return window->isActiveWindow(); }))
        return ::testing::AssertionFailure() << nameOf(window) << " never took the keys";
    // Taken by its title bar where it stands still, as a person's hand would.
    const QRect frame = standingFrame(window);
    const QRect client = ScreenReader::placeOf(window).area;
    // The middle of the title bar.
    const QPoint grip(frame.center().x(), (frame.top() + client.top()) / 2);
    if (!dragTitleBar(grip, dropOnto(frame, grip, to)))
        return ::testing::AssertionFailure() << "xdotool could not drag";
    if (!waitUntil([&] { return ScreenReader::frameOf(window).area.topLeft() != frame.topLeft(); }))
        return ::testing::AssertionFailure()
               << nameOf(window) << " at " << rectText(frame) << " did not move: the drag did not take";
    if (::testing::AssertionResult framed = framedWithin(window, to); !framed)
        return framed << " after a drag onto it";
    // Where it comes to rest once the window manager has ended the drag.
    QTest::qWait(1200);
    if (const QRect rest = standingFrame(window); !to.contains(rest))
        return ::testing::AssertionFailure()
               << nameOf(window) << " left " << rectText(to) << " for " << rectText(rest);
    return ::testing::AssertionSuccess();
}

// Within `area`, its buttons outside any scrolling part shown whole.
::testing::AssertionResult dialogWithin(QDialog* dialog, const QRect& area)
{
    if (::testing::AssertionResult framed = framedWithin(dialog, area); !framed)
        return framed;
    if (const QRect frame = standingFrame(dialog); !area.contains(frame))
        return ::testing::AssertionFailure() << nameOf(dialog) << " came to rest at " << rectText(frame)
                                             << ", not within the work area " << rectText(area);
    const QList<QAbstractButton*> buttons = standingButtons(dialog);
    if (buttons.isEmpty())
        return ::testing::AssertionFailure() << nameOf(dialog) << " shows no buttons";
    for (QAbstractButton* button : buttons)
        if (::testing::AssertionResult whole = shownWhole(button, area); !whole)
            return whole;
    return ::testing::AssertionSuccess();
}

// A sheet or box opened over the window lies within `on`, the work area of the window's monitor, once
// dragged to the other monitor within its work area, `other`, where `there` looks at it, and dragged back
// within `on` again.
void checkDialog(QDialog* dialog, const QRect& on, const QRect& other,
                 const std::function<void()>& there = {})
{
    ASSERT_NE(dialog, nullptr) << "did not open";
    EXPECT_TRUE(dialogWithin(dialog, on)) << "where it opens";
    EXPECT_TRUE(draggedOnto(dialog, other));
    EXPECT_TRUE(dialogWithin(dialog, other)) << "dragged to the other monitor";
    if (there)
        there();
    EXPECT_TRUE(draggedOnto(dialog, on)) << "dragged back";
    EXPECT_TRUE(dialogWithin(dialog, on)) << "dragged back to the monitor it opened on";
    if (::testing::Test::HasFailure())
        saveGrabOnFailure(*dialog, QStringLiteral("two-monitors"));
}

// The screen shape's name in the crop sheet's list.
std::string screenShape(CropTrimEditor* editor)
{
    auto* shape = findById<QComboBox>(editor, "crop.aspect");
    if (!shape)
        return "no shape list";
    return shape->itemText(shape->findData(CropGeometry::toString(CropGeometry::AspectPreset::screen)))
        .toStdString();
}

std::string screenShapeOf(const QRect& monitor)
{
    return QStringLiteral("This screen (%1\u00d7%2)")
        .arg(monitor.width())
        .arg(monitor.height())
        .toStdString();
}

// Every window on the monitor the main window is on (`on`), each dragged to the other (`other`).
void checkEveryWindow(TwoMonitors& f, int on)
{
    const QRect& here = f.areas[on];
    const QRect& there = f.areas[1 - on];
    const QRect& hereMonitor = on == 0 ? f.layout.first : f.layout.second;
    const QRect& thereMonitor = on == 0 ? f.layout.second : f.layout.first;
    {
        SCOPED_TRACE("the welcome sheet");
        f.model.setShowWelcome(true);
        ASSERT_TRUE(
            waitUntil([&] { return f.root()->welcomeSheet() && f.root()->welcomeSheet()->isVisible(); }));
        checkDialog(f.root()->welcomeSheet(), here, there);
        f.model.setShowWelcome(false);
        ASSERT_TRUE(waitUntil([&] { return f.root()->welcomeSheet() == nullptr; }));
    }
    {
        SCOPED_TRACE("the crop sheet");
        LibraryItem item = makeItem("0000000000p1", WallpaperKind::image, "picture.png", "Teal");
        item.width = 640;
        item.height = 360;
        std::optional<LibraryItem> saved;
        auto editor = std::make_unique<CropTrimEditor>(
            item, f.model, f.services, [&saved](std::optional<LibraryItem> result) { saved = result; },
            f.root());
        bool loaded = false;
        QObject::connect(editor.get(), &CropTrimEditor::loaded, [&loaded] { loaded = true; });
        editor->open();
        ASSERT_TRUE(waitUntil([&] { return loaded; }, 20000));
        // The shape of the screen it is on, in that screen's own pixels, whatever the factor.
        EXPECT_EQ(screenShape(editor.get()), screenShapeOf(hereMonitor));
        // A crop of 60 % × 60 % in that shape, drawn with the keys.
        auto* shape = findById<QComboBox>(editor.get(), "crop.aspect");
        ASSERT_NE(shape, nullptr);
        shape->setCurrentIndex(shape->findData(CropGeometry::toString(CropGeometry::AspectPreset::screen)));
        CropCanvas* canvas = editor->canvas();
        for (int press = 0; press < 40; ++press)
            QTest::keyClick(canvas, Qt::Key_Left, Qt::ShiftModifier);
        for (int press = 0; press < 20; ++press) {
            QTest::keyClick(canvas, Qt::Key_Right);
            QTest::keyClick(canvas, Qt::Key_Down);
        }
        const CropRect drawn = editor->crop();
        EXPECT_EQ(findById<QLabel>(editor.get(), "crop.summary")->text().toStdString(),
                  "Showing 60% × 60% of the frame, from 20% across and 20% down.");
        checkDialog(editor.get(), here, there, [&] {
            EXPECT_TRUE(waitUntil([&] { return screenShape(editor.get()) == screenShapeOf(thereMonitor); }))
                << "moved, it still offers " << screenShape(editor.get());
            // Of the other monitor's shape, and still the crop drawn, not the whole frame.
            const CropRect moved = editor->crop();
            EXPECT_NEAR(moved.width, drawn.width, 0.002);
            EXPECT_NEAR(moved.height, drawn.height, 0.002);
            EXPECT_NEAR(moved.x + moved.width / 2, drawn.x + drawn.width / 2, 1e-9);
            EXPECT_NEAR(moved.y + moved.height / 2, drawn.y + drawn.height / 2, 1e-9);
        });
        EXPECT_TRUE(waitUntil([&] { return screenShape(editor.get()) == screenShapeOf(hereMonitor); }))
            << "moved back, it still offers " << screenShape(editor.get());
        // Back on the monitor it was drawn on, the crop is as drawn, and Save stores it.
        EXPECT_EQ(editor->crop(), drawn);
        QTest::mouseClick(findById<QPushButton>(editor.get(), "crop.save"), Qt::LeftButton);
        ASSERT_TRUE(saved.has_value()) << "Save gave nothing";
        EXPECT_EQ(saved->crop, std::optional<CropRect>(drawn));
        editor->close();
    }
    {
        SCOPED_TRACE("the resolution question");
        AppModel::Picker picker;
        picker.videoTitle = QStringLiteral("Waves");
        picker.subtitle = QStringLiteral("“Waves” · 12:05 · chosen for your 1920 × 1080 screen");
        for (int height : {2160, 1440, 1080, 720, 480, 360})
            picker.rows << pickerRow(height);
        f.model.editLink([&](AppModel::LinkImport& link) {
            link.phase = AppModel::LinkImport::Phase::choosing;
            link.picker = picker;
        });
        QDialog* sheet = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            return (sheet =
                        f.shownDialog<QDialog>([](QDialog* d) { return findById(d, "picker.download"); }));
        }));
        QPointer<QDialog> held(sheet);
        checkDialog(sheet, here, there);
        f.model.setLink({});
        ASSERT_TRUE(waitUntil([&] { return !held || !held->isVisible(); }));
    }
    {
        SCOPED_TRACE("About, a message box");
        for (QAction* action : f.window->menuBar()->findChildren<QAction*>())
            if (action->text() == "About Tavimora")
                action->trigger();
        QMessageBox* box = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            return (box = f.shownDialog<QMessageBox>(
                        [](QMessageBox* b) { return b->windowTitle() == "About Tavimora"; }));
        }));
        QPointer<QMessageBox> held(box);
        checkDialog(box, here, there);
        box->reject();
        ASSERT_TRUE(waitUntil([&] { return !held || !held->isVisible(); }));
    }
}

void everyWindowOnBothMonitors()
{
    TwoMonitors f;
    ASSERT_NO_FATAL_FAILURE(f.open());
    {
        SCOPED_TRACE("the main window, opened on the first monitor");
        EXPECT_TRUE(windowWithin(f.window.get(), f.areas[0]));
    }
    {
        SCOPED_TRACE("over the window on the first monitor");
        checkEveryWindow(f, 0);
    }
    {
        SCOPED_TRACE("the main window, dragged to the second monitor");
        EXPECT_TRUE(draggedOnto(f.window.get(), f.areas[1]));
        EXPECT_TRUE(windowWithin(f.window.get(), f.areas[1]));
        if (::testing::Test::HasFailure())
            saveGrabOnFailure(*f.window, QStringLiteral("two-monitors-window"));
    }
    {
        SCOPED_TRACE("over the window on the second monitor");
        checkEveryWindow(f, 1);
    }
    // The desk was as meant throughout.
    EXPECT_TRUE(f.hintAcrossMonitors());
}

}

TEST(TwoMonitors, TwoAlikeMonitorsKeepEveryWindowAboveTheirPanels)
{
    if (!isChildRun()) {
        onEachFactor(QStringLiteral("TwoMonitors.TwoAlikeMonitorsKeepEveryWindowAboveTheirPanels"), kTwins);
        return;
    }
    everyWindowOnBothMonitors();
}

TEST(TwoMonitors, ALaptopBesideAMonitorKeepsEveryWindowAboveItsPanels)
{
    if (!isChildRun()) {
        onEachFactor(QStringLiteral("TwoMonitors.ALaptopBesideAMonitorKeepsEveryWindowAboveItsPanels"),
                     kLaptop);
        return;
    }
    everyWindowOnBothMonitors();
}

}
