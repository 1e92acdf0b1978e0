#include "Surfaces/RenderPath.h"

#include <QQuickWindow>
#include <QSGRendererInterface>

#include <GL/gl.h>
#include <GL/glx.h>
#include <X11/Xlib.h>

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
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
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

std::optional<QString> openGLRenderer()
{
    // In a child of its own: once loaded, the driver stays in the process, and where it is a CPU
    // rasteriser the software scene graph never needs it (libLLVM alone keeps about 45 MB resident).
    int pipeEnds[2];
    if (pipe2(pipeEnds, O_CLOEXEC) != 0)
        return readRenderer();
    const pid_t child = fork();
    if (child < 0) {
        close(pipeEnds[0]);
        close(pipeEnds[1]);
        return readRenderer();
    }
    if (child == 0) {
        close(pipeEnds[0]);
        const std::optional<QString> renderer = readRenderer();
        if (renderer) {
            const QByteArray text = renderer->toUtf8();
            qsizetype written = 0;
            while (written < text.size()) {
                const ssize_t n = write(pipeEnds[1], text.constData() + written, size_t(text.size() - written));
                if (n <= 0)
                    break;
                written += n;
            }
        }
        _exit(0);
    }
    close(pipeEnds[1]);
    return readFromChild(pipeEnds[0], child);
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
    const RenderPathChoice choice =
        RenderPathChoice::decide(variable, forced ? std::nullopt : openGLRenderer());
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
