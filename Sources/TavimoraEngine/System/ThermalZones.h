#pragma once

#include <QString>

// The kernel's thermal zones, read as the design reads a serious thermal state.
namespace tavimora::ThermalZones {

// True when some zone under `root` (normally /sys/class/thermal) is at or above its lowest passive or
// hot trip point. No zones, or none that can be read, is not serious.
bool serious(const QString& root);

}
