/*
 * Checks the rules behind the use button without a page or a browser: for each phase in the table,
 * a link may be used exactly when no import is busy.
 */
#include "Pages/Browse/BrowseRules.h"

#include <gtest/gtest.h>

namespace tavimora::test {

TEST(BrowseRules, UseVideoNeedsALinkAndAFreeImport)
{
    using Phase = AppModel::LinkImport::Phase;
    struct Case
    {
        Phase phase;
        bool busy;
    };
    const QList<Case> cases{{Phase::idle, false},          {Phase::looking, true},   {Phase::choosing, true},
                            {Phase::confirmingLong, true}, {Phase::fetching, true},  {Phase::added, false},
                            {Phase::failed, false},        {Phase::cancelled, false}};
    const std::optional<QString> link = QStringLiteral("https://www.youtube.com/watch?v=abcdefghijk");
    for (const Case& c : cases) {
        const int phase = static_cast<int>(c.phase);
        EXPECT_EQ(BrowseRules::linkBusy(c.phase), c.busy) << phase;
        EXPECT_EQ(BrowseRules::useVideoEnabled(link, c.phase), !c.busy) << phase;
        // Without a link the answer is no in every phase, the free ones included.
        EXPECT_FALSE(BrowseRules::useVideoEnabled(std::nullopt, c.phase)) << phase;
    }
}

}
