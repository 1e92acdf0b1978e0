#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace tavimora {

// The numbers a display reports about itself (from its EDID) and the number the system gave it.
struct DisplayNumbers
{
    quint32 displayID = 0;
    quint32 vendor = 0;
    quint32 model = 0;
    quint32 serial = 0;

    bool operator==(const DisplayNumbers&) const = default;
};

// The rules that name a screen: the key of every per-screen setting. The engine reads the numbers from
// the real screens and calls these.
namespace ScreenIdentity {

// "builtin", "display-<id>", "vvvv-mmmm-ssssssss", or that followed by "-" and a twin suffix
// (12 characters of the UUID, else the display ID) when an identical display is connected too.
QString device(quint32 vendor, quint32 model, quint32 serial, bool builtin, quint32 displayID,
               const std::optional<QString>& uuid, bool hasTwin);

// Whether another present display (another display ID) reports the same vendor, model and serial.
bool hasTwin(const DisplayNumbers& display, const QList<DisplayNumbers>& present);

// Device name, "|", then the frame's width "x" height in points, each rounded half away from zero.
QString stableID(const QString& deviceName, double widthPoints, double heightPoints);

}

}
