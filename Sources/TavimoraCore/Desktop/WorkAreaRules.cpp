#include "Desktop/WorkAreaRules.h"

#include <algorithm>

namespace tavimora::WorkAreaRules {

std::optional<Strut> Strut::fromValues(const QList<quint32>& values, QSize screen)
{
    // A width past the X screen's size is nobody's; the values are unsigned on the wire.
    const auto at = [&](qsizetype i) { return int(std::min<quint32>(values.at(i), 1u << 20)); };
    Strut strut;
    if (values.size() == 12) {
        strut = {at(0), at(1), at(2), at(3), at(4), at(5), at(6), at(7), at(8), at(9), at(10), at(11)};
    } else if (values.size() == 4) {
        const int lastX = std::max(0, screen.width() - 1);
        const int lastY = std::max(0, screen.height() - 1);
        strut = {at(0), at(1), at(2), at(3), 0, lastY, 0, lastY, 0, lastX, 0, lastX};
    } else {
        return std::nullopt;
    }
    return strut;
}

namespace {

// The monitor less one dock's band where the band reaches into it, with the part the band covers cut away
// from the edge the band stands on.
QRect cut(const QRect& area, const Strut& s, QSize screen)
{
    QRect left = area;
    if (s.left > 0 && QRect(QPoint(0, s.leftStartY), QPoint(s.left - 1, s.leftEndY)).intersects(area))
        left.setLeft(std::max(area.left(), s.left));
    QRect right = left;
    if (s.right > 0 &&
        QRect(QPoint(screen.width() - s.right, s.rightStartY), QPoint(screen.width() - 1, s.rightEndY))
            .intersects(area))
        right.setRight(std::min(left.right(), screen.width() - s.right - 1));
    QRect top = right;
    if (s.top > 0 && QRect(QPoint(s.topStartX, 0), QPoint(s.topEndX, s.top - 1)).intersects(area))
        top.setTop(std::max(right.top(), s.top));
    QRect bottom = top;
    if (s.bottom > 0 &&
        QRect(QPoint(s.bottomStartX, screen.height() - s.bottom), QPoint(s.bottomEndX, screen.height() - 1))
            .intersects(area))
        bottom.setBottom(std::min(top.bottom(), screen.height() - s.bottom - 1));
    return bottom;
}

}

QRect workArea(const Desk& desk)
{
    const QRect monitor = desk.monitor.normalized();
    if (monitor.isEmpty())
        return monitor;
    QRect area = monitor;
    for (const Strut& strut : desk.struts) {
        // A band that would leave the monitor nothing stands on another monitor's edge: in the X screen's
        // terms a dock along the inner edge of the right one of two reserves the whole left one too.
        if (const QRect less = cut(monitor, strut, desk.screen); !less.isEmpty())
            area &= less;
    }
    // The desktop's own area for this monitor: the one of its list that covers most of it.
    QRect gtk;
    qint64 most = 0;
    for (const QRect& candidate : desk.gtkAreas) {
        const QRect on = candidate.normalized() & monitor;
        if (const qint64 size = qint64(on.width()) * on.height(); size > most) {
            most = size;
            gtk = on;
        }
    }
    if (!gtk.isEmpty() && !(area & gtk).isEmpty())
        area &= gtk;
    if (desk.netWorkArea && !desk.netWorkArea->isEmpty() && monitor.contains(*desk.netWorkArea) &&
        !(area & *desk.netWorkArea).isEmpty())
        area &= *desk.netWorkArea;
    return area.isEmpty() ? monitor : area;
}

int holding(const QRect& frame, const QList<QRect>& monitors)
{
    int best = -1;
    qint64 most = 0;
    for (int i = 0; i < monitors.size(); ++i) {
        const QRect shared = frame & monitors[i];
        const qint64 area = shared.isEmpty() ? 0 : qint64(shared.width()) * shared.height();
        if (area > most) {
            most = area;
            best = i;
        }
    }
    return best;
}

}
