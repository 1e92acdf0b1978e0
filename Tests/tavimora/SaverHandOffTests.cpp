// The application's side of the screen saver: the plan it writes for the module, the status of the
// installed copy and of xscreensaver's choice, installing, removing and starting the host at once.
#include "AppTestSupport.h"

#include "SaverHandOff.h"
#include "StackingWatch.h"

#include "App/Settings.h"
#include "Pages/Settings/SettingsPage.h"
#include "Shell/WindowServices.h"
#include "Processes/ToolLocator.h"
#include "Surfaces/DisplayInfo.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include <signal.h>

using namespace tavimora;
using namespace tavimora::apptest;

namespace {

// The build folder of the host, so the tests that start it run the one just built.
const QString binDir = QStringLiteral(TAVIMORA_BINARY_DIR "/Sources/tavimora");

// Running and not a zombie (a detached child may be left to a parent that does not reap).
bool alive(qint64 pid)
{
    // The name in /proc/<pid>/stat stands in brackets and may itself hold spaces or brackets, so
    // the last closing one is looked for. The state letter comes two characters on: in "123 (a b)
    // S" the bracket is at 8 and the S at 10.
    const QByteArray stat = test::readAll(QStringLiteral("/proc/%1/stat").arg(pid));
    const qsizetype close = stat.lastIndexOf(')');
    // For a process that is gone there is no text, the search gives -1 and the answer is false.
    // The length is tested before the letter is read.
    return close > 0 && stat.size() > close + 2 && stat[close + 2] != 'Z';
}

// The live hosts running on `plan`.
QList<qint64> hostsOn(const QString& plan)
{
    QList<qint64> pids;
    // Entries in a process's environment are separated by zero bytes. Comparing a whole entry
    // keeps a plan whose path merely begins the same from matching.
    const QByteArray variable = "TAVIMORA_SAVER_PLAN=" + plan.toUtf8();
    for (const QString& name : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const qint64 pid = name.toLongLong(&number);
        // Skips the folders in /proc that are not processes, then the dead ones, then those
        // running another program. The link to the executable decides, so a process that only
        // mentions the name in its arguments is not counted.
        if (!number || !alive(pid) ||
            !QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget().endsWith("/tavimora-saver"))
            continue;
        if (test::readAll(QStringLiteral("/proc/%1/environ").arg(pid)).split('\0').contains(variable))
            pids.append(pid);
    }
    return pids;
}

// A module folder with a build number (none: no Info.json; text: written as it stands) and an executable.
QString makeBundle(const TempFolder& folder, const QString& name, const std::optional<QString>& build,
                   const std::optional<QByteArray>& executable)
{
    // `name` sets the folder around the bundle, never the bundle's own name, so a test can use
    // that folder as a screen saver folder. The path is returned even when neither file was asked
    // for.
    const QString bundle = folder.file(name + "/Tavimora.saver");
    QDir().mkpath(bundle);
    if (build)
        folder.write(name + "/Tavimora.saver/Info.json",
                     QStringLiteral("{\"CFBundleVersion\": \"%1\"}").arg(*build).toUtf8());
    if (executable)
        folder.write(name + "/Tavimora.saver/libTavimoraSaver.so", *executable);
    return bundle;
}

// Tests that need placed screens go through start(), which runs the whole launch; the others call
// makeDelegate and use the hand-off without any content on the screens. The delegate is local to
// each test and so is gone before `folder` is removed.
class SaverHandOffTest : public ::testing::Test
{
protected:
    std::unique_ptr<AppDelegate> start(AppDelegate::Setup setup = {})
    {
        auto delegate = makeDelegate(folder, setup);
        capturedOutput([&] {
            delegate->applicationDidFinishLaunching();
            // The plan is written some time after launching, once the screens are placed. Running
            // out of time is not reported here; a test that needs the plan asserts that it can be
            // read.
            waitUntil([&] { return delegate->saverHandOff().lastSaverPlan().has_value(); }, 20000);
        });
        return delegate;
    }
    // Reads the file on each call, so a test that wants the state after a change has to ask again.
    std::optional<SaverPlan> written() { return SaverPlan::read(folder.file("screensaver-plan.json")); }

