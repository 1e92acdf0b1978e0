#include "OwnXvfb.h"
#include "SaverTestSupport.h"
#include "StackingWatch.h"
#include "TestSupport.h"

#include "Support/Paths.h"
#include "Surfaces/DisplayInfo.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPainter>
#include <QProcess>
#include <QScreen>
#include <QWindow>

#include <algorithm>
#include <cstring>
#include <optional>
#include <signal.h>
#include <xcb/xcb.h>

using namespace tavimora;
using namespace tavimora::test;

namespace {

const QString binDir = QStringLiteral(TAVIMORA_BINARY_DIR "/Sources/tavimora");

// The built host, run on the test display against the built module folder.
class HostProcess
{
public:
    HostProcess(const QString& planPath, const QString& screenSavers, quint32 hackWindow = 0,
                const QList<QPair<QString, QString>>& extra = {})
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const auto& [name, value] : extra)
            env.insert(name, value);
        env.insert("TAVIMORA_SAVER_PLAN", planPath);
        if (hackWindow)
            env.insert("XSCREENSAVER_WINDOW", QStringLiteral("0x%1").arg(hackWindow, 0, 16));
        else
            env.remove("XSCREENSAVER_WINDOW");
        process.setProcessEnvironment(env);
        process.start(binDir + "/tavimora-saver", {"--screen-savers", screenSavers});
        process.waitForStarted();
    }
    ~HostProcess()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
    QString output()
    {
        text += QString::fromUtf8(process.readAllStandardError());
        return text;
    }
    bool saw(const QString& part, int milliseconds = 15000)
    {
        return waitUntil([&] { return output().contains(part); }, milliseconds);
    }
    int count(const QString& part) { return output().count(part); }
    bool ends(int milliseconds = 10000)
    {
        return waitUntil([&] { return process.state() == QProcess::NotRunning; }, milliseconds);
    }

    QProcess process;
    QString text;
};

QColor colourAt(QScreen* screen, QPoint point)
{
    const QImage shot = screen->grabWindow(0).toImage();
    return shot.isNull() ? QColor() : shot.pixelColor(point);
}

QColor centreOf(QScreen* screen)
{
    return colourAt(screen, QPoint(screen->geometry().width() / 2, screen->geometry().height() / 2));
}

// The screen's centre over a while: whether it stayed the same.
bool staysStill(QScreen* screen, int milliseconds)
{
    const QColor first = centreOf(screen);
    for (int waited = 0; waited < milliseconds; waited += 150) {
        pump(150);
        if (!near(centreOf(screen), first, 6))
            return false;
    }
    return true;
}

// Records ActiveChanged from whoever owns the screen saver's name on the session bus.
class ActiveChangedRecorder : public QObject
{
    Q_OBJECT
public:
    ActiveChangedRecorder()
    {
        QDBusConnection::sessionBus().connect(QString(), "/org/freedesktop/ScreenSaver",
                                              "org.freedesktop.ScreenSaver", "ActiveChanged", this,
                                              SLOT(onActiveChanged(QDBusMessage)));
    }
    struct Seen
    {
        QString sender;
        bool active;
    };
    QList<Seen> seen;

public Q_SLOTS:
    void onActiveChanged(const QDBusMessage& message)
    {
        seen.append({message.service(), message.arguments().value(0).toBool()});
    }
};

// A stand-in logind on the private bus (this machine has no system bus): this session's object answers
// Lock by announcing it, as logind does, and counts the calls.
const QString kSessionPath = QStringLiteral("/org/freedesktop/login1/session/_31");

class StandInSession : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Session")
public:
    int locks = 0;

public Q_SLOTS:
    void Lock()
    {
        ++locks;
        QDBusConnection::sessionBus().send(
            QDBusMessage::createSignal(kSessionPath, "org.freedesktop.login1.Session", "Lock"));
    }
};

class StandInManager : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
public Q_SLOTS:
    QDBusObjectPath GetSessionByPID(uint) { return QDBusObjectPath(kSessionPath); }
};

class StandInLogind
{
public:
    StandInLogind()
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        registered =
            bus.registerObject("/org/freedesktop/login1", &manager, QDBusConnection::ExportAllSlots) &&
            bus.registerObject(kSessionPath, &session, QDBusConnection::ExportAllSlots) &&
            bus.registerService("org.freedesktop.login1");
    }
    ~StandInLogind()
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        bus.unregisterService("org.freedesktop.login1");
        bus.unregisterObject(kSessionPath);
        bus.unregisterObject("/org/freedesktop/login1");
    }
    void announce(const QString& path, const QString& interface, const QString& name,
                  const QVariantList& arguments = {})
    {
        QDBusMessage signal = QDBusMessage::createSignal(path, interface, name);
        signal.setArguments(arguments);
        QDBusConnection::sessionBus().send(signal);
    }

    bool registered = false;
    StandInManager manager;
    StandInSession session;
};

class SaverHostTest : public ::testing::Test
{
protected:
    void SetUp() override { planPath = folder.file("plan.json"); }
    void write(const SaverPlan& plan) { ASSERT_TRUE(plan.write(planPath).isEmpty()); }

    TempFolder folder;
    QString planPath;
};

