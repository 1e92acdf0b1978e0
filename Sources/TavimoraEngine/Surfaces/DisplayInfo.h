#pragma once

#include "Desktop/ScreenIdentity.h"
#include "Desktop/ScreenName.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

class QScreen;

namespace tavimora {

// What the X server's RandR extension tells about the output behind one QScreen.
struct DisplayInfo
{
    // The RandR output id: the screen's display number; 0 when no output could be matched.
    quint32 outputID = 0;
    QString outputName;
    // Vendor, model and serial from the output's EDID; all 0 without one (Xvfb has none).
    DisplayNumbers numbers;
    bool builtin = false;
    // The widest of the output's preferred (native) modes, in pixels; 0 when none is known.
    int nativeWidth = 0;
    // The root window of the X screen the screen belongs to; 0 when no monitor could be matched.
    quint32 root = 0;

    // Reads the output that Qt made `screen` from. Never fails: unknowns stay 0.
    static DisplayInfo read(const QScreen* screen);
    // Vendor (the manufacturer id as stored), product code and serial number of an EDID block; none
    // when the block is shorter than its header or the header is wrong.
    static std::optional<DisplayNumbers> numbersFromEdid(const QByteArray& edid);
    // Panels that are part of the machine: eDP, LVDS and DSI connectors.
    static bool isBuiltinConnector(const QString& outputName);
    // What a person knows `screen` by: its monitor's maker and model (Qt reads them from the EDID) and
    // its connector.
    static ScreenFacts facts(const QScreen* screen);
};

namespace ScreenIdentity {

// The screen's display number (RandR output id), 0 when unknown.
quint32 displayID(const QScreen* screen);
// The device name among the screens present now, twins included.
QString deviceName(const QScreen* screen);
QString deviceName(const QScreen* screen, const QList<QScreen*>& present);
// Device name "|" width "x" height in points.
QString stableID(const QScreen* screen);
QString stableID(const QScreen* screen, const QList<QScreen*>& present);

}

}
