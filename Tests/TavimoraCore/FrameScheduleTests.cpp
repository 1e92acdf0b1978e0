#include "Playback/FrameSchedule.h"

#include <cmath>

#include <gtest/gtest.h>

using namespace tavimora;

namespace {

// Ten frames of 0.1 s.
FrameSchedule::Reader tenFrames(int head, int due, double leftOfDue, double read, double shape,
                                QSet<int> have = {})
{
    FrameSchedule::Reader r;
    r.count = 10;
    r.head = head;
    r.due = due;
    r.leftOfDue = leftOfDue;
    r.delays = QList<double>(10, 0.1);
    r.readSeconds = read;
    r.shapeSeconds = shape;
    r.have = std::move(have);
    return r;
}

// Sixty frames of `delay`.
FrameSchedule::Reader framesAt(double delay, int head, int due, double leftOfDue, double read, double shape)
{
    FrameSchedule::Reader r = tenFrames(head, due, leftOfDue, read, shape);
    r.count = 60;
    r.delays = QList<double>(60, delay);
    return r;
}

// A fast reader at frame 3 with frame 2 on screen and `ready` frames the screen has not taken.
FrameSchedule::Reader waiting(int ready)
{
    FrameSchedule::Reader r = tenFrames(3, 2, 0.1, 0.01, 0.01, {2});
    r.ready = ready;
    return r;
}

// A reader at `head` of a loop whose first `available` frames are known so far.
FrameSchedule::Reader learning(int head, int due, int available)
{
    FrameSchedule::Reader r = tenFrames(head, due, 0.01, 0.01, 0.01, {due});
    r.available = available;
    return r;
}

}