TEST_F(SaverHostTest, DirectModeCoversEveryScreenWithItsContentAndStopsOnSignal)
{
    const QList<QScreen*> screens = QGuiApplication::screens();
    ASSERT_GE(screens.size(), 2);
    SaverPlan plan = planAt(0);
    plan.screens.insert(ScreenIdentity::stableID(screens[0]),
                        stillContent(writeStill(folder, "red.png", Qt::red)));
    plan.shared = stillContent(writeStill(folder, "blue.png", Qt::blue));
    write(plan);

    HostProcess host(planPath, binDir);
    ASSERT_TRUE(host.saw("started on")) << host.output().toStdString();
    EXPECT_TRUE(host.saw("com.pelno.tavimora.screensaver: ["));
    EXPECT_EQ(host.count("made, preview false"), screens.size());
    EXPECT_TRUE(waitUntil([&] { return near(centreOf(screens[0]), Qt::red); }, 10000));
    EXPECT_TRUE(waitUntil([&] { return near(centreOf(screens[1]), Qt::blue); }, 10000));

    // Each host records its pid where the application looks for its own hosts.
    const Result<QString> privateFolder = Paths::privateTempFolder();
    ASSERT_TRUE(privateFolder);
    const QString record =
        privateFolder.value() + "/saver-hosts/" + QString::number(host.process.processId());
    EXPECT_TRUE(QFileInfo::exists(record));

    // The chosen wallpaper wins on every screen; the watch follows the rewritten plan.
    plan = planAt(10);
    plan.chosen = stillContent(writeStill(folder, "green.png", Qt::green));
    write(plan);
    EXPECT_TRUE(waitUntil([&] { return near(centreOf(screens[0]), Qt::green); }, 10000));
    EXPECT_TRUE(waitUntil([&] { return near(centreOf(screens[1]), Qt::green); }, 10000));

    ::kill(host.process.processId(), SIGTERM);
    ASSERT_TRUE(host.ends());
    EXPECT_EQ(host.process.exitCode(), 0);
    EXPECT_EQ(host.count("stopped: SIGTERM"), screens.size());
    EXPECT_FALSE(QFileInfo::exists(record));
}

namespace {

// Whether the window or one of its descendants (a window manager's frame holds the program's window)
// belongs to the process.
bool belongsTo(xcb_connection_t* c, xcb_window_t window, qint64 pid, int depth = 3)
{
    const xcb_atom_t pidAtom = [&] {
        auto* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, 11, "_NET_WM_PID"), nullptr);
        const xcb_atom_t atom = reply ? reply->atom : XCB_ATOM_NONE;
        free(reply);
        return atom;
    }();
    auto* property =
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, pidAtom, XCB_ATOM_CARDINAL, 0, 1), nullptr);
    const bool found = property && xcb_get_property_value_length(property) == 4 &&
                       *static_cast<const quint32*>(xcb_get_property_value(property)) == quint32(pid);
    free(property);
    if (found || depth == 0)
        return found;
    auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr);
    bool below = false;
    if (tree) {
        const xcb_window_t* children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree) && !below; ++i)
            below = belongsTo(c, children[i], pid, depth - 1);
        free(tree);
    }
    return below;
}

// The topmost shown child of the root that covers the point (in root coordinates).
xcb_window_t topmostAt(xcb_connection_t* c, QPoint point)
{
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr);
    if (!tree)
        return 0;
    xcb_window_t found = 0;
    const xcb_window_t* children = xcb_query_tree_children(tree);
    for (int i = xcb_query_tree_children_length(tree) - 1; i >= 0 && !found; --i) {
        auto* attributes =
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, children[i]), nullptr);
        auto* geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, children[i]), nullptr);
        if (attributes && geometry && attributes->map_state == XCB_MAP_STATE_VIEWABLE &&
            QRect(geometry->x, geometry->y, geometry->width, geometry->height).contains(point))
            found = children[i];
        free(attributes);
        free(geometry);
    }
    free(tree);
    return found;
}

// Another program on the display, on an X connection of its own.
class OtherClient
{
public:
    OtherClient() : c(xcb_connect(nullptr, nullptr))
    {
        if (!xcb_connection_has_error(c))
            root = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    }
    ~OtherClient()
    {
        xcb_ungrab_keyboard(c, XCB_CURRENT_TIME);
        xcb_ungrab_pointer(c, XCB_CURRENT_TIME);
        xcb_disconnect(c);
    }
    bool connected() const { return root != nullptr; }

    // A plain green window: the X server paints it green the moment it shows.
    xcb_window_t makeWindow(QRect area, bool bypassWindowManager)
    {
        const xcb_window_t window = xcb_generate_id(c);
        const uint32_t values[] = {0x00ff00, bypassWindowManager ? 1u : 0u};
        xcb_create_window(c, XCB_COPY_FROM_PARENT, window, root->root, int16_t(area.x()), int16_t(area.y()),
                          uint16_t(area.width()), uint16_t(area.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          root->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
        return window;
    }
    bool mapAndWait(xcb_window_t window)
    {
        xcb_map_window(c, window);
        xcb_flush(c);
        return waitUntil(
            [&] {
                auto* attributes =
                    xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr);
                const bool shown = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
                free(attributes);
                return shown;
            },
            10000);
    }
    xcb_atom_t atom(const char* name)
    {
        auto* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(strlen(name)), name), nullptr);
        const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        free(reply);
        return value;
    }
    xcb_window_t focus()
    {
        auto* reply = xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr);
        const xcb_window_t window = reply ? reply->focus : XCB_NONE;
        free(reply);
        return window;
    }
    // Whether the window was given the focus since it was made, however briefly.
    bool focusedOnce(xcb_window_t window)
    {
        while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
            const bool focusIn = (event->response_type & ~0x80) == XCB_FOCUS_IN &&
                                 reinterpret_cast<xcb_focus_in_event_t*>(event)->event == window;
            free(event);
            if (focusIn)
                return true;
        }
        return false;
    }

    // Full screen, as a player's or a game's window would be (the window manager's topmost layer), and
    // activated through the window manager, as a program's window asks to be when it starts.
    xcb_window_t showOver(QRect area)
    {
        const xcb_window_t window = makeWindow(area, false);
        const uint32_t focusChanges = XCB_EVENT_MASK_FOCUS_CHANGE;
        xcb_change_window_attributes(c, window, XCB_CW_EVENT_MASK, &focusChanges);
        const xcb_atom_t fullScreen = atom("_NET_WM_STATE_FULLSCREEN");
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom("_NET_WM_STATE"), XCB_ATOM_ATOM, 32, 1,
                            &fullScreen);
        if (!mapAndWait(window))
            return 0;
        QProcess::execute("xdotool", {"windowactivate", QString::number(window)});
        return waitUntil([&] { return focusedOnce(window); }, 10000) ? window : 0;
    }

    bool grabKeyboard(xcb_window_t window)
    {
        auto* reply = xcb_grab_keyboard_reply(
            c, xcb_grab_keyboard(c, 1, window, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
            nullptr);
        const bool taken = reply && reply->status == XCB_GRAB_STATUS_SUCCESS;
        free(reply);
        return taken;
    }
    bool grabPointer(xcb_window_t window)
    {
        const uint16_t mask =
            XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_POINTER_MOTION;
        auto* reply = xcb_grab_pointer_reply(c,
                                             xcb_grab_pointer(c, 0, window, mask, XCB_GRAB_MODE_ASYNC,
                                                              XCB_GRAB_MODE_ASYNC, XCB_NONE, XCB_NONE,
                                                              XCB_CURRENT_TIME),
                                             nullptr);
        const bool taken = reply && reply->status == XCB_GRAB_STATUS_SUCCESS;
        free(reply);
        return taken;
    }
    // Holds the pointer as a program in the middle of a drag or with a menu open does.
    bool holdPointer()
    {
        const xcb_window_t window = makeWindow(QRect(0, 0, 8, 8), true);
        return mapAndWait(window) && grabPointer(window);
    }
    void letGo()
    {
        xcb_ungrab_pointer(c, XCB_CURRENT_TIME);
        xcb_ungrab_keyboard(c, XCB_CURRENT_TIME);
        xcb_flush(c);
    }

    // What a screen locker does: a window of its own kept from the window manager, then the keyboard and
    // the pointer, each asked for again every 50 ms while refused, for two seconds at most.
    struct Lock
    {
        xcb_window_t window = 0;
        bool keyboard = false;
        bool pointer = false;
    };
    Lock lockAsALockerDoes(QRect area)
    {
        Lock lock;
        lock.window = makeWindow(area, true);
        if (!mapAndWait(lock.window))
            return lock;
        for (int attempt = 0; attempt < 40 && !(lock.keyboard && lock.pointer); ++attempt) {
            if (attempt > 0)
                pump(50);
            lock.keyboard = lock.keyboard || grabKeyboard(lock.window);
            lock.pointer = lock.pointer || grabPointer(lock.window);
        }
        return lock;
    }

    xcb_connection_t* c;
    const xcb_screen_t* root = nullptr;
};

