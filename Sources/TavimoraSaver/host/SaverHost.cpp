#include "SaverHost.h"

#include "Support/Paths.h"

#include <QCoreApplication>
#include <QCursor>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScreen>
#include <QSocketNotifier>
#include <QTextStream>
#include <QThreadPool>
#include <QWindow>

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <utility>
#include <sys/uio.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

namespace tavimora {

namespace {

int signalPipe[2] = {-1, -1};

void onUnixSignal(int number)
{
    const char byte = static_cast<char>(number);
    [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
}

void say(const QString& line)
{
    std::fprintf(stderr, "tavimora-saver: %s\n", line.toUtf8().constData());
    std::fflush(stderr);
}

// A screen's area in device pixels, as X reports windows: Qt keeps its top left and scales its size.
QRect nativeGeometry(const QScreen* screen)
{
    const QRect points = screen->geometry();
    const qreal ratio = screen->devicePixelRatio();
    return QRect(points.topLeft(), QSize(qRound(points.width() * ratio), qRound(points.height() * ratio)));
}

// The X input extension's raw events, asked for by hand: the build has no xcb-xinput headers.
xcb_extension_t inputExtension = {"XInputExtension", 0};
constexpr quint8 kSelectEvents = 46;
constexpr quint16 kAllMasterDevices = 1;
constexpr quint16 kRawKeyPress = 13;
constexpr quint16 kRawKeyRelease = 14;
constexpr quint16 kRawButtonPress = 15;
constexpr quint16 kRawMotion = 17;
constexpr quint16 kRawTouchBegin = 22;

struct SelectRawEvents
{
    quint8 major = 0;
    quint8 minor = kSelectEvents;
    quint16 length = 5;
    quint32 window = 0;
    quint16 maskCount = 1;
    quint16 pad = 0;
    quint16 device = kAllMasterDevices;
    quint16 maskLength = 1;
    // A bit per event type, counted through the bytes in order whatever the machine's byte order.
    quint8 mask[4] = {};
};
static_assert(sizeof(SelectRawEvents) == 20);

// The start of a raw event as the server sends it; `detail` is the key's code.
struct RawEvent
{
    quint8 responseType = 0;
    quint8 extension = 0;
    quint16 sequence = 0;
    quint32 length = 0;
    quint16 eventType = 0;
    quint16 device = 0;
    quint32 time = 0;
    quint32 detail = 0;
};
static_assert(sizeof(RawEvent) == 20);

xcb_connection_t* connection()
{
    auto* native = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return native ? native->connection() : nullptr;
}

}

SaverHost::SaverHost()
{
    m_windowCheck.setInterval(250);
    connect(&m_windowCheck, &QTimer::timeout, this, &SaverHost::checkWindow);
    // Raw motion is not sent for every device (a program's synthetic pointer), and the events of a pointer
    // another program holds go to it: the pointer's place is looked at as well.
    m_pointerCheck.setInterval(100);
    connect(&m_pointerCheck, &QTimer::timeout, this, &SaverHost::checkPointer);
    // Queued: a lock asked over the bus is answered before the views go.
    connect(&m_locks, &LockRequests::requested, this, &SaverHost::stopAll, Qt::QueuedConnection);
    // The saver cannot lock: a Lock asked of it goes on to logind, whose lock every locker of the session
    // follows, and the caller hears when that failed.
    m_announcement.onLock = [this] {
        const QString problem = m_locks.lockSession();
        if (m_direct)
            QTimer::singleShot(0, this, [this] { stopAll(QStringLiteral("asked to lock the screen")); });
        return problem.isEmpty() ? QString()
                                 : QStringLiteral("the session's locker was not reached: ") + problem;
    };
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) == 0) {
        ::fcntl(signalPipe[1], F_SETFL, O_NONBLOCK);
        m_signals = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
        connect(m_signals, &QSocketNotifier::activated, this, &SaverHost::onSignal);
        struct sigaction action = {};
        action.sa_handler = onUnixSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(SIGTERM, &action, nullptr);
        ::sigaction(SIGINT, &action, nullptr);
    }
}

SaverHost::~SaverHost()
{
    end(0);
}

bool SaverHost::end(int waitMs)
{
    if (qApp)
        qApp->removeNativeEventFilter(this);
    if (!m_record.isEmpty())
        QFile::remove(std::exchange(m_record, {}));
    qDeleteAll(m_views);
    m_views.clear();
    QElapsedTimer waited;
    waited.start();
    if (m_end && m_end(waitMs) == 0)
        return false;
    // The frames a picture shows are decoded on the global pool, which the application object's end waits
    // for only after the GUI is gone.
    return QThreadPool::globalInstance()->waitForDone(std::max<int>(0, waitMs - int(waited.elapsed())));
}

