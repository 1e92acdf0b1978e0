// The wallpaper window on a display without a window manager, where nothing but the window itself
// keeps it at the bottom. The test starts its own Xvfb and runs this test binary again as the child
// that shows the window.
#include "Surfaces/WallpaperWindow.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QThread>

#include <xcb/xcb.h>

#include <cstdio>

using namespace tavimora;

namespace {

const char* kChildVariable = "TAVIMORA_WALLPAPER_ALONE_CHILD";

QList<xcb_window_t> stacking(xcb_connection_t* c, xcb_window_t root)
{
    QList<xcb_window_t> order;
    auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr);
    if (!tree)
        return order;
    for (int i = 0; i < xcb_query_tree_children_length(tree); ++i)
        order << xcb_query_tree_children(tree)[i];
    free(tree);
    return order;
}

bool sleepUntil(const std::function<bool()>& condition, int milliseconds)
{
    QDeadlineTimer deadline(milliseconds);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(20);
    }
    return true;
}

}

// The child's side: show the window, say its id, keep the event loop running until killed.
TEST(WallpaperWindowAlone, Child)
{
    if (!qEnvironmentVariableIsSet(kChildVariable))
        GTEST_SKIP() << "runs only as the child of StaysLoweredAndLetsClicksThroughWithoutAWindowManager";
    WallpaperWindow window(QGuiApplication::primaryScreen());
    window.show();
    std::printf("window %u\n", window.windowNumber());
    std::fflush(stdout);
    QDeadlineTimer deadline(30000);
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(10);
    }
}

TEST(WallpaperWindowAlone, StaysLoweredAndLetsClicksThroughWithoutAWindowManager)
{
    if (qEnvironmentVariableIsSet(kChildVariable))
        GTEST_SKIP();
    int number = 150;
    while (QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(number)) ||
           QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(number)))
        ++number;
    const QString display = QStringLiteral(":%1").arg(number);
    QProcess xvfb;
    xvfb.start("Xvfb", {display, "-screen", "0", "640x480x24", "-nolisten", "tcp"});
    ASSERT_TRUE(xvfb.waitForStarted());
    ASSERT_TRUE(
        sleepUntil([&] { return QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(number)); }, 10000));

    xcb_connection_t* c = xcb_connect(display.toLatin1().constData(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(c));
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    // An ordinary window, mapped before the wallpaper exists.
    const xcb_window_t ordinary = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, ordinary, screen->root, 50, 50, 200, 200, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    xcb_map_window(c, ordinary);
    xcb_flush(c);

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", display);
    env.insert(kChildVariable, "1");
    env.insert("QT_QPA_PLATFORM", "xcb");
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=WallpaperWindowAlone.Child"});
    ASSERT_TRUE(child.waitForStarted());
    xcb_window_t wallpaper = 0;
    ASSERT_TRUE(sleepUntil(
        [&] {
            child.waitForReadyRead(50);
            const QByteArray out = child.readAllStandardOutput();
            const qsizetype at = out.indexOf("window ");
            if (at >= 0)
                wallpaper = out.mid(at + 7).split('\n').first().toUInt();
            return wallpaper != 0;
        },
        30000));

    // The wallpaper's own window is a direct child of the root: no manager reparents it.
    const auto lowest = [&] {
        const QList<xcb_window_t> order = stacking(c, screen->root);
        return order.indexOf(wallpaper) >= 0 && order.indexOf(wallpaper) < order.indexOf(ordinary);
    };
    EXPECT_TRUE(sleepUntil(lowest, 5000)) << "shown above the ordinary window";

    // A click where only the wallpaper lies reaches the desktop (the root window) beneath it.
    const uint32_t pressMask = XCB_EVENT_MASK_BUTTON_PRESS;
    xcb_change_window_attributes(c, screen->root, XCB_CW_EVENT_MASK, &pressMask);
    xcb_flush(c);
    QProcess xdotool;
    QProcessEnvironment clickEnv = QProcessEnvironment::systemEnvironment();
    clickEnv.insert("DISPLAY", display);
    xdotool.setProcessEnvironment(clickEnv);
    xdotool.start("xdotool", {"mousemove", "500", "400", "click", "1"});
    ASSERT_TRUE(xdotool.waitForFinished(10000));
    bool rootPressed = false;
    sleepUntil(
        [&] {
            while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
                if ((event->response_type & 0x7f) == XCB_BUTTON_PRESS)
                    rootPressed = rootPressed ||
                                  reinterpret_cast<xcb_button_press_event_t*>(event)->event == screen->root;
                free(event);
            }
            return rootPressed;
        },
        5000);
    EXPECT_TRUE(rootPressed) << "the press stopped at the wallpaper window";

    // Something raises it: it goes back down by itself.
    const uint32_t above = XCB_STACK_MODE_ABOVE;
    xcb_configure_window(c, wallpaper, XCB_CONFIG_WINDOW_STACK_MODE, &above);
    xcb_flush(c);
    EXPECT_TRUE(sleepUntil(lowest, 5000)) << "stayed above after being raised";

    child.kill();
    child.waitForFinished(5000);
    xcb_disconnect(c);
    xvfb.terminate();
    xvfb.waitForFinished(5000);
}