// Whether the saver's view is the topmost window at the point.
bool saverShowsAt(OtherClient& other, QPoint point, qint64 pid)
{
    return belongsTo(other.c, topmostAt(other.c, point), pid);
}

}

// Another program's window shown over the running saver, as an application started under it would be,
// full screen and given the keyboard: the saver rises over it again and takes the focus back, so a key
// press or a pointer move ends it.
TEST_F(SaverHostTest, AWindowShownOverTheSaverNeitherCoversItNorTakesItsKeys)
{
    for (const bool byKey : {true, false}) {
        SCOPED_TRACE(byKey ? "ended by a key" : "ended by a pointer move");
        SaverPlan plan = planAt(0);
        plan.shared = stillContent(writeStill(folder, "red.png", Qt::red));
        write(plan);
        HostProcess host(planPath, binDir);
        ASSERT_TRUE(host.saw("started on")) << host.output().toStdString();
        QScreen* screen = QGuiApplication::primaryScreen();
        ASSERT_TRUE(waitUntil([&] { return near(centreOf(screen), Qt::red); }, 10000));

        OtherClient other;
        ASSERT_TRUE(other.connected());
        const QPoint centre = screen->geometry().center();
        ASSERT_NE(other.showOver(QRect(centre - QPoint(200, 150), QSize(400, 300))), 0u);

        EXPECT_TRUE(waitUntil([&] { return near(centreOf(screen), Qt::red); }, 5000))
            << centreOf(screen).name().toStdString();
        EXPECT_TRUE(waitUntil([&] { return saverShowsAt(other, centre, host.process.processId()); }, 5000));
        EXPECT_TRUE(waitUntil([&] { return belongsTo(other.c, other.focus(), host.process.processId()); }));

        // A key press or a pointer move through the X server ends it, whichever window has the focus.
        for (int step = 0; step < 20 && host.process.state() != QProcess::NotRunning; ++step) {
            if (byKey)
                QProcess::execute("xdotool", {"key", "space"});
            else
                QProcess::execute("xdotool", {"mousemove", QString::number(100 + step * 7),
                                              QString::number(100 + step * 5)});
            pump(200);
        }
        EXPECT_TRUE(host.ends()) << host.output().toStdString();
        EXPECT_TRUE(host.output().contains("stopped: input")) << host.output().toStdString();
    }
}

// The saver is no screen locker and never keeps one out: a locker started while it shows, by a timer that
// sends no signal, gets the keyboard and the pointer at once, and the saver leaves the screen to it. Also
// with another window shown over the saver, and after another program held the pointer as it started.
TEST_F(SaverHostTest, AScreenLockerGetsTheKeyboardAndPointerWhileTheSaverShows)
{
    enum class Before { nothing, windowShownOver, pointerHeldAtStart };
    for (const Before before : {Before::nothing, Before::windowShownOver, Before::pointerHeldAtStart}) {
        SCOPED_TRACE(int(before));
        SaverPlan plan = planAt(0);
        plan.shared = stillContent(writeStill(folder, "red.png", Qt::red));
        write(plan);
        OtherClient holder;
        ASSERT_TRUE(holder.connected());
        if (before == Before::pointerHeldAtStart) {
            ASSERT_TRUE(holder.holdPointer());
        }
        HostProcess host(planPath, binDir);
        ASSERT_TRUE(host.saw("started on")) << host.output().toStdString();
        QScreen* screen = QGuiApplication::primaryScreen();
        const QPoint centre = screen->geometry().center();
        ASSERT_TRUE(waitUntil([&] { return near(centreOf(screen), Qt::red); }, 10000));
        ASSERT_TRUE(waitUntil([&] { return saverShowsAt(holder, centre, host.process.processId()); }, 5000));
        if (before == Before::windowShownOver) {
            ASSERT_NE(holder.showOver(QRect(centre - QPoint(200, 150), QSize(400, 300))), 0u);
            ASSERT_TRUE(
                waitUntil([&] { return saverShowsAt(holder, centre, host.process.processId()); }, 5000));
            ASSERT_TRUE(
                waitUntil([&] { return belongsTo(holder.c, holder.focus(), host.process.processId()); }));
        }
        if (before == Before::pointerHeldAtStart)
            holder.letGo();

        OtherClient locker;
        ASSERT_TRUE(locker.connected());
        const OtherClient::Lock lock = locker.lockAsALockerDoes(screen->geometry());
        EXPECT_TRUE(lock.keyboard) << host.output().toStdString();
        EXPECT_TRUE(lock.pointer) << host.output().toStdString();
        EXPECT_TRUE(host.ends()) << host.output().toStdString();
        EXPECT_TRUE(host.output().contains("stopped: another program took the keyboard"))
            << host.output().toStdString();
    }
}

