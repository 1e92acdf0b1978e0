#pragma once

#include <QString>

// The kernel's thermal zones, read to tell whether the machine runs seriously hot.
namespace tavimora::ThermalZones {

// True when some zone under `root` (normally /sys/class/thermal) is at or above its lowest passive or
// hot trip point. No zones, or none that can be read, is not serious.
bool serious(const QString& root);

}
