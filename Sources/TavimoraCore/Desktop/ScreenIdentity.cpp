/*
 * Builds the text key of a screen from the numbers its display reports and its size. The answer of
 * hasTwin goes into device as a flag, and the resulting name into stableID, which appends the size
 * after the "|" where MonitorIdentity splits it.
 */
#include "Desktop/ScreenIdentity.h"

#include <cmath>

namespace tavimora::ScreenIdentity {

namespace {

QString hex(quint32 value, int width)
{
    // Wider numbers are written in full, never cut.
    return QStringLiteral("%1").arg(value, width, 16, QChar(u'0'));
}

qint64 roundedPoints(double points)
{
    // Converting an infinity or NaN to an integer is undefined in C++, so these become 0.
    if (!std::isfinite(points))
        return 0;
    return qint64(std::round(points));
}

}

QString device(quint32 vendor, quint32 model, quint32 serial, bool builtin, quint32 displayID,
               const std::optional<QString>& uuid, bool hasTwin)
{
    if (vendor == 0 && model == 0 && serial == 0 && !hasTwin)
        return builtin ? QStringLiteral("builtin") : QStringLiteral("display-%1").arg(displayID);
    QString name = hex(vendor, 4) + u'-' + hex(model, 4) + u'-' + hex(serial, 8);
    if (!hasTwin)
        return name;
    QString suffix;
    // UUID "1A2B3C4D-5E6F-7081" gives the suffix "1a2b3c4d5e6f".
    if (uuid && !uuid->isEmpty())
        suffix = QString(*uuid).remove(u'-').left(12).toLower();
    else
        suffix = QString::number(displayID);
    return name + u'-' + suffix;
}

bool hasTwin(const DisplayNumbers& display, const QList<DisplayNumbers>& present)
{
    for (const DisplayNumbers& other : present) {
        // The list may contain the display itself, which must not count as its own twin.
        if (other.displayID == display.displayID)
            continue;
        if (other.vendor == display.vendor && other.model == display.model && other.serial == display.serial)
            return true;
    }
    return false;
}

QString stableID(const QString& deviceName, double widthPoints, double heightPoints)
{
    return deviceName + u'|' + QString::number(roundedPoints(widthPoints)) + u'x' +
           QString::number(roundedPoints(heightPoints));
}

}
