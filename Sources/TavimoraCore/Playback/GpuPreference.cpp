/*
 * Converts the graphics preference to its stored text and back; reading compares the input with
 * what toString writes for each listed case, so a case left out of allGpuPreferences could be
 * written but not read back.
 */
#include "Playback/GpuPreference.h"

namespace tavimora {

QList<GpuPreference> allGpuPreferences()
{
    return {GpuPreference::automatic, GpuPreference::integrated, GpuPreference::discrete};
}

QString toString(GpuPreference gpu)
{
    switch (gpu) {
    case GpuPreference::automatic:
        return QStringLiteral("auto");
    case GpuPreference::integrated:
        return QStringLiteral("integrated");
    case GpuPreference::discrete:
        return QStringLiteral("discrete");
    }
    return QStringLiteral("integrated");
}

std::optional<GpuPreference> gpuPreferenceFromString(const QString& text)
{
    for (GpuPreference gpu : allGpuPreferences())
        if (text == toString(gpu))
            return gpu;
    return std::nullopt;
}

}
