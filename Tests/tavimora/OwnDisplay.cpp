/*
 * Runs the application on a private X display and looks at the result from outside. The
 * constructor brings up Xvfb, connects to it, then starts openbox and, if asked, trayer; a failed
 * step stores its message in m_problem, and a failure before the tray step ends the set-up there.
 * Questions about windows go over the one xcb connection, while pictures come from xwd or from the
 * server's own screen file and share one decoder. AppOnDisplay starts the built program in the
 * display's environment and gathers its output for the waits.
 */
#include "OwnDisplay.h"

#include <QDir>
#include <QFile>
#include <QSet>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace tavimora::apptest {

namespace {

const QString kProgram = QStringLiteral(TAVIMORA_BINARY_DIR "/Sources/tavimora/tavimora");

// xcb hands out replies from malloc, so they go back with free, not delete. A failed request gives
// a null reply, which the pointer holds without calling free.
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
    // 100 bytes are 25 header words; the highest one read below is word 19, which ends at byte 80.
    if (bytes.size() < 100)
        return {};
    auto field = [data](int index) { return bigEndian(data + 4 * index); };
    const quint32 headerSize = field(0), depth = field(3), width = field(4), height = field(5);
    const quint32 byteOrder = field(7), bitsPerPixel = field(11), bytesPerLine = field(12),
                  colours = field(19);
    // Pixels follow the header and a colour table of 12 bytes an entry: a 160-byte header with 256
    // colours puts them at 160 + 3072 = 3232.
    const qint64 start = qint64(headerSize) + qint64(colours) * 12;
    const int size = int(bitsPerPixel / 8);
    // A row may be longer than its pixels need, so rows are stepped by bytesPerLine. A dump cut
    // short is turned down here, before a row is read.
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
            // Builds the pixel from its most significant byte down. With byteOrder 0 and the four
            // bytes 33 22 11 00 (hex), p[3] lands in bits 24-31 and p[0] in bits 0-7, giving
            // 0x00112233: red 11, green 22, blue 33.
            for (int i = 0; i < size; ++i)
                value |= quint32(p[byteOrder == 1 ? i : size - 1 - i]) << (8 * (size - 1 - i));
            out[x] = qRgb((value >> 16) & 0xff, (value >> 8) & 0xff, value & 0xff);
        }
    }
    return image;
}

// Asks first and kills only after five seconds. A process that was never started returns at once,
// so the destructor can call this after a set-up that ended early.
void stop(QProcess& process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

}

OwnDisplay::OwnDisplay(bool withTrayHost)
{
    // The folder has to be there before Xvfb starts, since the server creates in it the screen
    // file that screen() reads.
    QDir(m_folder.path()).mkpath("fb");
    m_xvfb.setProgram("Xvfb");
    // -displayfd 1: Xvfb picks a free display and names it on its standard output once it listens.
    m_xvfb.setArguments({"-displayfd", "1", "-screen", "0", "1920x1080x24", "-nolisten", "tcp", "-fbdir",
                         m_folder.file("fb")});
    m_xvfb.start();
    // The wait also ends when Xvfb exits, so a failed start is reported without sitting out the 20
    // seconds; the second test tells the two endings apart.
    if (!waitUntil([&] { return m_xvfb.canReadLine() || m_xvfb.state() == QProcess::NotRunning; }, 20000) ||
        !m_xvfb.canReadLine()) {
        m_problem = "Xvfb did not start: " + m_xvfb.readAllStandardError();
        return;
    }
    m_display = ":" + QString::fromLatin1(m_xvfb.readLine().trimmed());
    // xcb_connect returns an object even when it fails, so the error is asked for separately and
    // the destructor still has to disconnect it.
    m_connection = xcb_connect(m_display.toLatin1().constData(), nullptr);
    if (xcb_connection_has_error(m_connection)) {
        m_problem = "no connection to " + m_display.toUtf8();
        return;
    }
    // HOME and the XDG folders point into the temporary folder, which keeps the user's own
    // settings out of the programs started here. This must precede start(), which copies the
    // environment into the process.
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
    if (withTrayHost)
        m_problem = startTrayHost();
}

