// The flash guard inside the running delegate, on the two test screens: a strobing clip trips it, the
// file is remembered in settings.json, and the user's answers reach the settings document.
#include "AppTestSupport.h"

#include "DiagnosticsBundle.h"
#include "FlashGuard.h"

#include "App/Settings.h"
#include "Surfaces/DisplayInfo.h"
#include "System/PlaybackController.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>

using namespace tavimora;
using namespace tavimora::apptest;

TEST(FlashGuardEndToEnd, AStrobingWallpaperTripsIsRememberedAndCanBePlayedAnyway)
{
    const QList<QScreen*> screens = QGuiApplication::screens();
    ASSERT_GE(screens.size(), 2) << "the tests need the two Xvfb screens";
    TempFolder folder;
    const QString clip = folder.file("strobe.mp4");
    ASSERT_TRUE(test::makeMedia(clip, {"-f", "lavfi", "-i", "color=c=black:s=64x36:r=30:d=6", "-vf",
                                       "format=yuv420p,geq=lum='if(mod(N,2),235,16)':cb=128:cr=128", "-c:v",
                                       "libx264", "-pix_fmt", "yuv420p"}));

    AppDelegate::Setup setup;
    setup.assignments.insert(ScreenIdentity::stableID(screens.at(0)), MonitorAssignment{clip, {}, false});
    auto delegate = makeDelegate(folder, setup);
    QStringList lines;
    lines = capturedOutput([&] {
        delegate->applicationDidFinishLaunching();
        waitUntil([&] { return delegate->model().flashWarning().has_value(); }, 20000);
    });
    ASSERT_TRUE(delegate->model().flashWarning().has_value()) << lines.join('\n').toStdString();
    EXPECT_EQ(delegate->model().flashWarning()->title, "strobe.mp4");
    EXPECT_FALSE(delegate->model().flashWarning()->stillPlaying);
    // The policy hears that the shown content flashes.
    ASSERT_NE(delegate->playbackController(), nullptr);
    EXPECT_TRUE(delegate->playbackController()->contentFlashes());
    EXPECT_TRUE(std::any_of(lines.cbegin(), lines.cend(), [](const QString& line) {
        return line.contains("FLASH WARNING: this content exceeds 3 flashes/s") &&
               line.endsWith("Set accessibility.onFlashing to keep to override.");
    })) << lines.join('\n').toStdString();

    // Remembered in the settings document on disk, and shown in the model's list.
    EXPECT_EQ(delegate->model().flashingPaths(), QList<QString>{clip});
    const Settings::Loaded saved = Settings::load(folder.file("settings.json"));
    ASSERT_EQ(saved.settings.flashingPaths.size(), 1);
    EXPECT_EQ(saved.settings.flashingPaths[0].path, clip);
    EXPECT_GE(saved.settings.flashingPaths[0].peakFlashesPerSecond, 4);

    // The diagnostics summary names what the guard holds.
    EXPECT_FALSE(delegate->flashGuard().verdicts().isEmpty());

    // Play it anyway: the guard is off in the document, the warning is gone, the sampler stopped.
    delegate->playFlashingAnyway();
    EXPECT_FALSE(delegate->model().flashWarning().has_value());
    EXPECT_FALSE(delegate->model().accessibility().flashGuard);
    EXPECT_FALSE(delegate->flashGuard().samplerRunning());
    EXPECT_FALSE(delegate->playbackController()->contentFlashes());
    ASSERT_TRUE(delegate->model().notice().has_value());
    EXPECT_EQ(delegate->model().notice()->text,
              QString::fromUtf8("Flash guard turned off. Settings ▸ Accessibility turns it back on."));
    EXPECT_FALSE(Settings::load(folder.file("settings.json")).settings.accessibility.flashGuard);

    // Forgetting the file takes it out of the document.
    delegate->forgetFlashingPath(clip);
    EXPECT_TRUE(delegate->model().flashingPaths().isEmpty());
    EXPECT_TRUE(Settings::load(folder.file("settings.json")).settings.flashingPaths.isEmpty());
    delegate->quit();
}

TEST(FlashGuardEndToEnd, TheDelegateSavesADiagnosticsBundleWhereItIsTold)
{
    TempFolder folder;
    AppDelegate::Setup setup;
    auto delegate = makeDelegate(folder, setup);
    delegate->diagnosticsTo = folder.file("bundles");
    delegate->crashReportsFrom = folder.file("crashes");
    QString zip;
    QObject::connect(&delegate->diagnostics(), &DiagnosticsBundle::finished,
                     [&](const QString& path) { zip = path; });
    delegate->saveDiagnostics();
    ASSERT_TRUE(waitUntil([&] { return !zip.isEmpty(); }, 15000));
    EXPECT_TRUE(QFileInfo(zip).isFile());
    ASSERT_TRUE(delegate->model().notice().has_value());
    EXPECT_EQ(delegate->model().notice()->text,
              "Diagnostics saved to " + QFileInfo(zip).fileName() + " in " + folder.file("bundles"));
    EXPECT_FALSE(delegate->model().notice()->isProblem);
}
