// The user's actions on settings and library items: what reaches the model, the library and settings.json.
#include "AppTestSupport.h"

#include "AppLog.h"
#include "PlacementController.h"
#include "StatusMenu.h"

#include "App/Settings.h"
#include "System/PlaybackController.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

using namespace tavimora;
using namespace tavimora::apptest;

namespace {

// Calls the delegate's actions one at a time and compares what each leaves in the model, the
// library, settings.json and the captured log. Tests that use the shared fixture begin with
// start(), which builds the delegate on the fixture's folder, takes the menu baseline and swaps in
// a counter for the saver plan. Stills then enter through importStill(), an action runs inside
// capturedOutput(), and onDisk() reads back what was saved. The table of settings builds its own
// delegate and folder for each case, so one case's document cannot reach the next.
class UserActions : public ::testing::Test
{
protected:
    void SetUp() override { AppLog::setWritesTranscript(false); }
    void TearDown() override
    {
        // The settings table never calls start(), so the pointer can be null here.
        if (delegate)
            delegate->quit();
        delegate.reset();
        // Events still pending after the delegate is gone run now, while the folder exists and the
        // transcript is still off.
        test::pump(50);
        AppLog::setWritesTranscript(true);
    }

    // A delegate on a document already on disk, with the menu and saver-plan hooks counted.
    AppDelegate& start(AppDelegate::Setup setup = {})
    {
        delegate = makeDelegate(folder, setup);
        // Taken before the save below, so a refresh made by that save would count in menus().
        menusBefore = delegate->statusMenu().refreshCount();
        // The hook captures the fixture and is set after construction, so plans counts calls from
        // here on.
        delegate->placement().writeSaverPlan = [this] { ++plans; };
        delegate->persist(QStringLiteral("start"));
        return *delegate;
    }
    TavimoraSettings onDisk() const
    {
        // Parsed afresh from the file on each call, so a test sees what was written and not the
        // delegate's own copy.
        return Settings::deserialize(QString::fromUtf8(test::readAll(folder.file("settings.json")))).value();
    }
    LibraryItem importStill(const QString& name, const QString& title)
    {
        // A colour of its own: the library keeps one item per content.
        const QColor colour = QColor::fromHsv(int(qHash(name) % 360), 200, 200);
        auto item = delegate->library().importItem(makeStill(folder, name, colour), "local", title);
        EXPECT_TRUE(item);
        // The import went straight to the library, behind the delegate's back; publishing brings
        // the model's items level with it.
        delegate->publishLibrary();
        return *item;
    }