OwnDisplay::~OwnDisplay()
{
    // The display's clients stop first and the server last; the other way round they would lose
    // their display while still running.
    for (QProcess* process : {&m_trayer, &m_openbox})
        stop(*process);
    if (m_connection)
        xcb_disconnect(m_connection);
    stop(m_xvfb);
}

QByteArray OwnDisplay::startTrayHost()
{
    start(m_trayer, "trayer",
          {"--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "120", "--height", "32"});
    // Waits for the tray selection to be owned, not just for the process to run: an icon has
    // nowhere to dock until then.
    return waitUntil([&] { return trayHostRunning(); }, 20000) ? QByteArray()
                                                               : "trayer did not take the tray";
}

void OwnDisplay::stopTrayHost()
{
    stop(m_trayer);
    waitUntil([&] { return !trayHostRunning(); }, 10000);
}

QImage OwnDisplay::rootCapture() const
{
    QProcess xwd;
    xwd.setProcessEnvironment(m_environment);
    xwd.start("xwd", {"-root", "-silent"});
    if (!xwd.waitForFinished(30000) || xwd.exitCode() != 0)
        return {};
    return readXwd(xwd.readAllStandardOutput());
}

QImage OwnDisplay::screen() const
{
    // Reads the server's screen file directly, with no X request, whereas rootCapture() goes
    // through a client.
    QFile file(m_folder.file("fb/Xvfb_screen0"));
    return file.open(QIODevice::ReadOnly) ? readXwd(file.readAll()) : QImage();
}

QList<OwnDisplay::Window> OwnDisplay::clientWindows(qint64 pid) const
{
    QList<Window> windows;
    const xcb_atom_t desktop = atom("_NET_WM_WINDOW_TYPE_DESKTOP");
    // A window without a process id yields 0 from value(0), so it does not match a real pid.
    for (quint32 id : property(root(), "_NET_CLIENT_LIST"))
        if (property(id, "_NET_WM_PID").value(0) == pid && isViewable(id) &&
            !property(id, "_NET_WM_WINDOW_TYPE").contains(desktop))
            windows.append({title(id), area(id)});
    return windows;
}

QList<OwnDisplay::Window> OwnDisplay::trayIcons(qint64 pid) const
{
    QList<Window> icons;
    if (!trayOwner())
        return icons;
    // An icon is a window of the process no window manager keeps, taken into the tray host's window. A
    // window the window manager frames while the tree is walked is met twice.
    const QList<xcb_window_t> all = descendants(root());
    // The set drops windows met twice. An icon not yet docked is still a child of the root, and
    // the last condition leaves it out.
    for (xcb_window_t id : QSet<xcb_window_t>(all.cbegin(), all.cend()))
        if (isViewable(id) && property(id, "_NET_WM_PID").value(0) == pid && !isClient(id) &&
            parentOf(id) != root())
            icons.append({QStringLiteral("tray icon"), area(id)});
    return icons;
}

void OwnDisplay::start(QProcess& process, const QString& program, const QStringList& arguments)
{
    process.setProcessEnvironment(m_environment);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(program, arguments);
}

uint32_t OwnDisplay::root() const
{
    return xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
}

uint32_t OwnDisplay::atom(const char* name) const
{
    // The 0 lets the server create an unknown name, so asking for a property nobody has set finds
    // it empty instead of failing on a missing atom.
    auto r = reply(xcb_intern_atom_reply(
        m_connection, xcb_intern_atom(m_connection, 0, uint16_t(strlen(name)), name), nullptr));
    return r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
}

QList<quint32> OwnDisplay::property(uint32_t window, const char* name) const
{
    QList<quint32> values;
    auto r = reply(xcb_get_property_reply(
        m_connection, xcb_get_property(m_connection, 0, window, atom(name), XCB_ATOM_ANY, 0, 4096), nullptr));
    // A window that has gone gives no reply and an absent property has format 0; both come back as
    // an empty list.
    if (!r || r->format != 32)
        return values;
    const auto* data = static_cast<const quint32*>(xcb_get_property_value(r.get()));
    // The length is in bytes: 12 bytes are three values.
    for (int i = 0; i < xcb_get_property_value_length(r.get()) / 4; ++i)
        values.append(data[i]);
    return values;
}

QString OwnDisplay::title(uint32_t window) const
{
    // Asking for UTF8_STRING makes a name stored under another type come back empty. The value has
    // no terminating zero, hence the explicit length below.
    auto r = reply(xcb_get_property_reply(
        m_connection,
        xcb_get_property(m_connection, 0, window, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 0, 1024),
        nullptr));
    if (!r)
        return {};
    return QString::fromUtf8(static_cast<const char*>(xcb_get_property_value(r.get())),
                             xcb_get_property_value_length(r.get()));
}

QRect OwnDisplay::area(uint32_t window) const
{
    auto geometry =
        reply(xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, window), nullptr));
    // xcb_get_geometry gives a position relative to the parent, which may be the window manager's
    // frame, so the place on the screen is found by translating the window's origin to the root.
    auto at = reply(xcb_translate_coordinates_reply(
        m_connection, xcb_translate_coordinates(m_connection, window, root(), 0, 0), nullptr));
    return geometry && at ? QRect(at->dst_x, at->dst_y, geometry->width, geometry->height) : QRect();
}

