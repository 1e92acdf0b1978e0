#pragma once

#include <QString>

#include <optional>

// The arithmetic and wording of a wallpaper's sound level: the user's mute switch, the policy's mute and
// the volume (0 to 1) all silence it.
namespace tavimora::Sound {

// The pair a mute toggle or a slider move leaves behind.
struct Setting
{
    bool muted = false;
    double volume = 0;
    bool operator==(const Setting&) const = default;
};

extern const QString heldQuietExplanation;

// Not a number gives 0; otherwise within 0 to 1.
double clamp(double volume);
bool isSilent(bool userMuted, bool policyMuted, double volume);
// The level to send to the players.
double effective(bool userMuted, bool policyMuted, double volume);
// A percentage typed by a person ("50" is half level); anything unreadable keeps `current`, clamped.
double parsePercent(const std::optional<QString>& text, double current);
// 0 to 100, halves to the even neighbour.
qint64 toPercent(double volume);
Setting toggled(bool muted, double volume);
Setting slid(bool muted, double to);
// A rule, not the user, is keeping the wallpaper silent.
bool isHeldQuiet(bool userMuted, bool audible, double volume);
// "off", "quiet" or the percentage, e.g. "40%".
QString label(bool userMuted, bool audible, double volume);

}
