#pragma once

#include "Rendering/TransitionEffect.h"

#include <QList>
#include <QSet>
#include <QString>

#include <optional>

namespace tavimora {

// Which effect a change gets. No effect means a cut; the note says why the requested effect was replaced.
struct TransitionChoice
{
    std::optional<TransitionEffect> effect;
    std::optional<QString> note;

    // Effects compare by id.
    bool operator==(const TransitionChoice&) const = default;
};

namespace TransitionBudget {

// The ids of effects that move content; reduced motion turns them into a blend.
const QSet<QString>& moving();

// The incoming item's own transition wins, then the outgoing item's, then the settings' default.
std::optional<QString> requested(const std::optional<QString>& incoming,
                                 const std::optional<QString>& outgoing,
                                 const std::optional<QString>& setting);
std::optional<QString> forReducedMotion(const std::optional<QString>& id, bool reducedMotion);
// Falls back to a fade through black when the incoming content would need one decoder more than allowed.
TransitionChoice choose(const std::optional<QString>& requested, double seconds, bool incomingNeedsDecoder,
                        bool sharesDecoderWithOutgoing, int liveDecoders, int maxDecoders);
// A key already arriving elsewhere always has room; otherwise the distinct arriving keys must stay below the
// limit.
bool hasRoomForHandover(const QList<QString>& runningIncoming, const QString& incoming, int maxConcurrent);

}

}
