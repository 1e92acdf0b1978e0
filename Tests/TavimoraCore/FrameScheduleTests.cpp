#include "Playback/FrameSchedule.h"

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
