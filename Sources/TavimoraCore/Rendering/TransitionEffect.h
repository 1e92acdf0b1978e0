#pragma once

#include "Rendering/VideoFit.h"

#include <QList>
#include <QPointF>
#include <QString>

#include <functional>

namespace tavimora {

// A 2-D affine transform mapping (x, y) to (m11·x + m21·y + m31, m12·x + m22·y + m32).
struct TransitionMatrix
{
    double m11 = 1;
    double m12 = 0;
    double m21 = 0;
    double m22 = 1;
    double m31 = 0;
    double m32 = 0;

    bool operator==(const TransitionMatrix&) const = default;

    static TransitionMatrix identity() { return {}; }
    static TransitionMatrix translation(double dx, double dy);
    // A uniform scale that leaves (cx, cy) in place.
    static TransitionMatrix scale(double s, double cx, double cy);
    QPointF apply(double x, double y) const;
    // m11, m12, m21, m22, m31, m32: the order the placement-state report stores.
    QList<double> values() const;
};

// How one layer shows during a transition. The clip is in frame coordinates (top-left origin), before the
// transform.
struct TransitionLayer
{
    double opacity = 1;
    FitRect clip;
    TransitionMatrix transform;

    bool operator==(const TransitionLayer&) const = default;

    static TransitionLayer whole(int width, int height);
};

struct TransitionFrame
{
    TransitionLayer outgoing;
    TransitionLayer incoming;
    int width = 0;
    int height = 0;

    bool operator==(const TransitionFrame&) const = default;
};

namespace TransitionCurve {
// Into [0, 1]; a value that is not a number becomes 0.
double clamp(double progress);
// Smoothstep p²·(3 − 2p) of the clamped progress.
double ease(double progress);
}

// A named pure function from progress and frame size to the two layers' appearance. Two effects are
// equal when their ids are.
struct TransitionEffect
{
    using Body = std::function<TransitionFrame(double progress, int width, int height)>;

    QString id;
    QString displayName;
    Body body;

    bool operator==(const TransitionEffect& other) const { return id == other.id; }

    // The progress is clamped (not a number counts as 0) before the body sees it.
    TransitionFrame at(double progress, int width, int height) const;
};

// The length of a transition; never below `minimumSeconds`.
struct TransitionTiming
{
    static constexpr double minimumSeconds = 0.05;

    explicit TransitionTiming(double requestedSeconds = minimumSeconds);

    double seconds = minimumSeconds;

    bool operator==(const TransitionTiming&) const = default;

    double progress(double elapsed) const;
    bool isDone(double elapsed) const;
};

}
