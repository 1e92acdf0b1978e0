// The start-up values: the option loop with its notes, the settings path, the remembered wallpaper and
// what the delegate is handed.
#include "AppTestSupport.h"

#include "Startup.h"

#include "App/Settings.h"
#include "Library/WallpaperLibrary.h"
#include "Playback/PowerRuleParser.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

using namespace tavimora;
using namespace tavimora::apptest;
using tavimora::test::readAll;

namespace {

// Runs the option loop over the words, on top of the given starting values. Passing values lets a
// test play the part of the settings file, whose values the options then change. The argument is a
// copy, so the caller's own values stay as they were.
Startup::Values parse(const QStringList& words, Startup::Values values = {})
{
    Startup::readOptions(values, words);
    return values;
}

// The notes gathered when the words are read over default values, in the order they were made.
QStringList notes(const QStringList& words)
{
    return parse(words).ruleErrors;
}

}

// A refused value is not used up: the loop goes on with that same word, which may be an option
// itself. One wrong word can therefore lead to a note about the word after it, or to none.
TEST(StartupOptions, RejectedValuesAreReadAsTheNextWordWithNotesInOrder)
{
    struct Case
    {
        QStringList words;
        QStringList notes;
    };
    // In "--sound --sound off" the first option refuses the second word and makes the one note;
    // that word is then read as an option and accepts "off". In "--playlist 'p= , ,' --every 5" no
    // ID is left after trimming, so there is no playlist for --every to belong to, and both are
    // noted. Quotes, backslashes and tabs in an unknown option are escaped in its note.
    const QList<Case> cases = {
        // A value that is no mode stays and is read next: ignored, or reported when it looks like an option.
        {{"--fit", "zoom"}, {}},
        {{"--fit", "--bogus"}, {"not an option: \"--bogus\""}},
        {{"--fit", "--shuffle"}, {"--shuffle before any --playlist"}},
        {{"--screen", "left"}, {"not a screen assignment: left"}},
        {{"--screen", "left="}, {"not a screen assignment: left="}},
        {{"--playlist", "=a,b"}, {"not a playlist: =a,b"}},
        {{"--playlist", "p= , ,", "--every", "5"},
         {"not a playlist: p= , ,", "--every before any --playlist"}},
        {{"--every", "10", "--playlist", "p=a"}, {"--every before any --playlist"}},
        {{"--shuffle", "--playlist", "p=a"}, {"--shuffle before any --playlist"}},
        {{"--sound"}, {"--sound takes on or off"}},
        {{"--sound", "On"}, {"--sound takes on or off"}},
        {{"--sound", "--sound", "off"}, {"--sound takes on or off"}},
        {{"--settings"}, {"not an option: \"--settings\""}},
        {{"--say\"hi\\"}, {"not an option: \"--say\\\"hi\\\\\""}},
        {{"--tab\there"}, {"not an option: \"--tab\\there\""}},
        {{"--power", "fullscreen"},
         {"rule 'fullscreen' must look like trigger=action, e.g. fullscreen=pause"}},
        // Missing values do nothing and say nothing.
        {{"--wallpaper"}, {}},
        {{"--every"}, {}},
        {{"--pingpong-budget", "0", "--pingpong-budget", "-1", "--pingpong-budget", "nan"}, {}},
        {{"--update-feed", "http://a b"}, {}},
        // Plain words are ignored; the login marker is no option.
        {{"stray", "--launched-at-login"}, {}},
        {{"--x", "--screen", "a", "--y"},
         {"not an option: \"--x\"", "not a screen assignment: a", "not an option: \"--y\""}},
    };
    // Whole lists are compared, so an extra note or a different order fails too.
    for (const Case& c : cases)
        EXPECT_EQ(notes(c.words), c.notes) << c.words.join(u' ').toStdString();
}

