/*
 * Checks LinkImport::busy() against a table of phases: it holds from looking through fetching, the
 * choosing and confirming steps included, and not when idle or ended.
 */
#include "Model/AppModel.h"

#include <gtest/gtest.h>

namespace tavimora::test {

TEST(LinkImport, BusyFromLookingUntilTheFetchEnds)
{
    using Phase = AppModel::LinkImport::Phase;
    const struct
    {
        Phase phase;
        bool busy;
    } cases[] = {{Phase::idle, false},          {Phase::looking, true}, {Phase::choosing, true},
                 {Phase::confirmingLong, true}, {Phase::fetching, true}, {Phase::added, false},
                 {Phase::failed, false},        {Phase::cancelled, false}};
    for (const auto& c : cases) {
        AppModel::LinkImport link;
        link.phase = c.phase;
        // The phase's number is printed to tell which row failed.
        EXPECT_EQ(link.busy(), c.busy) << static_cast<int>(c.phase);
    }
}

}
