#include "SurfaceTestSupport.h"

#include "Surfaces/ScreenSurface.h"
#include "Surfaces/WallpaperWindow.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QRasterWindow>
#include <QScreen>

#include <memory>
#include <optional>

#include <xcb/xcb.h>

using namespace tavimora;
using namespace tavimora::surfacetest;

namespace {

// An ordinary window that counts the presses it receives.
class PressCounter : public QRasterWindow
{
public:
    int presses = 0;

protected:
    void mousePressEvent(QMouseEvent*) override { ++presses; }
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(QRect(QPoint(), size()), Qt::white); }
};

xcb_connection_t* xConnection()
{
    return qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
}

quint32 rootWindow()
{
    return xcb_setup_roots_iterator(xcb_get_setup(xConnection())).data->root;
}

// The input field of the window's WM_HINTS, as the window manager reads it; none without one.
std::optional<bool> acceptsInput(quint32 window)
{
    xcb_connection_t* c = xConnection();
    auto* reply = xcb_get_property_reply(
        c, xcb_get_property(c, 0, window, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 0, 9), nullptr);
    std::optional<bool> input;
    constexpr quint32 kInputHint = 1;
    if (reply && xcb_get_property_value_length(reply) >= 8) {
        const auto* fields = static_cast<const quint32*>(xcb_get_property_value(reply));
        if (fields[0] & kInputHint)
            input = fields[1] != 0;
    }
    free(reply);
    return input;
}

class PressFilter : public QObject
{
public:
    explicit PressFilter(int* count) : m_count(count) {}
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::MouseButtonPress)
            ++*m_count;
        return false;
    }

private:
    int* m_count;
};

}

TEST(WallpaperWindow, IsADesktopWindowCoveringItsScreenAndBlackWhereNothingIsDrawn)
{
    for (QScreen* screen : QGuiApplication::screens()) {
        WallpaperWindow window(screen);
        window.show();
        const QImage shot = grabShown(&window);
        SCOPED_TRACE(screen->name().toStdString());

        EXPECT_EQ(window.geometry(), screen->geometry());
        EXPECT_EQ(atomNames(window.windowNumber(), "_NET_WM_WINDOW_TYPE"),
                  QStringList{"_NET_WM_WINDOW_TYPE_DESKTOP"});
        const QStringList states = atomNames(window.windowNumber(), "_NET_WM_STATE");
        for (const char* state :
             {"_NET_WM_STATE_BELOW", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"})
            EXPECT_TRUE(states.contains(state))
                << state << " missing from " << states.join(' ').toStdString();
        // Window managers without a sticky state (openbox) keep "all desktops" in the desktop number.
        EXPECT_TRUE(states.contains("_NET_WM_STATE_STICKY") ||
                    cardinal(window.windowNumber(), "_NET_WM_DESKTOP") == 0xFFFFFFFFu);
        // A window of its own, not the root window that Qt::Desktop would have drawn into.
        EXPECT_NE(window.windowNumber(), rootWindow());

        ASSERT_FALSE(shot.isNull());
        EXPECT_TRUE(near(shot.pixelColor(shot.width() / 2, shot.height() / 2), Qt::black));
        EXPECT_TRUE(near(shot.pixelColor(0, 0), Qt::black));
        window.hide();
    }
}

TEST(WallpaperWindow, StaysBelowAnOrdinaryWindowShownBeforeIt)
{
    QScreen* screen = QGuiApplication::primaryScreen();
    PressCounter ordinary;
    ordinary.setScreen(screen);
    ordinary.setGeometry(QRect(screen->geometry().topLeft() + QPoint(100, 100), QSize(200, 150)));
    ordinary.show();
    ASSERT_TRUE(waitUntil([&] { return ordinary.isExposed(); }));

    WallpaperWindow wallpaper(screen);
    wallpaper.show();
    ASSERT_TRUE(waitUntil([&] { return wallpaper.isExposed(); }));

    // The window manager restacks in its own time: wait for it rather than for a fixed while.
    qsizetype ours = -1;
    qsizetype theirs = -1;
    waitUntil([&] {
        const QList<quint32> order = stackingOrder(wallpaper.windowNumber());
        ours = order.indexOf(topLevelOf(wallpaper.windowNumber()));
        theirs = order.indexOf(topLevelOf(quint32(ordinary.winId())));
        return ours >= 0 && theirs >= 0 && ours < theirs;
    });
    ASSERT_GE(ours, 0);
    ASSERT_GE(theirs, 0);
    EXPECT_LT(ours, theirs);
}

TEST(WallpaperWindow, LetsThePointerThrough)
{
    QScreen* screen = QGuiApplication::primaryScreen();
    WallpaperWindow wallpaper(screen);
    int pressesSeen = 0;
    PressFilter filter(&pressesSeen);
    wallpaper.installEventFilter(&filter);
    wallpaper.show();
    ASSERT_TRUE(waitUntil([&] { return wallpaper.isExposed(); }));
    pump(200);

    // An empty input shape: the server hands every press to whatever lies beneath.
    EXPECT_EQ(inputShapeRectangles(wallpaper.windowNumber()), 0);
    const QPoint target = screen->geometry().topLeft() + QPoint(700, 500);
    ASSERT_TRUE(run("xdotool",
                    {"mousemove", QString::number(target.x()), QString::number(target.y()), "click", "1"}));
    pump(300);
    EXPECT_EQ(pressesSeen, 0);
}

// A pager's request to activate it is refused by the window manager, which reads from the window's hints
// that it takes no keyboard.
TEST(WallpaperWindow, NeverTakesTheFocus)
{
    QScreen* screen = QGuiApplication::primaryScreen();
    WallpaperWindow wallpaper(screen);
    bool everActive = false;
    QObject::connect(&wallpaper, &QWindow::activeChanged, &wallpaper,
                     [&] { everActive = everActive || wallpaper.isActive(); });
    wallpaper.show();
    ASSERT_TRUE(waitUntil([&] { return wallpaper.isExposed(); }));
    EXPECT_EQ(acceptsInput(wallpaper.windowNumber()), false);

    // xdotool sends _NET_ACTIVE_WINDOW as a pager does. An ordinary window's activation asked after it
    // shows that the window manager has dealt with the first request.
    ASSERT_TRUE(run("xdotool", {"windowactivate", QString::number(wallpaper.windowNumber())}));
    PressCounter ordinary;
    ordinary.setScreen(screen);
    ordinary.setGeometry(QRect(screen->geometry().topLeft() + QPoint(100, 100), QSize(200, 150)));
    ordinary.show();
    ordinary.requestActivate();
    ASSERT_TRUE(waitUntil([&] { return ordinary.isActive(); }));
    EXPECT_FALSE(everActive);
    EXPECT_FALSE(wallpaper.isActive());
    EXPECT_NE(QGuiApplication::focusWindow(), &wallpaper);
}