bool OwnDisplay::isViewable(uint32_t window) const
{
    auto r = reply(xcb_get_window_attributes_reply(m_connection,
                                                   xcb_get_window_attributes(m_connection, window), nullptr));
    return r && r->map_state == XCB_MAP_STATE_VIEWABLE;
}

bool OwnDisplay::isClient(uint32_t window) const
{
    return property(root(), "_NET_CLIENT_LIST").contains(window);
}

uint32_t OwnDisplay::parentOf(uint32_t window) const
{
    auto tree = reply(xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, window), nullptr));
    return tree ? tree->parent : xcb_window_t(XCB_WINDOW_NONE);
}

QList<uint32_t> OwnDisplay::descendants(uint32_t window) const
{
    QList<uint32_t> found;
    auto tree = reply(xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, window), nullptr));
    if (!tree)
        return found;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    // Each child is followed by its own subtree, and the starting window is not included. Each
    // level is a separate query, so the tree can change during the walk.
    for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i)
        found << children[i] << descendants(children[i]);
    return found;
}

bool OwnDisplay::managerRunning() const
{
    return !property(root(), "_NET_SUPPORTING_WM_CHECK").isEmpty();
}

uint32_t OwnDisplay::trayOwner() const
{
    // The suffix S0 names the tray of screen 0, the one screen Xvfb is given.
    auto r = reply(xcb_get_selection_owner_reply(
        m_connection, xcb_get_selection_owner(m_connection, atom("_NET_SYSTEM_TRAY_S0")), nullptr));
    return r ? r->owner : xcb_window_t(XCB_WINDOW_NONE);
}

bool OwnDisplay::trayHostRunning() const
{
    return trayOwner() != XCB_WINDOW_NONE;
}

AppOnDisplay::AppOnDisplay(const OwnDisplay& display, const QStringList& arguments)
{
    m_process.setProcessEnvironment(display.environment());
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    QObject::connect(&m_process, &QProcess::readyRead, [this] { m_output += m_process.readAll(); });
    m_process.start(kProgram, arguments);
}

AppOnDisplay::~AppOnDisplay()
{
    // The application gets ten seconds to quit by itself before it is killed.
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(10000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
}

bool AppOnDisplay::waitFor(const QString& text, int milliseconds)
{
    // Searches everything printed since the start, so text that has already appeared matches at
    // once; it cannot be used to await a second occurrence.
    return waitUntil([&] { return output().contains(text); }, milliseconds);
}

bool AppOnDisplay::waitForExit(int milliseconds)
{
    // A timeout returns false and leaves the process running.
    return waitUntil([&] { return m_process.state() == QProcess::NotRunning; }, milliseconds);
}

}
