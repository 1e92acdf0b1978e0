#pragma once

#include "Desktop/ScreenIdentity.h"
#include "Desktop/ScreenName.h"

#include <QByteArray>
#include <QList>
#include <QPoint>
#include <QSize>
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
    // The monitor's size in the X server's pixels, the same at every scale factor; without a matched
    // monitor, the screen's size times its pixel ratio.
    QSize pixelSize;
    // The monitor's top-left corner in its X screen's pixels; without a matched monitor, the frame's,
    // which Qt keeps in pixels.
    QPoint pixelPosition;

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

// While one lives on the GUI thread, each screen's output is asked of the X server once and later reads
// answer from that: a pass that names every screen many times (placing content, publishing the screens)
// then costs a few round trips instead of hundreds. Nested ones share the answers of the outermost; its
// end, or a screen coming or going, forgets them. Hold one only where no event loop runs.
class DisplayReadBatch
{
public:
    DisplayReadBatch();
    ~DisplayReadBatch();
    DisplayReadBatch(const DisplayReadBatch&) = delete;
    DisplayReadBatch& operator=(const DisplayReadBatch&) = delete;

    // How many reads asked the X server, for tests.
    static int serverReads();

private:
    bool m_joined = false;
};

namespace ScreenIdentity {

// The screen's display number (RandR output id), 0 when unknown.
quint32 displayID(const QScreen* screen);
// The device name among the screens present now, twins included.
QString deviceName(const QScreen* screen);
QString deviceName(const QScreen* screen, const QList<QScreen*>& present);
// Device name "|" width "x" height in the screen's own pixels, so a scale factor never changes it.
QString stableID(const QScreen* screen);
QString stableID(const QScreen* screen, const QList<QScreen*>& present);

}

}