    TempFolder folder;
    QList<QScreen*> screens = QGuiApplication::screens();
};

TEST_F(SaverHandOffTest, ThePlanIsWrittenAfterPlacementAndOnlyAgainWhenMoreThanItsStampChanged)
{
    ASSERT_GE(screens.size(), 2);
    const QString red = makeStill(folder, "red.png", Qt::red);
    const QString blue = makeStill(folder, "blue.png", Qt::blue);
    AppDelegate::Setup setup;
    // Only the first screen has an assignment of its own. The second falls back on the shared
    // content, so the plan must name blue twice: for that screen and as the shared entry.
    setup.assignments.insert(ScreenIdentity::stableID(screens[0]), MonitorAssignment{red, {}, false});
    setup.content = blue;
    setup.volume = 0.5;
    setup.accessibility.dim = 0.25;
    auto delegate = start(setup);

    std::optional<SaverPlan> plan = written();
    ASSERT_TRUE(plan);
    ASSERT_EQ(plan->screens.size(), 2);
    EXPECT_EQ(plan->screens.value(ScreenIdentity::stableID(screens[0])).path, red);
    EXPECT_EQ(plan->screens.value(ScreenIdentity::stableID(screens[1])).path, blue);
    ASSERT_TRUE(plan->shared);
    EXPECT_EQ(plan->shared->path, blue);
    EXPECT_FALSE(plan->chosen);
    // Sound is a choice of its own: it stays off although the volume is 0.5, and the volume is
    // written all the same.
    EXPECT_FALSE(plan->sound);
    EXPECT_DOUBLE_EQ(plan->volume, 0.5);
    EXPECT_DOUBLE_EQ(plan->dim, 0.25);
    EXPECT_EQ(plan->stopsFlashing, true);

    // Nothing changed: nothing written. Only the sound changed: written again, and said so.
    QStringList lines = capturedOutput([&] { delegate->writeSaverPlan(); });
    EXPECT_EQ(countContaining(lines, "screensaver: plan written"), 0);
    // Setting the screen saver's options writes the plan by itself, with no call to
    // writeSaverPlan.
    lines = capturedOutput([&] { delegate->setScreensaver(ScreensaverSettings{std::nullopt, true}); });
    EXPECT_EQ(countContaining(lines, "action: screen saver plays the desktop's, with sound"), 1);
    EXPECT_EQ(countContaining(lines, "screensaver: plan written, 2 screen(s), with sound"), 1)
        << lines.join('\n').toStdString();
    EXPECT_TRUE(written()->sound);
    EXPECT_TRUE(Settings::load(folder.file("settings.json")).settings.screensaver.playSound);
    // The same options a second time: no action line, no save and no plan.
    lines = capturedOutput([&] { delegate->setScreensaver(ScreensaverSettings{std::nullopt, true}); });
    EXPECT_TRUE(lines.isEmpty()) << lines.join('\n').toStdString();

    // A chosen item that is not in the library is left out and said so.
    lines = capturedOutput([&] {
        delegate->setScreensaver(ScreensaverSettings{QStringLiteral("gone"), true});
    });
    EXPECT_EQ(countContaining(lines, "screensaver: the chosen wallpaper gone is not in the library; it plays "
                                     "the desktop's"),
              1);
    EXPECT_FALSE(written()->chosen);

    // A plan that cannot be written is tried again at the next call.
    const QString planPath = folder.file("screensaver-plan.json");
    // A folder in the file's place makes the write fail whatever rights the test runs with.
    ASSERT_TRUE(QFile::remove(planPath));
    ASSERT_TRUE(QDir().mkpath(planPath));
    // Changes the plan; without a difference from the last one written the next call would not try
    // to write at all.
    delegate->model().setVolume(0.75);
    lines = capturedOutput([&] { delegate->writeSaverPlan(); });
    EXPECT_EQ(countContaining(lines, "screensaver: could not write " + planPath + ": "), 1)
        << lines.join('\n').toStdString();
    ASSERT_TRUE(QDir(planPath).removeRecursively());
    // Nothing has changed since the failed try, yet the plan is written now. A failed plan must
    // therefore not be remembered as the last one, or it would be skipped here.
    lines = capturedOutput([&] { delegate->writeSaverPlan(); });
    EXPECT_EQ(countContaining(lines, "screensaver: plan written"), 1);
    EXPECT_DOUBLE_EQ(written()->volume, 0.75);
    delegate->quit();
}

TEST_F(SaverHandOffTest, ContentKnownToFlashIsHeldOnlyWhileTheGuardStopsFlashing)
{
    ASSERT_GE(screens.size(), 2);
    const QString strobe = makeStill(folder, "strobe.png", Qt::white);
    const QString calm = makeStill(folder, "calm.png", Qt::gray);
    AppDelegate::Setup setup;
    setup.assignments.insert(ScreenIdentity::stableID(screens[0]), MonitorAssignment{strobe, {}, false});
    setup.content = calm;
    // The record alone makes the file count as flashing: the picture is a plain white still, and
    // nothing is measured.
    setup.settings.flashingPaths.append(FlashingPath{strobe, QDateTime::currentDateTimeUtc(), 9});
    auto delegate = start(setup);

    struct Case
    {
        bool flashGuard;
        PauseAction onFlashing;
        bool stopsFlashing;
    };
    // The guard stops flashing only when it is switched on and its action is not to keep running.
    // Pause and stop come to the same in the plan.
    for (const Case& c :
         {Case{true, PauseAction::pause, true}, Case{true, PauseAction::stop, true},
          Case{true, PauseAction::keepRunning, false}, Case{false, PauseAction::pause, false}}) {
        // Tells the cases apart in a failure message: the action's number times ten, plus 1 when
        // the guard is on.
        SCOPED_TRACE(int(c.onFlashing) * 10 + int(c.flashGuard));
        AccessibilitySettings rules = delegate->model().accessibility();
        rules.flashGuard = c.flashGuard;
        rules.onFlashing = c.onFlashing;
        capturedOutput([&] {
            delegate->setAccessibility(rules);
            delegate->writeSaverPlan();
        });
        const std::optional<SaverPlan> plan = written();
        ASSERT_TRUE(plan);
        EXPECT_EQ(plan->stopsFlashing, c.stopsFlashing);
        // Held is either true or left out, never false. The calm screen leaves it out in each
        // case.
        EXPECT_EQ(plan->screens.value(ScreenIdentity::stableID(screens[0])).held,
                  c.stopsFlashing ? std::optional<bool>(true) : std::nullopt);
        EXPECT_EQ(plan->screens.value(ScreenIdentity::stableID(screens[1])).held, std::nullopt);
    }
    delegate->quit();
}

TEST_F(SaverHandOffTest, AChosenWebItemPlaysItsThumbnailUnsharpenedAndAFlashingItemIsHeld)
{
    AppDelegate::Setup setup;
    // The global sharpness. The image chosen further down takes it over, the web page must not.
    setup.settings.enhance.sharpness = 0.4;
    auto delegate = makeDelegate(folder, setup);
    WallpaperLibrary& library = delegate->library();
    folder.write("page/index.html", "<html><body>clock</body></html>");
    const std::optional<LibraryItem> page = library.importItem(folder.file("page"));
    ASSERT_TRUE(page) << library.lastError().value_or("").toStdString();
    const QString thumbnail = library.thumbnailPath(*page);
    // Put there by hand, with bytes that are no picture: the plan names the thumbnail's path and
    // does not look inside. The helper takes paths relative to the folder, hence the conversion.
    folder.write(QDir(folder.path()).relativeFilePath(thumbnail), "jpeg");
    std::optional<LibraryItem> still = library.importItem(makeStill(folder, "still.png", Qt::green));
    ASSERT_TRUE(still);

    capturedOutput([&] { delegate->setScreensaver(ScreensaverSettings{page->id, false}); });
    std::optional<SaverPlan> plan = written();
    ASSERT_TRUE(plan && plan->chosen);
    EXPECT_EQ(plan->chosen->kind, WallpaperKind::web);
    EXPECT_EQ(plan->chosen->still, thumbnail);
    EXPECT_EQ(plan->chosen->title, page->title);
    // 0 in spite of the global 0.4, since what plays is a thumbnail of the page.
    EXPECT_DOUBLE_EQ(plan->chosen->sharpen, 0);

    // Without its thumbnail a web page has no still.
    ASSERT_TRUE(QFile::remove(thumbnail));
    // The options are unchanged, but the file's absence makes a different plan, so a direct call
    // is enough to have it written.
    capturedOutput([&] { delegate->writeSaverPlan(); });
    plan = written();
    ASSERT_TRUE(plan && plan->chosen);
    EXPECT_FALSE(plan->chosen->still);

    // An image takes the global sharpness, its own when it has one, and is held once it is known to flash.
    // Its thumbnail is no still of it: the module shows the image itself, and a plan that gains the
    // thumbnail later would otherwise differ from the last one.
    const QString stillThumbnail = library.thumbnailPath(*still);
    // Waits until the thumbnail is there. Otherwise the check that the plan has no still could
    // pass merely because the file did not exist yet.
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(stillThumbnail); }, 15000));
    QStringList lines = capturedOutput([&] {
        delegate->setScreensaver(ScreensaverSettings{still->id, false});
    });
    // 0 screens because this delegate was never launched; a chosen item goes into the plan without
    // any placement.
    EXPECT_EQ(countContaining(lines, "screensaver: plan written, 0 screen(s), chosen still.png"), 1)
        << lines.join('\n').toStdString();
    plan = written();
    ASSERT_TRUE(plan && plan->chosen);
    EXPECT_DOUBLE_EQ(plan->chosen->sharpen, 0.4);
    EXPECT_FALSE(plan->chosen->still);
    EXPECT_EQ(plan->chosen->held, std::nullopt);
    // Both changes go into one update. The item's own 0.9 then takes the place of the global 0.4,
    // and the time of flashing alone is enough for the item to be held.
    still->enhanceSharpness = 0.9;
    still->flashedAt = QDateTime::currentDateTimeUtc();
    ASSERT_TRUE(library.update(*still));
    capturedOutput([&] { delegate->writeSaverPlan(); });
    plan = written();
    EXPECT_DOUBLE_EQ(plan->chosen->sharpen, 0.9);
    EXPECT_EQ(plan->chosen->held, true);
}

