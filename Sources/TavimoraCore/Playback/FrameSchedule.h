#pragma once

#include <QList>
#include <QtGlobal>
#include <QSet>

#include <optional>

namespace tavimora {

// Which frame of an animation a sequential reader decodes next, and which decoded frame the screen shows.
// A frame can only be read after every frame before it in the file, so a reader that falls behind the
// clock reads ahead to the first frame it can still have ready before that frame's time is over, and the
// screen shows the newest frame that is ready rather than waiting for the one due. A reader slower than
// the clock even without making the frames it passes makes the next frame it reads, and comes round to
// the top of the loop only from the file's end, so every pass plays to its end, slower where it must: the
// screen's picture changes at least every `longestWait`, or every frame's read and making where that takes
// longer, and at most `lookAhead` frames wait to be shown.
namespace FrameSchedule {

struct Reader
{
    int count = 0;             // frames in the loop
    int head = 0;              // the frame the reader gives next (`count`: it is at the file's end)
    int due = 0;               // the frame the clock is on
    double leftOfDue = 0;      // seconds until the clock leaves `due`
    QList<double> delays;      // seconds, one per frame
    double readSeconds = 0;    // one frame passed over in the file, as measured
    double shapeSeconds = 0;   // a frame read and made for the screen, as measured
    QSet<int> have;            // frames on screen or ready for their time
    int lookAhead = 2;         // frames kept ready past the one due
    double longestWait = 0.25; // seconds the screen may wait on a frame aimed at before a nearer one shows
    int ready = 0;             // frames made and not yet shown, whether ahead of the clock or not
    // Frames that may be made: the loop's first `available` (the rest are not known yet, and the clock
    // does not come round); all when negative.
    int available = -1;
    // How far the reader's next frame lies after the clock's by their places in the loop's passes
    // (`place`; negative: behind, a pass or more where so); none to judge from the indices alone.
    std::optional<qint64> lead;

    bool operator==(const Reader&) const = default;
};

struct Read
{
    int target = -1;      // the frame to have ready next; -1: nothing to do
    bool restart = false; // open the file again: the target lies before the reader's head

    bool operator==(const Read&) const = default;
};

// How far `index` lies after `from` in loop order.
int after(int index, int from, int count);
// How many frames past the one due the reader may aim at, and its ready frames count as ahead of the
// clock: those that start within `longestWait` at the shortest delay, at least `lookAhead`, and no more
// than half the loop.
int reach(const QList<double>& delays, int count, int lookAhead, double longestWait);
// The next frame worth reading to: the first frame within `reach` from the one due on that is not had and
// that the reader can have ready (its reads from the head or from the top, then its making) before its
// time is over and within the screen's longest hold; none once `lookAhead` frames wait. A reader that can
// have no frame in time, or none within `longestWait`, makes the next one it gives (a picture late by a
// little beats a long hold), reading on to the file's end before the top.
Read nextRead(const Reader& reader);
// A frame's place in the loop's passes: the pass it was made for times the loop's frames, plus its index.
// The clock's place is counted the same way, so a frame made a pass late is never taken for one early.
qint64 place(qint64 pass, int index, int count);
// Where the clock stands, from its place as last seen and the reader's: a reader is never more than `reach`
// and one frame ahead of the clock, so one further ahead means the clock came round unseen.
qint64 clockAfter(qint64 seen, qint64 reader, int count, int reach);
// Whether a ready frame at `frame` is early for the clock at `clock` (kept for its time) rather than late
// (shown now or dropped): early means within `reach` frames after it.
bool isEarly(qint64 frame, qint64 clock, int reach);
// The frame to show with the clock at `clock`: the newest ready frame that is not early, else the one
// shown.
qint64 toShow(qint64 clock, qint64 shown, const QList<qint64>& ready, int reach);
}

}