    // Declared before the delegate, so it is destroyed after it: members go in reverse order.
    TempFolder folder;
    std::unique_ptr<AppDelegate> delegate;
    int menusBefore = 0;
    // Refreshes of the status menu since the start (or the last reset).
    int menus() const { return delegate->statusMenu().refreshCount() - menusBefore; }
    // Calls of the saver-plan hook since start(), or since a test set it back to 0.
    int plans = 0;
};

// The document starts with values the model does not hold: onBattery is pause on disk and
// keepRunning in the model, motionScale 0.5 against 1.0. An action that saved the model's whole
// group would overwrite them, so the checks look at the untouched keys as well as the changed one.
TEST_F(UserActions, EachSettingReachesTheModelAndOnlyItsOwnKeysOfTheDocument)
{
    struct Case
    {
        const char* name;
        std::function<void(AppDelegate&)> act;
        // Text that exactly one captured line must contain.
        QString line;
        QString savedAs; // empty: settings.json is not written
        // Gets the document parsed from disk after the action, and the live model.
        std::function<void(const TavimoraSettings&, AppModel&)> check;
    };
    const QList<Case> cases = {
        {"one power rule",
         [](AppDelegate& d) {
             // setPower takes a full set of rules, so the other fields carry the model's values
             // along; those must not land in the document.
             PowerSettings rules = d.model().power();
             rules.fpsCap = 20;
             d.setPower(rules);
         },
         "action: power rules: ", "power rules",
         [](const TavimoraSettings& disk, AppModel& model) {
             EXPECT_EQ(disk.power.fpsCap, 20);
             EXPECT_EQ(model.power().fpsCap, 20);
             // The document's own value of a rule the user did not touch stays.
             EXPECT_EQ(disk.power.onBattery, PauseAction::pause);
             EXPECT_EQ(model.power().onBattery, PauseAction::keepRunning);
         }},
        {"appearance",
         [](AppDelegate& d) {
             AccessibilitySettings rules = d.model().accessibility();
             // The logged motion 1.00 is the model's value, while the document keeps its 0.5.
             rules.dim = 0.3;
             d.setAccessibility(rules);
         },
         "action: appearance: dim 0.30, saturation 1.00, motion 1.00", "accessibility",
         [](const TavimoraSettings& disk, AppModel& model) {
             EXPECT_EQ(disk.accessibility.dim, 0.3);
             EXPECT_EQ(disk.accessibility.motionScale, 0.5);
             EXPECT_EQ(model.accessibility().dim, 0.3);
         }},
        {"sharpening above the range", [](AppDelegate& d) { d.setSharpness(1.7); }, "action: sharpening 1.00",
         "sharpening",
         [](const TavimoraSettings& disk, AppModel& model) {
             // 1.7 is cut to 1.0 before it is logged, saved or put in the model, so all three
             // agree.
             EXPECT_EQ(disk.enhance.sharpness, 1.0);
             EXPECT_EQ(disk.enhance.resampler, "lanczos");
             EXPECT_EQ(model.enhance().sharpness, 1.0);
         }},
        {"welcome", [](AppDelegate& d) { d.dismissWelcome(); }, "action: welcome dismissed", "welcome shown",
         [](const TavimoraSettings& disk, AppModel& model) {
             EXPECT_TRUE(disk.firstRunShown);
             EXPECT_FALSE(model.showWelcome());
         }},
        {"screen-share safe", [](AppDelegate& d) { d.setScreenShareSafe(true); },
         "screen-share safe mode ON (wallpaper paused)", "",
         [](const TavimoraSettings&, AppModel& model) { EXPECT_TRUE(model.screenShareSafe()); }},
        {"fit of a file outside the library", [](AppDelegate& d) { d.setFit(FitMode::center); },
         "action: fit center", "",
         [](const TavimoraSettings&, AppModel& model) { EXPECT_EQ(model.fit(), FitMode::center); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder each;
        AppDelegate::Setup setup;
        setup.settingsPath = each.file("settings.json");
        setup.libraryRoot = each.file("Library");
        // The still lies beside the library root and is never imported, so the fit case has no
        // library item to act on and changes only the model.
        setup.content = makeStill(each, "plain.png", Qt::darkRed);
        setup.settings.power.onBattery = PauseAction::pause;
        setup.settings.accessibility.motionScale = 0.5;
        // Written with a capital on purpose: the sharpening case reads it back as "lanczos", so
        // the name is normalised on its way through the document.
        setup.settings.enhance.resampler = "Lanczos";
        auto d = std::make_unique<AppDelegate>(setup);
        d->persist("start");
        // Read after the first save, as the baseline for cases that must leave the file byte for
        // byte the same.
        const QByteArray before = test::readAll(setup.settingsPath);

        // Only the action is captured; the save above and quit() below would otherwise add lines
        // to the counts.
        const QStringList lines = capturedOutput([&] { c.act(*d); });
        EXPECT_EQ(countContaining(lines, c.line), 1) << lines.join('\n').toStdString();
        const QByteArray after = test::readAll(setup.settingsPath);
        if (c.savedAs.isEmpty()) {
            EXPECT_EQ(countContaining(lines, "settings: saved"), 0);
            EXPECT_EQ(after, before);
        } else {
            // The brackets on both sides pin the whole label, so a longer label that merely begins
            // the same does not match.
            EXPECT_EQ(countContaining(lines, "settings: saved (" + c.savedAs + ")"), 1);
        }
        c.check(Settings::deserialize(QString::fromUtf8(after)).value(), d->model());
        d->quit();
    }
}

TEST_F(UserActions, PauseScreenShareAndRulesReachThePolicyController)
{
    AppDelegate& d = start();
    // Set before launch, because the controller is expected to exist as soon as launching returns.
    d.playbackControllerFactory = [] {
        SystemWatcher::Sources sources;
        // A fixed answer of "not asleep" keeps the state of the real displays out of the test.
        sources.displaysAsleep = [] { return std::optional<bool>(false); };
        return std::make_unique<PlaybackController>(sources);
    };
    capturedOutput([&] { d.applicationDidFinishLaunching(); });
    PlaybackController* controller = d.playbackController();
    ASSERT_TRUE(controller);
    // Launching may refresh the menu too, so the baseline is taken again and menus() counts from
    // the toggles on.
    menusBefore = delegate->statusMenu().refreshCount();

    QStringList lines = capturedOutput([&] { d.togglePause(); });
    EXPECT_EQ(countContaining(lines, "action: pause"), 1);
    EXPECT_TRUE(controller->manuallyPaused());
    EXPECT_TRUE(d.model().manuallyPaused());
    lines = capturedOutput([&] { d.togglePause(); });
    EXPECT_EQ(countContaining(lines, "action: resume"), 1);
    EXPECT_FALSE(controller->manuallyPaused());
    EXPECT_FALSE(d.model().manuallyPaused());
    // Each toggle rebuilds the menu, and so may the decision it brings.
    EXPECT_GE(menus(), 2);

    d.setScreenShareSafe(true);
    EXPECT_TRUE(controller->screenShareSafe());
    EXPECT_TRUE(d.model().screenShareSafe());

    PowerSettings power = d.model().power();
    power.onFullscreen = PauseAction::keepRunning;
    d.setPower(power);
    // Read straight after the call with no events run in between: the new rules must reach the
    // controller at once.
    EXPECT_EQ(controller->settings.onFullscreen, PauseAction::keepRunning);
    AccessibilitySettings appearance = d.model().accessibility();
    appearance.saturation = 0.5;
    d.setAccessibility(appearance);
    EXPECT_EQ(controller->accessibility.saturation, 0.5);
}

TEST_F(UserActions, RepeatingAValueChangesNothing)
{
    AppDelegate& d = start();
    const QStringList lines = capturedOutput([&] {
        d.setSharpness(1.7);
        // The call before was cut to 1.0, so this one repeats the stored value although the two
        // arguments differ.
        d.setSharpness(1.0);
        d.setScreenShareSafe(true);
        d.setScreenShareSafe(true);
        // A first argument of false turns sound on: the log line expected below is "sound on at
        // 40%".
        d.setSound(false, 0.4);
        d.setSound(false, 0.4);
        // Waiting inside the capture counts saves made after the calls have returned, and would
        // reveal a second one.
        test::pump(700);
    });
    EXPECT_EQ(countContaining(lines, "action: sharpening"), 1);
    EXPECT_EQ(countContaining(lines, "screen-share safe mode"), 1);
    EXPECT_EQ(countContaining(lines, "action: sound on at 40%"), 1);
    EXPECT_EQ(countContaining(lines, "settings: saved (sharpening)"), 1);
    EXPECT_EQ(countContaining(lines, "settings: saved (sound)"), 1);
}

TEST_F(UserActions, EditingAnItemNormalisesItAndKeepsTheFlashVerdictOnlyWhileThePictureIsTheSame)
{
    AppDelegate& d = start();
    LibraryItem stored = importStill("a.png", "Harbour");
    // A flash verdict is the time and the peak together. The trim end gives the two trim cases
    // something to move or clear.
    stored.flashedAt = QDateTime::currentDateTimeUtc();
    stored.flashPeakPerSecond = 5;
    stored.trimEnd = 4.0;
    ASSERT_TRUE(d.library().update(stored));

    struct Case
    {
        const char* name;
        std::function<void(LibraryItem&)> edit;
        // True when the edit leaves the picture alone, as a title does; false when a crop or trim
        // changes what is shown.
        bool verdictKept;
        std::optional<CropRect> crop;
        QString title;
    };
    const QList<Case> cases = {
        {"a crop that is the whole frame",
         [](LibraryItem& i) {
             // Starts 0.00005 in and ends at 0.00005 + 0.99995 = 1, close enough to the full frame
             // to be stored as no crop, so the verdict stays.
             i.crop = CropRect{0.00005, 0, 0.99995, 1};
         },
         true, std::nullopt, "Harbour"},
        {"a title of spaces", [](LibraryItem& i) { i.title = "   "; }, true, std::nullopt, "Harbour"},
        {"a new title", [](LibraryItem& i) { i.title = "  Pier \n"; }, true, std::nullopt, "Pier"},
        {"a real crop",
         [](LibraryItem& i) {
             i.crop = CropRect{0.1, 0.1, 0.5, 0.5};
         },
         false, CropRect{0.1, 0.1, 0.5, 0.5}, "Harbour"},
        {"the trim end moved", [](LibraryItem& i) { i.trimEnd = 3.0; }, false, std::nullopt, "Harbour"},
        {"the trim end gone", [](LibraryItem& i) { i.trimEnd.reset(); }, false, std::nullopt, "Harbour"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Written directly to the library, which brings back the verdict and trim that an earlier
        // case may have removed.
        ASSERT_TRUE(d.library().update(stored));
        LibraryItem edited = stored;
        c.edit(edited);
        d.update(edited);
        const LibraryItem now = *d.library().find(stored.id);
        EXPECT_EQ(now.flashedAt.has_value(), c.verdictKept);
        // A dropped verdict clears both halves: the time goes and the peak returns to 0.
        EXPECT_EQ(now.flashPeakPerSecond, c.verdictKept ? 5 : 0);
        EXPECT_EQ(now.crop.has_value(), c.crop.has_value());
        if (c.crop && now.crop) {
            EXPECT_EQ(now.crop->x, c.crop->x);
        }
        EXPECT_EQ(now.title, c.title);
        // The library holds a single item here, so the first one is the edited one.
        EXPECT_EQ(d.model().items().first().title, c.title);
    }

    // The log line of an edit.
    LibraryItem edited = stored;
    edited.crop = CropRect{0.1, 0.2, 0.5, 0.25};
    // With the stored trim end of 4.0 this logs as 1.50..4.00.
    edited.trimStart = 1.5;
    edited.mirrorHorizontal = true;
    edited.mirrorVertical = true;
    edited.fit = FitMode::stretch;
    const QStringList lines = capturedOutput([&] { d.update(edited); });
    EXPECT_EQ(
        countContaining(lines, "action: update " + stored.id +
                                   " fit=stretch crop=0.100,0.200,0.500,0.250 trim=1.50..4.00 mirror=hv "
                                   "title=Harbour"),
        1);

    // An id the library does not hold: nothing at all.
    LibraryItem stranger = stored;
    stranger.id = "0123456789abcdef0123456789abcdef";
    EXPECT_TRUE(capturedOutput([&] { d.update(stranger); }).isEmpty());
}

TEST_F(UserActions, AnEditReloadsTheScreensOnlyWhenTheItemIsShown)
{
    AppDelegate& d = start();
    const LibraryItem shown = importStill("shown.png", "Shown");
    const LibraryItem hidden = importStill("hidden.png", "Hidden");
    // The item counts as shown because the content is its path in the library.
    d.setContent(d.library().path(shown));

    LibraryItem edit = hidden;
    edit.title = "Hidden still";
    d.update(edit);
    EXPECT_EQ(menus(), 1); // the menu is rebuilt at once, and no load follows
    // Gives a wrongly queued load time to run and raise the count.
    test::pump(200);
    EXPECT_EQ(menus(), 1);

    edit = shown;
    edit.title = "Shown now";
    d.update(edit);
    // Still 1 from the hidden item's edit: editing the shown item does not refresh the menu within
    // the call.
    EXPECT_EQ(menus(), 1); // the queued load rebuilds it once it has run
    EXPECT_TRUE(waitUntil([&] { return menus() == 2; }));
}

TEST_F(UserActions, PerItemSharpening)
{
    AppDelegate& d = start();
    const LibraryItem item = importStill("a.png", "A");
    struct Case
    {
        const char* name;
        std::optional<double> storedSharpness;
        std::optional<QString> storedResampler;
        // Empty means the item gives up its own value and follows the setting.
        std::optional<double> given;
        std::optional<double> sharpness;
        QString line; // empty: nothing happens
    };
    const QList<Case> cases = {
        {"none on an item that follows the setting", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
         ""},
        {"none on an item with only a resampler", std::nullopt, "lanczos", std::nullopt, std::nullopt,
         "follows the setting"},
        {"a value above the range", std::nullopt, "lanczos", 1.4, 1.0, "1.00"},
        {"the same value", 0.25, std::nullopt, 0.25, 0.25, ""},
        {"not a number", 0.25, std::nullopt, std::nan(""), 0.0, "0.00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LibraryItem stored = item;
        stored.enhanceSharpness = c.storedSharpness;
        stored.enhanceResampler = c.storedResampler;
        ASSERT_TRUE(d.library().update(stored));
        const QStringList lines = capturedOutput([&] { d.setSharpness(c.given, item.id); });
        const LibraryItem now = *d.library().find(item.id);
        EXPECT_EQ(now.enhanceSharpness, c.sharpness);
        if (c.line.isEmpty()) {
            EXPECT_TRUE(lines.isEmpty());
            EXPECT_EQ(now.enhanceResampler, c.storedResampler);
        } else {
            EXPECT_EQ(countContaining(lines, "action: sharpening for " + item.id + " " + c.line), 1);
            // Any change of sharpness, clearing included, also drops the item's own resampler.
            // That is why clearing an item with only a resampler still counts as a change.
            EXPECT_FALSE(now.enhanceResampler);
        }
    }
}

TEST_F(UserActions, RemovingTheSharedItemTakesItOutOfEveryPlaceThatNamesIt)
{
    AppDelegate& d = start();
    const LibraryItem gone = importStill("gone.png", "Lighthouse");
    const LibraryItem kept = importStill("kept.png", "Dunes");
    d.setContent(d.library().path(gone));

    // display-1 names only the item and loses its whole entry; display-2 also has a playlist, so
    // it keeps that and its flag; display-3 names another item and stays as it is.
    d.model().setAssignments({{"display-1", MonitorAssignment{gone.id, std::nullopt, false}},
                              {"display-2", MonitorAssignment{gone.id, "Evening", true}},
                              {"display-3", MonitorAssignment{kept.id, std::nullopt, false}}});
    d.writeAssignments({});
    // The item stands here twice, and both must go, leaving only the kept one.
    Playlist evening{"Evening", {gone.id, kept.id, gone.id}, 10, false, {}};
    // Named only by the schedule, so the entry goes while the list of items stays.
    Playlist morning{"Morning", {kept.id}, 10, false, {ScheduleEntry{TimeOfDay{7, 0}, gone.id}}};
    Playlist other{"Other", {kept.id}, 10, false, {}};
    d.model().setPlaylists({evening, morning, other});
    d.writePlaylists({});
    d.settings().screensaver = ScreensaverSettings{gone.id, true};
    d.model().setScreensaver(d.settings().screensaver);
    d.settings().lastWallpaper = LastWallpaper{WallpaperKind::image, d.library().path(gone)};
    d.persist("set up");

    const QStringList lines = capturedOutput([&] { d.remove(gone.id); });
    EXPECT_EQ(countContaining(lines, "action: remove " + gone.id), 1);
    EXPECT_EQ(
        countContaining(lines, "action: " + gone.id +
                                   " taken out of screen display-1, screen display-2, playlist Evening, "
                                   "playlist Morning, the screen saver"),
        1);
    // Twice, in this order: the shared wallpaper, then the other places.
    const int first =
        int(lines.indexOf(QRegularExpression(".*settings: saved \\(forgot the removed wallpaper\\)$")));
    // indexOf matches the expression against the whole line, hence the leading ".*" for whatever
    // precedes the message.
    const int second = int(lines.indexOf(
        QRegularExpression(".*settings: saved \\(forgot the removed wallpaper everywhere\\)$")));
    // indexOf gives -1 for no match, so without this check the order test below would pass with
    // the first save absent.
    EXPECT_GE(first, 0);
    EXPECT_GT(second, first);
    // Several places changed, yet the plan is written once.
    EXPECT_EQ(plans, 1);
    ASSERT_TRUE(d.model().notice());
    EXPECT_EQ(d.model().notice()->text, "Removed Lighthouse");
    EXPECT_FALSE(d.model().notice()->isProblem);
    EXPECT_FALSE(d.content());
    EXPECT_FALSE(d.library().find(gone.id));

    const TavimoraSettings disk = onDisk();
    EXPECT_FALSE(disk.lastWallpaper);
    EXPECT_EQ(disk.monitorWallpapers,
              (MonitorAssignmentMap{{"display-2", MonitorAssignment{std::nullopt, "Evening", true}},
                                    {"display-3", MonitorAssignment{kept.id, std::nullopt, false}}}));
    // Stops the test here if a playlist is lost, before at() reads past the end.
    ASSERT_EQ(disk.playlists.size(), 3);
    EXPECT_EQ(disk.playlists.at(0).itemIDs, QList<QString>{kept.id});
    EXPECT_TRUE(disk.playlists.at(1).schedule.isEmpty());
    EXPECT_FALSE(disk.screensaver.itemId);
    // Only the item is cleared; the sound choice beside it survives.
    EXPECT_TRUE(disk.screensaver.playSound);
    EXPECT_EQ(d.model().assignments(), disk.monitorWallpapers);

    // An item named nowhere: one line, no second save, no plan.
    const LibraryItem lone = importStill("lone.png", "Lone");
    plans = 0;
    const QStringList quiet = capturedOutput([&] { d.remove(lone.id); });
    EXPECT_EQ(countContaining(quiet, "taken out of"), 0);
    EXPECT_EQ(countContaining(quiet, "settings: saved"), 0);
    EXPECT_EQ(plans, 0);
}

TEST_F(UserActions, ARefusedRemovalIsAProblemNoticeNamingTheItemAndKeepsIt)
{
    AppDelegate& d = start();
    const LibraryItem item = importStill("kept.png", "Harbour at dawn");
    d.setContent(d.library().path(item));
    // The index cannot be written while its temporary name is taken by a folder.
    ASSERT_TRUE(QDir().mkpath(d.library().indexPath() + ".tmp"));

    const QStringList lines = capturedOutput([&] { d.remove(item.id); });
    ASSERT_TRUE(d.model().notice());
    EXPECT_TRUE(d.model().notice()->isProblem);
    // Only the start is compared, which leaves the rest of the reason open.
    EXPECT_TRUE(d.model().notice()->text.startsWith("Could not remove Harbour at dawn: library index could not be "
                                                    "written"))
        << d.model().notice()->text.toStdString();
    EXPECT_EQ(countContaining(lines, "action: remove " + item.id + " refused"), 1);
    EXPECT_TRUE(d.library().find(item.id));
    // The file must outlive the refusal too: deleting it before the index is written would leave
    // an entry without its picture.
    EXPECT_TRUE(QFileInfo::exists(d.library().path(item)));
    EXPECT_EQ(d.content(), d.library().path(item));
    EXPECT_EQ(d.model().items().size(), 1);
}

}
