/*
 * Chooses between pausing and skipping for flashing content, and pairs the outcome with a sentence
 * that tells the two kinds of pause apart.
 */
#include "Playback/FlashResponsePlan.h"

namespace tavimora::FlashResponsePlan {

Response decide(bool skipRequested, bool playlistRunning)
{
    // Tested first, so a running playlist alone never causes a skip.
    if (!skipRequested)
        return {FlashOutcome::pause,
                QStringLiteral("content flashes beyond the WCAG limit; playback paused")};
    if (playlistRunning)
        return {FlashOutcome::skipToNext,
                QStringLiteral("content flashes beyond the WCAG limit; skipping to the next wallpaper")};
    return {FlashOutcome::pause,
            QStringLiteral("content flashes beyond the WCAG limit; there is no playlist to "
                           "skip to, so playback paused instead")};
}

}
