/*
 * Settles which effect a change gets, through steps that can be chained: requested() picks an id,
 * forReducedMotion() may swap it, and choose() turns it into an effect, a replacement with a note,
 * or a cut. hasRoomForHandover() separately limits how many distinct keys arrive at once.
 */
#include "Rendering/TransitionBudget.h"

#include "Rendering/TransitionRegistry.h"

#include <algorithm>
#include <cmath>

namespace tavimora::TransitionBudget {

const QSet<QString>& moving()
{
    static const QSet<QString> ids{QStringLiteral("slideLeft"), QStringLiteral("slideRight"),
                                   QStringLiteral("slideUp"),   QStringLiteral("slideDown"),
                                   QStringLiteral("zoomIn"),    QStringLiteral("zoomOut")};
    return ids;
}

std::optional<QString> requested(const std::optional<QString>& incoming,
                                 const std::optional<QString>& outgoing,
                                 const std::optional<QString>& setting)
{
    // Presence alone decides: a blank or unknown id still wins here and becomes the default effect
    // in choose().
    if (incoming)
        return incoming;
    if (outgoing)
        return outgoing;
    return setting;
}

std::optional<QString> forReducedMotion(const std::optional<QString>& id, bool reducedMotion)
{
    if (!reducedMotion)
        return id;
    // The lookup ignores case and outer spaces, so "SLIDELEFT" is caught too; the set is then
    // asked for the registry's own spelling.
    const auto effect = TransitionRegistry::find(id);
    if (effect && moving().contains(effect->id))
        return BuiltInTransitions::crossBlend().id;
    return id;
}

TransitionChoice choose(const std::optional<QString>& requested, double seconds, bool incomingNeedsDecoder,
                        bool sharesDecoderWithOutgoing, int liveDecoders, int maxDecoders)
{
    // Written as a negation so that NaN also ends as a cut.
    if (!(seconds > 0))
        return {};
    const TransitionEffect effect = TransitionRegistry::findOrDefault(requested);
    const TransitionEffect& fade = BuiltInTransitions::fadeThroughBlack();
    if (effect == fade)
        return {effect, std::nullopt};
    // The fade shows one layer at a time, so it can do without the second decoder. With a limit of
    // 2 and 2 live, only content that needs no decoder or shares the outgoing one keeps its
    // effect.
    if (incomingNeedsDecoder && !sharesDecoderWithOutgoing && liveDecoders >= maxDecoders) {
        return {fade, QString(effect.displayName + QStringLiteral(" needs a second decoder and ") +
                              QString::number(maxDecoders) +
                              QStringLiteral(" are already open; fading through black instead"))};
    }
    return {effect, std::nullopt};
}

bool hasRoomForHandover(const QList<QString>& runningIncoming, const QString& incoming, int maxConcurrent)
{
    if (runningIncoming.contains(incoming))
        return true;
    // Repeated keys count once, and a limit of 0 or less still admits one arrival.
    const QSet<QString> distinct(runningIncoming.begin(), runningIncoming.end());
    return distinct.size() < std::max(maxConcurrent, 1);
}

}
