#pragma once

#include "Library/VideoFormats.h"

#include <QList>
#include <QString>

#include <optional>

namespace tavimora {

struct ResolutionDecision
{
    std::optional<ResolutionOption> chosen; // to download, or the row to preselect when asking
    bool mustAsk = false;
    QString reason; // a lower-case fragment saying why the preferred height was not simply taken

    bool operator==(const ResolutionDecision&) const = default;
};

namespace ResolutionChoice {

// A preferred height below 1 means "ask every time".
ResolutionDecision resolve(const QList<ResolutionOption>& options, int preferredHeight,
                           bool askWhenUnavailable, int screenHeight);

}

}
