/*
 * Holds the arithmetic under the transitions: transforms, whole-frame layers, the easing curve and
 * the timing. Elapsed seconds become progress in TransitionTiming, and TransitionEffect::at()
 * clamps that progress and passes it to the effect's body, which returns the look of both layers.
 */
#include "Rendering/TransitionEffect.h"

#include <algorithm>
#include <cmath>

namespace tavimora {

TransitionMatrix TransitionMatrix::translation(double dx, double dy)
{
    return {1, 0, 0, 1, dx, dy};
}

TransitionMatrix TransitionMatrix::scale(double s, double cx, double cy)
{
    // The offset cancels the shift of the centre: with s = 0.5 and cx = 100 it is 50, and 0.5 *
    // 100 + 50 is 100 again.
    return {s, 0, 0, s, cx * (1 - s), cy * (1 - s)};
}

QPointF TransitionMatrix::apply(double x, double y) const
{
    return {m11 * x + m21 * y + m31, m12 * x + m22 * y + m32};
}

QList<double> TransitionMatrix::values() const
{
    return {m11, m12, m21, m22, m31, m32};
}

TransitionLayer TransitionLayer::whole(int width, int height)
{
    return {1, FitRect{0, 0, double(width), double(height)}, TransitionMatrix::identity()};
}

namespace TransitionCurve {

double clamp(double progress)
{
    // std::clamp would hand NaN back, since each comparison with it is false.
    if (std::isnan(progress))
        return 0;
    return std::clamp(progress, 0.0, 1.0);
}

double ease(double progress)
{
    const double p = clamp(progress);
    return p * p * (3 - 2 * p);
}

}

TransitionFrame TransitionEffect::at(double progress, int width, int height) const
{
    if (!body)
        return {TransitionLayer::whole(width, height), TransitionLayer::whole(width, height), width, height};
    return body(TransitionCurve::clamp(progress), width, height);
}

// NaN needs its own test because std::max would return it here. The minimum keeps the divisor in
// progress() and isDone() above zero.
TransitionTiming::TransitionTiming(double requestedSeconds)
    : seconds(std::isnan(requestedSeconds) ? minimumSeconds : std::max(requestedSeconds, minimumSeconds))
{
}

double TransitionTiming::progress(double elapsed) const
{
    return TransitionCurve::clamp(elapsed / seconds);
}

bool TransitionTiming::isDone(double elapsed) const
{
    return elapsed / seconds >= 1;
}

}
