#pragma once

#include <QString>

namespace tavimora {

enum class FlashOutcome {
    pause,
    skipToNext,
};

// What to do about content seen flashing beyond the limit, and the sentence to log.
namespace FlashResponsePlan {

struct Response
{
    FlashOutcome outcome = FlashOutcome::pause;
    QString explanation;
    bool operator==(const Response&) const = default;
};

// A skip needs a running playlist; without one the content is paused instead.
Response decide(bool skipRequested, bool playlistRunning);

}

}
