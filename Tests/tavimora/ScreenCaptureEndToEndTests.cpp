// The built application as a person starts it, on a display of its own (one 1920×1080 screen with a window
// manager and a tray host): what a capture of the root window (xwd -root, as screenshot and screen-sharing
// programs read it without a compositor) holds inside every window the application shows, against what
// the screen shows (Xvfb's framebuffer file).
#include "AppTestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

using namespace tavimora::apptest;

namespace {

const QString kProgram = QStringLiteral(TAVIMORA_BINARY_DIR "/Sources/tavimora/tavimora");

template <typename T> using Reply = std::unique_ptr<T, decltype(&std::free)>;
template <typename T> Reply<T> reply(T* r)
{
    return Reply<T>(r, &std::free);
}

quint32 bigEndian(const uchar* at)
{
    return quint32(at[0]) << 24 | quint32(at[1]) << 16 | quint32(at[2]) << 8 | quint32(at[3]);
}

// A picture in the X window dump format as xwd writes it (32-bit pixels from a plain read, 24-bit ones
// when it reads the screen by visual) and Xvfb keeps its screens (32-bit). Null for anything else.
QImage readXwd(const QByteArray& bytes)
{
    const auto* data = reinterpret_cast<const uchar*>(bytes.constData());
    if (bytes.size() < 100)
        return {};
    auto field = [data](int index) { return bigEndian(data + 4 * index); };
    const quint32 headerSize = field(0), depth = field(3), width = field(4), height = field(5);
    const quint32 byteOrder = field(7), bitsPerPixel = field(11), bytesPerLine = field(12),
                  colours = field(19);
    const qint64 start = qint64(headerSize) + qint64(colours) * 12;
    const int size = int(bitsPerPixel / 8);
    if (depth != 24 || (bitsPerPixel != 32 && bitsPerPixel != 24) || bytesPerLine < width * size ||
        start + qint64(bytesPerLine) * height > bytes.size())
        return {};
    QImage image(int(width), int(height), QImage::Format_RGB32);
    for (quint32 y = 0; y < height; ++y) {
        const uchar* line = data + start + qint64(y) * bytesPerLine;
        auto* out = reinterpret_cast<QRgb*>(image.scanLine(int(y)));
        for (quint32 x = 0; x < width; ++x) {
            const uchar* p = line + size * x;
            quint32 value = 0;
            for (int i = 0; i < size; ++i)
                value |= quint32(p[byteOrder == 1 ? i : size - 1 - i]) << (8 * (size - 1 - i));
            out[x] = qRgb((value >> 16) & 0xff, (value >> 8) & 0xff, value & 0xff);
        }
    }
    return image;
}

double meanLevel(const QImage& image)
{
    double sum = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            sum += qRed(p) + qGreen(p) + qBlue(p);
        }
    return image.isNull() ? 0 : sum / (765.0 * image.width() * image.height());
}

// The share of pixels in which any channel differs by more than a blend's rounding.
double differingShare(const QImage& a, const QImage& b)
{
    if (a.isNull() || a.size() != b.size())
        return 1;
    qint64 differing = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            if (std::abs(qRed(p) - qRed(q)) > 24 || std::abs(qGreen(p) - qGreen(q)) > 24 ||
                std::abs(qBlue(p) - qBlue(q)) > 24)
                ++differing;
        }
    return double(differing) / (double(a.width()) * a.height());
}