TEST_F(SaverHandOffTest, StatusComparesBuildsThenExecutablesAndReadsXScreenSaversPreferences)
{
    // The copy that the application brings along. Each installed copy below is measured against
    // build 42 and the bytes "module A".
    const QString carried = makeBundle(folder, "app", QStringLiteral("42"), QByteArray("module A"));
    struct Case
    {
        const char* name;
        std::optional<QString> build;
        std::optional<QByteArray> executable;
        SaverStatus::Installed expected;
    };
    // The build number decides first: lower is older, higher is newer whatever the executable.
    // When the numbers are equal, or the installed one is missing or is no whole number as in
    // "1.2", the executables are compared, and a difference or a missing file means older.
    const QList<Case> cases{
        {"same build, same executable", QStringLiteral("42"), QByteArray("module A"),
         SaverStatus::Installed::current},
        {"same build, other executable", QStringLiteral("42"), QByteArray("module B"),
         SaverStatus::Installed::older},
        {"lower build", QStringLiteral("41"), QByteArray("module A"), SaverStatus::Installed::older},
        {"higher build, not compared", QStringLiteral("43"), QByteArray("module B"),
         SaverStatus::Installed::newer},
        {"dotted build, same executable", QStringLiteral("1.2"), QByteArray("module A"),
         SaverStatus::Installed::current},
        {"no information file, other executable", std::nullopt, QByteArray("module B"),
         SaverStatus::Installed::older},
        {"no executable", QStringLiteral("42"), std::nullopt, SaverStatus::Installed::older},
    };
    auto delegate = makeDelegate(folder);
    delegate->saverHandOff().carriedSaverOverride = carried;
    // No preferences file at first, so the cases differ in nothing but the installed copy.
    delegate->wallpaperStoreOverride = folder.file("no-such-xscreensaver");
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A folder of its own for each case, as files left by an earlier one would stand in for
        // those a case leaves out.
        const QString installed =
            makeBundle(folder, QStringLiteral("installed%1").arg(n++), c.build, c.executable);
        delegate->screenSaversFolder = QFileInfo(installed).absolutePath();
        delegate->refreshSaverStatus();
        EXPECT_EQ(delegate->model().saverStatus().installed, c.expected);
    }
    delegate->screenSaversFolder = folder.file("empty");
    delegate->refreshSaverStatus();
    // With nothing installed and no preferences the status equals a default one in all its fields,
    // not just in `installed`.
    EXPECT_EQ(delegate->model().saverStatus(), SaverStatus{});

    struct Prefs
    {
        QByteArray text;
        bool chosen;
        // Whole minutes, rounded down: 0:01:30 is 90 seconds and gives 1. None when there is no
        // usable timeout, which is not the same as a timeout of 0.
        std::optional<qint64> minutes;
    };
    // `selected` counts from 0, so 1 is the second program, the one behind maze. In random mode a
    // program with a leading dash is switched off and does not count as chosen. The longest
    // timeout comes to 9223372036854775807 seconds, the largest signed 64-bit number, and still
    // gives its minutes; the ones after it would overflow.
    for (const Prefs& p : {
             Prefs{"timeout: 0:01:30\nmode: one\nselected: 1\nprograms: \\\n  maze -root \\n\\\n"
                   "  \"Tavimora\" /usr/bin/tavimora-saver -root \\n\\\n",
                   true, 1},
             Prefs{"timeout: 0:05:00\nmode: random\nprograms: - tavimora-saver -root \\n\\\n", false, 5},
             Prefs{"mode: random\nprograms: tavimora-saver -root\n", true, std::nullopt},
             Prefs{"timeout: 0:00:00\nmode: off\n", false, 0},
             // A timeout that does not fit a count of seconds is not set.
             Prefs{"timeout: 2562047788015215:30:07\nmode: off\n", false, 153722867280912930},
             Prefs{"timeout: 9999999999999999999999:00:00\nmode: off\n", false, std::nullopt},
             Prefs{"timeout: 1:0:0:0:0:0:0:0:0:0:0:0:0\nmode: off\n", false, std::nullopt},
         }) {
        SCOPED_TRACE(p.text.toStdString());
        // The same file is written over each time, so the refresh has to read it again and must
        // carry nothing over from the case before.
        delegate->wallpaperStoreOverride = folder.write("xscreensaver", p.text);
        delegate->refreshSaverStatus();
        EXPECT_EQ(delegate->model().saverStatus().chosen, p.chosen);
        EXPECT_EQ(delegate->model().saverStatus().startAfterMinutes, p.minutes);
    }
}

