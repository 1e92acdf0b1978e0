#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace tavimora {

// The preferred graphics processor. `automatic` is stored as "auto" (a C++ keyword cannot name a case).
enum class GpuPreference {
    automatic,
    integrated,
    discrete,
};

QList<GpuPreference> allGpuPreferences();

// "auto", "integrated", "discrete".
QString toString(GpuPreference gpu);
// Exactly the three raw texts, letter case included.
std::optional<GpuPreference> gpuPreferenceFromString(const QString& text);

}
