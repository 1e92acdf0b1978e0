#pragma once

#include "Media/DecodedImage.h"
#include "Media/FrameConverter.h"

#include <QImage>

#include <functional>
#include <memory>
#include <optional>

namespace tavimora {

// An animation's frames decoded from its file as they are shown, on the shared pool: the frame on screen
// and up to `kLookAhead` ready after it (fewer where they would hold more than `kAheadBytes`) are held,
// nothing more, so neither a long animation nor a large canvas costs more than a few frames. The reader
// runs on in file order and starts again from the top when the loop comes round (or the clock goes back);
// it aims at the first frame it can have ready in its time, by its measured costs (`FrameSchedule`), so
// a reader slower than the clock skips frames instead of standing still. Only the frames aimed at are
// made, at the size and look the screen asked for last. A loop still being learned plays once through
// the frames it has been let show so far (`setShowable`), holding the last until more come, and comes
// round only once it is known whole.
class FrameStream
{
public:
    struct Frame
    {
        QImage image;
        int index = -1;
        // What the image was made for; none for the first frame as it was read.
        std::optional<FrameTarget> target;
    };
    static constexpr int kLookAhead = 2;
    // The most the frames made ahead may hold, in bytes; one frame is always made ahead.
    static constexpr qint64 kAheadBytes = 32LL * 1024 * 1024;

    explicit FrameStream(const DecodedImage& image);
    ~FrameStream();
    FrameStream(const FrameStream&) = delete;
    FrameStream& operator=(const FrameStream&) = delete;

    // The frames of the loop (while it is learned, as its header tells them).
    int frameCount() const;
    // The frame for the clock on frame `index` with `secondsLeft` of it to go: that frame once decoded,
    // else the newest one decoded before it, else the frame shown last (the first frame at the start);
    // the frames to come are decoded meanwhile. Any thread.
    Frame frame(int index, double secondsLeft = 0);
    // The size and look of the frames decoded from now on.
    void setTarget(const FrameTarget& target);
    // Called on the pool's thread whenever a frame has been decoded.
    void setOnFrame(std::function<void()> onFrame);
    // Whether the file stopped giving frames (changed since it was read): the shown frame stays.
    bool failed() const;

    // A loop made from a picture whose frames are still being learned. `delays`: those of the frames from
    // the first that may show so far; `whole`: each frame is known and may show.
    struct Learning
    {
        QList<double> delays;
        bool whole = false;
    };
    // None for a loop known whole when the stream was made.
    std::optional<Learning> learning() const;
    // Lets the frames of `delays` show (more than before; fewer are ignored); with `whole` they are the
    // whole loop, which then comes round. Tells `onLearned`.
    void setShowable(const QList<double>& delays, bool whole);
    // Called on the thread that let more frames show.
    void setOnLearned(std::function<void()> onLearned);

    struct State;

private:
    void startReading();

    std::shared_ptr<State> m_state;
};

}
