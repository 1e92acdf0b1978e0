#include "SystemTestSupport.h"

#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QUuid>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstring>

namespace tavimora::systemtest {

const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");

// Changes the stored value without announcing it; change() does both. The lock is needed because
// handleMessage() reads the same table on the bus's thread.
void FakeObject::setProperty(const QString& interface, const QString& name, const QVariant& value)
{
    QMutexLocker lock(&m_mutex);
    m_properties[interface][name] = value;
}

// Methods are keyed by interface and name joined with a dot, and setting one again replaces it.
// The function later runs with this object's mutex held, so it must not call setProperty(),
// setMethod() or calls() on the same object, or it would deadlock.
void FakeObject::setMethod(const QString& interface, const QString& name, Method method)
{
    QMutexLocker lock(&m_mutex);
    m_methods[interface + QLatin1Char('.') + name] = std::move(method);
}

// Counts go by member name alone: Get calls for different interfaces add up under "Get". A name
// that was not called gives 0.
int FakeObject::calls(const QString& name) const
{
    QMutexLocker lock(&m_mutex);
    return m_calls.value(name);
}

bool FakeObject::handleMessage(const QDBusMessage& message, const QDBusConnection& connection)
{
    QMutexLocker lock(&m_mutex);
    // Counted before the call is looked up, so calls that end in an error count too.
    m_calls[message.member()]++;
    const QVariantList args = message.arguments();
    QDBusMessage reply;
    if (message.interface() == kProperties && message.member() == QLatin1String("Get") && args.size() == 2) {
        const QVariantMap map = m_properties.value(args[0].toString());
        // A missing property leaves the reply invalid, which becomes an error below. A known one
        // travels inside a variant, as the Properties interface requires.
        if (map.contains(args[1].toString()))
            reply = message.createReply(QVariant::fromValue(QDBusVariant(map.value(args[1].toString()))));
    } else if (message.interface() == kProperties && message.member() == QLatin1String("GetAll") &&
               args.size() == 1) {
        // An interface without properties gives an empty map here, where Get would give an error.
        reply = message.createReply(QVariant(m_properties.value(args[0].toString())));
    } else if (const auto method = m_methods.find(message.interface() + QLatin1Char('.') + message.member());
               method != m_methods.end()) {
        // An empty optional means an error reply, while an empty list is a successful reply
        // without values. Tests can thus tell "not found" from "nothing to return".
        const auto answer = (*method)(message);
        if (answer)
            reply = message.createReply(*answer);
        else
            reply = message.createErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"),
                                             QStringLiteral("no such thing"));
    }
    // A default-made message has the invalid type, so this catches whatever no branch above
    // answered. Without a reply the caller would block until its timeout.
    if (reply.type() == QDBusMessage::InvalidMessage)
        reply = message.createErrorReply(QDBusError::UnknownMethod, message.member());
    connection.send(reply);
    // Returning true tells Qt that the message was dealt with, so it sends no error reply of its
    // own.
    return true;
}

FakeService::FakeService(QDBusConnection connection, QString name, QThread* thread)
    : m_connection(std::move(connection)), m_name(std::move(name)), m_thread(thread)
{
    m_connection.registerService(m_name);
}

// Objects are unregistered before the members that own them are destroyed, so the connection no
// longer routes calls to them. The connection stays open until the PrivateBus closes it by name.
FakeService::~FakeService()
{
    for (auto it = m_byPath.cbegin(); it != m_byPath.cend(); ++it)
        m_connection.unregisterObject(it.key());
    m_connection.unregisterService(m_name);
}

// Creates the object on first use and returns the same one afterwards. The service keeps
// ownership; the pointer stays valid as more objects are added, because the vector holds pointers
// and not the objects themselves.
FakeObject* FakeService::object(const QString& path)
{
    if (FakeObject* known = m_byPath.value(path))
        return known;
    auto object = std::make_unique<FakeObject>();
    // The move comes before registration, so the first call is already handled on the bus's
    // thread. An object on the main thread could not answer while that thread sits in a blocking
    // call.
    object->moveToThread(m_thread);
    m_connection.registerVirtualObject(path, object.get(), QDBusConnection::SingleNode);
    m_byPath.insert(path, object.get());
    m_objects.push_back(std::move(object));
    return m_objects.back().get();
}

