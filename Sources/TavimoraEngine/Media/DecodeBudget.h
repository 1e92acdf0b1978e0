#pragma once

#include "Library/LibraryRules.h"

#include <QtGlobal>

namespace tavimora {

// One decode limit's worth of memory that every picture decode under way shares: a still or a first frame
// (`ImageWallpaper::readImage`, `loadFirst`), the pass that learns an animation's frames, and the frames
// an animation's stream decodes. Held for the decode's life; a share that does not fit waits on a worker
// thread until enough is let go (one alone always runs), so an import of many large pictures decodes
// them one canvas at a time. The window's thread, and what a screen shows next, are counted but never
// held back.
class DecodeBudget
{
public:
    static constexpr qint64 kBudget = qint64(LibraryRules::kDecodeLimitMB) * 1024 * 1024;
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