QString SaverHost::modulePath(const QString& screenSaversFolder)
{
    const QString folder = screenSaversFolder.isEmpty() ? Paths::screenSaversFolder() : screenSaversFolder;
    return folder + QStringLiteral("/Tavimora.saver/libTavimoraSaver.so");
}

QString SaverHost::recordFolder()
{
    const Result<QString> folder = Paths::privateTempFolder();
    return folder ? folder.value() + QStringLiteral("/saver-hosts") : QString();
}

quint32 SaverHost::parseWindowID(const QByteArray& text)
{
    bool ok = false;
    const QByteArray trimmed = text.trimmed();
    const qulonglong value = trimmed.startsWith("0x") || trimmed.startsWith("0X")
                                 ? trimmed.mid(2).toULongLong(&ok, 16)
                                 : trimmed.toULongLong(&ok, 10);
    return ok && value <= 0xffffffffULL ? static_cast<quint32>(value) : 0;
}

QString SaverHost::claimDisplay()
{
    return m_claim.take(connection());
}

QString SaverHost::load(const QString& libraryPath)
{
    m_library = ::dlopen(QFile::encodeName(libraryPath).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!m_library)
        return QStringLiteral("could not load %1: %2").arg(libraryPath, QString::fromLocal8Bit(::dlerror()));
    auto version =
        reinterpret_cast<SaverModule::VersionFunction>(::dlsym(m_library, SaverModule::versionSymbol));
    if (!version)
        return QStringLiteral("%1 is not a Tavimora screen-saver module").arg(libraryPath);
    const int found = version();
    if (found != SaverModule::interfaceVersion)
        return QStringLiteral("%1 speaks interface %2, this host %3")
            .arg(libraryPath)
            .arg(found)
            .arg(SaverModule::interfaceVersion);
    m_makeView =
        reinterpret_cast<SaverModule::MakeViewFunction>(::dlsym(m_library, SaverModule::makeViewSymbol));
    m_start = reinterpret_cast<SaverModule::StartFunction>(::dlsym(m_library, SaverModule::startSymbol));
    m_tearDown =
        reinterpret_cast<SaverModule::TearDownFunction>(::dlsym(m_library, SaverModule::tearDownSymbol));
    if (!m_makeView || !m_start || !m_tearDown)
        return QStringLiteral("%1 lacks an entry point").arg(libraryPath);
    m_end = reinterpret_cast<SaverModule::EndFunction>(::dlsym(m_library, SaverModule::endSymbol));
    return {};
}

QString SaverHost::start(quint32 hackWindow)
{
    writeRecord();
    QString problem;
    if (hackWindow == 0)
        startDirect();
    else
        problem = startHack(hackWindow);
    // A preview in a settings dialog is not the screen saver running.
    if (problem.isEmpty() && !m_preview)
        announce();
    return problem;
}

void SaverHost::announce()
{
    const QString problem = m_announcement.started();
    say(problem.isEmpty() ? QStringLiteral("announced on the session bus")
                          : QStringLiteral("not announced on the session bus: ") + problem);
}

void SaverHost::writeRecord()
{
    const QString folder = recordFolder();
    if (folder.isEmpty() || !QDir().mkpath(folder))
        return;
    m_record = folder + u'/' + QString::number(::getpid());
    QFile file(m_record);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(QByteArray::number(::getpid()) + '\n');
}

void SaverHost::startDirect()
{
    m_direct = true;
    // Everything that ends the saver is watched before the first view shows: a pointer moved from then on
    // counts, a key or button from the moment a view shows (the events come in the server's order), and
    // the views' own mapping is seen, to take the focus as soon as they can.
    m_pointerAt = QCursor::pos();
    watchStacking();
    watchInput();
    noteKeysHeld();
    checkPointer();
    m_pointerCheck.start();
    const QList<QScreen*> screens = QGuiApplication::screens();
    for (QScreen* screen : screens) {
        const QRect geometry = screen->geometry();
        QWindow* view = m_makeView(screen, geometry.width(), geometry.height(), false);
        // Out of the window manager's hands: no window it raises or focuses later can sink the saver.
        view->setFlags(Qt::Window | Qt::FramelessWindowHint | Qt::BypassWindowManagerHint);
        view->setGeometry(geometry);
        view->setCursor(Qt::BlankCursor);
        view->installEventFilter(this);
        view->show();
        m_views.append(view);
        m_start(view);
    }
    say(QStringLiteral("started on %1 screens").arg(screens.size()));
    takeInput();
    watchLocks();
}

