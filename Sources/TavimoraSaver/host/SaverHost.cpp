#include "SaverHost.h"

#include "Support/Paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QSocketNotifier>
#include <QTextStream>
#include <QWindow>

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <xcb/xcb.h>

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
    m_grace.setSingleShot(true);
    m_grace.setInterval(inputGraceMilliseconds);
    // Another program may hold a grab for a moment (an open menu): try again until ours is taken.
    m_grabRetry.setInterval(100);
    connect(&m_grabRetry, &QTimer::timeout, this, &SaverHost::takeInput);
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
    if (qApp)
        qApp->removeNativeEventFilter(this);
    if (!m_record.isEmpty())
        QFile::remove(m_record);
    qDeleteAll(m_views);
    m_views.clear();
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
    m_grace.start();
    watchStacking();
    takeInput();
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
    bool ours = false;
    for (const QPointer<QWindow>& view : std::as_const(m_views))
        ours = ours || (view && xcb_window_t(view->winId()) == window);
    // Another window shown or raised: rise over it once the burst of events is read.
    if (!ours && !m_stopped && !m_raisePending) {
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

void SaverHost::takeInput()
{
    const QPointer<QWindow> front = m_views.value(0);
    if (m_stopped || !front)
        return;
    // A grab is refused until the window is shown on screen, or while another program holds one.
    if (!m_keyboardHeld)
        m_keyboardHeld = front->setKeyboardGrabEnabled(true);
    if (!m_pointerHeld)
        m_pointerHeld = front->setMouseGrabEnabled(true);
    if (m_keyboardHeld && m_pointerHeld)
        m_grabRetry.stop();
    else if (!m_grabRetry.isActive())
        m_grabRetry.start();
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
    m_grabRetry.stop();
    const QByteArray text = reason.toUtf8();
    for (const QPointer<QWindow>& view : std::as_const(m_views))
        if (view)
            m_tearDown(view, text.constData());
    m_announcement.stopped();
    Q_EMIT finished(0);
}

bool SaverHost::eventFilter(QObject* watched, QEvent* event)
{
    if (m_direct && !m_grace.isActive()) {
        switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::MouseButtonPress:
        case QEvent::MouseMove:
        case QEvent::Wheel:
        case QEvent::TouchBegin:
            stopAll(QStringLiteral("input"));
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}

}