// Xvfb with one screen and its framebuffer file, openbox and trayer, in a folder of their own; the
// application's folders (HOME and XDG) are there too, fresh.
class OwnDisplay
{
public:
    OwnDisplay()
    {
        QDir(m_folder.path()).mkpath("fb");
        m_xvfb.setProgram("Xvfb");
        // -displayfd 1: Xvfb picks a free display and names it on its standard output once it listens.
        m_xvfb.setArguments({"-displayfd", "1", "-screen", "0", "1920x1080x24", "-nolisten", "tcp", "-fbdir",
                             m_folder.file("fb")});
        m_xvfb.start();
        if (!waitUntil([&] { return m_xvfb.canReadLine() || m_xvfb.state() == QProcess::NotRunning; },
                       20000) ||
            !m_xvfb.canReadLine()) {
            m_problem = "Xvfb did not start: " + m_xvfb.readAllStandardError();
            return;
        }
        m_display = ":" + QString::fromLatin1(m_xvfb.readLine().trimmed());
        m_connection = xcb_connect(m_display.toLatin1().constData(), nullptr);
        if (xcb_connection_has_error(m_connection)) {
            m_problem = "no connection to " + m_display.toUtf8();
            return;
        }
        m_environment = QProcessEnvironment::systemEnvironment();
        m_environment.insert("DISPLAY", m_display);
        m_environment.insert("HOME", m_folder.file("home"));
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"})
            m_environment.insert(name, m_folder.file(QString::fromLatin1(name).toLower()));
        start(m_openbox, "openbox", {"--sm-disable"});
        if (!waitUntil([&] { return managerRunning(); }, 20000)) {
            m_problem = "openbox did not start";
            return;
        }
        start(m_trayer, "trayer",
              {"--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "120", "--height",
               "32"});
        if (!waitUntil([&] { return trayHostRunning(); }, 20000))
            m_problem = "trayer did not take the tray";
    }
    ~OwnDisplay()
    {
        for (QProcess* process : {&m_trayer, &m_openbox})
            stop(*process);
        if (m_connection)
            xcb_disconnect(m_connection);
        stop(m_xvfb);
    }

    const QByteArray& problem() const { return m_problem; }
    const TempFolder& folder() const { return m_folder; }
    const QProcessEnvironment& environment() const { return m_environment; }

    // The screen as a root-window capture reads it (xwd -root), and as the screen shows it.
    QImage rootCapture() const
    {
        QProcess xwd;
        xwd.setProcessEnvironment(m_environment);
        xwd.start("xwd", {"-root", "-silent"});
        if (!xwd.waitForFinished(30000) || xwd.exitCode() != 0)
            return {};
        return readXwd(xwd.readAllStandardOutput());
    }
    QImage screen() const
    {
        QFile file(m_folder.file("fb/Xvfb_screen0"));
        return file.open(QIODevice::ReadOnly) ? readXwd(file.readAll()) : QImage();
    }

