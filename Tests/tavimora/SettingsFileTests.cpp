// Writing settings.json under its guard, and what an outside edit of it does to a running delegate.
#include "AppTestSupport.h"

#include "AppLog.h"
#include "PlacementController.h"

#include "App/Settings.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <limits>

using namespace tavimora;
using namespace tavimora::apptest;

namespace {

// A delegate whose restart is only recorded.
class SettingsFile : public ::testing::Test
{
protected:
    void SetUp() override
    {
        AppLog::setWritesTranscript(false);
        delegate = makeDelegate(folder);
        delegate->launchDetached = [this](const QString& program, const QStringList& arguments,
                                          QString* problem) {
            launches.append(QStringList{program} + arguments);
            if (!launchWorks)
                *problem = QStringLiteral("no such program");
            return launchWorks;
        };
        delegate->quitApplication = [this] { ++quits; };
    }
    void TearDown() override { AppLog::setWritesTranscript(true); }

    QString path() const { return folder.file("settings.json"); }
    QByteArray onDisk() const { return test::readAll(path()); }
    QStringList persist(const QString& reason)
    {
        return capturedOutput([&] { delegate->persist(reason); });
    }

    TempFolder folder;
    std::unique_ptr<AppDelegate> delegate;
    QList<QStringList> launches;
    bool launchWorks = true;
    int quits = 0;
};

TEST_F(SettingsFile, ASaveRemembersTheBytesItLeftAndADeletedFileIsWrittenAnew)
{
    delegate->settings().firstRunShown = true;
    EXPECT_EQ(countContaining(persist("first"), "settings: saved (first)"), 1);
    ASSERT_TRUE(delegate->settingsFileBytes());
    EXPECT_EQ(*delegate->settingsFileBytes(), onDisk());
    EXPECT_TRUE(Settings::deserialize(QString::fromUtf8(onDisk())).value().firstRunShown);

    // Touching the file without changing its bytes is no edit.
    folder.write("settings.json", onDisk());
    EXPECT_TRUE(capturedOutput([&] { EXPECT_TRUE(delegate->settingsFileUnchanged()); }).isEmpty());

    // Deleted while running: no line, no notice, and the next save writes it again.
    QFile::remove(path());
    EXPECT_TRUE(capturedOutput([&] { EXPECT_TRUE(delegate->settingsFileUnchanged()); }).isEmpty());
    EXPECT_FALSE(delegate->settingsFileBytes());
    EXPECT_EQ(countContaining(persist("again"), "settings: saved (again)"), 1);
    EXPECT_TRUE(QFileInfo::exists(path()));
    EXPECT_FALSE(delegate->model().notice());
    EXPECT_TRUE(launches.isEmpty());
}

TEST_F(SettingsFile, AFileThatExistsButCannotBeReadIsNeverReplaced)
{
    // A link to a drive that is not mounted: the file is there, it cannot be read.
    ASSERT_TRUE(QFile::link(folder.file("elsewhere/settings.json"), path()));
    const QStringList lines = persist("sound");
    EXPECT_EQ(
        countContaining(lines, "settings: NOT saved (sound): the file could not be read and is left alone"),
        1);
    EXPECT_TRUE(QFileInfo(path()).isSymLink());
    EXPECT_FALSE(QFileInfo::exists(folder.file("elsewhere/settings.json")));
    EXPECT_TRUE(launches.isEmpty());
    // The window turns read-only and says why, instead of offering changes that are never kept.
    EXPECT_FALSE(delegate->settingsWritable());
    EXPECT_FALSE(delegate->model().settingsWritable());
    ASSERT_TRUE(delegate->model().notice());
    EXPECT_TRUE(delegate->model().notice()->isProblem);

    // A run that started read-only does not write over the file either.
    TempFolder other;
    AppDelegate::Setup setup;
    setup.settingsWritable = false;
    auto readOnly = makeDelegate(other, setup);
    other.write("settings.json", "{ broken");
    readOnly->setSettingsFileBytes(QByteArray("{ broken"));
    const QStringList refused = capturedOutput([&] { readOnly->persist(QStringLiteral("power rules")); });
    EXPECT_EQ(
        countContaining(refused, "NOT saved (power rules): the file could not be read and is left alone"), 1);
    EXPECT_EQ(test::readAll(other.file("settings.json")), "{ broken");
}

TEST_F(SettingsFile, AFailedWriteTellsTheUserAndKeepsTheFileAndTheRememberedBytes)
{
    // A folder that cannot be made.
    TempFolder other;
    other.write("blocker", "a file where the folder should be");
    AppDelegate::Setup setup;
    setup.settingsPath = other.file("blocker/Tavimora/settings.json");
    auto blocked = makeDelegate(other, setup);
    QStringList lines = capturedOutput([&] { blocked->persist(QStringLiteral("sound")); });
    EXPECT_EQ(countContaining(lines, "settings: settings could not be saved ("), 1);
    ASSERT_TRUE(blocked->model().notice());
    EXPECT_TRUE(blocked->model().notice()->isProblem);
    EXPECT_TRUE(
        blocked->model().notice()->text.startsWith("Could not save settings: settings could not be saved ("));

    // A document that cannot be written out: the file on disk and the bytes remembered for it stay.
    persist("first");
    const QByteArray before = onDisk();
    delegate->settings().power.occludedCoverage = std::numeric_limits<double>::infinity();
    lines = persist("power rules");
    EXPECT_EQ(countContaining(lines, "settings: settings could not be saved ("), 1);
    ASSERT_TRUE(delegate->model().notice());
    EXPECT_TRUE(delegate->model().notice()->text.startsWith("Could not save settings: "));
    EXPECT_EQ(onDisk(), before);
    EXPECT_EQ(delegate->settingsFileBytes(), before);
}

// Remembering the shown wallpaper is one more save of the one settings road, with its own line; nobody
// asked for it, so a document that cannot be written out is only logged.
TEST_F(SettingsFile, RememberingTheShownWallpaperSavesThroughTheSettingsRoad)
{
    persist("first");
    const QString still = makeStill(folder, "shown.png", Qt::darkGreen);
    delegate->setContent(still);
    QStringList lines = capturedOutput([&] { delegate->placement().rememberWallpaper(); });
    EXPECT_TRUE(lines.contains("settings: remembered shown.png")) << lines.join('\n').toStdString();
    EXPECT_EQ(countContaining(lines, "settings: "), 1) << lines.join('\n').toStdString();
    const TavimoraSettings saved = Settings::deserialize(QString::fromUtf8(onDisk())).value();
    ASSERT_TRUE(saved.lastWallpaper);
    EXPECT_EQ(saved.lastWallpaper->path, still);
    EXPECT_EQ(delegate->settingsFileBytes(), onDisk());

    delegate->setContent(makeStill(folder, "next.png", Qt::darkBlue));
    delegate->settings().power.occludedCoverage = std::numeric_limits<double>::infinity();
    lines = capturedOutput([&] { delegate->placement().rememberWallpaper(); });
    EXPECT_EQ(countContaining(lines, "settings: settings could not be saved ("), 1);
    EXPECT_EQ(countContaining(lines, "remembered"), 0);
    EXPECT_FALSE(delegate->model().notice());
}

// The guard is asked before anything is remembered: a refusal adds no line of its own, and what was not
// written is tried again by the next load.
TEST_F(SettingsFile, AWallpaperIsRememberedOnlyWhenTheGuardLetsTheFileBeWritten)
{
    persist("first");
    folder.write("settings.json", "{ \"power\": ");
    const QString still = makeStill(folder, "shown.png", Qt::darkGreen);
    delegate->setContent(still);
    const std::optional<LastWallpaper> before = delegate->settings().lastWallpaper;
    QStringList lines = capturedOutput([&] { delegate->placement().rememberWallpaper(); });
    EXPECT_EQ(countContaining(lines, "settings: "), 1) << lines.join('\n').toStdString();
    EXPECT_EQ(countContaining(lines, "was changed outside Tavimora and cannot be read"), 1);
    EXPECT_FALSE(delegate->placement().savedWallpaper);
    EXPECT_EQ(delegate->settings().lastWallpaper, before);
    EXPECT_EQ(onDisk(), "{ \"power\": ");

    // Writable again (as after a restart on a mended file): the same wallpaper is remembered now.
    folder.write("settings.json", "{}");
    delegate->setSettingsFileBytes(QByteArray("{}"));
    delegate->setSettingsWritable(true);
    lines = capturedOutput([&] { delegate->placement().rememberWallpaper(); });
    EXPECT_TRUE(lines.contains("settings: remembered shown.png")) << lines.join('\n').toStdString();
    ASSERT_TRUE(delegate->settings().lastWallpaper);
    EXPECT_EQ(delegate->settings().lastWallpaper->path, still);
}

TEST_F(SettingsFile, AReadableOutsideEditStartsTheApplicationAgainOnTheSameArguments)
{
    delegate->launchArguments = {"--settings", path(), "--fit", "center"};
    persist("first");
    const QByteArray edit = "// the user's own edit\n{ \"firstRunShown\": true }\n";
    folder.write("settings.json", edit);

    delegate->settings().firstRunShown = false;
    const QStringList lines = persist("sound");
    EXPECT_EQ(countContaining(
                  lines, "settings: settings.json was changed outside Tavimora; starting again to use it"),
              1);
    EXPECT_EQ(
        countContaining(lines, "settings: NOT saved (sound): settings.json was changed outside Tavimora"), 1);
    EXPECT_EQ(onDisk(), edit);
    ASSERT_EQ(launches.size(), 1);
    EXPECT_EQ(launches.at(0), (QStringList{QCoreApplication::applicationFilePath(), "--settings", path(),
                                           "--fit", "center"}));
    EXPECT_TRUE(delegate->relaunching());
    EXPECT_FALSE(delegate->settingsWritable());
    EXPECT_FALSE(delegate->model().settingsWritable())
        << "the window still offers changes that are not saved";

    // The quit comes through the event loop, after the action that saw the edit has finished.
    EXPECT_EQ(quits, 0);
    EXPECT_TRUE(waitUntil([&] { return quits == 1; }));

    // While restarting every check answers false without handling the edit again.
    const QStringList later = capturedOutput([&] {
        EXPECT_FALSE(delegate->settingsFileUnchanged());
        delegate->persist(QStringLiteral("accessibility"));
    });
    EXPECT_EQ(countContaining(later, "starting again"), 0);
    EXPECT_EQ(countContaining(later, "NOT saved (accessibility): settings.json was changed outside Tavimora"),
              1);
    EXPECT_EQ(launches.size(), 1);
    EXPECT_EQ(onDisk(), edit);
}

TEST_F(SettingsFile, AnUnreadableEditMakesTheSettingsReadOnlyUntilAReadableOne)
{
    persist("first");
    const QByteArray broken = "{ \"power\": ";
    folder.write("settings.json", broken);

    QStringList lines = capturedOutput([&] { EXPECT_FALSE(delegate->settingsFileUnchanged()); });
    EXPECT_EQ(
        countContaining(lines, "settings: settings.json was changed outside Tavimora and cannot be read ("),
        1);
    EXPECT_EQ(countContaining(lines, "); left alone, and nothing is saved over it"), 1);
    EXPECT_FALSE(delegate->settingsWritable());
    EXPECT_FALSE(delegate->model().settingsWritable());
    ASSERT_TRUE(delegate->model().notice());
    const AppModel::Notice first = *delegate->model().notice();
    EXPECT_TRUE(first.isProblem);
    EXPECT_EQ(first.text,
              "settings.json has a mistake in it, so Tavimora leaves it alone and keeps the settings it "
              "had. Fix it and Tavimora starts again with it.");

    // The same bytes again are not a new edit; saves are refused and the file stays as the user left it.
    lines = persist("screen display-1");
    EXPECT_EQ(countContaining(lines, "cannot be read"), 0);
    EXPECT_EQ(
        countContaining(lines, "NOT saved (screen display-1): the file could not be read and is left alone"),
        1);
    EXPECT_EQ(onDisk(), broken);

    // A second mistake: the line and the notice again.
    folder.write("settings.json", "{ \"power\": [");
    lines = capturedOutput([&] { delegate->settingsFileUnchanged(); });
    EXPECT_EQ(countContaining(lines, "cannot be read"), 1);
    ASSERT_TRUE(delegate->model().notice());
    EXPECT_NE(delegate->model().notice()->id, first.id);
    EXPECT_TRUE(launches.isEmpty());

    // Fixed: the application starts again on it.
    folder.write("settings.json", "{}");
    lines = capturedOutput([&] { delegate->settingsFileUnchanged(); });
    EXPECT_EQ(countContaining(lines, "starting again to use it"), 1);
    EXPECT_EQ(launches.size(), 1);
}

// A settings.json that turns into a dangling link while the application runs (its drive unmounted): the
// poll makes the run read-only and tells the user once; when the file is back it is read like an edit.
TEST_F(SettingsFile, AFileThatTurnsUnreadableWhileRunningMakesTheSettingsReadOnlyWithOneNotice)
{
    persist("first");
    const QByteArray saved = onDisk();
    const QString drive = folder.file("drive/settings.json");
    folder.write("drive/settings.json", saved);
    ASSERT_TRUE(QFile::remove(path()));
    ASSERT_TRUE(QFile::link(drive, path()));
    ASSERT_TRUE(capturedOutput([&] { EXPECT_TRUE(delegate->settingsFileUnchanged()); }).isEmpty());
    ASSERT_TRUE(QFile::rename(drive, folder.file("drive/away.json"))); // unmounted

    QStringList lines = capturedOutput([&] {
        delegate->watchSettingsFile();
        EXPECT_TRUE(waitUntil([&] { return !delegate->model().settingsWritable(); }, 6000));
    });
    EXPECT_EQ(countContaining(lines, "settings: settings.json cannot be read ("), 1)
        << lines.join('\n').toStdString();
    EXPECT_EQ(countContaining(lines, "); left alone, and nothing is saved over it"), 1);
    EXPECT_FALSE(delegate->settingsWritable());
    ASSERT_TRUE(delegate->model().notice());
    const AppModel::Notice notice = *delegate->model().notice();
    EXPECT_TRUE(notice.isProblem);
    EXPECT_EQ(notice.text, "settings.json cannot be read, so Tavimora leaves it alone and keeps the settings "
                           "it had. When it can be read again, Tavimora starts again with it.");

    // Later polls and saves say nothing new to the user; the link stays as it is.
    lines = capturedOutput([&] {
        test::pump(2300);
        delegate->persist(QStringLiteral("sound"));
    });
    EXPECT_EQ(countContaining(lines, "cannot be read"), 0);
    EXPECT_EQ(countContaining(lines, "NOT saved (sound): the file could not be read and is left alone"), 1);
    EXPECT_EQ(delegate->model().notice()->id, notice.id);
    EXPECT_TRUE(QFileInfo(path()).isSymLink());
    EXPECT_TRUE(launches.isEmpty());

    // Mounted again: read like an edit, and the run starts again on it.
    ASSERT_TRUE(QFile::rename(folder.file("drive/away.json"), drive));
    EXPECT_TRUE(waitUntil([&] { return launches.size() == 1; }, 6000));
    EXPECT_EQ(test::readAll(drive), saved);
}

// A run that saves nothing because settings.json cannot be read as settings: once the file is deleted,
// it is as if none had been there, and the next change writes it anew. A run that could not make the
// file at all stays read-only.
TEST_F(SettingsFile, DeletingAFileThatCouldNotBeReadLetsTheNextChangeWriteItAnew)
{
    struct Case
    {
        const char* what;
        bool readOnlyAtStart = false;
        // Puts what cannot be read in place of settings.json (nothing for a file never made).
        std::function<void(TempFolder&)> spoil;
        bool writtenAfterDeletion = true;
    };
    const QList<Case> cases{
        {"an edit with a mistake", false,
         [](TempFolder& place) { place.write("settings.json", "{ \"power\": "); }},
        {"a folder in its place", false,
         [](TempFolder& place) {
             QFile::remove(place.file("settings.json"));
             QDir().mkpath(place.file("settings.json/inside"));
         }},
        {"a mistake found at start", true,
         [](TempFolder& place) { place.write("settings.json", "{ broken"); }},
        {"a file that could not be made at start", true, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder place;
        AppDelegate::Setup setup;
        setup.settingsWritable = !c.readOnlyAtStart;
        auto run = makeDelegate(place, setup);
        int started = 0;
        run->launchDetached = [&](const QString&, const QStringList&, QString*) { return ++started > 0; };
        const QString file = place.file("settings.json");
        QStringList lines = capturedOutput([&] {
            // A run read-only from its start found the file so at launch; any other spoils it while it runs.
            if (c.readOnlyAtStart && c.spoil)
                c.spoil(place);
            if (!c.readOnlyAtStart)
                run->persist(QStringLiteral("first"));
            run->watchSettingsFile();
            if (!c.readOnlyAtStart)
                c.spoil(place);
            run->settingsFileUnchanged();
            run->persist(QStringLiteral("power rules"));
        });
        EXPECT_FALSE(run->settingsWritable());
        EXPECT_EQ(countContaining(lines, "NOT saved (power rules)"), 1) << lines.join('\n').toStdString();
        const bool toldInTheWindow = run->model().notice().has_value();
        EXPECT_EQ(toldInTheWindow, !c.readOnlyAtStart);

        // Deleted: the next change is written, and the window may change settings again.
        QDir(file).removeRecursively();
        QFile::remove(file);
        run->settings().firstRunShown = true;
        lines = capturedOutput([&] { run->persist(QStringLiteral("welcome shown")); });
        EXPECT_EQ(countContaining(lines, "settings: saved (welcome shown)"), c.writtenAfterDeletion ? 1 : 0)
            << lines.join('\n').toStdString();
        EXPECT_EQ(run->settingsWritable(), c.writtenAfterDeletion);
        EXPECT_EQ(run->model().settingsWritable(), c.writtenAfterDeletion);
        EXPECT_EQ(QFileInfo::exists(file), c.writtenAfterDeletion);
        // The notice that said nothing is saved no longer shows once changes are saved again.
        if (toldInTheWindow)
            EXPECT_FALSE(run->model().notice().has_value());
        if (c.writtenAfterDeletion) {
            EXPECT_TRUE(Settings::deserialize(QString::fromUtf8(test::readAll(file))).value().firstRunShown);
            EXPECT_EQ(run->settingsFileBytes().value_or(QByteArray()), test::readAll(file));
        }
        EXPECT_EQ(started, 0);
    }
}

TEST_F(SettingsFile, AFileCreatedWhereNoneWasCountsAsAnEdit)
{
    ASSERT_FALSE(QFileInfo::exists(path()));
    folder.write("settings.json", "{ \"firstRunShown\": true }");
    persist("sound");
    EXPECT_EQ(launches.size(), 1);
    EXPECT_EQ(onDisk(), "{ \"firstRunShown\": true }");
}

TEST_F(SettingsFile, ARestartThatCannotStartLeavesTheRunReadOnlyWithANotice)
{
    launchWorks = false;
    persist("first");
    folder.write("settings.json", "{}");
    const QStringList lines = capturedOutput([&] { delegate->settingsFileUnchanged(); });
    EXPECT_EQ(countContaining(
                  lines, "settings: could not start again (no such program); quit and open Tavimora to use "
                         "the edit"),
              1);
    ASSERT_TRUE(delegate->model().notice());
    EXPECT_EQ(delegate->model().notice()->text,
              "settings.json was changed. Quit and open Tavimora again to use it.");
    EXPECT_TRUE(delegate->relaunching());
    test::pump(50);
    EXPECT_EQ(quits, 0);
    EXPECT_EQ(countContaining(persist("sound"), "settings.json was changed outside Tavimora"), 1);
    EXPECT_EQ(onDisk(), "{}");
}

TEST_F(SettingsFile, ThePollNoticesAnEditOnItsOwn)
{
    persist("first");
    delegate->watchSettingsFile();
    folder.write("settings.json", "{ \"firstRunShown\": true }");
    EXPECT_TRUE(waitUntil([&] { return launches.size() == 1; }, 6000));
    // The poll stops with the restart.
    test::pump(2500);
    EXPECT_EQ(launches.size(), 1);
}

TEST_F(SettingsFile, ASoundChangeIsSavedOnceAfterTheSliderStopsAndAlsoWhenQuittingAtOnce)
{
    persist("first");
    QStringList lines = capturedOutput([&] {
        for (int step = 2; step <= 8; ++step)
            delegate->setSound(false, step / 10.0);
        delegate->setSound(false, 0.8); // the same values again: nothing
        test::pump(800);
    });
    EXPECT_EQ(countContaining(lines, "action: sound on at "), 7);
    EXPECT_EQ(countContaining(lines, "settings: saved (sound)"), 1);
    auto saved = Settings::deserialize(QString::fromUtf8(onDisk())).value();
    ASSERT_TRUE(saved.lastWallpaper);
    EXPECT_EQ(saved.lastWallpaper->volume, 0.8);
    EXPECT_FALSE(saved.lastWallpaper->muted);

    // Quitting right after a change writes it; nothing is left to write later.
    lines = capturedOutput([&] {
        delegate->setSound(true, 0.3);
        delegate->quit();
        test::pump(800);
    });
    EXPECT_EQ(countContaining(lines, "settings: saved (sound)"), 1);
    saved = Settings::deserialize(QString::fromUtf8(onDisk())).value();
    EXPECT_EQ(saved.lastWallpaper->volume, 0.3);
    EXPECT_TRUE(saved.lastWallpaper->muted);
}

// A quit a second after an outside edit, before the poll saw it, with a sound change still waiting: the
// quit's check finds the edit, which wins over the sound change, and nothing is started.
TEST_F(SettingsFile, AQuitSoonAfterAnOutsideEditStartsNothingAndLeavesTheEdit)
{
    persist("first");
    delegate->watchSettingsFile();
    const QByteArray edit = "{ \"firstRunShown\": true }";
    folder.write("settings.json", edit);
    const QStringList lines = capturedOutput([&] {
        test::pump(1000);
        delegate->setSound(false, 0.5);
        delegate->quit();
        // Neither the poll nor a queued restart comes later.
        test::pump(2500);
    });
    EXPECT_TRUE(launches.isEmpty());
    EXPECT_EQ(quits, 0);
    EXPECT_FALSE(delegate->relaunching());
    EXPECT_EQ(countContaining(lines, "starting again"), 0) << lines.join('\n').toStdString();
    EXPECT_EQ(
        countContaining(lines, "settings: NOT saved (sound): settings.json was changed outside Tavimora"), 1);
    EXPECT_EQ(onDisk(), edit);
}

TEST_F(SettingsFile, ASoundChangeBeforeThePollSawAnEditIsNotWrittenOverIt)
{
    persist("first");
    folder.write("settings.json", "{ \"firstRunShown\": true }");
    const QStringList lines = capturedOutput([&] {
        delegate->setSound(false, 0.5);
        test::pump(800);
    });
    EXPECT_EQ(
        countContaining(lines, "settings: NOT saved (sound): settings.json was changed outside Tavimora"), 1);
    EXPECT_EQ(onDisk(), "{ \"firstRunShown\": true }");
}

}
