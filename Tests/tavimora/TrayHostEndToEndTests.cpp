// The built application started at a login before the desktop's panel, on a display of its own with a
// window manager and no tray host yet: its status item, the only sign of a login launch, goes into the
// tray once a tray host starts, and again when that host restarts.
#include "OwnDisplay.h"

#include <gtest/gtest.h>

#include <QStandardPaths>

using namespace tavimora::apptest;

TEST(TrayHostEndToEnd, TheStatusItemGoesIntoATrayHostStartedLaterAndAgainAfterItRestarts)
{
    for (const char* tool : {"Xvfb", "openbox", "trayer"})
        ASSERT_FALSE(QStandardPaths::findExecutable(tool).isEmpty())
            << tool << " is missing (tools/bootstrap)";
    OwnDisplay display(false);
    ASSERT_TRUE(display.problem().isEmpty()) << display.problem().toStdString();
    ASSERT_FALSE(display.trayHostRunning());
    const TempFolder& folder = display.folder();
    AppOnDisplay app(display, {"--settings", folder.file("settings.json"), "--library",
                               folder.file("Library"), "--launched-at-login"});
    ASSERT_TRUE(app.waitFor("status item: ")) << app.output().toStdString();

    for (const bool restart : {false, true}) {
        SCOPED_TRACE(restart ? "the tray host restarted" : "a tray host started after the application");
        if (restart) {
            display.stopTrayHost();
            ASSERT_FALSE(display.trayHostRunning());
            ASSERT_TRUE(waitUntil([&] { return display.trayIcons(app.pid()).isEmpty(); }, 10000));
        }
        ASSERT_EQ(display.startTrayHost(), QByteArray());
        QList<OwnDisplay::Window> icons;
        EXPECT_TRUE(waitUntil(
            [&] {
                icons = display.trayIcons(app.pid());
                return !icons.isEmpty();
            },
            5000))
            << app.output().toStdString();
        ASSERT_EQ(icons.size(), 1);
        // Room for the artwork the tray gives it, not a placeholder's pixel.
        EXPECT_GE(icons.first().area.width(), 16);
        EXPECT_GE(icons.first().area.height(), 16);
    }
}
