/*
 * Works out, for each screen, whether it has the foreground, a fullscreen or a maximized window,
 * and how much of it is covered. classify() filters the windows, finds the foreground screen, then
 * visits the screens one by one. Coverage is the area of a union: windows are clipped to the
 * screen, their left and right sides become edges sorted by x, and a sweep over these keeps the
 * covered height in a segment tree. coveredFraction() and unionArea() enter the same path with
 * their own input.
 */
#include "Playback/ActivityClassifier.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <vector>

namespace tavimora::ActivityClassifier {

namespace {

// Screen and window edges come from outside: sums and products are taken wide so that no frame,
// however absurd, overflows.
using Wide = __int128;

// Widening m.x before adding makes the addition itself 128-bit; widening the sum would come too
// late.
Wide screenRight(const MonitorInfo& m)
{
    return Wide(m.x) + m.width;
}

Wide screenBottom(const MonitorInfo& m)
{
    return Wide(m.y) + m.height;
}

// Strict comparisons, so touching is not overlapping: a window whose left is 1920 is not on a
// screen that spans 0 to 1920.
bool overlapsWithArea(const WindowSnapshot& w, const MonitorInfo& m)
{
    return w.left < screenRight(m) && m.x < w.right && w.top < screenBottom(m) && m.y < w.bottom;
}

bool coversWholeScreen(const WindowSnapshot& w, const MonitorInfo& m)
{
    return w.left <= m.x && w.top <= m.y && w.right >= screenRight(m) && w.bottom >= screenBottom(m);
}

// Gives none when the window shares no area with a screen. A window from 1000 to 3000 over screens
// 0 to 1920 and 1920 to 3840 overlaps them by 920 and 1080, so at equal heights the second wins.
std::optional<QString> monitorMostlyUnder(const QList<MonitorInfo>& monitors, const WindowSnapshot& w)
{
    std::optional<QString> best;
    Wide bestArea = 0;
    for (const MonitorInfo& m : monitors) {
        const Wide overlapWidth = std::min<Wide>(w.right, screenRight(m)) - std::max<Wide>(w.left, m.x);
        const Wide overlapHeight = std::min<Wide>(w.bottom, screenBottom(m)) - std::max<Wide>(w.top, m.y);
        // Both are tested before multiplying: a window apart from the screen in both directions
        // has two negative overlaps, whose product would pass for an area.
        if (overlapWidth < 1 || overlapHeight < 1)
            continue;
        const Wide area = overlapWidth * overlapHeight;
        // Equal areas keep the earlier screen.
        if (!best || area > bestArea) {
            best = m.deviceName;
            bestArea = area;
        }
    }
    return best;
}

// Coverage counts of the elementary y intervals, kept as a segment tree so that a sweep over x stays
// n log n however many windows overlap. `Length` is 64-bit whenever the y extent fits, which is the
// usual case and the faster one.
template <class Length> class CoverTree
{
public:
    // Nodes are numbered from 1, with children at 2n and 2n + 1; four slots per value leave room
    // for them. `ys` is kept by reference and must outlive the tree.
    explicit CoverTree(const std::vector<qint64>& ys)
        : m_ys(ys), m_count(4 * ys.size(), 0), m_covered(4 * ys.size(), 0)
    {
    }

    // Needs from < to, as indices into `ys`. N values bound N - 1 intervals, hence the root's
    // upper end of size - 1.
    void add(std::size_t from, std::size_t to, int delta) { update(1, 0, m_ys.size() - 1, from, to, delta); }
    Length covered() const { return m_covered[1]; }

private:
    // Node covers the elementary intervals [lo, hi).
    void update(std::size_t node, std::size_t lo, std::size_t hi, std::size_t from, std::size_t to, int delta)
    {
        // The count stays on the highest nodes that lie wholly inside the range and is not passed
        // down. A removal must therefore use the same from and to as its addition, so that it
        // reaches the same nodes.
        if (from <= lo && hi <= to) {
            m_count[node] += delta;
        } else {
            const std::size_t mid = (lo + hi) / 2;
            if (from < mid)
                update(2 * node, lo, mid, from, to, delta);
            if (mid < to)
                update(2 * node + 1, mid, hi, from, to, delta);
        }
        // A counted node is covered in full, whatever its children say. Otherwise a single
        // interval has nothing, and a larger node sums its children: with ys 0, 10, 30 and only
        // the second interval counted, the root holds 0 + 20.
        if (m_count[node] > 0)
            m_covered[node] = Length(m_ys[hi]) - Length(m_ys[lo]);
        else if (hi - lo == 1)
            m_covered[node] = 0;
        else
            m_covered[node] = m_covered[2 * node] + m_covered[2 * node + 1];
    }

    const std::vector<qint64>& m_ys;
    std::vector<int> m_count;
    std::vector<Length> m_covered;
};

// One vertical side of a rectangle: delta is +1 at its left and -1 at its right, and from and to
// index its top and bottom in the sorted y values.
struct Edge
{
    qint64 x;
    int delta;
    std::size_t from;
    std::size_t to;
};

template <class Length> Wide sweep(const std::vector<qint64>& ys, const std::vector<Edge>& edges)
{
    CoverTree<Length> tree(ys);
    Wide area = 0;
    for (std::size_t i = 0; i < edges.size(); ++i) {
        tree.add(edges[i].from, edges[i].to, edges[i].delta);
        // Area is added only once all edges at one x are applied, so their order among themselves
        // does not matter. Two 10 by 10 squares at x 0 and 5 add 5 * 10 three times: 150, not 200.
        if (i + 1 < edges.size() && edges[i + 1].x != edges[i].x)
            area += Wide(tree.covered()) * (Wide(edges[i + 1].x) - edges[i].x);
    }
    return area;
}

// Expects rectangles with area, which withArea() and clipped() ensure; the tree cannot take an
// empty y range.
Wide wideUnionArea(const std::vector<Rect>& rects)
{
    std::vector<qint64> ys;
    ys.reserve(rects.size() * 2);
    for (const Rect& r : rects) {
        ys.push_back(r.t);
        ys.push_back(r.b);
    }
    std::sort(ys.begin(), ys.end());
    ys.erase(std::unique(ys.begin(), ys.end()), ys.end());
    // Without rectangles there are no y values, and neither the extent below nor the tree's root
    // would exist.
    if (ys.size() < 2)
        return 0;

    std::vector<Edge> edges;
    edges.reserve(rects.size() * 2);
    auto index = [&ys](qint64 y) {
        return static_cast<std::size_t>(std::lower_bound(ys.begin(), ys.end(), y) - ys.begin());
    };
    for (const Rect& r : rects) {
        const std::size_t from = index(r.t);
        const std::size_t to = index(r.b);
        edges.push_back({r.l, +1, from, to});
        edges.push_back({r.r, -1, from, to});
    }
    std::sort(edges.begin(), edges.end(), [](const Edge& a, const Edge& b) { return a.x < b.x; });

    // The covered height cannot exceed this extent, so 64 bits hold it; sweep() still multiplies
    // in 128 bits.
    if (Wide(ys.back()) - ys.front() <= std::numeric_limits<qint64>::max())
        return sweep<qint64>(ys, edges);
    return sweep<Wide>(ys, edges);
}

// Only rectangles with area take part: an empty or inverted one contains no cell of the grid.
std::vector<Rect> withArea(const QList<Rect>& rects)
{
    std::vector<Rect> out;
    out.reserve(rects.size());
    for (const Rect& r : rects)
        if (r.l < r.r && r.t < r.b)
            out.push_back(r);
    return out;
}

std::optional<Rect> clipped(const WindowSnapshot& w, const MonitorInfo& m)
{
    const Wide l = std::max<Wide>(w.left, m.x);
    const Wide t = std::max<Wide>(w.top, m.y);
    const Wide r = std::min<Wide>(w.right, screenRight(m));
    const Wide b = std::min<Wide>(w.bottom, screenBottom(m));
    if (!(l < r && t < b))
        return std::nullopt;
    // Within the window's own edges, so each fits 64 bits.
    return Rect{qint64(l), qint64(t), qint64(r), qint64(b)};
}

template <class Windows> double fractionOf(const MonitorInfo& m, const Windows& windows)
{
    const Wide screenArea = Wide(m.width) * m.height;
    // Avoids dividing by zero. The sides are tested singly because two negative ones would give a
    // positive area.
    if (m.width < 1 || m.height < 1 || screenArea < 1)
        return 0;
    std::vector<Rect> rects;
    rects.reserve(windows.size());
    for (const WindowSnapshot* w : windows)
        if (const std::optional<Rect> r = clipped(*w, m))
            rects.push_back(*r);
    const double fraction = double(wideUnionArea(rects)) / double(screenArea);
    return std::min(fraction, 1.0);
}

}

QList<MonitorActivity> classify(const QList<MonitorInfo>& monitors, const QList<WindowSnapshot>& windows,
                                bool exclusiveFullscreen)
{
    // Pointers into `windows`, which stays unchanged for the whole call, so no snapshot is copied.
    std::vector<const WindowSnapshot*> kept;
    kept.reserve(windows.size());
    for (const WindowSnapshot& w : windows)
        if (w.counts())
            kept.push_back(&w);

    // The first kept window marked as foreground decides. If it lies off the screens, or there is
    // none, no screen has the foreground and `exclusiveFullscreen` has no effect.
    std::optional<QString> foregroundScreen;
    for (const WindowSnapshot* w : kept) {
        if (w->isForeground) {
            foregroundScreen = monitorMostlyUnder(monitors, *w);
            break;
        }
    }

    QList<MonitorActivity> out;
    out.reserve(monitors.size());
    std::vector<const WindowSnapshot*> onScreen;
    for (const MonitorInfo& m : monitors) {
        onScreen.clear();
        for (const WindowSnapshot* w : kept)
            if (overlapsWithArea(*w, m))
                onScreen.push_back(w);

        MonitorActivity activity;
        activity.monitorId = m.deviceName;
        activity.hasForegroundWindow = foregroundScreen && *foregroundScreen == m.deviceName;
        // However large, a maximized window is never fullscreen.
        const bool coveredByOne =
            std::any_of(onScreen.begin(), onScreen.end(), [&m](const WindowSnapshot* w) {
                return !w->isMaximized && coversWholeScreen(*w, m);
            });
        // Exclusive fullscreen applies even where the foreground window is maximized or smaller
        // than the screen.
        activity.hasFullscreenWindow = coveredByOne || (exclusiveFullscreen && activity.hasForegroundWindow);
        activity.hasMaximizedWindow = std::any_of(onScreen.begin(), onScreen.end(),
                                                  [](const WindowSnapshot* w) { return w->isMaximized; });
        activity.coveredFraction = fractionOf(m, onScreen);
        out.append(activity);
    }
    return out;
}

// Unlike classify(), does not ask counts(), so the caller chooses the windows.
double coveredFraction(const MonitorInfo& monitor, const QList<WindowSnapshot>& windows)
{
    std::vector<const WindowSnapshot*> all;
    all.reserve(windows.size());
    for (const WindowSnapshot& w : windows)
        all.push_back(&w);
    return fractionOf(monitor, all);
}

qint64 unionArea(const QList<Rect>& rects)
{
    const Wide area = wideUnionArea(withArea(rects));
    // A square with sides of 2^32 has an area of 2^64, which is beyond qint64 and comes back as
    // its largest value.
    if (area > std::numeric_limits<qint64>::max())
        return std::numeric_limits<qint64>::max();
    return qint64(area);
}

}