void FakeService::emitSignal(const QString& path, const QString& interface, const QString& name,
                             const QVariantList& args)
{
    // The signal names no destination, so the daemon passes it to whichever connections subscribed
    // to it.
    QDBusMessage signal = QDBusMessage::createSignal(path, interface, name);
    signal.setArguments(args);
    m_connection.send(signal);
}

void FakeService::change(const QString& path, const QString& interface, const QString& property,
                         const QVariant& value)
{
    // The value is stored before the signal goes out, so a listener that reads the property again
    // in response gets the new one. An unknown path gets its object here.
    object(path)->setProperty(interface, property, value);
    // The three arguments are the interface, the changed values and the names of properties
    // invalidated without a value, of which there are none here.
    emitSignal(path, kProperties, QStringLiteral("PropertiesChanged"),
               {interface, QVariantMap{{property, value}}, QStringList{}});
}

// Gives up the name but leaves objects and connection in place, so listeners see the owner vanish
// while the test can still use the FakeService.
void FakeService::quit()
{
    m_connection.unregisterService(m_name);
}

PrivateBus::PrivateBus()
{
    // The thread runs an event loop from the start, so objects moved to it later can answer at
    // once.
    m_thread.start();
    // No service folders: nothing on this bus starts unless a test registers it.
    const QString config = m_folder.write(
        QStringLiteral("bus.conf"),
        QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                       " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                       "<busconfig><type>session</type><listen>unix:dir=%1</listen>"
                       "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                       "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n")
            .arg(m_folder.path())
            .toUtf8());
    // Staying in the foreground keeps the daemon as this QProcess's own child, so the destructor
    // can end it. Its address is printed to standard output, where it is read below.
    m_daemon.start(QStringLiteral("dbus-daemon"),
                   {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                    QStringLiteral("--nopidfile"), QStringLiteral("--print-address=1")});
    // On a failed start the address stays empty, which makes ok() false.
    if (!m_daemon.waitForStarted(5000))
        return;
    // Waits in steps until a whole line has arrived, at most 100 times 100 ms, or about 10
    // seconds. One wait is not enough, as the first output may be part of a line.
    for (int i = 0; i < 100 && !m_daemon.canReadLine(); ++i)
        m_daemon.waitForReadyRead(100);
    m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
}

// Connections close while the daemon still runs. The thread has to be stopped and joined here,
// because destroying a running QThread aborts the program.
PrivateBus::~PrivateBus()
{
    for (const QString& name : std::as_const(m_connections))
        QDBusConnection::disconnectFromBus(name);
    m_thread.quit();
    m_thread.wait();
    m_daemon.terminate();
    m_daemon.waitForFinished(5000);
}

