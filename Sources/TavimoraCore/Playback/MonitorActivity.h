#pragma once

#include <QString>

namespace tavimora {

// What the windows over one screen are doing, as the policy reads it.
struct MonitorActivity
{
    QString monitorId;
    bool hasFullscreenWindow = false;
    bool hasMaximizedWindow = false;
    bool hasForegroundWindow = false;
    // 0 to 1.
    double coveredFraction = 0;

    bool operator==(const MonitorActivity&) const = default;
};

}
