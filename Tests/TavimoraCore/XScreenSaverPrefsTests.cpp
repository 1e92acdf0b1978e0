/*
 * Checks what is read from XScreenSaver's preferences file: whether the user has chosen Tavimora's
 * screen saver, and after how many idle seconds it starts. The choice depends on three entries
 * together: the mode, the selected index and the list of programs, where a leading "-" marks a
 * disabled one. A timeout that cannot be read or does not fit in 64 bits is left unset. Most cases
 * build a file text with `file` and parse it; the last test goes through a real file.
 */
#include "Screensaver/XScreenSaverPrefs.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <limits>

using namespace tavimora;

namespace {

// The backslash at the end of the programs line continues the entry on the next one. The programs
// are filled in last, so a percent sign in them cannot be taken for a placeholder.
QString file(const QString& mode, int selected, const QString& programs, const QString& timeout = "0:10:00")
{
    return QStringLiteral("# XScreenSaver Preferences File\ntimeout:\t%1\nmode:\t\t%2\nselected:\t%3\n"
                          "programs:\t\t\t\t\t\t\t      \\\n%4\n\npointerHysteresis:  10\n")
        .arg(timeout, mode)
        .arg(selected)
        .arg(programs);
}

// Index 0 is maze, 1 is ours and disabled, and 2 is gears with a visual in front. Each entry ends
// in a literal \n, followed by the backslash that continues the line.
const QString list = QStringLiteral("  maze -root\t\t\t\t\t\t\t    \\n\\\n"
                                    "- \"Tavimora\"  /usr/local/bin/tavimora-saver -root \\n\\\n"
                                    "  GL: \t\t\t\t gears -root\t\t\t\t\t    \\n\\\n");

TEST(XScreenSaverPrefs, ChosenOnlyWhenItRunsOrPicksOurHost)
{
    // Two spaces take the place of the "- ", which enables our entry and keeps the layout.
    const QString enabled = QString(list).replace("- \"Tavimora\"", "  \"Tavimora\"");
    struct Case
    {
        QString text;
        bool chosen;
    };
    // In the modes blank and off no program runs, so neither the selected index nor the enabled
    // entry counts.
    const QList<Case> cases{
        {file("one", 1, list), true},       // selected even though left out of random mode
        {file("one", 0, list), false},      // another program
        {file("one", 9, list), false},      // index past the list
        {file("random", 0, list), false},   // ours is disabled
        {file("random", 0, enabled), true}, // ours is among those picked from
        {file("blank", 1, enabled), false}, {file("off", 1, enabled), false}, {QString(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(XScreenSaverPrefs::parse(c.text).chosen, c.chosen);
    }
}

TEST(XScreenSaverPrefs, ReadsTheTimeoutInSeconds)
{
    // The parts are hours, minutes and seconds, so 1:30:00 is 5400. A bare number is minutes: 5
    // gives 300.
    EXPECT_EQ(XScreenSaverPrefs::parse(file("one", 0, list, "0:10:00")).idleSeconds, 600);
    EXPECT_EQ(XScreenSaverPrefs::parse(file("one", 0, list, "1:30:00")).idleSeconds, 5400);
    EXPECT_EQ(XScreenSaverPrefs::parse(file("one", 0, list, "0:01:30")).idleSeconds, 90);
    EXPECT_EQ(XScreenSaverPrefs::parse(file("one", 0, list, "5")).idleSeconds, 300);
    EXPECT_EQ(XScreenSaverPrefs::parse(file("one", 0, list, "soon")).idleSeconds, std::nullopt);
    EXPECT_EQ(XScreenSaverPrefs::parse("mode: one\n").idleSeconds, std::nullopt);
}

TEST(XScreenSaverPrefs, ATimeoutThatDoesNotFitIsNotSet)
{
    // The largest count of seconds a 64-bit integer holds is 2562047788015215:30:07, or a bare
    // 153722867280912930 minutes; one more is not a timeout at all.
    const qint64 most = std::numeric_limits<qint64>::max();
    struct Case
    {
        QString timeout;
        std::optional<qint64> seconds;
    };
    // 2562047788015215 x 3600 + 30 x 60 + 7 is exactly the maximum. The bare minutes x 60 end 7
    // below it, and one minute more overflows. Seconds above 59 are accepted as long as the sum
    // fits; a negative part or too many parts leave the timeout unset.
    const QList<Case> cases{
        {"0:00:00", 0},
        {"0", 0},
        {"2562047788015215:30:07", most},
        {"2562047788015215:30:08", std::nullopt},
        {"0:0:9223372036854775807", most},
        {"0:0:9223372036854775808", std::nullopt},
        {"153722867280912930", most - 7},
        {"153722867280912931", std::nullopt},
        {"9223372036854775807", std::nullopt},
        {"9999999999999999999999:00:00", std::nullopt},
        {"1:0:0:0:0:0:0:0:0:0:0:0:0", std::nullopt},
        {"-1:00:00", std::nullopt},
        {"1:-1:00", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.timeout.toStdString());
        EXPECT_EQ(XScreenSaverPrefs::parse(file("one", 0, list, c.timeout)).idleSeconds, c.seconds);
    }
}

TEST(XScreenSaverPrefs, AMissingFileIsNotChosen)
{
    test::TempFolder folder;
    // A file that is not there reads as the defaults, just like an empty text.
    EXPECT_EQ(XScreenSaverPrefs::read(folder.file("none")), XScreenSaverPrefs{});
    const QString path = folder.write(".xscreensaver", file("one", 1, list).toUtf8());
    EXPECT_TRUE(XScreenSaverPrefs::read(path).chosen);
}

}