TEST(StartupOptions, ValuesAreReadByTheirOwnRules)
{
    // The three update switches stand alone and take no value, so the word after each is read as
    // the next option.
    const Startup::Values v = parse({"--fit",
                                     "center",
                                     "--volume",
                                     "50",
                                     "--sound",
                                     "on",
                                     "--pingpong-budget",
                                     "1.5",
                                     "--transition-hold",
                                     "2",
                                     "--motion",
                                     "5",
                                     "--dim",
                                     "0.3",
                                     "--saturate",
                                     "-1",
                                     "--check-for-updates",
                                     "--check-for-updates-in-background",
                                     "--update-downloader",
                                     "--browse",
                                     "--x",
                                     "--power",
                                     "fullscreen=keep-running",
                                     "--update-feed",
                                     "https://example.org/feed.json"});
    EXPECT_EQ(v.fit, FitMode::center);
    // The volume is given in percent and kept as a fraction: 50 becomes 0.5.
    EXPECT_DOUBLE_EQ(v.volume, 0.5);
    // Sound is stored the other way round, so "on" clears the muted flag.
    EXPECT_FALSE(v.soundMuted);
    // The budget is given in units of 1048576 bytes and kept in bytes: 1.5 * 1048576 = 1572864.
    EXPECT_EQ(v.pingPongBudget, qint64(1572864));
    // The hold is limited to the range 0 to 1, so 2 becomes 1.
    EXPECT_EQ(v.transitionHold, 1.0);
    // Only the hold is clamped here; the delegate clamps the accessibility section.
    EXPECT_EQ(v.accessibility.motionScale, 5.0);
    EXPECT_EQ(v.accessibility.dim, 0.3);
    EXPECT_EQ(v.accessibility.saturation, -1.0);
    EXPECT_TRUE(v.checkForUpdatesAtLaunch && v.checkForUpdatesInBackgroundAtLaunch && v.updateDownloader);
    // "--browse" takes whatever follows, even an option's name.
    EXPECT_EQ(v.browseStart, QStringLiteral("--x"));
    EXPECT_EQ(v.updateFeed, QStringLiteral("https://example.org/feed.json"));
    EXPECT_TRUE(v.ruleErrors.isEmpty()) << v.ruleErrors.join(u'|').toStdString();

    // 150 percent would be 1.5 and is limited to full volume.
    EXPECT_EQ(parse({"--volume", "150"}).volume, 1.0);
    Startup::Values quiet;
    quiet.volume = 0.4;
    // "loud" is no number, so the starting volume stays; it is not reset to a default.
    EXPECT_DOUBLE_EQ(parse({"--volume", "loud"}, quiet).volume, 0.4);
    // A finite number out of range is clamped, while an infinite one is refused and leaves the
    // hold unset.
    EXPECT_EQ(parse({"--transition-hold", "-3"}).transitionHold, 0.0);
    EXPECT_FALSE(parse({"--transition-hold", "inf"}).transitionHold);
    // The leading space makes the value unreadable as a number, so the dim keeps its default of 0.
    EXPECT_EQ(parse({"--dim", " 0.2"}).accessibility.dim, 0.0);
    // A byte count beyond 64 bits is refused, and start-up goes on.
    EXPECT_FALSE(parse({"--pingpong-budget", "1e300"}).pingPongBudget);
    // The last accepted value of a single-value option wins.
    EXPECT_EQ(parse({"--fit", "fit", "--fit", "stretch", "--fit", "nope"}).fit, FitMode::stretch);
}

TEST(StartupOptions, PathsExpandTildeOnlyWhereTheOptionSaysSo)
{
    const Startup::Values v = parse({"--library", "~/Walls", "--state", "~/state.json", "--diagnostics-to",
                                     "~/out", "--wallpaper", "~/clip.mp4", "--browser-home", "/home/other"});
    // The library and state paths are expanded while the options are read.
    EXPECT_EQ(v.libraryRoot, QDir::homePath() + QStringLiteral("/Walls"));
    EXPECT_EQ(v.statePath, QDir::homePath() + QStringLiteral("/state.json"));
    // Here the tilde is an ordinary folder name, and the path is made absolute from the current
    // directory.
    EXPECT_EQ(v.diagnosticsTo, QDir::current().absoluteFilePath(QStringLiteral("~/out")));
    // The wallpaper is kept as typed, and setup() expands it later. Code that reads contentPath
    // before then sees the tilde.
    EXPECT_EQ(v.contentPath, QStringLiteral("~/clip.mp4"));
    EXPECT_EQ(Startup::setup(v).content, QDir::homePath() + QStringLiteral("/clip.mp4"));
    EXPECT_EQ(v.browserHome, QStringLiteral("/home/other"));
}