void SaverHost::watchLocks()
{
    const QString problem = m_locks.watch();
    if (!problem.isEmpty())
        say(QStringLiteral("not watching for session locks: ") + problem);
}

void SaverHost::watchInput()
{
    xcb_connection_t* c = connection();
    if (!c || m_root == 0)
        return;
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(c, &inputExtension);
    if (!extension || !extension->present) {
        say(QStringLiteral("no X input extension: only input sent to the views ends the saver"));
        return;
    }
    // Raw events reach every client that asks for them on the root, whoever holds a grab and whichever
    // window has the focus or the pointer; the server sends them to the root of the pointer's X screen.
    SelectRawEvents request;
    for (const quint16 type : {kRawKeyPress, kRawKeyRelease, kRawButtonPress, kRawMotion, kRawTouchBegin})
        request.mask[type / 8] |= quint8(1u << (type % 8));
    for (auto roots = xcb_setup_roots_iterator(xcb_get_setup(c)); roots.rem; xcb_screen_next(&roots)) {
        request.window = roots.data->root;
        iovec parts[3];
        parts[2].iov_base = &request;
        parts[2].iov_len = sizeof request;
        xcb_protocol_request_t protocol = {1, &inputExtension, kSelectEvents, 1};
        const xcb_void_cookie_t cookie{xcb_send_request(c, XCB_REQUEST_CHECKED, parts + 2, &protocol)};
        if (xcb_generic_error_t* error = xcb_request_check(c, cookie)) {
            say(QStringLiteral("the X server refused raw input events (error %1): only input sent to the "
                               "views ends the saver")
                    .arg(error->error_code));
            free(error);
            return;
        }
    }
    m_inputExtension = extension->major_opcode;
}

void SaverHost::noteKeysHeld()
{
    xcb_connection_t* c = connection();
    if (!c)
        return;
    auto* keymap = xcb_query_keymap_reply(c, xcb_query_keymap(c), nullptr);
    if (!keymap)
        return;
    for (quint32 code = 0; code < 256; ++code)
        if (keymap->keys[code / 8] & (1u << (code % 8)))
            m_keysHeld.insert(code);
    free(keymap);
}

void SaverHost::checkPointer()
{
    xcb_connection_t* c = connection();
    if (!c || m_root == 0 || m_stopped)
        return;
    auto* pointer = xcb_query_pointer_reply(c, xcb_query_pointer(c, m_root), nullptr);
    if (!pointer)
        return;
    // The place on the pointer's own X screen: going to another screen is a move too.
    const PointerPlace at{pointer->root, QPoint(pointer->root_x, pointer->root_y)};
    free(pointer);
    if (!m_rootPointerAt)
        m_rootPointerAt = at;
    else if (at != *m_rootPointerAt)
        stopAll(QStringLiteral("input"));
}

bool SaverHost::isView(quint32 window) const
{
    for (const QPointer<QWindow>& view : std::as_const(m_views))
        if (view && quint32(view->winId()) == window)
            return true;
    return false;
}

void SaverHost::watchStacking()
{
    xcb_connection_t* c = connection();
    if (!c)
        return;
    const xcb_screen_t* first = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    if (!first)
        return;
    m_root = first->root;
    // Added to what the toolkit already asked of the root, never in its place.
    uint32_t mask = 0;
    if (auto* attributes =
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, m_root), nullptr)) {
        mask = attributes->your_event_mask;
        free(attributes);
    }
    m_rootEventsOurs = !(mask & XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY);
    mask |= XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, m_root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(c);
    qApp->installNativeEventFilter(this);
}

