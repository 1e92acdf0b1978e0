/*
 * Decides which resolution of a video to download, or that the user must be asked and which row to
 * preselect. A lone option is taken without asking. Otherwise a playable match for the preferred
 * height wins, and an undecodable match leads to a question. With no match, askWhenUnavailable
 * chooses between asking and a silent fallback.
 */
#include "Library/ResolutionChoice.h"

namespace tavimora::ResolutionChoice {

ResolutionDecision resolve(const QList<ResolutionOption>& options, int preferredHeight,
                           bool askWhenUnavailable, int screenHeight)
{
    if (options.isEmpty())
        return {};
    if (options.size() == 1) {
        const ResolutionOption& only = options.first();
        ResolutionDecision decision{only, false, {}};
        if (preferredHeight >= 1 && preferredHeight != only.height())
            decision.reason = QStringLiteral("this video has no %1p, so %2p was taken")
                                  .arg(preferredHeight)
                                  .arg(only.height());
        return decision;
    }
    const std::optional<ResolutionOption> preselected = VideoFormats::preselect(options, screenHeight);
    if (preferredHeight < 1)
        return {preselected, true, {}};
    for (const ResolutionOption& option : options) {
        if (option.height() != preferredHeight)
            continue;
        if (option.playable)
            return {option, false, {}};
        return {preselected, true,
                QStringLiteral("this video's %1p is %2, which this computer cannot decode")
                    .arg(preferredHeight)
                    .arg(option.format.codecLabel())};
    }
    if (askWhenUnavailable)
        return {preselected, true, QStringLiteral("this video has no %1p").arg(preferredHeight)};
    std::optional<ResolutionOption> smallest;
    for (const ResolutionOption& option : options) {
        if (!option.playable)
            continue;
        // The first playable option at or below the preferred height ends the search, so it is the
        // nearest one only when the list runs from tallest to shortest: 2160, 1440, 720 with 1080
        // preferred gives 720.
        if (option.height() <= preferredHeight)
            return {option, false, {}};
        smallest = option;
    }
    return {smallest, false, {}};
}

}
