#include "Diagnostics/LogLimits.h"

#include <algorithm>

namespace tavimora::LogLimits {

QString cut(const QString& text, qsizetype keep)
{
    if (text.size() <= keep)
        return text;
    qsizetype at = std::max<qsizetype>(keep, 0);
    // Never between the halves of a surrogate pair.
    if (at > 0 && text.at(at - 1).isHighSurrogate())
        --at;
    return text.left(at) + QStringLiteral("…<cut: %1 characters>").arg(text.size());
}

}