bool SaverHost::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*)
{
    if (m_root == 0 || eventType != "xcb_generic_event_t")
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    xcb_window_t parent = 0;
    xcb_window_t window = 0;
    switch (event->response_type & ~0x80) {
    case XCB_GE_GENERIC: {
        const auto* generic = reinterpret_cast<const xcb_ge_generic_event_t*>(event);
        if (m_inputExtension == 0 || generic->extension != m_inputExtension)
            return false;
        switch (generic->event_type) {
        case kRawKeyPress: {
            // A key pressed before the views showed is no answer to them, nor are its repeats.
            const quint32 key = reinterpret_cast<const RawEvent*>(event)->detail;
            if (!m_shown)
                m_keysHeld.insert(key);
            else if (!m_stopped && !m_keysHeld.contains(key))
                QTimer::singleShot(0, this, [this] { stopAll(QStringLiteral("input")); });
            return true;
        }
        case kRawKeyRelease:
            // Let go: its next press is a fresh one.
            m_keysHeld.remove(reinterpret_cast<const RawEvent*>(event)->detail);
            return true;
        case kRawButtonPress:
        case kRawMotion:
        case kRawTouchBegin:
            if (!m_stopped && m_shown)
                QTimer::singleShot(0, this, [this] { stopAll(QStringLiteral("input")); });
            // Only this host asked for raw events: the toolkit has nothing to do with them.
            return true;
        default:
            return false;
        }
    }
    case XCB_FOCUS_IN: {
        // The focus given back while another program holds the keyboard: its grab began while the focus
        // was elsewhere (the window manager's for a moment), so no view saw it taken.
        const auto* focus = reinterpret_cast<const xcb_focus_in_event_t*>(event);
        if (!m_stopped && isView(focus->event) && focus->mode == XCB_NOTIFY_MODE_WHILE_GRABBED)
            QTimer::singleShot(0, this,
                               [this] { stopAll(QStringLiteral("another program took the keyboard")); });
        return false;
    }
    case XCB_FOCUS_OUT: {
        const auto* focus = reinterpret_cast<const xcb_focus_out_event_t*>(event);
        if (m_stopped || !isView(focus->event) || focus->detail == XCB_NOTIFY_DETAIL_INFERIOR)
            return false;
        if (focus->mode == XCB_NOTIFY_MODE_GRAB) {
            // Another program took the keyboard, as a screen locker does: the screen is its.
            QTimer::singleShot(0, this,
                               [this] { stopAll(QStringLiteral("another program took the keyboard")); });
        } else if (focus->mode != XCB_NOTIFY_MODE_UNGRAB && !m_focusPending) {
            m_focusPending = true;
            QTimer::singleShot(0, this, &SaverHost::takeInput);
        }
        return false;
    }
    case XCB_MAP_NOTIFY: {
        const auto* map = reinterpret_cast<const xcb_map_notify_event_t*>(event);
        parent = map->event;
        window = map->window;
        break;
    }
    case XCB_CONFIGURE_NOTIFY: {
        const auto* configure = reinterpret_cast<const xcb_configure_notify_event_t*>(event);
        parent = configure->event;
        window = configure->window;
        break;
    }
    default:
        return false;
    }
    if (parent != m_root || window == m_root)
        return false;
    if (isView(window)) {
        // A view can take the focus only once it is shown.
        if ((event->response_type & ~0x80) == XCB_MAP_NOTIFY && !m_stopped) {
            m_shown = true;
            if (!m_focusPending) {
                m_focusPending = true;
                QTimer::singleShot(0, this, &SaverHost::takeInput);
            }
        }
    } else if (!m_stopped && !m_raisePending) {
        // Another window shown or raised: rise over it once the burst of events is read.
        m_raisePending = true;
        QTimer::singleShot(0, this, &SaverHost::keepOnTop);
    }
    return m_rootEventsOurs;
}

void SaverHost::keepOnTop()
{
    m_raisePending = false;
    if (m_stopped)
        return;
    for (const QPointer<QWindow>& view : std::as_const(m_views))
        if (view)
            view->raise();
    takeInput();
}

// The keys come to the saver by the input focus, never by a grab: a grab would keep every screen locker
// out for as long as the saver shows.
void SaverHost::takeInput()
{
    m_focusPending = false;
    const QPointer<QWindow> front = m_views.value(0);
    xcb_connection_t* c = connection();
    if (m_stopped || !front || !c)
        return;
    auto* focus = xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr);
    const bool ours = focus && isView(focus->focus);
    free(focus);
    if (ours)
        return;
    // The current time, not the toolkit's last event time: a window manager's later focus change would
    // make the server ignore an older one. Refused while the view is not shown yet; its map tries again.
    const xcb_void_cookie_t cookie = xcb_set_input_focus_checked(
        c, XCB_INPUT_FOCUS_PARENT, xcb_window_t(front->winId()), XCB_CURRENT_TIME);
    free(xcb_request_check(c, cookie));
}

