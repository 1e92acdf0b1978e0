#include "SaverTestSupport.h"
#include "TestSupport.h"

#include "Support/Paths.h"
#include "Surfaces/DisplayInfo.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPainter>
#include <QProcess>
#include <QScreen>
#include <QWindow>

#include <cstring>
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

TEST_F(SaverHostTest, DirectModeEndsOnInputAfterItsGrace)
{
    SaverPlan plan = planAt(0);
    plan.shared = stillContent(writeStill(folder, "red.png", Qt::red));
    write(plan);
    HostProcess host(planPath, binDir);
    ASSERT_TRUE(host.saw("started on"));
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_TRUE(waitUntil([&] { return near(centreOf(screen), Qt::red); }, 10000));
    pump(2000);
    for (int step = 0; step < 20 && host.process.state() != QProcess::NotRunning; ++step) {
        QProcess::execute("xdotool",
                          {"mousemove", QString::number(100 + step * 7), QString::number(100 + step * 5)});
        pump(200);
    }
    ASSERT_TRUE(host.ends());
    EXPECT_TRUE(host.output().contains("stopped: input")) << host.output().toStdString();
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

}

// Another program's window shown over the running saver, as an application started under it would be,
// full screen and given the keyboard: the saver rises over it again and keeps the keyboard and pointer, so
// a key press or a pointer move ends it.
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

        // A plain green window of another connection: the X server paints it green the moment it shows.
        xcb_connection_t* c = xcb_connect(nullptr, nullptr);
        ASSERT_FALSE(xcb_connection_has_error(c));
        const xcb_screen_t* xscreen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        const xcb_window_t other = xcb_generate_id(c);
        const QPoint centre = screen->geometry().center();
        const uint32_t green = 0x00ff00;
        xcb_create_window(c, XCB_COPY_FROM_PARENT, other, xscreen->root, int16_t(centre.x() - 200),
                          int16_t(centre.y() - 150), 400, 300, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          xscreen->root_visual, XCB_CW_BACK_PIXEL, &green);
        // Full screen, as a player's or a game's window would be: the window manager's topmost layer.
        const auto atom = [&](const char* name) {
            auto* reply =
                xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(strlen(name)), name), nullptr);
            const xcb_atom_t value = reply ? reply->atom : XCB_ATOM_NONE;
            free(reply);
            return value;
        };
        const xcb_atom_t fullScreen = atom("_NET_WM_STATE_FULLSCREEN");
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, other, atom("_NET_WM_STATE"), XCB_ATOM_ATOM, 32, 1,
                            &fullScreen);
        xcb_map_window(c, other);
        xcb_flush(c);
        const auto viewable = [&] {
            auto* attributes =
                xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, other), nullptr);
            const bool shown = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
            free(attributes);
            return shown;
        };
        ASSERT_TRUE(waitUntil(viewable, 10000));
        // Activated through the window manager, as a program's window asks to be when it starts.
        QProcess::execute("xdotool", {"windowactivate", QString::number(other)});
        const auto focused = [&] {
            auto* focus = xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr);
            const bool onOther = focus && focus->focus == other;
            free(focus);
            return onOther;
        };
        ASSERT_TRUE(waitUntil(focused, 10000));

        EXPECT_TRUE(waitUntil([&] { return near(centreOf(screen), Qt::red); }, 5000))
            << centreOf(screen).name().toStdString();
        EXPECT_TRUE(
            waitUntil([&] { return belongsTo(c, topmostAt(c, centre), host.process.processId()); }, 5000));

        // After the grace, a key press or a pointer move through the X server ends it, whichever window has
        // the focus.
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
        xcb_disconnect(c);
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