TEST(StartupOptions, ScreenAssignmentsCombineAndSplitAtTheFirstEquals)
{
    // Two screens already have settings: "held" is only paused, and "busy" plays a playlist
    // without being paused.
    Startup::Values start;
    start.assignments.insert("held", MonitorAssignment{std::nullopt, std::nullopt, true});
    start.assignments.insert("busy", MonitorAssignment{std::nullopt, QStringLiteral("old"), false});
    // Each --screen changes the entry the screen already has instead of replacing it, so the two
    // options for A add up.
    const Startup::Values v =
        parse({"--screen", "A=playlist:p", "--screen", "A=paused", "--screen", "B=x=y", "--screen", "==C=a",
               "--screen", "held=item1", "--screen", "busy=playlist:"},
              start);
    // The playlist comes from the first option for A and the pause from the second; neither wipes
    // out the other.
    EXPECT_EQ(v.assignments.value("A"), (MonitorAssignment{std::nullopt, QStringLiteral("p"), true}));
    // Only the first equals sign after the name divides the word, so an item ID may hold more of
    // them: "B=x=y" is screen B with item "x=y".
    EXPECT_EQ(v.assignments.value("B").itemID, QStringLiteral("x=y"));
    // Equals signs in front of the name are skipped: "==C=a" is screen C with item "a".
    EXPECT_EQ(v.assignments.value("C").itemID, QStringLiteral("a"));
    // A screen held still by the settings stays held with its new item.
    EXPECT_EQ(v.assignments.value("held"), (MonitorAssignment{QStringLiteral("item1"), std::nullopt, true}));
    // An empty playlist name on a screen that is not paused says nothing: the entry goes.
    EXPECT_FALSE(v.assignments.contains("busy"));
    EXPECT_TRUE(v.ruleErrors.isEmpty());
}

TEST(StartupOptions, PlaylistsTakeTrimmedIdsAndTheirIntervalAndShuffle)
{
    Startup::Values start;
    // The playlist p from the settings starts with one old ID, 60 minutes and shuffle on.
    start.playlists.insert("p", Playlist{QStringLiteral("p"), {QStringLiteral("old")}, 60, true, {}});
    // --every and --shuffle belong to the playlist named last before them, so 5 goes to p and
    // "soon" is tried on q.
    const Startup::Values v = parse(
        {"--playlist", "p= a ,,\tb , ", "--every", "5", "--shuffle", "--playlist", "q=c", "--every", "soon"},
        start);
    // The new IDs replace the old one. " a ,,\tb , " is split at the commas, each part is trimmed
    // and empty parts are dropped, which leaves a and b.
    EXPECT_EQ(v.playlists.value("p").itemIDs, (QList<QString>{"a", "b"}));
    EXPECT_EQ(v.playlists.value("p").intervalMinutes, 5);
    EXPECT_TRUE(v.playlists.value("p").shuffle);
    // "soon" is refused without a note, so q keeps the 30 minutes a new playlist starts with.
    EXPECT_EQ(v.playlists.value("q").intervalMinutes, 30);
    EXPECT_FALSE(v.playlists.value("q").shuffle);
    EXPECT_EQ(v.lastPlaylist, QStringLiteral("q"));
    EXPECT_TRUE(v.ruleErrors.isEmpty());
    // The interval has to be a whole number: a plus sign is accepted, but 1.5 is refused and the
    // 30 minutes stay.
    EXPECT_EQ(parse({"--playlist", "p=a", "--every", "+7"}).playlists.value("p").intervalMinutes, 7);
    EXPECT_EQ(parse({"--playlist", "p=a", "--every", "1.5"}).playlists.value("p").intervalMinutes, 30);
}

