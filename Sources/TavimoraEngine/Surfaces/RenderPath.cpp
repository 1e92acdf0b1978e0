#include "Surfaces/RenderPath.h"

#include "Rendering/RendererMemo.h"
#include "Support/AtomicFile.h"
#include "Support/Paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QThreadPool>

#include <xcb/xcb.h>

#include <GL/gl.h>
#include <GL/glx.h>
#include <X11/Xlib.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace tavimora::RenderPath {

namespace {

std::optional<RenderPathChoice>& chosen()
{
    static std::optional<RenderPathChoice> choice;
    return choice;
}

std::optional<QString> backendVariable()
{
    if (!qEnvironmentVariableIsSet("QT_QUICK_BACKEND"))
        return std::nullopt;
    return qEnvironmentVariable("QT_QUICK_BACKEND");
}

// A broken GLX (a missing visual, a refused context) raises an X error whose default handler exits.
int ignoreXError(Display*, XErrorEvent*)
{
    return 0;
}

// Reads the renderer in this process: loads the GL driver (with llvmpipe, all of LLVM) for good.
std::optional<QString> readRenderer()
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return std::nullopt;
    const auto previousHandler = XSetErrorHandler(ignoreXError);
    std::optional<QString> renderer;
    int errorBase = 0;
    int eventBase = 0;
    if (glXQueryExtension(display, &errorBase, &eventBase)) {
        int attributes[] = {GLX_RGBA, GLX_RED_SIZE, 1, GLX_GREEN_SIZE, 1, GLX_BLUE_SIZE, 1, None};
        const int screen = DefaultScreen(display);
        if (XVisualInfo* visual = glXChooseVisual(display, screen, attributes)) {
            const Window root = RootWindow(display, screen);
            XSetWindowAttributes wa{};
            wa.colormap = XCreateColormap(display, root, visual->visual, AllocNone);
            // Never mapped: the context needs a drawable of the visual, not a window on screen.
            const Window window = XCreateWindow(display, root, 0, 0, 1, 1, 0, visual->depth, InputOutput,
                                                visual->visual, CWColormap, &wa);
            if (GLXContext context = glXCreateContext(display, visual, nullptr, True)) {
                if (glXMakeCurrent(display, window, context)) {
                    if (const auto* text = reinterpret_cast<const char*>(glGetString(GL_RENDERER)))
                        renderer = QString::fromUtf8(text);
                    glXMakeCurrent(display, None, nullptr);
                }
                glXDestroyContext(display, context);
            }
            XDestroyWindow(display, window);
            XFreeColormap(display, wa.colormap);
            XFree(visual);
        }
    }
    XSync(display, False);
    XSetErrorHandler(previousHandler);
    XCloseDisplay(display);
    return renderer;
}

// Answers what the child wrote, or none when it wrote nothing in time.
std::optional<QString> readFromChild(int fd, pid_t child)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    QByteArray text;
    bool finished = false;
    while (!finished) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            break;
        pollfd wait{fd, POLLIN, 0};
        const int ready = poll(&wait, 1, int(left));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break;
        char buffer[512];
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            finished = true;
        else
            text.append(buffer, got);
    }
    close(fd);
    if (!finished)
        kill(child, SIGKILL);
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    if (!finished || text.isEmpty())
        return std::nullopt;
    return QString::fromUtf8(text);
}

}