    struct Window
    {
        QString name;
        QRect area;
    };
    // The windows the window manager lists that belong to process `pid`, with their titles and areas;
    // the desktop windows (the wallpaper's) are left out.
    QList<Window> clientWindows(qint64 pid) const
    {
        QList<Window> windows;
        const xcb_atom_t desktop = atom("_NET_WM_WINDOW_TYPE_DESKTOP");
        for (quint32 id : property(root(), "_NET_CLIENT_LIST"))
            if (property(id, "_NET_WM_PID").value(0) == pid && isViewable(id) &&
                !property(id, "_NET_WM_WINDOW_TYPE").contains(desktop))
                windows.append({title(id), area(id)});
        return windows;
    }
    // The windows of process `pid` embedded in the tray host: its tray icons.
    QList<Window> trayIcons(qint64 pid) const
    {
        QList<Window> icons;
        const xcb_window_t host = trayOwner();
        if (!host)
            return icons;
        for (xcb_window_t id : descendants(root()))
            if (isViewable(id) && property(id, "_NET_WM_PID").value(0) == pid && !isClient(id))
                icons.append({QStringLiteral("tray icon"), area(id)});
        return icons;
    }

private:
    void start(QProcess& process, const QString& program, const QStringList& arguments)
    {
        process.setProcessEnvironment(m_environment);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.setStandardOutputFile(QProcess::nullDevice());
        process.start(program, arguments);
    }
    static void stop(QProcess& process)
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.terminate();
        if (!process.waitForFinished(5000)) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
    xcb_window_t root() const { return xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root; }
    xcb_atom_t atom(const char* name) const
    {
        auto r = reply(xcb_intern_atom_reply(m_connection,
                                             xcb_intern_atom(m_connection, 0, strlen(name), name), nullptr));
        return r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
    }
    QList<quint32> property(xcb_window_t window, const char* name) const
    {
        QList<quint32> values;
        auto r = reply(xcb_get_property_reply(
            m_connection, xcb_get_property(m_connection, 0, window, atom(name), XCB_ATOM_ANY, 0, 4096),
            nullptr));
        if (!r || r->format != 32)
            return values;
        const auto* data = static_cast<const quint32*>(xcb_get_property_value(r.get()));
        for (int i = 0; i < xcb_get_property_value_length(r.get()) / 4; ++i)
            values.append(data[i]);
        return values;
    }
    QString title(xcb_window_t window) const
    {
        auto r = reply(xcb_get_property_reply(
            m_connection,
            xcb_get_property(m_connection, 0, window, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 0, 1024),
            nullptr));
        if (!r)
            return {};
        return QString::fromUtf8(static_cast<const char*>(xcb_get_property_value(r.get())),
                                 xcb_get_property_value_length(r.get()));
    }
    QRect area(xcb_window_t window) const
    {
        auto geometry =
            reply(xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, window), nullptr));
        auto at = reply(xcb_translate_coordinates_reply(
            m_connection, xcb_translate_coordinates(m_connection, window, root(), 0, 0), nullptr));
        return geometry && at ? QRect(at->dst_x, at->dst_y, geometry->width, geometry->height) : QRect();
    }
    bool isViewable(xcb_window_t window) const
    {
        auto r = reply(xcb_get_window_attributes_reply(
            m_connection, xcb_get_window_attributes(m_connection, window), nullptr));
        return r && r->map_state == XCB_MAP_STATE_VIEWABLE;
    }
    bool isClient(xcb_window_t window) const { return property(root(), "_NET_CLIENT_LIST").contains(window); }
    QList<xcb_window_t> descendants(xcb_window_t window) const
    {
        QList<xcb_window_t> found;
        auto tree = reply(xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, window), nullptr));
        if (!tree)
            return found;
        const xcb_window_t* children = xcb_query_tree_children(tree.get());
        for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i)
            found << children[i] << descendants(children[i]);
        return found;
    }
    bool managerRunning() const { return !property(root(), "_NET_SUPPORTING_WM_CHECK").isEmpty(); }
    xcb_window_t trayOwner() const
    {
        auto r = reply(xcb_get_selection_owner_reply(
            m_connection, xcb_get_selection_owner(m_connection, atom("_NET_SYSTEM_TRAY_S0")), nullptr));
        return r ? r->owner : xcb_window_t(XCB_WINDOW_NONE);
    }
    bool trayHostRunning() const { return trayOwner() != XCB_WINDOW_NONE; }

    TempFolder m_folder;
    QProcess m_xvfb;
    QProcess m_openbox;
    QProcess m_trayer;
    QString m_display;
    xcb_connection_t* m_connection = nullptr;
    QProcessEnvironment m_environment;
    QByteArray m_problem;
};

// One run of the application on the display; killed when dropped.
class AppOnDisplay
{
public:
    AppOnDisplay(const OwnDisplay& display, const QStringList& arguments)
    {
        m_process.setProcessEnvironment(display.environment());
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        QObject::connect(&m_process, &QProcess::readyRead, [this] { m_output += m_process.readAll(); });
        m_process.start(kProgram, arguments);
    }
    ~AppOnDisplay()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(10000)) {
                m_process.kill();
                m_process.waitForFinished(5000);
            }
        }
    }
    qint64 pid() const { return m_process.processId(); }
    QString output() const { return QString::fromUtf8(m_output); }
    bool waitFor(const QString& text, int milliseconds = 60000)
    {
        return waitUntil([&] { return output().contains(text); }, milliseconds);
    }
    bool waitForExit(int milliseconds = 30000)
    {
        return waitUntil([&] { return m_process.state() == QProcess::NotRunning; }, milliseconds);
    }

private:
    QProcess m_process;
    QByteArray m_output;
};