TEST_F(SaverHandOffTest, InstallAndRemoveReportThroughNoticesAndTheStatus)
{
    auto delegate = makeDelegate(folder);
    delegate->screenSaversFolder = folder.file("ScreenSavers");
    delegate->wallpaperStoreOverride = folder.file("none");
    // Nothing exists at this path, so the first install has no module to copy and must fail.
    delegate->saverHandOff().carriedSaverOverride = folder.file("missing/Tavimora.saver");
    QStringList lines = capturedOutput([&] { delegate->installSaver(); });
    ASSERT_TRUE(delegate->model().notice());
    EXPECT_TRUE(delegate->model().notice()->isProblem);
    EXPECT_TRUE(delegate->model().notice()->text.startsWith("Could not install the screen saver: "));
    EXPECT_EQ(countContaining(lines, "screensaver: could not install: "), 1);
    EXPECT_EQ(delegate->model().saverStatus().installed, SaverStatus::Installed::no);

    delegate->saverHandOff().carriedSaverOverride =
        makeBundle(folder, "app", QStringLiteral("42"), QByteArray("module"));
    lines = capturedOutput([&] { delegate->installSaver(); });
    EXPECT_EQ(countContaining(lines, "action: screen saver installed at " + delegate->installedSaver()), 1);
    // The new notice replaces the one about the failure, including its mark as a problem.
    EXPECT_EQ(delegate->model().notice()->text,
              QString::fromUtf8("Installed. Now choose Tavimora in xscreensaver's settings."));
    EXPECT_FALSE(delegate->model().notice()->isProblem);
    // Installing and removing bring the status up to date themselves; this test never calls
    // refreshSaverStatus.
    EXPECT_EQ(delegate->model().saverStatus().installed, SaverStatus::Installed::current);

    lines = capturedOutput([&] { delegate->removeSaver(); });
    EXPECT_EQ(countContaining(lines, "action: screen saver removed"), 1);
    // Only the beginning and the end of the sentence are fixed, so the name of the desktop in
    // between may vary.
    EXPECT_TRUE(delegate->model().notice()->text.startsWith("Removed. "));
    EXPECT_TRUE(delegate->model().notice()->text.endsWith(" goes back to its own screen saver."));
    EXPECT_FALSE(delegate->model().notice()->text.contains("macOS"));
    EXPECT_FALSE(QFileInfo::exists(delegate->installedSaver()));
    EXPECT_EQ(delegate->model().saverStatus().installed, SaverStatus::Installed::no);

    // Nothing is left to remove. Unlike a failed install, this is told in the notice alone and
    // leaves no line in the log.
    lines = capturedOutput([&] { delegate->removeSaver(); });
    EXPECT_TRUE(delegate->model().notice()->isProblem);
    EXPECT_TRUE(delegate->model().notice()->text.startsWith("Could not remove the screen saver: "));
    EXPECT_TRUE(lines.isEmpty());
}

