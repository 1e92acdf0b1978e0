#pragma once

#include <QString>

namespace tavimora::RuleText {

// Rule words are trimmed of spaces and tabs only: other white space is part of the word.
QString stripSpacesAndTabs(const QString& text);

}
