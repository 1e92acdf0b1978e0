#include "Surfaces/RenderPath.h"

#include <QQuickWindow>
#include <QSGRendererInterface>

#include <GL/gl.h>
#include <GL/glx.h>
#include <X11/Xlib.h>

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

}

std::optional<QString> openGLRenderer()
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
