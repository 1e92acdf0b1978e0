// The desktop's opener answers whether anything opened what the user asked for.
#include "AppTestSupport.h"

#include "DesktopOpener.h"

#include <gtest/gtest.h>

namespace tavimora::apptest {

TEST(DesktopOpener, AnswersOnceFromTheOpenersExitOrItsStillRunning)
{
    TempFolder folder;
    const QString target = folder.write("notes.txt", "hello");
    const struct
    {
        QByteArray opener;
        bool opened;
    } cases[] = {
        {"exit 0", true},        {"exit 3", false}, // no method available for opening
        {"exit 4", false},                          // the program it found failed
        {"kill -9 $$", false},                      // ended by a signal
        {"exec sleep 30", true},                    // a program that stays open until the user closes it
    };
    for (const auto& c : cases) {
        const OpenerStandIn standIn(c.opener);
        QList<bool> answers;
        DesktopOpener::open(
            target, [&](bool opened) { answers.append(opened); }, 1500);
        ASSERT_TRUE(waitUntil([&] { return !answers.isEmpty(); }, 8000)) << c.opener.constData();
        pump(1700);
        EXPECT_EQ(answers, QList<bool>{c.opened}) << c.opener.constData();
    }

    // The target reaches the opener as one argument, spaces and all.
    const QString asked = folder.file("asked");
    const OpenerStandIn recording("printf '%s' \"$1\" > '" + QFile::encodeName(asked) + "'; [ $# -eq 1 ]");
    const QString spaced = folder.write("a b; c.txt", "x");
    std::optional<bool> answer;
    DesktopOpener::open(spaced, [&](bool opened) { answer = opened; });
    ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }, 8000));
    EXPECT_TRUE(*answer);
    EXPECT_EQ(test::readAll(asked), QFile::encodeName(spaced));
}

}