namespace {

struct Child
{
    pid_t pid = -1;
    int fd = -1;
};

// Forks the child that reads the renderer; none when no child could be started.
std::optional<Child> startChild()
{
    // In a child of its own: once loaded, the driver stays in the process, and where it is a CPU
    // rasteriser the software scene graph never needs it (libLLVM alone keeps about 45 MB resident).
    int pipeEnds[2];
    if (pipe2(pipeEnds, O_CLOEXEC) != 0)
        return std::nullopt;
    const pid_t child = fork();
    if (child < 0) {
        close(pipeEnds[0]);
        close(pipeEnds[1]);
        return std::nullopt;
    }
    if (child == 0) {
        close(pipeEnds[0]);
        const std::optional<QString> renderer = readRenderer();
        if (renderer) {
            const QByteArray text = renderer->toUtf8();
            qsizetype written = 0;
            while (written < text.size()) {
                const ssize_t n =
                    write(pipeEnds[1], text.constData() + written, size_t(text.size() - written));
                if (n <= 0)
                    break;
                written += n;
            }
        }
        _exit(0);
    }
    close(pipeEnds[1]);
    return Child{child, pipeEnds[0]};
}

// The graphics stack the renderer is read on, as far as it can be told without loading a driver: the
// display server and whether it offers direct rendering, the variables Mesa and GLVND choose a driver by,
// the GPUs and their kernel drivers, and the size and time of the installed GL driver files (a driver
// update or a new driver changes them). Empty when the display cannot be reached.
QString graphicsStack()
{
    QStringList parts;
    int screen = 0;
    xcb_connection_t* connection = xcb_connect(nullptr, &screen);
    if (!connection || xcb_connection_has_error(connection)) {
        if (connection)
            xcb_disconnect(connection);
        return {};
    }
    const xcb_setup_t* setup = xcb_get_setup(connection);
    parts << QStringLiteral("display ") + qEnvironmentVariable("DISPLAY") + u' ' +
                 QString::fromLatin1(xcb_setup_vendor(setup), xcb_setup_vendor_length(setup)) + u' ' +
                 QString::number(setup->release_number) + QStringLiteral(" screen ") +
                 QString::number(screen);
    const QList<QByteArray> extensions = {"GLX", "DRI2", "DRI3", "NV-GLX"};
    QList<xcb_query_extension_cookie_t> cookies;
    for (const QByteArray& name : extensions)
        cookies.append(xcb_query_extension(connection, uint16_t(name.size()), name.constData()));
    for (qsizetype i = 0; i < cookies.size(); ++i) {
        xcb_query_extension_reply_t* reply = xcb_query_extension_reply(connection, cookies.at(i), nullptr);
        parts << QString::fromLatin1(extensions.at(i)) + (reply && reply->present ? u'+' : u'-');
        free(reply);
    }
    xcb_disconnect(connection);

    for (const char* variable :
         {"LIBGL_ALWAYS_SOFTWARE", "LIBGL_ALWAYS_INDIRECT", "LIBGL_DRIVERS_PATH", "GALLIUM_DRIVER",
          "MESA_LOADER_DRIVER_OVERRIDE", "__GLX_VENDOR_LIBRARY_NAME", "__GLX_FORCE_VENDOR_LIBRARY_0",
          "__NV_PRIME_RENDER_OFFLOAD", "DRI_PRIME", "LD_LIBRARY_PATH", "LD_PRELOAD"})
        if (qEnvironmentVariableIsSet(variable))
            parts << QString::fromLatin1(variable) + u'=' + qEnvironmentVariable(variable);

    const QDir drm(QStringLiteral("/sys/class/drm"));
    for (const QString& card :
         drm.entryList({QStringLiteral("card*")}, QDir::Dirs | QDir::System, QDir::Name)) {
        if (card.contains(u'-'))
            continue; // a connector, not a GPU
        const QString device = drm.filePath(card) + QStringLiteral("/device/");
        auto text = [](const QString& path) {
            const AtomicFile::ReadResult read = AtomicFile::read(path, 256);
            return QString::fromLatin1(read.bytes).trimmed();
        };
        parts << card + u' ' + text(device + QStringLiteral("vendor")) + u':' +
                     text(device + QStringLiteral("device")) + u' ' +
                     QFileInfo(QFileInfo(device + QStringLiteral("driver")).symLinkTarget()).fileName();
    }

    Dl_info library{};
    if (dladdr(reinterpret_cast<void*>(&glXChooseVisual), &library) && library.dli_fname) {
        const QFileInfo found(QString::fromLocal8Bit(library.dli_fname));
        const QString canonical = found.canonicalFilePath();
        const QDir folder =
            QFileInfo(canonical.isEmpty() ? found.absoluteFilePath() : canonical).absoluteDir();
        for (const QString& name :
             {QStringLiteral("libGL.so.1"), QStringLiteral("libGLX.so.0"), QStringLiteral("libGLX_mesa.so.0"),
              QStringLiteral("libGLX_nvidia.so.0"), QStringLiteral("dri")}) {
            const QFileInfo file(folder.filePath(name));
            const QFileInfo target(file.canonicalFilePath().isEmpty() ? file.filePath()
                                                                      : file.canonicalFilePath());
            if (target.exists())
                parts << name + u' ' + QString::number(target.size()) + u' ' +
                             QString::number(target.lastModified().toMSecsSinceEpoch());
        }
    }
    return parts.join(u'|');
}

QString memoPath()
{
    return Paths::cacheFolder() + QStringLiteral("/renderer.json");
}

// A launch's read of the renderer: started early, answered when the scene graph is chosen.
struct Reading
{
    bool started = false;
    QString stack;
    std::optional<QString> remembered;
    std::optional<Child> child;
    bool readHere = false;
    std::optional<QString> renderer;
    bool confirmed = false;
};

Reading& reading()
{
    static Reading state;
    return state;
}

}

