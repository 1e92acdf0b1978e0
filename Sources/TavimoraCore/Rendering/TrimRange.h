#pragma once

#include <QJsonObject>
#include <QJsonValue>

#include <limits>
#include <optional>

namespace tavimora {

// The stretch of a clip that a video wallpaper loops, in seconds. An infinite end runs to the end of the
// clip.
struct TrimRange
{
    double start = 0;
    double end = std::numeric_limits<double>::infinity();

    bool operator==(const TrimRange&) const = default;

    // Shortest trim that counts, and the slack at both ends.
    static constexpr double kSlack = 0.05;
    // The largest start that still counts as the beginning.
    static constexpr double kBeginning = 0.0001;

    static TrimRange whole() { return {}; }

    bool isUsable() const;
    // Whether the player may loop the whole item instead of watching the trim.
    bool isWholeClip(double duration) const;
    // Where to jump back to while the clip plays inside the trim, or none to keep playing.
    std::optional<double> seekTo(double position, double duration) const;

    // What the editor stores for its two handles; none for an edge that reaches within the slack of the
    // clip's edge.
    struct Saved
    {
        std::optional<double> start;
        std::optional<double> end;
        bool operator==(const Saved&) const = default;
    };
    static Saved saved(double start, double end, double duration, double shortest);

    // Both keys are required numbers. An infinite end has no JSON number, so the pretty writer refuses it.
    static std::optional<TrimRange> fromJson(const QJsonValue& value);
    QJsonObject toJson() const;
};

}