// A key press or a pointer move ends the saver from the moment its views show, also while another program
// holds the pointer and so gets the pointer's events itself.
TEST_F(SaverHostTest, InputEndsTheSaverFromTheMomentItShows)
{
    for (const bool pointerHeld : {false, true}) {
        for (const bool byKey : {true, false}) {
            SCOPED_TRACE(QStringLiteral("%1%2")
                             .arg(byKey ? "a key" : "a pointer move")
                             .arg(pointerHeld ? ", the pointer held by another program" : "")
                             .toStdString());
            SaverPlan plan = planAt(0);
            plan.shared = stillContent(writeStill(folder, "red.png", Qt::red));
            write(plan);
            OtherClient other;
            ASSERT_TRUE(other.connected());
            if (pointerHeld) {
                ASSERT_TRUE(other.holdPointer());
            }
            QProcess::execute("xdotool", {"mousemove", "300", "300"});
            HostProcess host(planPath, binDir);
            const QPoint centre = QGuiApplication::primaryScreen()->geometry().center();
            ASSERT_TRUE(
                waitUntil([&] { return saverShowsAt(other, centre, host.process.processId()); }, 15000))
                << host.output().toStdString();
            if (byKey)
                QProcess::execute("xdotool", {"key", "space"});
            else
                QProcess::execute("xdotool", {"mousemove", "340", "320"});
            EXPECT_TRUE(host.ends()) << host.output().toStdString();
            EXPECT_TRUE(host.output().contains("stopped: input")) << host.output().toStdString();
        }
    }
}