TEST_F(SaverHandOffTest, LaunchRefreshReplacesOnlyAnOlderInstalledCopy)
{
    auto delegate = makeDelegate(folder);
    delegate->saverHandOff().carriedSaverOverride =
        makeBundle(folder, "app", QStringLiteral("42"), QByteArray("new"));
    // Older by its build number, and with other bytes, so the file itself can show whether it was
    // replaced.
    const QString installed = makeBundle(folder, "user", QStringLiteral("41"), QByteArray("old"));
    delegate->screenSaversFolder = QFileInfo(installed).absolutePath();
    // Calls the step that does the refresh directly, without a full launch.
    QStringList lines = capturedOutput([&] { delegate->startAppUpdates(); });
    EXPECT_EQ(
        countContaining(lines, "screensaver: the installed copy was build 41, replaced with this app's 42"),
        1)
        << lines.join('\n').toStdString();
    // The log line alone would not prove the copy; the installed file must hold the carried bytes.
    EXPECT_EQ(test::readAll(installed + "/libTavimoraSaver.so"), "new");
}

// The built host, started by "Start now" on this run's plan; installing again ends it (and only it).
TEST_F(SaverHandOffTest, StartNowRunsTheHostOnThisRunsPlanAndInstallingEndsOnlyOurHost)
{
    ASSERT_TRUE(QFileInfo::exists(binDir + "/tavimora-saver"));
    // Replaces the search folders for the whole process, so that the built host is found and not
    // one installed on the machine. The clean-up below sets them back.
    ToolLocator::setSearchFolders({binDir});
    AppDelegate::Setup setup;
    setup.content = makeStill(folder, "red.png", Qt::red);
    auto delegate = makeDelegate(folder, setup);
    delegate->screenSaversFolder = folder.file("ScreenSavers");
    capturedOutput([&] { delegate->installSaver(); });
    ASSERT_FALSE(delegate->model().notice()->isProblem) << delegate->model().notice()->text.toStdString();

    QProcess namesake;
    // A shell that has the host's name in its arguments but runs another program. It has to live
    // through the second install, which would end it if hosts were picked by their command line.
    namesake.start("/bin/sh", {"-c", "sleep 60; : tavimora-saver"});
    ASSERT_TRUE(namesake.waitForStarted());

    const QString records = SaverHandOff::hostRecordFolder();
    // Records of other hosts may already lie in the folder, so the new one is found by comparing
    // with the names there beforehand.
    const QSet<QString> before = [&] {
        const QStringList names = QDir(records).entryList(QDir::Files);
        return QSet<QString>(names.cbegin(), names.cend());
    }();
    // Declared before the clean-up, which reads it by reference; it stays 0 until a host is known,
    // and then nothing is killed.
    qint64 host = 0;
    // A host left running would cover the screens of the tests that follow.
    const std::shared_ptr<void> endHost(nullptr, [&](void*) {
        // Runs on every way out of the test, a failed assertion included: a shared_ptr calls its
        // deleter even for a null pointer.
        if (host && alive(host))
            ::kill(pid_t(host), SIGKILL);
        ToolLocator::setSearchFolders({});
    });
    const QStringList lines = capturedOutput([&] { delegate->startScreenSaver(); });
    EXPECT_EQ(countContaining(lines, "action: start the screen saver"), 1);
    ASSERT_TRUE(waitUntil(
        [&] {
            // A record is named after the process id of its host. A name that is no number gives
            // 0, and the wait goes on.
            for (const QString& name : QDir(records).entryList(QDir::Files))
                if (!before.contains(name))
                    host = name.toLongLong();
            return host != 0;
        },
        15000));
    // The host learns which plan to play from its environment, so this shows that it was started
    // on this test's file and not on the user's.
    const QByteArray environment = test::readAll(QStringLiteral("/proc/%1/environ").arg(host));
    const QByteArray planVariable = "TAVIMORA_SAVER_PLAN=" + folder.file("screensaver-plan.json").toUtf8();
    EXPECT_TRUE(environment.contains(planVariable));
    EXPECT_TRUE(QFileInfo::exists(folder.file("screensaver-plan.json")));
    QScreen* screen = QGuiApplication::primaryScreen();
    // Red on the root window shows that the host read the plan and drew the content, not merely
    // that it started.
    EXPECT_TRUE(waitUntil([&] { return near(rootColourAt(screen), Qt::red); }, 15000));

    capturedOutput([&] { delegate->installSaver(); });
    EXPECT_TRUE(waitUntil([&] { return !alive(host); }, 10000));
    // Checked only after the host has ended, when the install has had its chance to end the wrong
    // process as well.
    EXPECT_EQ(namesake.state(), QProcess::Running);
    namesake.kill();
    namesake.waitForFinished();
}

