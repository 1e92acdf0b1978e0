/*
 * Measures a sampled window and decides whether it matters to classification; the meeting test
 * builds on counts(), which in turn needs the saturated sizes.
 */
#include "Playback/WindowSnapshot.h"

#include <limits>

namespace tavimora {

namespace {

qint64 saturatingDifference(qint64 far, qint64 near)
{
    // Subtracting in 128 bits keeps the true result, so it can be compared with the 64-bit limits:
    // the maximum minus -1 comes back as the maximum.
    const __int128 d = static_cast<__int128>(far) - near;
    if (d > std::numeric_limits<qint64>::max())
        return std::numeric_limits<qint64>::max();
    if (d < std::numeric_limits<qint64>::min())
        return std::numeric_limits<qint64>::min();
    return static_cast<qint64>(d);
}

}

qint64 WindowSnapshot::width() const
{
    return saturatingDifference(right, left);
}

qint64 WindowSnapshot::height() const
{
    return saturatingDifference(bottom, top);
}

bool WindowSnapshot::counts() const
{
    // Reversed edges give a negative size, which fails here just as zero does.
    return isVisible && !isMinimized && !isCloaked && !isClickThrough && !isShell && !isOurs &&
           width() >= 1 && height() >= 1;
}

bool WindowSnapshot::isMeetingWindow(const QString& process, const QSet<QString>& meetingApps) const
{
    return counts() && !meetingApps.isEmpty() && !process.isEmpty() &&
           meetingApps.contains(process.toLower());
}

}
