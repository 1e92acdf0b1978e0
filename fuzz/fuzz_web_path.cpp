/*
 * Resolves arbitrary request text against a fixed root and checks that an accepted path lies below
 * it, with no empty or dot parts.
 */
#include "FuzzSupport.h"
#include "Rendering/WebSandbox.h"

#include <QStringList>

using namespace tavimora;

// Any request path: an answer is a file strictly inside the wallpaper folder.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const QString root = QStringLiteral("/srv/wallpaper/site");
    const QString request = QString::fromUtf8(fuzz::bytes(data, size));
    const auto resolved = WebSandbox::resolveWithinRoot(root, request);
    if (!resolved)
        return 0;
    // The added slash rules out a sibling such as /srv/wallpaper/site2; the size test rules out
    // the root with nothing after its slash.
    fuzz::require(resolved->startsWith(root + u'/') && resolved->size() > root.size() + 1,
                  "answers stay inside the folder", request + QStringLiteral(" -> ") + *resolved);
    // The split keeps empty parts, so "a//b" yields an empty middle one.
    const QStringList parts = resolved->mid(root.size() + 1).split(u'/');
    fuzz::require(!parts.contains(QStringLiteral("..")) && !parts.contains(QStringLiteral(".")) &&
                      !parts.contains(QString()),
                  "answers are plain paths", request + QStringLiteral(" -> ") + *resolved);
    return 0;
}
