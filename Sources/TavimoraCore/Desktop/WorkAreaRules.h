#pragma once

#include <QList>
#include <QRect>
#include <QSize>

#include <optional>

namespace tavimora {

// Where a window may stand on one monitor: the monitor less what the desktop's docks reserve on it. All in
// the pixels of the monitor's X screen, from its root window's top-left corner.
namespace WorkAreaRules {

// What one dock keeps for itself along the X screen's edges, as its _NET_WM_STRUT_PARTIAL names it: a
// width at each edge of the whole X screen (not of a monitor), each over a stretch of that edge, first
// and last pixel included.
struct Strut
{
    int left = 0;
    int right = 0;
    int top = 0;
    int bottom = 0;
    int leftStartY = 0;
    int leftEndY = 0;
    int rightStartY = 0;
    int rightEndY = 0;
    int topStartX = 0;
    int topEndX = 0;
    int bottomStartX = 0;
    int bottomEndX = 0;

    bool operator==(const Strut&) const = default;

    // From the property's values: the twelve of _NET_WM_STRUT_PARTIAL, or the four of the older
    // _NET_WM_STRUT, whose widths run along the whole edge of `screen`. None for any other count.
    static std::optional<Strut> fromValues(const QList<quint32>& values, QSize screen);
};

// What the desktop says about one monitor's X screen.
struct Desk
{
    // The X screen's whole size.
    QSize screen;
    // The monitor asked about.
    QRect monitor;
    // Every mapped dock's reservation.
    QList<Strut> struts;
    // _GTK_WORKAREAS_D<n> of the current desktop, where the desktop publishes it: one work area per monitor.
    QList<QRect> gtkAreas;
    // _NET_WORKAREA of the current desktop: one rectangle for the whole X screen, right only where it lies
    // within one monitor.
    std::optional<QRect> netWorkArea;

    bool operator==(const Desk&) const = default;
};

// The monitor less each dock's reservation that reaches into it (one that would leave the monitor nothing
// belongs to another monitor: a dock along the inner edge of the right one of two reserves the whole left
// one in the X screen's terms), within the desktop's own answer for the monitor where it gives one: the
// GTK work area that lies on it, and _NET_WORKAREA where it lies within it. Never empty: where the answers
// leave nothing, the monitor's whole area.
QRect workArea(const Desk& desk);

// Which of `monitors` a window whose frame lies at `frame` stands on: the one holding the largest part of it,
// the first of equals; -1 where it touches none. Only where a frame's middle lies where no monitor is (below
// a lower monitor beside a taller one) does this differ from the monitor under the middle.
int holding(const QRect& frame, const QList<QRect>& monitors);

}

}