// "Start it now" clicked twice, by a double-click through the X server and by two clicks 0.3 s apart: one
// host shows, the second start is not made, and nothing restacks or takes the focus while it shows.
TEST_F(SaverHandOffTest, StartItNowTwiceLeavesOneHostShowingAlone)
{
    ASSERT_TRUE(QFileInfo::exists(binDir + "/tavimora-saver"));
    ToolLocator::setSearchFolders({binDir});
    // Also tells this test's hosts from any others on the machine, since hostsOn looks for this
    // path.
    const QString plan = folder.file("screensaver-plan.json");
    // A host left running would cover the screens of the tests that follow.
    const std::shared_ptr<void> endHosts(nullptr, [&](void*) {
        // Looks the hosts up at the end instead of remembering one, so a second host started by
        // mistake is ended too.
        for (const qint64 pid : hostsOn(plan))
            ::kill(pid_t(pid), SIGKILL);
        ToolLocator::setSearchFolders({});
    });
    AppDelegate::Setup setup;
    setup.content = makeStill(folder, "red.png", Qt::red);
    auto delegate = makeDelegate(folder, setup);
    delegate->screenSaversFolder = folder.file("ScreenSavers");
    // The button is enabled only once xscreensaver is known to have chosen this screen saver: here
    // program 0 of mode one.
    delegate->wallpaperStoreOverride =
        folder.write("xscreensaver", "mode: one\nselected: 0\nprograms: tavimora-saver -root\n");
    capturedOutput([&] { delegate->installSaver(); });
    ASSERT_FALSE(delegate->model().notice()->isProblem) << delegate->model().notice()->text.toStdString();

    // Declared before the page that is given a reference to it, and so destroyed after it.
    WindowServices services;
    SettingsPage page(delegate->model(), services);
    page.resize(760, 900);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    auto* start = page.findChild<QPushButton*>("saver.start");
    ASSERT_NE(start, nullptr);
    // The double-click lands at a position on the screen, so the button has to be scrolled into
    // view first.
    page.ensureWidgetVisible(start);
    ASSERT_TRUE(waitUntil([&] { return start->isEnabled(); })) << "xscreensaver's choice was not read";
    QScreen* screen = QGuiApplication::primaryScreen();

    for (const bool doubleClick : {true, false}) {
        SCOPED_TRACE(doubleClick ? "a double-click" : "two clicks 0.3 s apart");
        // The host of the round before must be off the screen, or the wait for red below would
        // succeed at once without a new start.
        ASSERT_TRUE(waitUntil([&] { return !near(rootColourAt(screen), Qt::red); }));
        const QStringList lines = capturedOutput([&] {
            if (doubleClick) {
                const QPoint at = start->mapToGlobal(start->rect().center());
                // Real button events through the X server, 80 ms apart. The call blocks until
                // xdotool ends, so this process handles both clicks only in the wait that follows.
                QProcess::execute("xdotool",
                                  {"mousemove", "--sync", QString::number(at.x()), QString::number(at.y()),
                                   "click", "--repeat", "2", "--delay", "80", "1"});
            } else {
                start->click();
                // Events are handled between the two clicks, so the first start is well under way
                // when the second comes.
                pump(300);
                start->click();
            }
            EXPECT_TRUE(waitUntil([&] { return near(rootColourAt(screen), Qt::red); }, 15000));
        });
        // Both clicks reach the delegate and are logged as actions; the second is then turned
        // down, which the line counted next shows.
        EXPECT_EQ(countContaining(lines, "action: start the screen saver"), 2)
            << lines.join('\n').toStdString();
        EXPECT_EQ(countContaining(lines, "screensaver: already started"), 1)
            << lines.join('\n').toStdString();
        EXPECT_TRUE(waitUntil([&] { return hostsOn(plan).size() == 1; }, 10000)) << hostsOn(plan).size();

        // Begun only after the one host shows, so the stacking and focus changes of its start are
        // not counted.
        test::StackingWatch watch;
        ASSERT_TRUE(watch.connected());
        const test::StackingWatch::Counts counts = watch.over(1500);
        // A few changes in the 1.5 seconds are allowed. Two windows that keep raising themselves
        // over each other would go far beyond these limits.
        EXPECT_LE(counts.restacks, 4);
        EXPECT_LE(counts.focusChanges, 2);
        // Counted again after the watch, in case a late second host has come up meanwhile.
        EXPECT_EQ(hostsOn(plan).size(), 1);

        // Ends the host by request, and the wait after it makes sure that it is gone before the
        // next round starts its own.
        for (const qint64 pid : hostsOn(plan))
            ::kill(pid_t(pid), SIGTERM);
        EXPECT_TRUE(waitUntil([&] { return hostsOn(plan).isEmpty(); }, 10000));
    }
}

}