TEST(StartupOptions, PowerRulesAccumulatePerTrigger)
{
    // Fullscreen is given twice with battery in between: the later fullscreen rule replaces the
    // earlier one and the battery rule stays.
    const Startup::Values v = parse(
        {"--power", "fullscreen=pause", "--power", "battery=stop", "--power", "fullscreen=keep-running"});
    // The expected settings are built without the first fullscreen rule, to show that it leaves no
    // trace.
    const auto expected = PowerRuleParser::apply(PowerSettings{}, QStringLiteral("battery=stop"));
    // apply() gives either settings or something else, and std::get would throw on the latter.
    ASSERT_TRUE(std::holds_alternative<PowerSettings>(expected));
    const auto both =
        PowerRuleParser::apply(std::get<PowerSettings>(expected), QStringLiteral("fullscreen=keep-running"));
    EXPECT_EQ(v.power, std::get<PowerSettings>(both));
}

TEST(StartupOptions, FilesOnTheCommandLineAreTheExistingOnes)
{
    TempFolder folder;
    const QString clip = folder.write("clip.mp4", "x");
    // The first and last clip are plain words and are kept, even though they are the same file.
    // The missing file is dropped, and the clip after --wallpaper is that option's value, not a
    // file to open.
    const Startup::Values v = parse({clip, folder.file("gone.mp4"), "--wallpaper", clip, clip});
    EXPECT_EQ(v.fileArguments, (QList<QString>{clip, clip}));
    EXPECT_EQ(v.contentPath, clip);

    // A value an option refuses is only refused, even when it names a file; the word after it is read
    // as usual.
    for (const char* option : {"--fit", "--every", "--sound", "--pingpong-budget", "--transition-hold",
                               "--motion", "--dim", "--saturate", "--update-feed", "--downloader-releases"}) {
        // The option refuses the first clip, which must not be taken as a file to open, and the
        // second clip is an ordinary word. Exactly one entry shows both.
        const Startup::Values refused = parse({option, clip, clip});
        EXPECT_EQ(refused.fileArguments, QList<QString>{clip}) << option;
    }
    // --fit refuses "--shuffle", but since that word is an option it is read as one, and the clip
    // after it still counts as a file.
    EXPECT_EQ(parse({"--fit", "--shuffle", clip}).fileArguments, QList<QString>{clip});
}

// Starting again after an outside edit must not open the first launch's files again: that would show
// them, take the screens off their playlists and save over the edit.
TEST(StartupOptions, StartingAgainKeepsTheOptionsAndDropsTheOpenedFiles)
{
    TempFolder folder;
    const QString picture = folder.write("picture.png", "x");
    const QString settings = folder.file("settings.json");
    // The first and last picture are plain words and go. The one after --fit is a refused value
    // and goes too, while --fit itself stays. The one after --wallpaper is an accepted value and
    // is kept with its option.
    EXPECT_EQ(Startup::startAgainArguments({picture, "--settings", settings, "--fit", picture, "--wallpaper",
                                            picture, "--library", folder.file("Library"), picture}),
              (QStringList{"--settings", settings, "--fit", "--wallpaper", picture, "--library",
                           folder.file("Library")}));
    // With no file among the words the list comes back unchanged, unknown options and the login
    // marker included.
    EXPECT_EQ(Startup::startAgainArguments({"--fit", "fit", "--nope", "--dim", "0.5", "--launched-at-login"}),
              (QStringList{"--fit", "fit", "--nope", "--dim", "0.5", "--launched-at-login"}));
    EXPECT_TRUE(Startup::startAgainArguments({picture}).isEmpty());
}

TEST(StartupSettings, SettingsPathIsTheFirstOccurrenceWithAValue)
{
    // takeSettingsPath() removes the option and its value from the list it is given, but only for
    // the first occurrence; the second pair stays behind.
    QStringList words = {"--fit", "fill", "--settings", "~/a.json", "--settings", "/b.json"};
    EXPECT_EQ(Startup::takeSettingsPath(words), QDir::homePath() + QStringLiteral("/a.json"));
    EXPECT_EQ(words, (QStringList{"--fit", "fill", "--settings", "/b.json"}));
    // Without a value nothing is taken. The word stays in the list, where readOptions() notes it
    // as not an option.
    QStringList last = {"--settings"};
    EXPECT_FALSE(Startup::takeSettingsPath(last));
    EXPECT_EQ(last, QStringList{"--settings"});

    // The paths are compared after "." and "x/.." are folded away, so different spellings of one
    // path match.
    EXPECT_TRUE(Startup::sameDocument("/c/Tavimora/./x/../settings.json", "/c/Tavimora/settings.json"));
    EXPECT_FALSE(Startup::sameDocument("/c/Tavimora/other.json", "/c/Tavimora/settings.json"));
}

