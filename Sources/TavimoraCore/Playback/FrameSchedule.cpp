#include "Playback/FrameSchedule.h"

#include <algorithm>
#include <cmath>

namespace tavimora::FrameSchedule {

int after(int index, int from, int count)
{
    if (count < 1)
        return 0;
    return ((index - from) % count + count) % count;
}

int reach(const QList<double>& delays, int count, int lookAhead, double longestWait)
{
    double shortest = 0;
    for (int i = 0; i < count && i < delays.size(); ++i)
        if (delays.at(i) > 0 && (shortest <= 0 || delays.at(i) < shortest))
            shortest = delays.at(i);
    int frames = lookAhead;
    if (shortest > 0)
        frames = std::max(frames, int(std::min(1e6, std::ceil(longestWait / shortest))) + 1);
    return std::max(lookAhead, std::min(frames, count / 2));
}

Read nextRead(const Reader& r)
{
    if (r.count < 1 || r.due < 0 || r.due >= r.count || r.delays.size() < r.count)
        return {};
    // The frames waiting are bounded, whether the screen took them yet or not.
    if (r.ready >= r.lookAhead)
        return {};
    const int known = r.available < 0 ? r.count : std::min(r.available, r.count);
    const int farthest = reach(r.delays, r.count, r.lookAhead, r.longestWait);
    // Time until each candidate's turn comes: the rest of the one due, then the delays between.
    double until = 0;
    int queued = 0;
    for (int step = 0; step <= farthest && step < r.count; ++step) {
        const int index = (r.due + step) % r.count;
        if (index >= known)
            break;
        if (step == 1)
            until = std::max(0.0, r.leftOfDue);
        else if (step > 1)
            until += r.delays.at((index - 1 + r.count) % r.count);
        if (r.have.contains(index)) {
            // Enough ready ahead of the clock: wait for it to move.
            if (step > 0 && ++queued >= r.lookAhead)
                return {};
            continue;
        }
        const bool restart = index < r.head;
        const int reads = restart ? index + 1 : index - r.head + 1;
        const double readyIn = reads * r.readSeconds + r.shapeSeconds;
        const double over = step == 0 ? std::max(0.0, r.leftOfDue) : until + r.delays.at(index);
        if (readyIn <= over)
            return {index, restart};
        if (readyIn > r.longestWait)
            break;
        // Too late for this one: read on to a later frame instead.
    }
    // A reader slower than the clock has no frame in time: the next one it gives that is not had is still
    // a new picture, unless the clock has come round past it, when the top of the loop is nearer.
    const auto firstNotHad = [&](int from) {
        for (int index = from; index < known; ++index)
            if (!r.have.contains(index))
                return index;
        return -1;
    };
    int next = -1;
    if (r.head < known && (r.head <= r.due || isAhead(r.head, r.due, r.count, farthest)))
        next = firstNotHad(r.head);
    else if (known == r.count)
        next = firstNotHad(0);
    if (next < 0)
        return {};
    return {next, next < r.head};
}

bool isAhead(int index, int due, int count, int reach)
{
    const int distance = after(index, due, count);
    return distance > 0 && distance <= reach;
}

int toShow(int due, int shown, const QSet<int>& ready, int count, int reach)
{
    if (count < 1)
        return shown;
    for (int step = 0; step < count; ++step) {
        const int index = ((due - step) % count + count) % count;
        if (index == shown)
            return shown;
        if (ready.contains(index) && !isAhead(index, due, count, reach))
            return index;
    }
    return shown;
}

}