// However long the animation it shows, the saver shows its first frame at once and answers a key at once:
// the other frames are read off the thread that answers input.
TEST_F(SaverHostTest, AKeyEndsTheSaverAtOnceWhileItReadsALongAnimation)
{
    const QString webp = longWebP(folder, "long.webp", {3840, 2160}, 2000, Qt::red);
    ASSERT_FALSE(webp.isEmpty());
    SaverPlan plan = planAt(0);
    plan.shared = stillContent(webp);
    write(plan);
    QElapsedTimer sinceStart;
    sinceStart.start();
    HostProcess host(planPath, binDir);
    QScreen* screen = QGuiApplication::primaryScreen();
    EXPECT_TRUE(waitUntil([&] { return near(centreOf(screen), Qt::red); }, 10000))
        << host.output().toStdString();
    pump(std::max<int>(0, 3000 - int(sinceStart.elapsed())));
    ASSERT_EQ(host.process.state(), QProcess::Running) << host.output().toStdString();

    QElapsedTimer sinceKey;
    sinceKey.start();
    QProcess::execute("xdotool", {"key", "space"});
    ASSERT_TRUE(host.saw("stopped: input", 30000)) << host.output().toStdString();
    EXPECT_LT(sinceKey.elapsed(), 1500);
    ASSERT_TRUE(host.ends(30000));
    // The process's end waits for no read: twice the stop's bound, for a loaded machine.
    EXPECT_LT(sinceKey.elapsed(), 3000);
    // Nor does a read still under way take the process down as it ends.
    EXPECT_EQ(host.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(host.process.exitCode(), 0);
}

namespace {

// A 7680 x 4320 GIF of `frames` frames of 0.1 s, each covering the canvas as a real 8K animation's do: one
// frame encoded by ffmpeg and repeated. Empty when ffmpeg fails.
QByteArray eightKGif(const TempFolder& folder, int frames)
{
    const QString one = folder.file("one.gif");
    if (!makeMedia(
            one, {"-f", "lavfi", "-i", "color=c=red:s=7680x4320,format=rgb8", "-frames:v", "1", "-f", "gif"}))
        return {};
    const QByteArray bytes = readAll(one);
    if (bytes.size() < 14 || !bytes.endsWith(';'))
        return {};
    // The header, the screen's descriptor and its colour table; then past any extension to the image.
    const qsizetype head = 13 + ((uchar(bytes[10]) & 0x80) ? 3 << ((uchar(bytes[10]) & 7) + 1) : 0);
    qsizetype at = head;
    while (at + 2 < bytes.size() && bytes[at] == '\x21') {
        at += 2;
        while (at < bytes.size() && bytes[at] != 0)
            at += uchar(bytes[at]) + 1;
        ++at;
    }
    if (at >= bytes.size() || bytes[at] != '\x2c')
        return {};
    const QByteArray image = bytes.mid(at, bytes.size() - 1 - at);
    QByteArray gif = bytes.left(head);
    gif.append("\x21\xff\x0bNETSCAPE2.0\x03\x01\x00\x00\x00", 19); // loop for ever
    for (int i = 0; i < frames; ++i) {
        gif.append("\x21\xf9\x04\x04\x0a\x00\x00\x00", 8); // 10 hundredths, kept
        gif += image;
    }
    gif.append(';');
    return gif;
}

}

// Ended while an 8K animation's frames are being read, whether by a signal or by a pointer move, the host
// ends cleanly every time: the reads are stopped and waited for before Qt is torn down under them.
TEST_F(SaverHostTest, EndsCleanlyWhileAnEightKAnimationIsRead)
{
    const QByteArray frames = eightKGif(folder, 120);
    ASSERT_FALSE(frames.isEmpty());
    const QString gif = folder.write("8k.gif", frames);
    SaverPlan plan = planAt(0);
    plan.shared = stillContent(gif);
    write(plan);
    const QPoint centre = QGuiApplication::primaryScreen()->geometry().center();
    for (int end = 0; end < 30; ++end) {
        const bool byPointer = end % 3 == 2;
        SCOPED_TRACE(QStringLiteral("end %1, %2")
                         .arg(end)
                         .arg(byPointer ? "a pointer move" : "SIGTERM")
                         .toStdString());
        QProcess::execute("xdotool", {"mousemove", "300", "300"});
        OtherClient other;
        ASSERT_TRUE(other.connected());
        HostProcess host(planPath, binDir);
        ASSERT_TRUE(host.saw("-> 8k.gif")) << host.output().toStdString();
        if (byPointer)
            ASSERT_TRUE(
                waitUntil([&] { return saverShowsAt(other, centre, host.process.processId()); }, 15000))
                << host.output().toStdString();
        // At moments spread over the first frame's read and the pass over the others.
        pump(300 + (end % 10) * 500);
        ASSERT_EQ(host.process.state(), QProcess::Running) << host.output().toStdString();
        if (byPointer)
            QProcess::execute("xdotool", {"mousemove", "340", "320"});
        else
            ::kill(host.process.processId(), SIGTERM);
        ASSERT_TRUE(host.ends(30000)) << host.output().toStdString();
        EXPECT_EQ(host.process.exitStatus(), QProcess::NormalExit) << host.output().toStdString();
        EXPECT_EQ(host.process.exitCode(), 0) << host.output().toStdString();
    }
}

// A key held down since before the saver started (a shortcut that started it) is no answer, nor are its
// repeats; a fresh press is, of another key while it is held or of the same once it was let go.
TEST_F(SaverHostTest, AKeyHeldFromBeforeTheStartDoesNotEndTheSaverButTheNextPressDoes)
{
    struct KeyUp
    {
        ~KeyUp() { QProcess::execute("xdotool", {"keyup", "x"}); }
    };
    for (const bool sameKey : {true, false}) {
        SCOPED_TRACE(sameKey ? "the same key again" : "another key while it is held");
        SaverPlan plan = planAt(0);
        plan.shared = stillContent(writeStill(folder, "red.png", Qt::red));
        write(plan);
        KeyUp letGo;
        QProcess::execute("xdotool", {"keydown", "x"});
        HostProcess host(planPath, binDir);
        QScreen* screen = QGuiApplication::primaryScreen();
        OtherClient other;
        ASSERT_TRUE(other.connected());
        ASSERT_TRUE(waitUntil(
            [&] { return saverShowsAt(other, screen->geometry().center(), host.process.processId()); },
            15000))
            << host.output().toStdString();
        ASSERT_TRUE(waitUntil([&] { return belongsTo(other.c, other.focus(), host.process.processId()); }));
        // Past the auto-repeat's delay: the held key repeats to the saver's view.
        pump(2000);
        EXPECT_EQ(host.process.state(), QProcess::Running) << host.output().toStdString();
        if (sameKey) {
            QProcess::execute("xdotool", {"keyup", "x"});
            pump(500);
            EXPECT_EQ(host.process.state(), QProcess::Running) << host.output().toStdString();
            QProcess::execute("xdotool", {"key", "x"});
        } else {
            QProcess::execute("xdotool", {"key", "space"});
        }
        EXPECT_TRUE(host.ends()) << host.output().toStdString();
        EXPECT_TRUE(host.output().contains("stopped: input")) << host.output().toStdString();
    }
}

// Two direct starts on one display, while the first starts and once it shows: one saver shows, the other
// start leaves it alone at once, and nothing fights over the top of the screen or the focus.
TEST_F(SaverHostTest, ASecondDirectStartLeavesTheSaverThatShowsAlone)
{
    for (const bool whileStarting : {true, false}) {
        SCOPED_TRACE(whileStarting ? "0.3 s after the first" : "once the first shows");
        SaverPlan plan = planAt(0);
        plan.shared = stillContent(writeStill(folder, "red.png", Qt::red));
        write(plan);
        OtherClient other;
        ASSERT_TRUE(other.connected());
        const QPoint centre = QGuiApplication::primaryScreen()->geometry().center();
        HostProcess first(planPath, binDir);
        if (whileStarting)
            pump(300);
        else
            ASSERT_TRUE(
                waitUntil([&] { return saverShowsAt(other, centre, first.process.processId()); }, 15000))
                << first.output().toStdString();
        HostProcess second(planPath, binDir);

        // Whichever took the display first shows; the other leaves, as a success.
        ASSERT_TRUE(waitUntil(
            [&] {
                return first.process.state() == QProcess::NotRunning ||
                       second.process.state() == QProcess::NotRunning;
            },
            15000))
            << first.output().toStdString() << second.output().toStdString();
        HostProcess& left = first.process.state() == QProcess::NotRunning ? first : second;
        HostProcess& shows = &left == &first ? second : first;
        if (!whileStarting)
            EXPECT_EQ(&shows, &first);
        EXPECT_EQ(left.process.exitCode(), 0);
        EXPECT_TRUE(left.output().contains(
            QStringLiteral("the saver of process %1 shows on this display; leaving it to show alone")
                .arg(shows.process.processId())))
            << left.output().toStdString();
        EXPECT_FALSE(left.output().contains("started on")) << left.output().toStdString();
        const qint64 pid = shows.process.processId();
        ASSERT_TRUE(waitUntil([&] { return saverShowsAt(other, centre, pid); }, 15000))
            << shows.output().toStdString();
        ASSERT_TRUE(waitUntil([&] { return belongsTo(other.c, other.focus(), pid); }));

        // One saver alone costs no restacking and no focus changes; two raise over each other hundreds of
        // times a second.
        StackingWatch watch;
        ASSERT_TRUE(watch.connected());
        const StackingWatch::Counts counts = watch.over(1500);
        EXPECT_LE(counts.restacks, 4);
        EXPECT_LE(counts.focusChanges, 2);
        EXPECT_EQ(shows.process.state(), QProcess::Running) << shows.output().toStdString();
        EXPECT_TRUE(saverShowsAt(other, centre, pid));

        ::kill(pid_t(pid), SIGTERM);
        EXPECT_TRUE(shows.ends()) << shows.output().toStdString();
    }
}

TEST_F(SaverHostTest, HackModeDrawsAPreviewIntoTheGivenWindowAndStopsWhenItGoes)
{
    SaverPlan plan = planAt(0);
    plan.shared = stillContent(writeStill(folder, "red.png", Qt::red));
    write(plan);

    QScreen* screen = QGuiApplication::primaryScreen();
    auto window = std::make_unique<QWindow>(screen);
    window->setFlags(Qt::Window | Qt::FramelessWindowHint);
    window->setGeometry(QRect(screen->geometry().topLeft() + QPoint(200, 150), QSize(320, 240)));
    window->show();
    ASSERT_TRUE(waitUntil([&] { return window->isExposed(); }));

    HostProcess host(planPath, binDir, quint32(window->winId()));
    ASSERT_TRUE(host.saw("as a preview")) << host.output().toStdString();
    EXPECT_TRUE(host.saw("made, preview true"));
    const QPoint inside = window->geometry().center() - screen->geometry().topLeft();
    const QPoint outside = window->geometry().bottomRight() + QPoint(40, 40) - screen->geometry().topLeft();
    EXPECT_TRUE(waitUntil([&] { return near(colourAt(screen, inside), Qt::red); }, 10000));
    EXPECT_FALSE(near(colourAt(screen, outside), Qt::red));

    window.reset();
    ASSERT_TRUE(host.ends());
    EXPECT_EQ(host.count("stopped: left its window"), 1) << host.output().toStdString();
}

// X gives the window in device pixels and Qt works in device-independent units: at scale 2 a window
// covering the screen is the screen, not a preview, and the view covers it exactly, not four times over.
TEST_F(SaverHostTest, HackModeMeasuresTheWindowInQtsUnitsWhenScaled)
{
    QImage quarters(320, 180, QImage::Format_RGB32);
    quarters.fill(Qt::red);
    QPainter(&quarters).fillRect(QRect(160, 90, 160, 90), Qt::blue);
    const QString still = folder.file("quarters.png");
    ASSERT_TRUE(quarters.save(still));
    SaverPlan plan = planAt(0);
    plan.shared = stillContent(still);
    write(plan);

    QScreen* screen = QGuiApplication::primaryScreen();
    auto window = std::make_unique<QWindow>(screen);
    window->setFlags(Qt::Window | Qt::FramelessWindowHint | Qt::BypassWindowManagerHint);
    window->setGeometry(screen->geometry());
    window->show();
    ASSERT_TRUE(waitUntil([&] { return window->isExposed(); }));

    HostProcess host(planPath, binDir, quint32(window->winId()), {{"QT_SCALE_FACTOR", "2"}});
    ASSERT_TRUE(host.saw("drawing into window")) << host.output().toStdString();
    EXPECT_TRUE(host.saw("made, preview false")) << host.output().toStdString();
    EXPECT_FALSE(host.output().contains("as a preview"));
    const QSize size = screen->geometry().size();
    EXPECT_TRUE(waitUntil(
        [&] { return near(colourAt(screen, QPoint(size.width() / 4, size.height() / 4)), Qt::red); }, 10000));
    EXPECT_TRUE(waitUntil(
        [&] { return near(colourAt(screen, QPoint(size.width() * 3 / 4, size.height() * 3 / 4)), Qt::blue); },
        10000));

    window.reset();
    ASSERT_TRUE(host.ends());
}

TEST_F(SaverHostTest, DirectModeAnimatesAGifShowsAWebItemsStillAndLoopsAChosenVideo)
{
    const QList<QScreen*> screens = QGuiApplication::screens();
    ASSERT_GE(screens.size(), 2);
    // One second red, one second blue, looped: far too slow to count as flashing.
    const QString gif = folder.file("slow.gif");
    ASSERT_TRUE(makeMedia(gif, {"-f", "lavfi", "-i",
                                "color=red:s=64x48:r=2:d=2,format=rgb24,"
                                "geq=r='if(lt(T\\,1)\\,255\\,0)':g=0:b='if(lt(T\\,1)\\,0\\,255)'",
                                "-loop", "0"}));
    SaverPlan plan = planAt(0);
    plan.screens.insert(ScreenIdentity::stableID(screens[0]),
                        SaverContent(WallpaperKind::image, gif, std::nullopt, FitMode::fill));
    SaverContent page(WallpaperKind::web, folder.file("page/index.html"), QStringLiteral("Clock"),
                      FitMode::fill);
    page.still = writeStill(folder, "page.png", Qt::green);
    plan.shared = page;
    write(plan);

    HostProcess host(planPath, binDir);
    ASSERT_TRUE(host.saw("started on")) << host.output().toStdString();
    EXPECT_TRUE(waitUntil([&] { return near(centreOf(screens[1]), Qt::green); }, 10000));
    EXPECT_TRUE(waitUntil([&] { return near(centreOf(screens[0]), Qt::red); }, 10000));
    EXPECT_TRUE(waitUntil([&] { return near(centreOf(screens[0]), Qt::blue); }, 5000));
    EXPECT_TRUE(waitUntil([&] { return near(centreOf(screens[0]), Qt::red); }, 5000));

    // Half a second yellow, half a second magenta: seeing yellow after magenta means it looped.
    const QString clip = folder.file("clip.mp4");
    ASSERT_TRUE(makeMedia(clip, {"-f", "lavfi", "-i", "color=yellow:s=160x90:r=30:d=0.5", "-f", "lavfi", "-i",
                                 "color=magenta:s=160x90:r=30:d=0.5", "-filter_complex", "concat=n=2:v=1:a=0",
                                 "-c:v", "libx264", "-pix_fmt", "yuv420p"}));
    plan = planAt(10);
    plan.chosen = SaverContent(WallpaperKind::video, clip, std::nullopt, FitMode::fill);
    write(plan);
    for (QScreen* screen : screens) {
        EXPECT_TRUE(waitUntil([&] { return near(centreOf(screen), Qt::yellow, 40); }, 15000));
        EXPECT_TRUE(waitUntil([&] { return near(centreOf(screen), Qt::magenta, 40); }, 5000));
        EXPECT_TRUE(waitUntil([&] { return near(centreOf(screen), Qt::yellow, 40); }, 5000));
    }
    EXPECT_FALSE(host.output().contains("flashes")) << host.output().toStdString();
}

TEST_F(SaverHostTest, FlashingContentStopsOnScreen)
{
    const QList<QScreen*> screens = QGuiApplication::screens();
    ASSERT_GE(screens.size(), 2);
    const QString video = folder.file("strobe.mp4");
    ASSERT_TRUE(makeMedia(video, {"-f", "lavfi", "-i",
                                  "color=black:s=64x64:r=30:d=2,format=yuv420p,"
                                  "geq=lum='if(mod(N\\,2)\\,235\\,16)':cb=128:cr=128",
                                  "-c:v", "libx264", "-pix_fmt", "yuv420p"}));
    const QString gif = folder.file("strobe.gif");
    ASSERT_TRUE(makeMedia(gif, {"-f", "lavfi", "-i",
                                "color=black:s=32x32:r=10:d=1,format=yuv420p,"
                                "geq=lum='if(mod(N\\,2)\\,235\\,16)':cb=128:cr=128",
                                "-loop", "0"}));
    SaverPlan plan = planAt(0);
    plan.screens.insert(ScreenIdentity::stableID(screens[0]),
                        SaverContent(WallpaperKind::video, video, std::nullopt, FitMode::fill));
    plan.screens.insert(ScreenIdentity::stableID(screens[1]),
                        SaverContent(WallpaperKind::image, gif, std::nullopt, FitMode::fill));
    write(plan);

    HostProcess host(planPath, binDir);
    ASSERT_TRUE(host.saw("strobe.mp4 flashes (peak ")) << host.output().toStdString();
    EXPECT_TRUE(host.saw("/s): paused"));
    EXPECT_TRUE(host.saw("strobe.gif flashes: held still"));
    pump(500);
    EXPECT_TRUE(staysStill(screens[0], 1500));
    // The GIF keeps its first, dark frame.
    EXPECT_TRUE(staysStill(screens[1], 1500));
    EXPECT_TRUE(near(centreOf(screens[1]), Qt::black, 40))
        << centreOf(screens[1]).name().toStdString() << "\n"
        << host.output().toStdString();
}

TEST_F(SaverHostTest, StartAndStopAreAnnouncedOnTheSessionBus)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    ASSERT_TRUE(bus.isConnected()) << "the tests run on a private session bus";
    ActiveChangedRecorder recorder;
    SaverPlan plan = planAt(0);
    plan.shared = stillContent(writeStill(folder, "red.png", Qt::red));
    write(plan);

    HostProcess host(planPath, binDir);
    ASSERT_TRUE(host.saw("announced on the session bus")) << host.output().toStdString();
    ASSERT_TRUE(waitUntil([&] { return !recorder.seen.isEmpty(); }));
    const QString owner = bus.interface()->serviceOwner("org.freedesktop.ScreenSaver").value();
    EXPECT_EQ(recorder.seen.first().sender, owner);
    EXPECT_TRUE(recorder.seen.first().active);
    const QDBusMessage active =
        bus.call(QDBusMessage::createMethodCall("org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                                                "org.freedesktop.ScreenSaver", "GetActive"));
    EXPECT_EQ(active.arguments().value(0), QVariant(true));

    ::kill(host.process.processId(), SIGTERM);
    ASSERT_TRUE(host.ends());
    ASSERT_TRUE(waitUntil([&] { return recorder.seen.size() == 2; }));
    EXPECT_EQ(recorder.seen[1].sender, owner);
    EXPECT_FALSE(recorder.seen[1].active);
    EXPECT_FALSE(bus.interface()->isServiceRegistered("org.freedesktop.ScreenSaver").value());

    // With the name held by another program, the host says so and sends nothing.
    ASSERT_TRUE(bus.registerService("org.freedesktop.ScreenSaver"));
    recorder.seen.clear();
    HostProcess second(planPath, binDir);
    ASSERT_TRUE(second.saw("not announced on the session bus: org.freedesktop.ScreenSaver belongs to"))
        << second.output().toStdString();
    ::kill(second.process.processId(), SIGTERM);
    ASSERT_TRUE(second.ends());
    pump(300);
    EXPECT_TRUE(recorder.seen.isEmpty());
    bus.unregisterService("org.freedesktop.ScreenSaver");
}

// The directly started saver leaves the screen when logind locks the session or puts the system to sleep,
// and a Lock asked of it on the screen saver's name goes on to logind: it answers that call as done only
// when logind took it.
TEST_F(SaverHostTest, ALockOfTheSessionEndsTheSaver)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    ASSERT_TRUE(bus.isConnected()) << "the tests run on a private session bus";
    SaverPlan plan = planAt(0);
    plan.shared = stillContent(writeStill(folder, "red.png", Qt::red));
    write(plan);
    // The host finds logind on its system bus, here the private bus.
    const QList<QPair<QString, QString>> systemBus = {
        {"DBUS_SYSTEM_BUS_ADDRESS", qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS")}};
    // Asked without blocking: the host asks the stand-in, in this process, while it answers.
    const auto askToLock = [&] {
        QDBusPendingCall call = bus.asyncCall(
            QDBusMessage::createMethodCall("org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                                           "org.freedesktop.ScreenSaver", "Lock"));
        waitUntil([&] { return call.isFinished(); }, 20000);
        return call.reply();
    };

    enum class Request { sessionLock, sleep, lockAsked, lockAskedWithoutLogind };
    for (const Request request :
         {Request::sessionLock, Request::sleep, Request::lockAsked, Request::lockAskedWithoutLogind}) {
        SCOPED_TRACE(int(request));
        std::optional<StandInLogind> logind;
        if (request != Request::lockAskedWithoutLogind) {
            logind.emplace();
            ASSERT_TRUE(logind->registered);
        }
        HostProcess host(planPath, binDir, 0, systemBus);
        ASSERT_TRUE(host.saw("announced on the session bus")) << host.output().toStdString();
        ASSERT_TRUE(host.saw("started on")) << host.output().toStdString();
        switch (request) {
        case Request::sessionLock:
            // A wake-up is no lock: sent first, it would have ended the saver with another reason.
            logind->announce("/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep",
                             {false});
            logind->announce(kSessionPath, "org.freedesktop.login1.Session", "Lock");
            ASSERT_TRUE(host.ends()) << host.output().toStdString();
            EXPECT_TRUE(host.output().contains("stopped: the session locked")) << host.output().toStdString();
            break;
        case Request::sleep:
            logind->announce("/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep",
                             {true});
            ASSERT_TRUE(host.ends()) << host.output().toStdString();
            EXPECT_TRUE(host.output().contains("stopped: the system is going to sleep"))
                << host.output().toStdString();
            break;
        case Request::lockAsked: {
            const QDBusMessage answer = askToLock();
            EXPECT_EQ(answer.type(), QDBusMessage::ReplyMessage) << answer.errorMessage().toStdString();
            EXPECT_EQ(logind->session.locks, 1);
            ASSERT_TRUE(host.ends()) << host.output().toStdString();
            EXPECT_TRUE(host.output().contains("stopped: asked to lock the screen"))
                << host.output().toStdString();
            break;
        }
        case Request::lockAskedWithoutLogind: {
            EXPECT_TRUE(host.saw("not watching for session locks: logind is not running"))
                << host.output().toStdString();
            const QDBusMessage answer = askToLock();
            EXPECT_EQ(answer.type(), QDBusMessage::ErrorMessage);
            EXPECT_TRUE(answer.errorMessage().contains("the session's locker was not reached"))
                << answer.errorMessage().toStdString();
            ASSERT_TRUE(host.ends()) << host.output().toStdString();
            break;
        }
        }
    }
}

// Whatever picture it shows on a 4K and a 1080p screen, the saver stays under 400 MB (600 MB for an 8K
// animation): the screens share one decode of the picture and one pass over an animation's frames, a long
// loop's samples are only their pixels, and a still decoded onto a large canvas (a GIF's canvas is its
// header's, whatever its first frame) is kept at what covers the screens. Each is read over a while of
// playing, as long as its frame streams take to settle.
TEST_F(SaverHostTest, EveryPictureStaysUnderFourHundredMegabytesOnAFourKAndAFullHdScreen)
{
    const OwnXvfb xvfb({QStringLiteral("3840x2160"), QStringLiteral("1920x1080")});
    ASSERT_FALSE(xvfb.display().isEmpty());
    // Noise hardly compresses: a 4K frame of it, repeated until the file holds 166 MB.
    const QString noise = folder.file("noise.webp");
    ASSERT_TRUE(
        makeMedia(noise, {"-f", "lavfi", "-i", "nullsrc=s=3840x2160,geq=random(1)*255:128:128", "-frames:v",
                          "1", "-c:v", "libwebp", "-pix_fmt", "yuv420p", "-q:v", "100"}));
    const QByteArray noiseFrame = readAll(noise);
    ASSERT_GT(noiseFrame.size(), 1000000);
    QList<int> colours;
    for (int i = 0; i < 600; ++i)
        colours.append(i % 2);
    struct Case
    {
        QString path;
        long boundMB;
        int playSeconds;
    };
    const QList<Case> cases{
        {longWebP(folder, "8k-200.webp", {7680, 4320}, 200, Qt::red), 600, 20},
        {folder.write("4k-600.gif", pixelFramesOnCanvas({3840, 2160}, colours)), 400, 20},
        {longWebP(folder, "1080p-10000.webp", {1920, 1080}, 10000, Qt::red), 400, 20},
        {folder.write("claiming.gif", framesClaiming({64, 64}, {65535, 65535}, 500)), 400, 20},
        {folder.write("4k-166mb.webp", animatedWebp(noiseFrame, {3840, 2160}, {3840, 2160},
                                                    int(166'000'000 / noiseFrame.size()) + 1, 100)),
         400, 20},
        {longWebP(folder, "4k-2000.webp", {3840, 2160}, 2000, Qt::red), 400, 20},
        {folder.write("wide-still.gif", pixelFramesOnCanvas({14406, 4320}, {1})), 400, 8},
    };
    for (const Case& c : cases) {
        ASSERT_FALSE(c.path.isEmpty());
        const QString name = QFileInfo(c.path).fileName();
        SCOPED_TRACE(name.toStdString());
        SaverPlan plan = planAt(0);
        plan.shared = stillContent(c.path);
        write(plan);
        HostProcess host(planPath, binDir, 0, {{QStringLiteral("DISPLAY"), xvfb.display()}});
        ASSERT_TRUE(host.saw("-> " + name)) << host.output().toStdString();
        pump(c.playSeconds * 1000);
        ASSERT_EQ(host.process.state(), QProcess::Running) << host.output().toStdString();
        const long peak = peakKilobytesOf(host.process.processId());
        ASSERT_GT(peak, 0);
        EXPECT_LT(peak, c.boundMB * 1024) << peak << " kB";
        EXPECT_FALSE(host.output().contains("could not read")) << host.output().toStdString();
        EXPECT_FALSE(host.output().contains("nothing to show")) << host.output().toStdString();
        host.process.terminate();
        EXPECT_TRUE(host.ends()) << host.output().toStdString();
    }
}

TEST_F(SaverHostTest, AMissingModuleIsRefused)
{
    write(planAt(0));
    HostProcess host(planPath, folder.file("empty"));
    ASSERT_TRUE(host.ends());
    EXPECT_EQ(host.process.exitCode(), 1);
    EXPECT_TRUE(host.output().contains("tavimora-saver: could not load")) << host.output().toStdString();
}

}

#include "SaverHostTests.moc"
