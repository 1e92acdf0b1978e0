// The work area of each monitor of an X screen of two, a 1366 × 768 laptop beside a 1920 × 1080 monitor, as
// the X server tells it: the docks' struts that reach into the monitor, the desktop's GTK work areas, and
// _NET_WORKAREA only where it lies within the monitor; in pixels and in Qt's points at factors 1 and 2.
// Runs itself again on an Xvfb of its own, with no window manager: the docks are the root's own children.
#include "Surfaces/WorkArea.h"

#include "OwnXvfb.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <string>

using namespace tavimora;
using tavimora::test::ChildRun;
using tavimora::test::isChildRun;
using tavimora::test::OwnXvfb;
using tavimora::test::runSelf;

namespace {

const QRect kLaptop(0, 0, 1366, 768);
const QRect kMonitor(1366, 0, 1920, 1080);

std::string text(const QRect& r)
{
    return std::to_string(r.width()) + "x" + std::to_string(r.height()) + "+" + std::to_string(r.x()) + "+" +
           std::to_string(r.y());
}

xcb_connection_t* connection()
{
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

xcb_atom_t atom(xcb_connection_t* c, const char* name)
{
    xcb_intern_atom_reply_t* r =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t found = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(r);
    return found;
}

xcb_window_t root(xcb_connection_t* c)
{
    return xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
}

void setCardinals(xcb_connection_t* c, xcb_window_t window, const char* name, const QList<quint32>& values)
{
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom(c, name), XCB_ATOM_CARDINAL, 32,
                        uint32_t(values.size()), values.constData());
}

// A dock of the root's own at `place`, reserving `strut` (_NET_WM_STRUT_PARTIAL's twelve values).
xcb_window_t dock(xcb_connection_t* c, const QRect& place, const QList<quint32>& strut, bool mapped = true)
{
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t window = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, int16_t(place.x()), int16_t(place.y()),
                      uint16_t(place.width()), uint16_t(place.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, 0, nullptr);
    setCardinals(c, window, "_NET_WM_STRUT_PARTIAL", strut);
    if (mapped)
        xcb_map_window(c, window);
    // Answered by the server before the next question on this connection.
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    return window;
}

void sync(xcb_connection_t* c)
{
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

QScreen* screenAt(QPoint corner)
{
    for (QScreen* screen : QGuiApplication::screens())
        if (screen->geometry().topLeft() == corner)
            return screen;
    return nullptr;
}

}

TEST(WorkArea, EachMonitorLosesWhatItsOwnDocksReserve)
{
    if (!isChildRun()) {
        for (const char* factor : {"1", "2"}) {
            SCOPED_TRACE(factor);
            const OwnXvfb xvfb({"3286x1080"});
            ASSERT_FALSE(xvfb.display().isEmpty()) << "Xvfb did not start";
            ASSERT_EQ(xvfb.setMonitors({"laptop 1366x768+0+0", "monitor 1920x1080+1366+0"}).toStdString(), "");
            const ChildRun run = runSelf("WorkArea.EachMonitorLosesWhatItsOwnDocksReserve", xvfb.display(),
                                         {{"QT_SCALE_FACTOR", factor}, {"TAVIMORA_TEST_FACTOR", factor}});
            EXPECT_TRUE(run.passed) << run.output.toStdString();
        }
        return;
    }
    xcb_connection_t* c = connection();
    ASSERT_NE(c, nullptr);
    const int factor = qEnvironmentVariableIntValue("TAVIMORA_TEST_FACTOR");
    ASSERT_EQ(QGuiApplication::screens().size(), 2);
    QScreen* laptop = screenAt(QPoint(0, 0));
    QScreen* monitor = screenAt(QPoint(1366, 0));
    ASSERT_NE(laptop, nullptr);
    ASSERT_NE(monitor, nullptr);
    ASSERT_EQ(monitor->geometry(), QRect(1366, 0, 1920 / factor, 1080 / factor));

    // Nothing reserved: each monitor whole.
    EXPECT_EQ(text(WorkArea::inPixels(laptop)), text(kLaptop));
    EXPECT_EQ(text(WorkArea::of(monitor)), text(monitor->geometry()));

    // A panel along each monitor's bottom, its strut from the X screen's bottom edge over that monitor's
    // stretch of it: the laptop's 352 high in those terms. And one not shown, reserving the monitor's left.
    dock(c, QRect(0, 728, 1366, 40), {0, 0, 0, 352, 0, 0, 0, 0, 0, 0, 0, 1365});
    dock(c, QRect(1366, 1040, 1920, 40), {0, 0, 0, 40, 0, 0, 0, 0, 0, 0, 1366, 3285});
    dock(c, QRect(1366, 0, 60, 1080), {1366 + 60, 0, 0, 0, 0, 1079, 0, 0, 0, 0, 0, 0}, false);
    EXPECT_EQ(text(WorkArea::inPixels(laptop)), "1366x728+0+0");
    EXPECT_EQ(text(WorkArea::inPixels(monitor)), "1920x1040+1366+0");
    EXPECT_EQ(text(WorkArea::of(laptop)), text(QRect(0, 0, 1366 / factor, 728 / factor)));
    EXPECT_EQ(text(WorkArea::of(monitor)), text(QRect(1366, 0, 1920 / factor, 1040 / factor)));

    // _NET_WORKAREA across both monitors says nothing of either; within one, it is that one's.
    const xcb_window_t r = root(c);
    setCardinals(c, r, "_NET_CURRENT_DESKTOP", {0});
    setCardinals(c, r, "_NET_WORKAREA", {0, 0, 3286, 700});
    sync(c);
    EXPECT_EQ(text(WorkArea::inPixels(monitor)), "1920x1040+1366+0");
    setCardinals(c, r, "_NET_WORKAREA", {0, 20, 1366, 700});
    sync(c);
    EXPECT_EQ(text(WorkArea::inPixels(laptop)), "1366x700+0+20");
    EXPECT_EQ(text(WorkArea::inPixels(monitor)), "1920x1040+1366+0");

    // The desktop's own work areas, one a monitor, on the current desktop.
    setCardinals(c, r, "_NET_CURRENT_DESKTOP", {1});
    setCardinals(c, r, "_GTK_WORKAREAS_D1", {0, 32, 1366, 736, 1366, 32, 1920, 1000});
    sync(c);
    EXPECT_EQ(text(WorkArea::inPixels(laptop)), "1366x696+0+32");
    EXPECT_EQ(text(WorkArea::inPixels(monitor)), "1920x1000+1366+32");
    EXPECT_EQ(text(WorkArea::of(monitor)), text(QRect(1366, 32 / factor, 1920 / factor, 1000 / factor)));
}
