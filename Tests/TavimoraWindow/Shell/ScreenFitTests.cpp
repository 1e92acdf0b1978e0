// The main window on a 1920 × 1080 or 1366 × 768 screen with a panel along its bottom, under openbox, at
// several scale factors: the whole frame as the window manager placed it, title bar, menu and player bar,
// lies within the area the window manager leaves for windows, also when a saved frame is larger than the
// screen or smaller than the window's least size there.
#include "Shell/MainWindow.h"

#include "Desk.h"
#include "ModelFixture.h"
#include "OwnXvfb.h"
#include "ScreenReader.h"
#include "Screenshots.h"
#include "Shell/RootView.h"
#include "TestSupport.h"

#include <QMenuBar>
#include <QScreen>
#include <QSettings>
#include <QGuiApplication>
#include <QTest>
#include <QtMath>

#include <gtest/gtest.h>

#include <cstdio>

namespace tavimora::test {

namespace {

constexpr int kPanel = 40;

std::string text(const QRect& r)
{
    return QStringLiteral("%1×%2+%3+%4").arg(r.width()).arg(r.height()).arg(r.x()).arg(r.y()).toStdString();
}

// A frame saved by an earlier run, at 1700 × 950 from (600, 400): past the screen's right and bottom edges
// at factor 1, and larger than the whole screen at 1.5 and 2.
// A frame saved on a smaller or more scaled screen: 640 × 360 from (40, 20), smaller than the least size.
void saveFrame(ModelFixture& f, bool large)
{
    MainWindow earlier(f.model, f.services, false);
    if (large)
        earlier.setGeometry(600, 400, 1700, 950);
    else
        earlier.setGeometry(40, 20, 640, 360);
    QSettings store(QSettings::IniFormat, QSettings::UserScope, "Tavimora", "window");
    store.setValue(MainWindow::frameKey(), earlier.saveGeometry());
    store.sync();
}

void showAndMeasure()
{
    using namespace ScreenReader;
    const DockPanel panel(kPanel);
    QScreen* screen = QGuiApplication::primaryScreen();
    const QSize pixels = (QSizeF(screen->geometry().size()) * screen->devicePixelRatio()).toSize();
    // openbox names the work area once it runs, less the panel once the panel is up; Qt reads it too.
    ASSERT_TRUE(waitUntil(
        [&] { return workArea(0) == QRect(0, 0, pixels.width(), pixels.height() - kPanel); }, 20000))
        << text(workArea(0));
    const qreal ratio = screen->devicePixelRatio();
    ASSERT_TRUE(waitUntil([&] {
        return qRound(screen->availableGeometry().height() * ratio) <= pixels.height() - kPanel + 1;
    })) << text(screen->availableGeometry());
    std::printf("ratio: %g\n", ratio);

    ModelFixture f;
    f.screen("s1", "Screen", true);
    const QString savedFrame = qEnvironmentVariable("TAVIMORA_TEST_SAVED_FRAME");
    const bool saved = !savedFrame.isEmpty();
    if (saved)
        saveFrame(f, savedFrame == "large");
    MainWindow window(f.model, f.services, saved);
    window.bringToFront();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const QRect area = workArea(0);
    // Framed by the window manager, and the frame within the area.
    const auto framed = [&] {
        const QRect frame = frameOf(&window).area;
        return frame != placeOf(&window).area && area.contains(frame);
    };
    const bool fits = waitUntil(framed);
    const QRect frame = frameOf(&window).area;
    const QRect client = placeOf(&window).area;
    EXPECT_TRUE(fits) << "frame " << text(frame) << " in " << text(area);
    // The title bar is the frame above the window's own area.
    EXPECT_GT(client.top(), frame.top());
    QWidget* bar = window.rootView()->playerBar();
    ASSERT_NE(bar, nullptr);
    EXPECT_TRUE(bar->isVisible());
    for (const auto& [name, part] :
         {std::pair{"menu", placeOf(window.menuBar()).area}, std::pair{"player bar", placeOf(bar).area}}) {
        EXPECT_FALSE(part.isEmpty()) << name;
        EXPECT_TRUE(area.contains(part)) << name << " " << text(part) << " in " << text(area);
    }
    const QSize content = window.rootView()->size();
    std::printf("content: %d %d\n", content.width(), content.height());
    // The default size where it fits, else the area's whole width (a point at most lost to rounding the
    // frame's borders to points at each side).
    const int widest =
        qFloor((area.width() - (client.left() - frame.left()) - (frame.right() - client.right())) / ratio);
    if (!saved && widest >= 1120)
        EXPECT_EQ(content.width(), 1120);
    else if (!saved)
        EXPECT_GE(content.width(), widest - 2);
    if (::testing::Test::HasFailure())
        saveGrabOnFailure(window, QStringLiteral("window-fit"));
}

}

TEST(WindowFit, TheWholeFrameIsWithinTheAvailableArea)
{
    if (isChildRun()) {
        showAndMeasure();
        return;
    }
    const QString full = QStringLiteral("1920x1080");
    const QString laptop = QStringLiteral("1366x768");
    const struct
    {
        const char* name;
        QString screen;
        QMap<QString, QString> environment;
        int dpi;
        const char* saved;
        qreal ratio;
    } cases[] = {
        {"factor 1", full, {}, 0, "", 1},
        {"factor 1, a saved frame past the screen's edges", full, {}, 0, "large", 1},
        {"QT_SCALE_FACTOR 1.5", full, {{"QT_SCALE_FACTOR", "1.5"}}, 0, "", 1.5},
        {"QT_SCALE_FACTOR 2", full, {{"QT_SCALE_FACTOR", "2"}}, 0, "", 2},
        {"Xft.dpi 192", full, {}, 192, "", 2},
        {"QT_SCALE_FACTOR 2, a saved frame larger than the screen",
         full,
         {{"QT_SCALE_FACTOR", "2"}},
         0,
         "large",
         2},
        {"QT_SCALE_FACTOR 2, a saved frame smaller than the least size",
         full,
         {{"QT_SCALE_FACTOR", "2"}},
         0,
         "small",
         2},
        {"1366 × 768 at QT_SCALE_FACTOR 1.25, a saved frame smaller than the least size",
         laptop,
         {{"QT_SCALE_FACTOR", "1.25"}},
         0,
         "small",
         1.25},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const OwnXvfb display({c.screen}, true);
        ASSERT_FALSE(display.display().isEmpty()) << "Xvfb did not start";
        Desk desk(display.display());
        ASSERT_TRUE(desk.running()) << "openbox did not start";
        if (c.dpi)
            ASSERT_TRUE(desk.setDpi(c.dpi));
        TempFolder config;
        QMap<QString, QString> environment = c.environment;
        environment.insert("TAVIMORA_TEST_FBDIR", display.framebufferFolder());
        // The saved frame in a settings folder of this run's own.
        environment.insert("XDG_CONFIG_HOME", config.path());
        if (*c.saved)
            environment.insert("TAVIMORA_TEST_SAVED_FRAME", QString::fromLatin1(c.saved));
        const ChildRun child = runSelf(QStringLiteral("WindowFit.TheWholeFrameIsWithinTheAvailableArea"),
                                       display.display(), environment);
        EXPECT_TRUE(child.passed) << child.output.toStdString();
        const QStringList ratio = child.lines(QStringLiteral("ratio: "));
        EXPECT_EQ(ratio.isEmpty() ? 0 : ratio.first().toDouble(), c.ratio);
    }
}

}