// The notice of a run that cannot save says what happened: a file that does not read, or a missing one
// that could not be made (here in a folder that is a file).
TEST(StartupSettings, TheReadOnlyNoticeSaysWhatWentWrong)
{
    TempFolder folder;
    const struct
    {
        const char* name;
        QString path;
        QString notice;
    } cases[] = {
        {"unreadable", folder.write("settings.json", "{ \"playlists\": ["),
         "The settings file could not be read, so it is left as it is and changes are not saved until it "
         "reads again: " +
             folder.file("settings.json")},
        {"not creatable", folder.write("blocker", "x") + "/settings.json",
         "The settings file could not be created (the folder " + folder.file("blocker") +
             " could not be created), so changes are not saved in this run: " + folder.file("blocker") +
             "/settings.json"},
    };
    // Both cases take the same way as a real start: load() finds the problem, fromSettings() turns
    // it into a run that does not save, and setup() words the notice.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Settings::Loaded loaded = Settings::load(c.path);
        const Startup::Values v = Startup::fromSettings(c.path, loaded, std::nullopt, folder.file("Library"));
        EXPECT_FALSE(v.settingsWritable);
        EXPECT_EQ(Startup::setup(v).readOnlyNotice, c.notice) << loaded.problem.toStdString();
    }
}

TEST(StartupSettings, UnreadableSettingsAreTheFirstNoteAndMakeTheRunReadOnly)
{
    TempFolder folder;
    const QString path = folder.write("settings.json", "{ \"playlists\": [");
    const Settings::Loaded loaded = Settings::load(path);
    // fromSettings() notes the load problem first and readOptions() adds to the same list, so the
    // settings problem stays ahead of the option's note.
    Startup::Values v = Startup::fromSettings(path, loaded, std::nullopt, folder.file("Library"));
    Startup::readOptions(v, {"--nope"});
    ASSERT_EQ(v.ruleErrors.size(), 2);
    EXPECT_EQ(v.ruleErrors.at(0), loaded.problem);
    EXPECT_FALSE(v.settingsWritable);
    // Neither loading nor reading options may touch a file that does not parse, since it still
    // holds the user's text.
    EXPECT_EQ(readAll(path), QByteArray("{ \"playlists\": ["));

    // Entries left out by lenient reading are noted; of two playlists with one name the later wins.
    const QString text = QStringLiteral(R"({"playlists": [{"name": "p", "itemIds": ["a"]}, 7,
        {"name": "p", "itemIds": ["b"]}]})");
    const QString good = folder.write("good.json", text.toUtf8());
    // The 7 in the list is no playlist and is the one entry counted as left out. The document as a
    // whole reads, so saving stays allowed.
    const Startup::Values read =
        Startup::fromSettings(good, Settings::load(good), text, folder.file("Library"));
    EXPECT_TRUE(read.settingsWritable);
    EXPECT_EQ(read.ruleErrors,
              QStringList{"1 playlist(s) in settings.json could not be read and was left out"});
    // The first p is replaced without being counted as left out.
    EXPECT_EQ(read.playlists.value("p").itemIDs, QList<QString>{"b"});
}