QDBusConnection PrivateBus::connect()
{
    // Qt keeps connections by name and returns the existing one when a name is reused. A fresh
    // UUID therefore makes each call a separate client, and the recorded name lets the destructor
    // close it.
    const QString name = QStringLiteral("test-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    m_connections.append(name);
    return QDBusConnection::connectToBus(m_address, name);
}

std::unique_ptr<FakeService> PrivateBus::service(const QString& name)
{
    // With a connection of its own, each service has its own unique bus name and can quit without
    // affecting the others.
    return std::make_unique<FakeService>(connect(), name, &m_thread);
}

SystemWatcher::Sources PrivateBus::sources()
{
    SystemWatcher::Sources sources;
    sources.systemBus = connect();
    sources.sessionBus = connect();
    // Reads the field at the time of the call, so a test may change displaysAsleep after the
    // watcher is built. It captures this bus, which must outlive users of the returned sources.
    sources.displaysAsleep = [this] { return displaysAsleep; };
    sources.thermalRoot = m_folder.file(QStringLiteral("no-thermal"));
    return sources;
}

std::unique_ptr<FakeService> fakeLogind(PrivateBus& bus, bool locked, bool remote, const QString& type)
{
    // The manager answers the session lookup with one fixed path whatever process id is asked for;
    // the session's properties are then read from that second object.
    auto logind = bus.service(QStringLiteral("org.freedesktop.login1"));
    logind->object(QStringLiteral("/org/freedesktop/login1"))
        ->setMethod(QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("GetSessionByPID"),
                    [](const QDBusMessage&) {
                        return QVariantList{QVariant::fromValue(QDBusObjectPath(kSessionPath))};
                    });
    FakeObject* session = logind->object(kSessionPath);
    const QString interface = QStringLiteral("org.freedesktop.login1.Session");
    session->setProperty(interface, QStringLiteral("LockedHint"), locked);
    session->setProperty(interface, QStringLiteral("Remote"), remote);
    session->setProperty(interface, QStringLiteral("Type"), type);
    return logind;
}

std::unique_ptr<FakeService> fakeUPower(PrivateBus& bus, bool onBattery)
{
    auto upower = bus.service(QStringLiteral("org.freedesktop.UPower"));
    upower->object(QStringLiteral("/org/freedesktop/UPower"))
        ->setProperty(QStringLiteral("org.freedesktop.UPower"), QStringLiteral("OnBattery"), onBattery);
    return upower;
}

std::unique_ptr<FakeService> fakeProfiles(PrivateBus& bus, const QString& profile)
{
    auto profiles = bus.service(QStringLiteral("net.hadess.PowerProfiles"));
    profiles->object(QStringLiteral("/net/hadess/PowerProfiles"))
        ->setProperty(QStringLiteral("net.hadess.PowerProfiles"), QStringLiteral("ActiveProfile"), profile);
    return profiles;
}

std::unique_ptr<FakeService> fakeScreenSaver(PrivateBus& bus, bool active)
{
    // The answer is captured by value, so a later change needs setMethod() again, with
    // emitSignal() if listeners are to hear of it.
    auto saver = bus.service(QStringLiteral("org.freedesktop.ScreenSaver"));
    saver->object(QStringLiteral("/org/freedesktop/ScreenSaver"))
        ->setMethod(QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("GetActive"),
                    [active](const QDBusMessage&) { return QVariantList{active}; });
    return saver;
}

std::unique_ptr<FakeService> fakePortal(PrivateBus& bus, std::optional<bool> gnomeAnimations,
                                        std::optional<double> kdeFactor)
{
    auto portal = bus.service(QStringLiteral("org.freedesktop.portal.Desktop"));
    portal->object(QStringLiteral("/org/freedesktop/portal/desktop"))
        ->setMethod(QStringLiteral("org.freedesktop.portal.Settings"), QStringLiteral("Read"),
                    [gnomeAnimations, kdeFactor](const QDBusMessage& message) -> std::optional<QVariantList> {
                        // Only the group is compared; the key in the second argument is ignored,
                        // so any key of a known group gets the same answer.
                        const QString group = message.arguments().value(0).toString();
                        // The portal wraps the value in a second variant, as its first versions did.
                        const auto wrapped = [](const QVariant& v) {
                            return QVariantList{
                                QVariant::fromValue(QDBusVariant(QVariant::fromValue(QDBusVariant(v))))};
                        };
                        // Tests whether a value was given, not whether it is true: animations set
                        // to false are still answered, as a variant holding a variant holding
                        // false.
                        if (group == QLatin1String("org.gnome.desktop.interface") && gnomeAnimations)
                            return wrapped(*gnomeAnimations);
                        if (group == QLatin1String("org.kde.kdeglobals.KDE") && kdeFactor)
                            return wrapped(*kdeFactor);
                        return std::nullopt;
                    });
    return portal;
}

}

namespace tavimora::systemtest {

// A null display name means the one in DISPLAY. The separate connection is what makes the server
// treat these windows as another client's.
ForeignWindows::ForeignWindows() : m_connection(xcb_connect(nullptr, nullptr)) {}

ForeignWindows::~ForeignWindows()
{
    for (quint32 window : std::as_const(m_windows))
        xcb_destroy_window(m_connection, window);
    xcb_flush(m_connection);
    xcb_disconnect(m_connection);
}

bool ForeignWindows::ok() const
{
    // xcb returns a connection object even when connecting failed, so the error state has to be
    // asked for as well.
    return m_connection && !xcb_connection_has_error(m_connection);
}

quint32 ForeignWindows::atom(const char* name)
{
    // The 0 asks the server to create the atom if it doesn't exist yet, so a result of 0 means
    // that the request failed.
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        m_connection, xcb_intern_atom(m_connection, 0, uint16_t(std::strlen(name)), name), nullptr);
    const quint32 atom = reply ? reply->atom : 0;
    free(reply);
    return atom;
}

