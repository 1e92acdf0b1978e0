#pragma once

#include "Desktop/MonitorIdentity.h"
#include "Playback/MonitorActivity.h"
#include "Playback/WindowSnapshot.h"

#include <QList>

// Turns the window list and the screens into each screen's activity.
namespace tavimora::ActivityClassifier {

// Half-open: the points l <= x < r, t <= y < b.
struct Rect
{
    qint64 l = 0;
    qint64 t = 0;
    qint64 r = 0;
    qint64 b = 0;
    bool operator==(const Rect&) const = default;
};

// One entry per screen, in the order of `monitors`. `windows` are front to back. With
// `exclusiveFullscreen` the foreground screen counts as fullscreen whatever the frames say.
QList<MonitorActivity> classify(const QList<MonitorInfo>& monitors, const QList<WindowSnapshot>& windows,
                                bool exclusiveFullscreen);

// The share of the screen that the given windows cover, overlaps counted once. Every window given takes
// part; windows off the screen drop out.
double coveredFraction(const MonitorInfo& monitor, const QList<WindowSnapshot>& windows);

// The exact area of the union (saturating at the largest 64-bit value).
qint64 unionArea(const QList<Rect>& rects);

}
