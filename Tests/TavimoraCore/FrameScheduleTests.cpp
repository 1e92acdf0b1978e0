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
        {"a frame before the head is read from the top", tenFrames(8, 2, 0.1, 0.01, 0.01), {2, true}},
        {"the loop comes round at the file's end", tenFrames(10, 9, 0.05, 0.01, 0.01, {9}), {0, true}},
        {"a reader slower than the clock makes its next frame",
         tenFrames(4, 2, 0.1, 1.0, 0.5, {2}),
         {4, false}},
        // Reading nearly as fast as the clock, frame 21 is the first to be had in time: 0.76 s of the same
        // picture. The next frame the reader gives comes instead.
        {"a frame far ahead is not waited for", framesAt(0.033, 0, 0, 0.033, 0.0322, 0.05), {0, false}},
        {"nothing to read without frames", FrameSchedule::Reader{}, {-1, false}},
        // The clock came round while the reader was still in the loop's end: frame 0 is nearer from the top.
        {"a slow reader the clock came round past starts from the top",
         tenFrames(8, 1, 0.1, 0.15, 0.0, {7}),
         {0, true}},
        {"a slow reader behind the clock reads on", tenFrames(3, 6, 0.1, 0.15, 0.0, {2}), {3, false}},
        {"past the frame on screen", tenFrames(0, 0, 0.1, 0.15, 0.0, {0}), {1, false}},
        {"and from the top past it", tenFrames(8, 0, 0.1, 0.15, 0.0, {0}), {1, true}},
        {"nothing more while as many frames wait as are kept ahead", waiting(2), {-1, false}},
        {"one is made while one waits", waiting(1), {3, false}},
        {"a loop still being learned is not read past what is known", learning(3, 2, 3), {-1, false}},
        {"but reads what is", learning(3, 2, 5), {3, false}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FrameSchedule::nextRead(c.reader), c.expected) << c.name;
}

TEST(FrameSchedule, TheScreenShowsTheNewestReadyFrameTheClockHasReached)
{
    struct Case
    {
        const char* name;
        int count;
        int due;
        int shown;
        QSet<int> ready;
        int expected;
    };
    const QList<Case> cases = {
        {"the frame due once ready", 10, 5, 3, {5}, 5},
        {"else the newest before it", 10, 5, 3, {4}, 4},
        {"a frame ahead waits for its time", 10, 5, 3, {4, 6}, 4},
        {"nothing older than the frame shown", 10, 5, 4, {2}, 4},
        {"the frame shown while nothing is ready", 10, 5, 5, {}, 5},
        {"across the loop's end", 10, 1, 8, {9, 0}, 0},
        {"in a loop of two the other frame lies ahead", 2, 0, 0, {1}, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FrameSchedule::toShow(c.due, c.shown, c.ready, c.count, 2), c.expected) << c.name;
}

namespace {

// A frame stream played on a virtual clock, the way `FrameStream` asks the schedule: the screen asks for
// the frame due at every frame's start and whenever a frame is made; the reader plans, reads one frame,
// makes it when it is the one aimed at, and plans again.
struct Played
{
    double longestHold = 0;
    int mostReady = 0;
    int shownAhead = 0;
    int distinct = 0;
};

Played playSlowReader(int count, double delay, double read, double shape, double seconds)
{
    const QList<double> delays(count, delay);
    const int lookAhead = 2;
    const double longestWait = 0.25;
    int shown = 0;
    double shownSince = 0;
    QSet<int> ready;
    QSet<int> distinct{0};
    int head = 0;
    double readAverage = 0;
    double shapeAverage = 0;
    Played played;
    const auto dueAt = [&](double t) { return int(std::floor(t / delay + 1e-9)) % count; };
    const auto leftAt = [&](double t) { return delay - std::fmod(t, delay); };
    const int reach = FrameSchedule::reach(delays, count, lookAhead, longestWait);
    const auto ask = [&](double t) {
        const int due = dueAt(t);
        const int show = FrameSchedule::toShow(due, shown, ready, count, reach);
        if (show != shown) {
            played.longestHold = std::max(played.longestHold, t - shownSince);
            if (FrameSchedule::isAhead(show, due, count, reach))
                ++played.shownAhead;
            shown = show;
            shownSince = t;
            distinct.insert(show);
        }
        ready.remove(show);
        ready.removeIf([&](int index) { return !FrameSchedule::isAhead(index, due, count, reach); });
    };
    double t = 0;
    double nextTick = delay;
    while (t < seconds) {
        FrameSchedule::Reader r;
        r.count = count;
        r.head = head;
        r.due = dueAt(t);
        r.leftOfDue = leftAt(t);
        r.delays = delays;
        r.readSeconds = readAverage;
        r.shapeSeconds = shapeAverage;
        r.have = ready;
        r.have.insert(shown);
        r.lookAhead = lookAhead;
        r.longestWait = longestWait;
        r.ready = int(ready.size());
        const FrameSchedule::Read next = FrameSchedule::nextRead(r);
        // Idle until the clock's next frame; busy for one read (and its making).
        double done = nextTick;
        if (next.target >= 0) {
            if (next.restart || head >= count)
                head = 0;
            const bool keep = head == next.target;
            done = t + read + (keep ? shape : 0);
            readAverage = readAverage <= 0 ? read : readAverage * 0.7 + read * 0.3;
            if (keep)
                shapeAverage = shapeAverage <= 0 ? shape : shapeAverage * 0.7 + shape * 0.3;
            for (; nextTick <= done; nextTick += delay)
                ask(nextTick);
            if (keep && head != shown)
                ready.insert(head);
            ++head;
            played.mostReady = std::max(played.mostReady, int(ready.size()));
            t = done;
            ask(t);
        } else {
            for (; nextTick <= done; nextTick += delay)
                ask(nextTick);
            t = done;
        }
    }
    played.longestHold = std::max(played.longestHold, seconds - shownSince);
    played.distinct = int(distinct.size());
    return played;
}

}

// A reader a little slower than the clock: the screen's picture changes within the stated limit, no
// frame shows before its time, and no more frames wait than are meant to.
TEST(FrameSchedule, AReaderSlowerThanTheClockSkipsFramesAndHoldsNoMoreThanItsFramesAhead)
{
    struct Case
    {
        int count;
        double read;
        double shape;
    };
    for (const Case& c : {Case{60, 0.12, 0}, Case{60, 0.06, 0.06}, Case{240, 0.15, 0}, Case{240, 0.1, 0.05},
                          Case{240, 0.05, 0.1}}) {
        SCOPED_TRACE(testing::Message()
                     << c.count << " frames, read " << c.read << " s, made " << c.shape << " s");
        const Played played = playSlowReader(c.count, 0.1, c.read, c.shape, c.count * 0.1 * 3);
        EXPECT_LE(played.longestHold, 0.25 + c.read + c.shape + 1e-6);
        EXPECT_LE(played.mostReady, 2);
        EXPECT_EQ(played.shownAhead, 0);
        EXPECT_GT(played.distinct, c.count / 2);
    }
}
