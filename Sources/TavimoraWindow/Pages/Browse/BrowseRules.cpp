/*
 * Decides from the link import's phase and the current link whether a video can be used; nothing
 * is remembered, so callers ask again after either changes.
 */
#include "Pages/Browse/BrowseRules.h"

namespace tavimora::BrowseRules {

bool linkBusy(AppModel::LinkImport::Phase phase)
{
    using Phase = AppModel::LinkImport::Phase;
    switch (phase) {
    case Phase::looking:
    case Phase::choosing:
    case Phase::confirmingLong:
    case Phase::fetching:
        return true;
    // Finished imports count as free, so a failed one can be followed at once.
    case Phase::idle:
    case Phase::added:
    case Phase::failed:
    case Phase::cancelled:
        return false;
    }
    return false;
}

bool useVideoEnabled(const std::optional<QString>& videoURL, AppModel::LinkImport::Phase phase)
{
    return videoURL.has_value() && !linkBusy(phase);
}

}
