#pragma once

#include "Playback/MonitorActivity.h"

#include <QList>

namespace tavimora {

// The sampled state of the machine and the user that the playback policy reads.
struct SystemState
{
    bool onBattery = false;
    // Low-power mode, or a serious thermal state.
    bool powerSaving = false;
    bool locked = false;
    // The session is not the one on the local console.
    bool remoteSession = false;
    bool displayOff = false;
    // The system is about to sleep.
    bool suspended = false;
    bool manuallyPaused = false;
    bool screensaverShowing = false;
    bool reducedMotion = false;
    bool screenShareAppRunning = false;
    bool screenShareSafe = false;
    bool contentFlashes = false;
    // One entry per screen, in screen order.
    QList<MonitorActivity> monitors;

    bool operator==(const SystemState&) const = default;
};

}