// Inside each window (away from its edges, where a frame or shadow may blend), the root capture and the
// screen agree and the screen is not black. Captures are taken again until they agree or 20 s pass, so a
// window still painting its first frames does not count against it.
void expectCapturedAsShown(const OwnDisplay& display, const QList<OwnDisplay::Window>& windows)
{
    QStringList trouble;
    QElapsedTimer clock;
    clock.start();
    do {
        trouble.clear();
        const QImage captured = display.rootCapture();
        const QImage shown = display.screen();
        if (captured.isNull() || shown.isNull()) {
            trouble << QStringLiteral("no picture: root capture %1, framebuffer %2")
                           .arg(captured.isNull() ? "missing" : "read", shown.isNull() ? "missing" : "read");
            continue;
        }
        for (const OwnDisplay::Window& window : windows) {
            const int inset = window.area.width() > 100 ? 8 : 2;
            const QRect inside = window.area.adjusted(inset, inset, -inset, -inset);
            const QImage a = captured.copy(inside), b = shown.copy(inside);
            const double share = differingShare(a, b);
            if (share > 0.02 || meanLevel(b) < 0.05)
                trouble << QStringLiteral(
                               "%1 at %2,%3 %4x%5: root capture %6, screen %7 (mean level), %8% differ")
                               .arg(window.name)
                               .arg(inside.x())
                               .arg(inside.y())
                               .arg(inside.width())
                               .arg(inside.height())
                               .arg(meanLevel(a), 0, 'f', 3)
                               .arg(meanLevel(b), 0, 'f', 3)
                               .arg(share * 100, 0, 'f', 1);
        }
        if (trouble.isEmpty())
            return;
        pump(500);
    } while (clock.elapsed() < 20000);
    ADD_FAILURE() << trouble.join("\n").toStdString();
}

class ScreenCaptureEndToEnd : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (const char* tool : {"Xvfb", "openbox", "trayer", "xwd"})
            ASSERT_FALSE(QStandardPaths::findExecutable(tool).isEmpty())
                << tool << " is missing (tools/bootstrap)";
        display = std::make_unique<OwnDisplay>();
        ASSERT_TRUE(display->problem().isEmpty()) << display->problem().toStdString();
    }

    // The application's windows once `titles` are all shown, and its tray icon.
    QList<OwnDisplay::Window> shownWindows(AppOnDisplay& app, const QStringList& titles)
    {
        QList<OwnDisplay::Window> windows;
        const bool shown = waitUntil(
            [&] {
                windows = display->clientWindows(app.pid());
                QStringList names;
                for (const auto& window : windows)
                    names << window.name;
                for (const QString& title : titles)
                    if (!names.contains(title))
                        return false;
                return !display->trayIcons(app.pid()).isEmpty();
            },
            60000);
        EXPECT_TRUE(shown) << "windows " << windows.size() << ", tray icons "
                           << display->trayIcons(app.pid()).size() << "\n"
                           << app.output().toStdString();
        return windows + display->trayIcons(app.pid());
    }

    std::unique_ptr<OwnDisplay> display;
};

}

TEST_F(ScreenCaptureEndToEnd, FirstStartShowsTheWindowAndTheWelcomeInACapture)
{
    AppOnDisplay app(*display, {});
    const QList<OwnDisplay::Window> windows = shownWindows(app, {"Tavimora", "Welcome to Tavimora"});
    ASSERT_GE(windows.size(), 3);
    expectCapturedAsShown(*display, windows);
}

TEST_F(ScreenCaptureEndToEnd, TheWindowOfASecondLaunchShowsOverAPlayingWallpaperInACapture)
{
    const TempFolder& folder = display->folder();
    const QString picture = makeStill(folder, "picture.png", QColor(40, 90, 170), {1280, 720});
    const QString settings = folder.file("settings.json");
    AppOnDisplay first(*display,
                       {"--settings", settings, "--library", folder.file("Library"), "--wallpaper", picture});
    ASSERT_TRUE(first.waitFor("power rules: ")) << first.output().toStdString();
    // The wallpaper is on screen before the window opens over it.
    ASSERT_TRUE(waitUntil(
        [&] {
            const QImage shown = display->screen();
            return !shown.isNull() && near(shown.pixelColor(1500, 900), QColor(40, 90, 170));
        },
        30000));

    AppOnDisplay second(*display, {"--settings", settings});
    ASSERT_TRUE(second.waitForExit()) << second.output().toStdString();
    ASSERT_TRUE(first.waitFor("window: opened")) << first.output().toStdString();
    QList<OwnDisplay::Window> windows = shownWindows(first, {"Tavimora"});
    ASSERT_GE(windows.size(), 2);
    expectCapturedAsShown(*display, windows);
}
