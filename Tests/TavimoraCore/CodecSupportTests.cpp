/*
 * Checks how a table of decode answers becomes a codec verdict. The h264 and nonsense probes are
 * controls: the vp9 and av1 answers count only if h264 decodes and nonsense does not, else all
 * three result fields are false.
 */
#include "CodecSupport.h"

#include <gtest/gtest.h>

using namespace tavimora;

TEST(CodecSupport, IsTrustedOnlyWhenBothControlsBehave)
{
    struct Case
    {
        const char* name;
        QMap<QString, bool> answers;
        // In order: vp9, av1, and whether the controls behaved. A lone vp9 answer gives all false,
        // since the h264 control is absent.
        CodecSupport expected;
    };
    const QList<Case> cases{
        {"nothing decodes (no probe folder)",
         {{"h264", false}, {"vp9", false}, {"av1", false}, {"nonsense", false}},
         {false, false, false}},
        {"controls behave, vp9 no, av1 yes",
         {{"h264", true}, {"vp9", false}, {"av1", true}, {"nonsense", false}},
         {false, true, true}},
        {"controls behave, both codecs",
         {{"h264", true}, {"vp9", true}, {"av1", true}, {"nonsense", false}},
         {true, true, true}},
        {"nonsense decodes too",
         {{"h264", true}, {"vp9", true}, {"av1", true}, {"nonsense", true}},
         {false, false, false}},
        {"h264 fails while vp9 decodes",
         {{"h264", false}, {"vp9", true}, {"av1", false}, {"nonsense", false}},
         {false, false, false}},
        {"answers missing", {{"vp9", true}}, {false, false, false}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CodecSupport::fromAnswers(c.answers), c.expected) << c.name;
    // List equality also pins the order.
    EXPECT_EQ(CodecSupport::probeNames(), (QStringList{"h264", "vp9", "av1", "nonsense"}));
}
