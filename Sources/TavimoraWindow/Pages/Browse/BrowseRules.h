#pragma once

#include "Model/AppModel.h"

#include <QString>

#include <optional>

namespace tavimora::BrowseRules {

// A link import that is looking, asking or fetching would ignore a second link.
bool linkBusy(AppModel::LinkImport::Phase phase);
// "Use this video" needs a video on the page and a link import that is free.
bool useVideoEnabled(const std::optional<QString>& videoURL, AppModel::LinkImport::Phase phase);

}