QString SaverHost::startHack(quint32 window)
{
    xcb_connection_t* c = connection();
    if (!c)
        return QStringLiteral("not on an X11 display");
    xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr);
    if (!geometry)
        return QStringLiteral("window 0x%1 does not exist").arg(window, 0, 16);
    const QSize size(geometry->width, geometry->height);
    QPoint origin;
    if (auto* at = xcb_translate_coordinates_reply(
            c, xcb_translate_coordinates(c, window, geometry->root, 0, 0), nullptr)) {
        origin = QPoint(at->dst_x, at->dst_y);
        free(at);
    }
    free(geometry);
    // X gives the window in device pixels; Qt's screens and views are in device-independent units.
    const QPoint centre = origin + QPoint(size.width() / 2, size.height() / 2);
    QScreen* screen = nullptr;
    for (QScreen* candidate : QGuiApplication::screens())
        if (nativeGeometry(candidate).contains(centre)) {
            screen = candidate;
            break;
        }
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    const QSize screenSize = screen ? nativeGeometry(screen).size() : size;
    const bool preview = size.width() < screenSize.width() || size.height() < screenSize.height();
    const qreal ratio = screen ? screen->devicePixelRatio() : 1.0;
    const QSize points(std::max(1, qRound(size.width() / ratio)), std::max(1, qRound(size.height() / ratio)));
    m_hackWindow = window;
    m_preview = preview;
    m_foreign.reset(QWindow::fromWinId(window));
    QWindow* view = m_makeView(screen, points.width(), points.height(), preview);
    view->setParent(m_foreign.get());
    view->setGeometry(QRect(QPoint(0, 0), points));
    view->show();
    m_views.append(view);
    m_start(view);
    say(QStringLiteral("drawing into window 0x%1%2").arg(window, 0, 16).arg(preview ? " as a preview" : ""));
    m_windowCheck.start();
    return {};
}

void SaverHost::checkWindow()
{
    xcb_connection_t* c = connection();
    if (!c || m_stopped)
        return;
    xcb_get_window_attributes_reply_t* reply =
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, m_hackWindow), nullptr);
    if (reply) {
        free(reply);
        return;
    }
    // The window is gone, and with it our view's native window: let go of both without touching X.
    for (const QPointer<QWindow>& view : std::as_const(m_views))
        if (view)
            m_tearDown(view, "left its window");
    m_stopped = true;
    m_windowCheck.stop();
    m_announcement.stopped();
    Q_EMIT finished(0);
}

void SaverHost::onSignal()
{
    char byte = 0;
    if (::read(signalPipe[0], &byte, 1) != 1)
        return;
    stopAll(byte == SIGINT ? QStringLiteral("SIGINT") : QStringLiteral("SIGTERM"));
}

void SaverHost::stopAll(const QString& reason)
{
    if (m_stopped)
        return;
    m_stopped = true;
    m_windowCheck.stop();
    m_pointerCheck.stop();
    m_claim.release();
    const QByteArray text = reason.toUtf8();
    for (const QPointer<QWindow>& view : std::as_const(m_views))
        if (view)
            m_tearDown(view, text.constData());
    m_announcement.stopped();
    Q_EMIT finished(0);
}

bool SaverHost::eventFilter(QObject* watched, QEvent* event)
{
    // What the views are sent themselves, for a display without raw input events.
    if (m_direct) {
        if (event->type() == QEvent::Expose && static_cast<QWindow*>(watched)->isExposed())
            m_shown = true;
        if (!m_shown)
            return QObject::eventFilter(watched, event);
        switch (event->type()) {
        case QEvent::KeyPress:
            // A key held since before the start repeats to the focused view.
            if (!m_keysHeld.contains(static_cast<QKeyEvent*>(event)->nativeScanCode()))
                stopAll(QStringLiteral("input"));
            break;
        case QEvent::KeyRelease:
            // Without raw events the views' own releases say a key was let go; a repeat's is no release.
            if (m_inputExtension == 0 && !static_cast<QKeyEvent*>(event)->isAutoRepeat())
                m_keysHeld.remove(static_cast<QKeyEvent*>(event)->nativeScanCode());
            break;
        case QEvent::MouseButtonPress:
        case QEvent::Wheel:
        case QEvent::TouchBegin:
            stopAll(QStringLiteral("input"));
            break;
        case QEvent::MouseMove:
            // A view shown under the pointer may be told of it without the pointer moving.
            if (static_cast<QMouseEvent*>(event)->globalPosition() != m_pointerAt)
                stopAll(QStringLiteral("input"));
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}

}
