#include "Playback/FrameSchedule.h"

#include <algorithm>

namespace tavimora::FrameSchedule {

int after(int index, int from, int count)
{
    if (count < 1)
        return 0;
    return ((index - from) % count + count) % count;
}

Read nextRead(const Reader& r)
{
    if (r.count < 1 || r.due < 0 || r.due >= r.count || r.delays.size() < r.count)
        return {};
    // Time until each candidate's turn comes: the rest of the one due, then the delays between.
    double until = 0;
    int queued = 0;
    for (int step = 0; step < r.count; ++step) {
        const int index = (r.due + step) % r.count;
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
    // A reader slower than the clock has no frame in time: the next one it gives is still a new picture.
    const int next = r.head >= r.count ? 0 : r.head;
    if (r.have.contains(next))
        return {};
    return {next, r.head >= r.count};
}

bool isAhead(int index, int due, int count, int lookAhead)
{
    const int distance = after(index, due, count);
    return distance > 0 && (distance <= lookAhead || distance <= count / 2);
}

int toShow(int due, int shown, const QSet<int>& ready, int count, int lookAhead)
{
    if (count < 1)
        return shown;
    for (int step = 0; step < count; ++step) {
        const int index = ((due - step) % count + count) % count;
        if (index == shown)
            return shown;
        if (ready.contains(index) && !isAhead(index, due, count, lookAhead))
            return index;
    }
    return shown;
}

}