quint32 ForeignWindows::root(int screen) const
{
    auto it = xcb_setup_roots_iterator(xcb_get_setup(m_connection));
    for (int i = 0; i < screen && it.rem; ++i)
        xcb_screen_next(&it);
    // Nothing remains when the index is past the last screen, and 0 stands for "no such screen".
    return it.rem ? it.data->root : 0;
}

quint32 ForeignWindows::create(int screen, const QRect& rect, const QStringList& states, quint32 pid,
                               std::optional<double> opacity)
{
    auto it = xcb_setup_roots_iterator(xcb_get_setup(m_connection));
    for (int i = 0; i < screen && it.rem; ++i)
        xcb_screen_next(&it);
    // No window is made for a screen that doesn't exist, and the caller gets 0.
    if (!it.rem)
        return 0;
    const xcb_window_t window = xcb_generate_id(m_connection);
    const uint32_t values[] = {it.data->black_pixel};
    xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, window, it.data->root, int16_t(rect.x()),
                      int16_t(rect.y()), uint16_t(rect.width()), uint16_t(rect.height()), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, it.data->root_visual, XCB_CW_BACK_PIXEL, values);
    // The place and size are the user's, so the window manager keeps them.
    uint32_t hints[18] = {1 | 2, uint32_t(rect.x()), uint32_t(rect.y()), uint32_t(rect.width()),
                          uint32_t(rect.height())};
    // The flags 1 | 2 in the first field mark the position and size as chosen by the user. The
    // rest of the 18 fields stay zero.
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NORMAL_HINTS,
                        XCB_ATOM_WM_SIZE_HINTS, 32, 18, hints);
    QList<uint32_t> stateAtoms;
    // "FULLSCREEN" becomes the atom _NET_WM_STATE_FULLSCREEN.
    for (const QString& state : states)
        stateAtoms.append(atom(QByteArray("_NET_WM_STATE_" + state.toLatin1()).constData()));
    // Set before the window is mapped, because a window manager takes the initial state from this
    // property at that moment. Later changes would have to be requested from it by message.
    if (!stateAtoms.isEmpty())
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, atom("_NET_WM_STATE"), XCB_ATOM_ATOM,
                            32, uint32_t(stateAtoms.size()), stateAtoms.constData());
    if (pid != 0)
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, atom("_NET_WM_PID"),
                            XCB_ATOM_CARDINAL, 32, 1, &pid);
    if (opacity) {
        // Maps 0 to 1 onto the full 32-bit range: 1.0 gives 0xffffffff and 0.5 gives 0x7fffffff
        // after truncation. Values outside 0 to 1 don't fit the conversion.
        const uint32_t value = uint32_t(*opacity * 0xffffffffu);
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, atom("_NET_WM_WINDOW_OPACITY"),
                            XCB_ATOM_CARDINAL, 32, 1, &value);
    }
    xcb_map_window(m_connection, window);
    // Sends the buffered requests but doesn't wait for the window manager, so a caller has to wait
    // for the window to show up in its lists.
    xcb_flush(m_connection);
    m_windows.append(window);
    return window;
}

void ForeignWindows::destroy(quint32 window)
{
    xcb_destroy_window(m_connection, window);
    xcb_flush(m_connection);
    // Forgotten here so that the destructor doesn't destroy the same id again.
    m_windows.removeAll(window);
}