TEST(FrameSchedule, TheReaderAimsAtTheFirstFrameItCanHaveReadyInItsTime)
{
    struct Case
    {
        const char* name;
        FrameSchedule::Reader reader;
        FrameSchedule::Read expected;
    };
    const QList<Case> cases = {
        {"a fast reader makes the frame due", tenFrames(0, 0, 0.1, 0.01, 0.01), {0, false}},
        {"then the one after it", tenFrames(1, 0, 0.1, 0.01, 0.01, {0}), {1, false}},
        {"and rests with two ready ahead", tenFrames(3, 0, 0.1, 0.01, 0.01, {0, 1, 2}), {-1, false}},
        // Frame 0 would be ready in 0.135 s, after its last 0.05 s; frame 1 in 0.17 s, after its 0.15 s;
        // frame 2 in 0.205 s, within its 0.25 s.
        {"a slow reader reads past frames it cannot make in time",
         tenFrames(0, 0, 0.05, 0.035, 0.1),
         {2, false}},
        // Reading on to the file's end, then from the top: the loop's last frames are never cut off.
        {"a frame behind the head is read after the file's end",
         tenFrames(8, 2, 0.1, 0.01, 0.01),
         {2, false}},
        {"from the top once there", tenFrames(10, 2, 0.1, 0.01, 0.01), {2, true}},
        {"the loop comes round at the file's end", tenFrames(10, 9, 0.05, 0.01, 0.01, {9}), {0, true}},
        {"a reader slower than the clock makes its next frame",
         tenFrames(4, 2, 0.1, 1.0, 0.5, {2}),
         {4, false}},
        // Reading nearly as fast as the clock, frame 21 is the first to be had in time: 0.76 s of the same
        // picture. The next frame the reader gives comes instead.
        {"a frame far ahead is not waited for", framesAt(0.033, 0, 0, 0.033, 0.0322, 0.05), {0, false}},
        {"nothing to read without frames", FrameSchedule::Reader{}, {-1, false}},
        // The clock came round while the reader was still in the loop's end: it reads on, the loop playing
        // slower rather than shorter.
        {"a slow reader the clock came round past reads on to the loop's end",
         tenFrames(8, 1, 0.1, 0.15, 0.0, {7}),
         {8, false}},
        {"a slow reader behind the clock reads on", tenFrames(3, 6, 0.1, 0.15, 0.0, {2}), {3, false}},
        {"past the frame on screen", tenFrames(0, 0, 0.1, 0.15, 0.0, {0}), {1, false}},
        {"and on from the loop's end", tenFrames(8, 0, 0.1, 0.15, 0.0, {0}), {8, false}},
        {"a frame the reader passed this time round is not gone back for",
         tenFrames(4, 2, 0.1, 0.01, 0.01, {2}),
         {4, false}},
        {"nothing more while as many frames wait as are kept ahead", waiting(2), {-1, false}},
        {"one is made while one waits", waiting(1), {3, false}},
        {"a loop still being learned is not read past what is known", learning(3, 2, 3), {-1, false}},
        {"but reads what is", learning(3, 2, 5), {3, false}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FrameSchedule::nextRead(c.reader), c.expected) << c.name;
}

// The clock's place as last seen, put right where the reader stands further ahead than it ever reads: the
// clock came round unseen.
TEST(FrameSchedule, AClockThatCameRoundUnseenIsPutOnItsPass)
{
    EXPECT_EQ(FrameSchedule::clockAfter(5, 8, 10, 2), 5) << "the reader ahead by its reach and one";
    EXPECT_EQ(FrameSchedule::clockAfter(5, 4, 10, 2), 5) << "the reader behind";
    EXPECT_EQ(FrameSchedule::clockAfter(5, 14, 10, 2), 15) << "a pass unseen";
    EXPECT_EQ(FrameSchedule::clockAfter(5, 33, 10, 2), 35) << "three passes unseen";
}

TEST(FrameSchedule, TheScreenShowsTheNewestReadyFrameTheClockHasReached)
{
    // Places in a loop of ten: 12 is frame 2 of the second pass.
    struct Case
    {
        const char* name;
        qint64 clock;
        qint64 shown;
        QList<qint64> ready;
        qint64 expected;
    };
    const QList<Case> cases = {
        {"the frame due once ready", 5, 3, {5}, 5},
        {"else the newest before it", 5, 3, {4}, 4},
        {"a frame ahead waits for its time", 5, 3, {4, 6}, 4},
        {"nothing older than the frame shown", 5, 4, {2}, 4},
        {"the frame shown while nothing is ready", 5, 5, {}, 5},
        {"across the loop's end", 11, 8, {9, 10}, 10},
        // Made for the pass before: late, however near its index lies ahead of the clock's.
        {"a frame made a pass late shows at once", 18, 7, {9}, 9},
        {"and one early for the next pass waits", 9, 8, {10}, 8},
        {"one further ahead than the reach was not aimed at and shows", 5, 3, {8}, 8},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FrameSchedule::toShow(c.clock, c.shown, c.ready, 2), c.expected) << c.name;
}

namespace {

// A frame stream played on a virtual clock, the way `FrameStream` asks the schedule: the screen asks for
// the frame due at every frame's start and whenever a frame is made; the reader plans, reads one frame,
// makes it when it is the one aimed at, and plans again, going back to the top only from the file's end.
struct Played
{
    // The longest a frame stayed on screen past its own time.
    double longestHold = 0;
    int mostReady = 0;
    int shownAhead = 0;
    // Frames shown, each once, in the order they showed.
    QList<int> order;
    // The most frames passed over between two shown one after the other, in loop order.
    int longestSkip = 0;
};

Played playSlowReader(const QList<double>& delays, double read, double shape, double seconds)
{
    const int count = int(delays.size());
    const int lookAhead = 2;
    const double longestWait = 0.25;
    double loop = 0;
    for (double d : delays)
        loop += d;
    // Frames by their place in the passes (`FrameSchedule::place`).
    qint64 shown = 0;
    double shownSince = 0;
    QList<qint64> ready;
    int head = 0;
    qint64 pass = 0;
    double readAverage = 0;
    double shapeAverage = 0;
    Played played;
    played.order.append(0);
    // The clock's place at `t`, and the time left of its frame.
    const auto clockAt = [&](double t) {
        const qint64 laps = qint64(std::floor(t / loop + 1e-12));
        double phase = t - laps * loop;
        for (int i = 0; i < count; ++i) {
            if (phase < delays.at(i) - 1e-9 || i == count - 1)
                return std::pair<qint64, double>(FrameSchedule::place(laps, i, count), delays.at(i) - phase);
            phase -= delays.at(i);
        }
        return std::pair<qint64, double>(FrameSchedule::place(laps + 1, 0, count), delays.at(0));
    };
    const auto nextChange = [&](double t) { return t + std::max(1e-6, clockAt(t).second); };
    // When the clock leaves the frame at `frame`.
    const auto endOf = [&](qint64 frame) {
        double end = double(frame / count) * loop;
        for (int i = 0; i <= int(frame % count); ++i)
            end += delays.at(i);
        return end;
    };
    const int reach = FrameSchedule::reach(delays, count, lookAhead, longestWait);
    const auto ask = [&](double t) {
        const qint64 clock = clockAt(t).first;
        const qint64 show = FrameSchedule::toShow(clock, shown, ready, reach);
        if (show != shown) {
            // Held past its own time.
            played.longestHold = std::max(played.longestHold, t - std::max(shownSince, endOf(shown)));
            played.longestSkip = std::max(played.longestSkip, int(show - shown) - 1);
            if (FrameSchedule::isEarly(show, clock, reach))
                ++played.shownAhead;
            shown = show;
            shownSince = t;
            played.order.append(int(show % count));
        }
        ready.removeIf([&](qint64 frame) { return !FrameSchedule::isEarly(frame, clock, reach); });
    };
    double t = 0;
    double nextTick = nextChange(0);
    while (t < seconds) {
        const qint64 clock = clockAt(t).first;
        FrameSchedule::Reader r;
        r.count = count;
        r.head = head;
        r.due = int(clock % count);
        r.leftOfDue = clockAt(t).second;
        r.delays = delays;
        r.readSeconds = readAverage;
        r.shapeSeconds = shapeAverage;
        r.have.insert(int(shown % count));
        for (qint64 frame : ready)
            if (FrameSchedule::isEarly(frame, clock, reach))
                r.have.insert(int(frame % count));
        r.lookAhead = lookAhead;
        r.longestWait = longestWait;
        r.ready = int(ready.size());
        r.lead = FrameSchedule::place(pass, head, count) - clock;
        const FrameSchedule::Read next = FrameSchedule::nextRead(r);
        // Idle until the clock's next frame; busy for one read (and its making).
        double done = nextTick;
        if (next.target >= 0) {
            EXPECT_TRUE(head < count || next.restart) << "a read past the file's end";
            if (next.restart) {
                head = 0;
                ++pass;
            }
            const bool keep = head == next.target;
            done = t + read + (keep ? shape : 0);
            readAverage = readAverage <= 0 ? read : readAverage * 0.7 + read * 0.3;
            if (keep)
                shapeAverage = shapeAverage <= 0 ? shape : shapeAverage * 0.7 + shape * 0.3;
            for (; nextTick <= done; nextTick = nextChange(nextTick))
                ask(nextTick);
            const qint64 made = FrameSchedule::place(pass, head, count);
            if (keep && made != shown)
                ready.append(made);
            ++head;
            played.mostReady = std::max(played.mostReady, int(ready.size()));
            t = done;
            ask(t);
        } else {
            for (; nextTick <= done; nextTick = nextChange(nextTick))
                ask(nextTick);
            t = done;
        }
    }
    played.longestHold = std::max(played.longestHold, seconds - std::max(shownSince, endOf(shown)));
    return played;
}

}

// A reader slower than the clock: the screen's picture changes within the stated limit, no frame shows
// before its time, no more frames wait than are meant to, and every pass of the loop plays to its end in
// order, passing over frames spread through it or, where even passing over them is slower than the clock,
// showing every frame.
TEST(FrameSchedule, AReaderSlowerThanTheClockPlaysEveryPassInOrderWithinItsHold)
{
    struct Case
    {
        int count;
        double read;
        double shape;
        // Every frame shows over the passes.
        bool everyFrame;
    };
    for (const Case& c : {Case{60, 0.12, 0, true}, Case{60, 0.06, 0.06, false}, Case{240, 0.15, 0, true},
                          Case{240, 0.1, 0.05, true}, Case{240, 0.05, 0.1, false},
                          Case{80, 0.01, 0.07, false}, Case{200, 0.004, 0.11, false}}) {
        SCOPED_TRACE(testing::Message()
                     << c.count << " frames, read " << c.read << " s, made " << c.shape << " s");
        const QList<double> delays(c.count, 0.1);
        const Played played = playSlowReader(delays, c.read, c.shape, c.count * 0.1 * 3);
        EXPECT_LE(played.longestHold, 0.25 + c.read + c.shape + 1e-6);
        EXPECT_LE(played.mostReady, 2);
        EXPECT_EQ(played.shownAhead, 0);
        // A pass cut short would jump from its middle back to the top.
        const int reach = FrameSchedule::reach(delays, c.count, 2, 0.25);
        EXPECT_LE(played.longestSkip, reach);
        const QSet<int> distinct(played.order.cbegin(), played.order.cend());
        if (c.everyFrame) {
            EXPECT_EQ(played.longestSkip, 0);
            EXPECT_EQ(distinct.size(), c.count);
        } else {
            EXPECT_GT(distinct.size(), c.count / 2);
        }
    }
}

// A long frame due while the reader is far behind is not read to while the screen holds an old frame:
// the frames before it show late, each as it is made.
TEST(FrameSchedule, ALongFrameDueBehindTheReaderHoldsTheScreenNoLongerThanTheLimit)
{
    QList<double> delays(40, 0.05);
    delays[20] = 3.0;
    delays[39] = 2.0;
    const double read = 0.1;
    const double shape = 0.05;
    const Played played = playSlowReader(delays, read, shape, 20);
    EXPECT_LE(played.longestHold, std::max(0.25, read + shape) + read + shape + 1e-6);
    EXPECT_EQ(played.shownAhead, 0);
    EXPECT_LE(played.longestSkip, FrameSchedule::reach(delays, 40, 2, 0.25));
}
