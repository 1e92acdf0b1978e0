/*
 * Trims by moving two indexes inward; in all-blank text they meet, so the result is empty.
 */
#include "Playback/RuleText.h"

namespace tavimora::RuleText {

QString stripSpacesAndTabs(const QString& text)
{
    auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && blank(text.at(begin)))
        ++begin;
    while (end > begin && blank(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

}