TEST(StartupSettings, RememberedSoundAndFitAreTheStartingValues)
{
    struct Case
    {
        double remembered;
        double volume;
    };
    // A remembered volume is limited to 0 to 1: 1.7 becomes 1 and -0.2 becomes 0. NaN compares
    // false with every bound, so it needs its own answer, which is silence.
    for (const Case c : {Case{1.7, 1.0}, Case{-0.2, 0.0}, Case{std::nan(""), 0.0}, Case{0.25, 0.25}}) {
        // The loaded settings are made by hand here, so no file is read and the paths passed below
        // are only names.
        Settings::Loaded loaded;
        loaded.settings.lastWallpaper = LastWallpaper{};
        loaded.settings.lastWallpaper->volume = c.remembered;
        loaded.settings.lastWallpaper->muted = false;
        loaded.settings.lastWallpaper->fit = FitMode::stretch;
        const Startup::Values v = Startup::fromSettings("/s.json", loaded, std::nullopt, "/lib");
        EXPECT_DOUBLE_EQ(v.volume, c.volume) << c.remembered;
        EXPECT_FALSE(v.soundMuted);
        EXPECT_EQ(v.fit, FitMode::stretch);
    }
    // With no remembered wallpaper the run starts muted, at full volume and with the fill mode.
    const Startup::Values none = Startup::fromSettings("/s.json", Settings::Loaded{}, std::nullopt, "/lib");
    EXPECT_TRUE(none.soundMuted);
    EXPECT_EQ(none.volume, 1.0);
    EXPECT_EQ(none.fit, FitMode::fill);
}

TEST(StartupRestore, RememberedWallpaperComesBackOrIsNotedOrWithheld)
{
    TempFolder folder;
    const QString file = folder.write("still.png", "png");
    // Builds values with a remembered wallpaper and nothing named on the command line. Either the
    // path or the item ID may be absent, as in the cases below.
    auto values = [&](std::optional<QString> path, std::optional<QString> itemID) {
        Startup::Values v;
        v.libraryRoot = folder.file("Library");
        v.settings.lastWallpaper = LastWallpaper{};
        v.settings.lastWallpaper->path = path;
        v.settings.lastWallpaper->itemID = itemID;
        return v;
    };

    // The remembered file exists, so it is restored even though the library does not know the ID.
    Startup::Values atPath = values(file, QStringLiteral("not-in-library"));
    Startup::restoreRemembered(atPath);
    EXPECT_EQ(atPath.contentPath, file);
    EXPECT_TRUE(atPath.ruleErrors.isEmpty());

    // With no path to try, the ID is what the note names.
    Startup::Values gone = values(std::nullopt, QStringLiteral("abc"));
    Startup::restoreRemembered(gone);
    EXPECT_FALSE(gone.contentPath);
    EXPECT_EQ(gone.ruleErrors, QStringList{"the remembered wallpaper is gone: abc"});

    // When both are remembered and neither is found, the note names the path.
    Startup::Values gonePath = values(folder.file("nothing.png"), QStringLiteral("abc"));
    Startup::restoreRemembered(gonePath);
    EXPECT_EQ(gonePath.ruleErrors,
              QStringList{"the remembered wallpaper is gone: " + folder.file("nothing.png")});

    // Named on the command line: nothing restored, nothing checked.
    Startup::Values named = values(folder.file("nothing.png"), std::nullopt);
    named.contentPath = QStringLiteral("/x.mp4");
    Startup::restoreRemembered(named);
    EXPECT_EQ(named.contentPath, QStringLiteral("/x.mp4"));
    EXPECT_TRUE(named.ruleErrors.isEmpty());

    // Remembered flashing while the guard stops such content: withheld, with the reason.
    Startup::Values flashing = values(file, std::nullopt);
    // The file exists and would be restored if it were not on the list of flashing paths.
    flashing.settings.flashingPaths.append(FlashingPath{file, QDateTime::currentDateTimeUtc(), 5});
    Startup::restoreRemembered(flashing);
    EXPECT_FALSE(flashing.contentPath);
    // The reason is read through the optional next, so an unset one has to end the test here.
    ASSERT_TRUE(flashing.restoreRefused);
    EXPECT_TRUE(flashing.restoreRefused->startsWith(QStringLiteral("not restoring 'still.png'")))
        << flashing.restoreRefused->toStdString();

    // A library item known to flash is found by its file when the remembered ID no longer names it.
    {
        WallpaperLibrary library(folder.file("Library"));
        auto item =
            library.importItem(makeStill(folder, "strobe.png", Qt::white), "local", QStringLiteral("Strobe"));
        ASSERT_TRUE(item);
        item->flashedAt = QDateTime::currentDateTimeUtc();
        item->flashPeakPerSecond = 9;
        ASSERT_TRUE(library.update(*item));
        // The ID matches no item, so only the file's path can lead to the library's record. The
        // refusal names the title "Strobe" and the 9 per second stored above, which shows that the
        // record was found.
        Startup::Values byFile = values(library.path(*item), QStringLiteral("an-older-id"));
        Startup::restoreRemembered(byFile);
        EXPECT_FALSE(byFile.contentPath);
        ASSERT_TRUE(byFile.restoreRefused);
        EXPECT_TRUE(
            byFile.restoreRefused->startsWith("not restoring 'Strobe': it is known to flash (peaked at 9/s)"))
            << byFile.restoreRefused->toStdString();
    }
}

