/*
 * Chooses between the software and hardware scene graph from two strings and keeps the reason for
 * the log line. A non-blank backend variable settles the matter alone; otherwise the renderer
 * string is searched for CPU rasteriser names, and a missing or blank one leaves the hardware
 * path.
 */
#include "Rendering/RenderPathChoice.h"

namespace tavimora {

bool RenderPathChoice::isSoftwareRenderer(const QString& renderer)
{
    const QString name = renderer.toLower();
    // Searching inside the string lets "llvmpipe (...)" match despite the details after the name.
    for (const char* word : {"llvmpipe", "softpipe", "swrast", "software rasterizer"})
        if (name.contains(QLatin1String(word)))
            return true;
    return false;
}

RenderPathChoice RenderPathChoice::decide(const std::optional<QString>& backendVariable,
                                          const std::optional<QString>& renderer)
{
    const QString forced = backendVariable.value_or(QString()).trimmed();
    if (!forced.isEmpty()) {
        // Qt reads the variable itself; "softwarecontext" is its long name for the software backend.
        const QString name = forced.toLower();
        // Any other forced value means hardware here, even on a machine whose renderer is a CPU
        // rasteriser.
        const bool software = name == QLatin1String("software") || name == QLatin1String("softwarecontext");
        return {software, QStringLiteral("QT_QUICK_BACKEND is ") + forced};
    }
    if (!renderer || renderer->trimmed().isEmpty())
        return {false, QStringLiteral("the OpenGL renderer could not be read")};
    const QString name = renderer->trimmed();
    return {isSoftwareRenderer(name), QStringLiteral("the OpenGL renderer is ") + name};
}

QString RenderPathChoice::logLine() const
{
    return (software ? QStringLiteral("rendering: software scene graph, because ")
                     : QStringLiteral("rendering: hardware scene graph, because ")) +
           reason;
}

}
