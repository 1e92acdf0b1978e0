#include "Screensaver/XScreenSaverPrefs.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

using namespace tavimora;

namespace {

QString file(const QString& mode, int selected, const QString& programs, const QString& timeout = "0:10:00")
{
    return QStringLiteral("# XScreenSaver Preferences File\ntimeout:\t%1\nmode:\t\t%2\nselected:\t%3\n"
                          "programs:\t\t\t\t\t\t\t      \\\n%4\n\npointerHysteresis:  10\n")
        .arg(timeout, mode)
        .arg(selected)
        .arg(programs);
}

const QString list = QStringLiteral("  maze -root\t\t\t\t\t\t\t    \\n\\\n"
                                    "- \"Tavimora\"  /usr/local/bin/tavimora-saver -root \\n\\\n"
                                    "  GL: \t\t\t\t gears -root\t\t\t\t\t    \\n\\\n");

TEST(XScreenSaverPrefs, ChosenOnlyWhenItRunsOrPicksOurHost)
{
    const QString enabled = QString(list).replace("- \"Tavimora\"", "  \"Tavimora\"");
    struct Case
    {
        QString text;
        bool chosen;
    };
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

TEST(XScreenSaverPrefs, ReadsTheTimeoutInMinutes)
{
    EXPECT_EQ(XScreenSaverPrefs::parse(file("one", 0, list, "0:10:00")).idleMinutes, 10.0);
    EXPECT_EQ(XScreenSaverPrefs::parse(file("one", 0, list, "1:30:00")).idleMinutes, 90.0);
    EXPECT_EQ(XScreenSaverPrefs::parse(file("one", 0, list, "5")).idleMinutes, 5.0);
    EXPECT_EQ(XScreenSaverPrefs::parse(file("one", 0, list, "soon")).idleMinutes, std::nullopt);
    EXPECT_EQ(XScreenSaverPrefs::parse("mode: one\n").idleMinutes, std::nullopt);
}

TEST(XScreenSaverPrefs, AMissingFileIsNotChosen)
{
    test::TempFolder folder;
    EXPECT_EQ(XScreenSaverPrefs::read(folder.file("none")), XScreenSaverPrefs{});
    const QString path = folder.write(".xscreensaver", file("one", 1, list).toUtf8());
    EXPECT_TRUE(XScreenSaverPrefs::read(path).chosen);
}

}
