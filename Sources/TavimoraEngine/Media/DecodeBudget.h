#pragma once

#include <QtGlobal>

namespace tavimora {

// The memory that every picture decode under way shares: a still or a first frame
// (`ImageWallpaper::readImage`, `loadFirst`) on every road (an import's first look, thumbnails, previews,
// the screens' covers, the saver), the pass that learns an animation's frames, and the frames an
// animation's stream decodes. A share counts what its decode holds (its pixels, a progressive JPEG's
// coefficients, a GIF's canvas) for the decode's life. A share that does not fit waits on a worker thread
// until enough is let go, so an import of many large pictures decodes them a few at a time beside what
// the screens show. A share larger than the budget runs alone once nothing else is counted, and the
// picture rule refuses in words, before any share, what no decode may take, so nothing waits for ever.
// The window's thread, what a screen shows next, and a thread that already holds a share (waiting there
// could wait on itself) are counted but never held back.
class DecodeBudget
{
public:
    // What decodes may hold together: an application showing an animation on two 1080p screens takes
    // about 230 MB, and stays under 400 MB with this beside it (one 24-megapixel progressive photo's
    // coefficients, 72 MB, at a time with a frame or two).
    static constexpr qint64 kBudget = 128LL * 1024 * 1024;
    // Below this a decode neither waits nor counts.
    static constexpr qint64 kLarge = 32LL * 1024 * 1024;

    enum class Turn { waits, neverWaits };

    explicit DecodeBudget(qint64 bytes, Turn turn = Turn::waits);
    ~DecodeBudget();
    DecodeBudget(const DecodeBudget&) = delete;
    DecodeBudget& operator=(const DecodeBudget&) = delete;

    // The bytes counted now, for tests.
    static qint64 inUse();

private:
    qint64 m_bytes;
};

}