TEST(StartupRelease, ReleaseIgnoresTheCheckingOptionsWithOneLastNote)
{
    // The unknown option puts one note in the list first, so the order of the release note can be
    // checked.
    Startup::Values v =
        parse({"--update-downloader", "--downloader-releases", "http://localhost:1/r", "--nope"});
    // Outside a release the call changes nothing; the same values then go through it again as a
    // release.
    Startup::releaseCheck(v, false);
    EXPECT_TRUE(v.updateDownloader);
    Startup::releaseCheck(v, true);
    EXPECT_FALSE(v.updateDownloader || v.downloaderReleases || v.downloaderKey);
    // However many of the three options were given, they share one note, added after the one for
    // "--nope".
    ASSERT_EQ(v.ruleErrors.size(), 2);
    EXPECT_EQ(v.ruleErrors.last(),
              QStringLiteral("--downloader-releases, --downloader-key and --update-downloader "
                             "are for checks, not a release; ignored"));
}

TEST(StartupHandOver, DownloaderKeyGoesOnlyWithALoopbackReleasesAddress)
{
    TempFolder folder;
    struct Case
    {
        QString releases;
        bool handed;
    };
    // The whole host name decides, not how it starts: localhost.example.org begins like a loopback
    // name but does not get the key.
    for (const Case& c : {Case{"http://localhost:8080/r", true}, Case{"http://127.0.0.1/r", true},
                          Case{"http://[::1]:9/r", true}, Case{"https://example.org/r", false},
                          Case{"http://localhost.example.org/r", false}}) {
        const Startup::Values v = parse({"--downloader-releases", c.releases, "--downloader-key", "key.asc"});
        // A new delegate for each case, so a key handed over in one round cannot be seen in the
        // next.
        auto delegate = makeDelegate(folder);
        Startup::handOver(v, *delegate);
        EXPECT_EQ(delegate->downloaderKey.has_value(), c.handed) << c.releases.toStdString();
        // The address itself is handed over in each case; only the key depends on the host.
        EXPECT_EQ(delegate->downloaderReleases, c.releases);
    }
    // Without a releases address the key is dropped without a note.
    const Startup::Values alone = parse({"--downloader-key", "key.asc"});
    auto delegate = makeDelegate(folder);
    Startup::handOver(alone, *delegate);
    EXPECT_FALSE(delegate->downloaderKey);
    EXPECT_TRUE(alone.ruleErrors.isEmpty());
}

TEST(StartupSettings, BuiltInArgumentsAreAnArrayOfTextsOrNothing)
{
    struct Case
    {
        QByteArray file;
        QStringList words;
    };
    // The list is taken whole or not at all: one entry that is not text, as in ["--fit", 3], gives
    // no words, not just the first.
    const QList<Case> cases = {
        {R"(["--wallpaper", "/a.mp4"])", {"--wallpaper", "/a.mp4"}},
        {R"([])", {}},
        {R"(["--fit", 3])", {}},
        {R"({"args": ["--fit"]})", {}},
        {"not json", {}},
    };
    for (const Case& c : cases) {
        TempFolder folder;
        // bakedArguments() is given only the folder and looks for this file name in it.
        folder.write("tavimora-check-arguments.json", c.file);
        EXPECT_EQ(Startup::bakedArguments(folder.path()), c.words) << c.file.toStdString();
    }
    // A folder without the file gives the same empty list as a file that cannot be used.
    TempFolder empty;
    EXPECT_TRUE(Startup::bakedArguments(empty.path()).isEmpty());
}
