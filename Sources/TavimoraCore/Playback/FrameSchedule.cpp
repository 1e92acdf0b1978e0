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
    // The reader gives the frames in file order and comes round to the top only from the file's end, so no
    // pass of the loop is cut short, however far behind the clock it is.
    const bool atEnd = r.head >= r.count;
    const int from = atEnd ? 0 : std::max(0, r.head);
    if (atEnd ? known < r.count : from >= known)
        return {};
    // Ahead of the clock, the frames between it and the reader were made or passed over this time round:
    // reaching one again would take the whole loop.
    qint64 lead = r.lead ? *r.lead : after(from, r.due, r.count);
    if (lead > farthest) {
        // Far enough ahead: wait for the clock. Judged from the indices alone, the reader is behind.
        if (r.lead)
            return {};
        lead -= r.count;
    }
    const bool ahead = lead > 0;
    // The screen's picture changes within `longestWait`, or one frame's read and making where that is
    // longer: a frame that takes longer to reach is not aimed at, however long it will show.
    const double longestHold = std::max(r.longestWait, r.readSeconds + r.shapeSeconds);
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
        if (ahead && step < lead)
            continue;
        // Not known yet past the reader's end.
        if (index < from && known < r.count)
            continue;
        // Behind by a pass or more, the reader reads on through the passes between.
        const qint64 reads = lead < 0 ? step - lead + 1 : after(index, from, r.count) + 1;
        const double readyIn = reads * r.readSeconds + r.shapeSeconds;
        if (readyIn > longestHold)
            break;
        const double over = step == 0 ? std::max(0.0, r.leftOfDue) : until + r.delays.at(index);
        if (readyIn <= over)
            return {index, atEnd};
        // Too late for this one: read on to a later frame instead.
    }
    // A reader slower than the clock has no frame in time: the next one it gives that is not had is still
    // a new picture, and the loop plays slower rather than shorter.
    for (int step = 0; step < r.count; ++step) {
        const int index = (from + step) % r.count;
        if (index >= known)
            break;
        if (!r.have.contains(index))
            return {index, atEnd};
    }
    return {};
}

qint64 place(qint64 pass, int index, int count)
{
    return pass * std::max(1, count) + index;
}

qint64 clockAfter(qint64 seen, qint64 reader, int count, int reach)
{
    const qint64 passes = std::max(1, count);
    const qint64 beyond = reader - seen - (reach + 1);
    return beyond > 0 ? seen + (beyond + passes - 1) / passes * passes : seen;
}

bool isEarly(qint64 frame, qint64 clock, int reach)
{
    const qint64 distance = frame - clock;
    return distance > 0 && distance <= reach;
}

qint64 toShow(qint64 clock, qint64 shown, const QList<qint64>& ready, int reach)
{
    qint64 show = shown;
    for (qint64 frame : ready)
        if (!isEarly(frame, clock, reach) && frame > show)
            show = frame;
    return show;
}

}