namespace {

// The EWMH check: the root names a window that names itself.
bool managed(xcb_connection_t* c, xcb_window_t root, xcb_atom_t check)
{
    const auto read = [&](xcb_window_t window) -> xcb_window_t {
        xcb_get_property_reply_t* reply =
            xcb_get_property_reply(c, xcb_get_property(c, 0, window, check, XCB_ATOM_WINDOW, 0, 1), nullptr);
        xcb_window_t value = 0;
        // A missing property comes back with format 0 and a failed request with no reply; both
        // leave the value at 0.
        if (reply && reply->format == 32 && xcb_get_property_value_length(reply) >= 4)
            value = *static_cast<xcb_window_t*>(xcb_get_property_value(reply));
        free(reply);
        return value;
    };
    const xcb_window_t named = read(root);
    // The second read rejects leftovers: if a manager died and its window is gone, the root may
    // still name it, but reading that window fails and gives 0.
    return named != 0 && read(named) == named;
}

// Maps a small window and waits for the window manager to list it; answers whether it did.
bool framesAWindow(xcb_connection_t* c, const xcb_screen_t* screen)
{
    const char* name = "_NET_CLIENT_LIST_STACKING";
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t list = reply ? reply->atom : 0;
    free(reply);
    const xcb_window_t window = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 10, 10, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    xcb_map_window(c, window);
    xcb_flush(c);
    const bool framed = waitUntil(
        [&] {
            xcb_get_property_reply_t* r = xcb_get_property_reply(
                c, xcb_get_property(c, 0, screen->root, list, XCB_ATOM_WINDOW, 0, 4096), nullptr);
            bool found = false;
            if (r && r->format == 32) {
                const auto* ids = static_cast<const xcb_window_t*>(xcb_get_property_value(r));
                // The length is in bytes and an id takes four, so 12 bytes are three windows.
                found = std::find(ids, ids + xcb_get_property_value_length(r) / 4, window) !=
                        ids + xcb_get_property_value_length(r) / 4;
            }
            free(r);
            return found;
        },
        1000);
    // The trial window goes whether or not it was listed, so no attempt leaves one behind.
    xcb_destroy_window(c, window);
    xcb_flush(c);
    return framed;
}

}

ScreenManagers::ScreenManagers()
{
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (!c || xcb_connection_has_error(c)) {
        // A failed connection still has to be released. The members stay null and empty, which
        // leaves the destructor nothing to do.
        xcb_disconnect(c);
        return;
    }
    const char* name = "_NET_SUPPORTING_WM_CHECK";
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t check = reply ? reply->atom : 0;
    free(reply);
    QString display = qEnvironmentVariable("DISPLAY");
    // Cuts off the screen number so that another can be appended: ":99.0" becomes ":99", then
    // ":99.1" for the second screen. The search for the dot starts at the colon, so dots in a host
    // name are kept.
    if (const qsizetype colon = display.lastIndexOf(u':'); colon >= 0) {
        const qsizetype dot = display.indexOf(u'.', colon);
        if (dot >= 0)
            display.truncate(dot);
    }
    int index = 0;
    for (auto it = xcb_setup_roots_iterator(xcb_get_setup(c)); it.rem; xcb_screen_next(&it), ++index) {
        // A screen that already has a manager is left alone and not recorded, so the destructor
        // won't end a manager it didn't start.
        if (managed(c, it.data->root, check))
            continue;
        auto manager = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), display + QStringLiteral(".%1").arg(index));
        manager->setProcessEnvironment(environment);
        manager->setStandardOutputFile(QProcess::nullDevice());
        manager->setStandardErrorFile(QProcess::nullDevice());
        manager->start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
        manager->waitForStarted(5000);
        const xcb_window_t root = it.data->root;
        waitUntil([&] { return managed(c, root, check); }, 10000);
        // Openbox names its check window before it takes windows in: wait until it frames one.
        for (int attempt = 0; attempt < 10 && !framesAWindow(c, it.data); ++attempt) {
        }
        m_managers.push_back(std::move(manager));
        m_roots.append(root);
    }
    // Kept open because the destructor still has to query the roots.
    m_connection = c;
    m_check = check;
}

ScreenManagers::~ScreenManagers()
{
    // Each manager is asked to quit and waited for before the roots are checked, since a live one
    // would keep its check window.
    for (auto& manager : m_managers) {
        manager->terminate();
        manager->waitForFinished(5000);
    }
    // The server lets go of a manager's windows a little after it exits; the next test must not take
    // them for a live manager.
    for (quint32 root : std::as_const(m_roots))
        waitUntil([&] { return !managed(m_connection, root, m_check); }, 5000);
    // Closed last, as the waits above use it. It is null if the constructor could not connect, and
    // then there are no roots to wait for either.
    if (m_connection)
        xcb_disconnect(m_connection);
}

}
