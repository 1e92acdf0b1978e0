/*
 * Stateless rules over a mute flag, a policy's verdict and a volume. Numeric levels pass through
 * clamp() on their way out, so odd input ends up within 0 to 1. toggled() and slid() change
 * nothing themselves but return the new pair.
 */
#include "Sound.h"

#include "DotNetNumber.h"

#include <cmath>

namespace tavimora::Sound {

const QString heldQuietExplanation =
    QStringLiteral("A power or accessibility rule is keeping the wallpaper silent");

double clamp(double volume)
{
    // NaN needs its own test: it fails both comparisons and would be returned as it is.
    if (std::isnan(volume) || volume <= 0)
        return 0;
    if (volume > 1)
        return 1;
    return volume;
}

bool isSilent(bool userMuted, bool policyMuted, double volume)
{
    // Written as a negation so that NaN counts as silent too.
    return userMuted || policyMuted || !(volume > 0);
}

double effective(bool userMuted, bool policyMuted, double volume)
{
    if (isSilent(userMuted, policyMuted, volume))
        return 0;
    return clamp(volume);
}

double parsePercent(const std::optional<QString>& text, double current)
{
    if (text) {
        const std::optional<double> number = DotNetNumber::parseFloat(*text);
        // "250" gives 1 and "-5" gives 0; only unreadable or infinite input falls back to the
        // current level.
        if (number && std::isfinite(*number))
            return clamp(*number / 100);
    }
    return clamp(current);
}

qint64 toPercent(double volume)
{
    if (!(volume > 0))
        return 0;
    // nearbyint rounds halves to even in the default rounding mode, so 12.5 shows as 12.
    return static_cast<qint64>(std::nearbyint(clamp(volume) * 100));
}

Setting toggled(bool muted, double volume)
{
    const double level = clamp(volume);
    // Unmuting at zero would still be silent: bring the sound back at half level.
    if (muted && level == 0)
        return {false, 0.5};
    return {!muted, level};
}

Setting slid(bool muted, double to)
{
    const double level = clamp(to);
    // Moving above zero unmutes; at zero an existing mute stays.
    return {muted && level == 0, level};
}

bool isHeldQuiet(bool userMuted, bool audible, double volume)
{
    return !userMuted && !audible && volume > 0;
}

QString label(bool userMuted, bool audible, double volume)
{
    if (userMuted)
        return QStringLiteral("off");
    if (!audible && volume > 0)
        return QStringLiteral("quiet");
    // An unmuted volume of zero lands here and reads "0%".
    return QString::number(toPercent(volume)) + u'%';
}

}