std::optional<QString> openGLRenderer()
{
    const std::optional<Child> child = startChild();
    if (!child)
        return readRenderer();
    return readFromChild(child->fd, child->pid);
}

void startReading()
{
    Reading& state = reading();
    if (state.started || chosen())
        return;
    state.started = true;
    const std::optional<QString> variable = backendVariable();
    if (variable && !variable->trimmed().isEmpty())
        return;
    state.stack = graphicsStack();
    if (!state.stack.isEmpty()) {
        const AtomicFile::ReadResult memo = AtomicFile::read(memoPath(), 64 * 1024);
        if (memo.status == AtomicFile::ReadStatus::ok)
            state.remembered = RendererMemo::recall(memo.bytes, state.stack);
        if (state.remembered)
            return;
    }
    state.child = startChild();
}

void confirm(std::function<void(const QString&)> note)
{
    Reading& state = reading();
    if (state.confirmed || state.stack.isEmpty() || (!state.remembered && !state.readHere))
        return;
    state.confirmed = true;
    const QString stack = state.stack;
    const std::optional<QString> remembered = state.remembered;
    const std::optional<QString> readNow = state.renderer;
    QThreadPool::globalInstance()->start([stack, remembered, readNow, note = std::move(note)] {
        // A renderer read at this launch is kept for the next; one taken from the memo is read again, so a
        // changed stack the memo's key did not catch costs one launch at most.
        const std::optional<QString> renderer = remembered ? openGLRenderer() : readNow;
        if (!renderer || renderer->trimmed().isEmpty() || renderer == remembered)
            return;
        (void)AtomicFile::write(memoPath(), RendererMemo::remember(stack, *renderer),
                                QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        if (!remembered)
            return;
        const bool wasSoftware = RenderPathChoice::isSoftwareRenderer(*remembered);
        const bool software = RenderPathChoice::isSoftwareRenderer(*renderer);
        if (software == wasSoftware || !note)
            return;
        const QString line = QStringLiteral("rendering: the OpenGL renderer is now ") + renderer->trimmed() +
                             QStringLiteral("; the next start uses the ") +
                             (software ? QStringLiteral("software") : QStringLiteral("hardware")) +
                             QStringLiteral(" scene graph");
        if (QCoreApplication* application = QCoreApplication::instance())
            QMetaObject::invokeMethod(
                application, [note, line] { note(line); }, Qt::QueuedConnection);
    });
}

namespace {

void keepOpenGLOut()
{
    // Qt WebEngine makes a shared OpenGL context as the application starts, which would load the driver
    // anyway; without the xcb GL integration it fails at once and the engine composes in software, as it
    // must on this path.
    if (!qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION"))
        qputenv("QT_XCB_GL_INTEGRATION", "none");
}

}

RenderPathChoice choose()
{
    if (chosen())
        return *chosen();
    const std::optional<QString> variable = backendVariable();
    // Qt follows the variable itself; the renderer is read only when nothing forces a path.
    const bool forced = variable && !variable->trimmed().isEmpty();
    std::optional<QString> renderer;
    if (!forced) {
        Reading& state = reading();
        if (state.remembered) {
            renderer = state.remembered;
        } else {
            renderer = state.child ? readFromChild(state.child->fd, state.child->pid) : openGLRenderer();
            state.child.reset();
            state.readHere = true;
            state.renderer = renderer;
        }
    }
    const RenderPathChoice choice = RenderPathChoice::decide(variable, renderer);
    if (choice.software && !forced)
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    if (choice.software)
        keepOpenGLOut();
    chosen() = choice;
    return choice;
}

RenderPathChoice current()
{
    if (chosen())
        return *chosen();
    const std::optional<QString> variable = backendVariable();
    if (variable && !variable->trimmed().isEmpty())
        return RenderPathChoice::decide(variable, std::nullopt);
    return {false, QStringLiteral("the OpenGL renderer was not looked at")};
}

bool isSoftware()
{
    return current().software;
}

}
