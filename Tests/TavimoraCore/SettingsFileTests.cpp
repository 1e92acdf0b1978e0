/*
 * Checks the way from the settings file to the settings and back. Text goes through Jsonc::strip,
 * which makes plain JSON of it, then through deserialize, which also sanitises; load adds the file
 * handling and save the writing. A missing file is created with defaults, but one that exists and
 * cannot be read is left as it is, and the reason is returned in "problem". Tests that touch the
 * disk use a temporary folder of their own.
 */
#include "App/Jsonc.h"
#include "App/Settings.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRandomGenerator>

#include <limits>
#include <sys/stat.h>
#include <unistd.h>

using namespace tavimora;
using tavimora::test::TempFolder;

// strip works on text alone and does not judge whether the result is valid JSON. Broken input
// comes out still broken, for the parser to refuse.
TEST(Jsonc, StripsCommentsAndTrailingCommas)
{
    struct Case
    {
        const char* name;
        QString in;
        QString out;
    };
    const Case cases[] = {
        {"empty", "", ""},
        {"line comment at the end", "{\"a\": 1} // done", "{\"a\": 1} "},
        {"line comment without line end", "{\"a\": 1}//", "{\"a\": 1}"},
        {"block comment becomes a space", "{\"a\":/* one */1}", "{\"a\": 1}"},
        {"unterminated block comment", "{\"a\": 1 /* open", "{\"a\": 1  "},
        {"comma before brace", "{\"a\": 1,}", "{\"a\": 1}"},
        {"comma before bracket after white space and comments", "[1, // x\n /* y */ ]", "[1 \n   ]"},
        {"comma before another value stays", "[1, /* y */ 2]", "[1,   2]"},
        {"comma at the very end stays", "[1,", "[1,"},
        {"comma into an unterminated comment stays", "[1, /* ]", "[1,  "},
        {"slashes inside strings stay", "{\"u\": \"http://x/*y*/\"}", "{\"u\": \"http://x/*y*/\"}"},
        {"escaped quote keeps the string open", "{\"a\": \"say \\\"//\\\" ok\"} // c",
         "{\"a\": \"say \\\"//\\\" ok\"} "},
        {"backslash before the closing quote", "{\"p\": \"C:\\\\\"}//c", "{\"p\": \"C:\\\\\"}"},
        {"comma inside a string stays", "{\"a\": \",}\"}", "{\"a\": \",}\"}"},
        {"lone slash", "1 / 2", "1 / 2"},
        {"slash ending the text", "1 /", "1 /"},
        {"carriage return before line feed is kept", "{\"a\": 1, // x\r\n\"b\": 2 // y\r\n}",
         "{\"a\": 1, \r\n\"b\": 2 \r\n}"},
        {"lone carriage return does not end a line comment", "1 // a\rb\n2", "1 \n2"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Jsonc::strip(c.in), c.out) << c.name;
}

TEST(SettingsFile, CommentedTextReadsLikePlainJson)
{
    // The string values contain "//" and a block comment on purpose: they must survive while the
    // real comments and the trailing commas around them go.
    const QString commented =
        QStringLiteral("{\r\n  // a hand-written file\r\n  \"firstRunShown\": true, // shown once\r\n"
                       "  /* the shared playlist */ \"activePlaylist\": \"a//b /* not a comment */\",\r\n"
                       "  \"playlists\": [{\"name\": \"a//b\", \"itemIds\": [\"x\",],},],\r\n}\r\n");
    const QString plain =
        QStringLiteral("{\"firstRunShown\": true, \"activePlaylist\": \"a//b /* not a comment */\", "
                       "\"playlists\": [{\"name\": \"a//b\", \"itemIds\": [\"x\"]}]}");
    const auto a = Settings::deserialize(commented);
    const auto b = Settings::deserialize(plain);
    ASSERT_TRUE(a) << a.error().toStdString();
    ASSERT_TRUE(b);
    EXPECT_EQ(*a, *b);
    EXPECT_EQ(a->activePlaylist, "a//b /* not a comment */");
    // value(0) returns an empty playlist if the list is empty, so a failed read shows up as a
    // failed comparison and not as a bad index.
    EXPECT_EQ(a->playlists.value(0).itemIDs, QList<QString>{"x"});
}

TEST(SettingsFile, DeserializeSanitisesAndFailsOnNonDocuments)
{
    // deserialize returns values already in range, unlike TavimoraSettings::fromJson: 0 seconds
    // become 0.2 and a height of 100 becomes 144.
    const auto s =
        Settings::deserialize(R"({"transitions": {"seconds": 0}, "import": {"preferredHeight": 100}})");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->transitions.seconds, 0.2);
    EXPECT_EQ(s->import.preferredHeight, 144);

    // Text that parses as JSON is not enough; it has to be exactly one object. A second object
    // after the first is refused as well.
    for (const char* bad : {"", "[]", "5", "\"settings\"", "null", "{\"a\": ", "{} {}"})
        EXPECT_FALSE(Settings::deserialize(QString::fromLatin1(bad))) << bad;
}

TEST(SettingsFile, OlderPowerSavingKeyIsCarriedForward)
{
    struct Case
    {
        const char* text;
        PauseAction expected;
    };
    // The older key counts only when "onPowerSaving" is absent. Its presence decides and not its
    // value: with null there, the result is the default and not the older "stop". The older text
    // is trimmed and read without case, "keep" stands for keepRunning, and anything unknown or of
    // another type gives the default.
    const Case cases[] = {
        {R"({"power": {"onBatterySaver": " Stop "}})", PauseAction::stop},
        {R"({"power": {"onBatterySaver": "keep"}})", PauseAction::keepRunning},
        {R"({"power": {"onBatterySaver": "stop", "onPowerSaving": "mute"}})", PauseAction::mute},
        {R"({"power": {"onBatterySaver": "stop", "onPowerSaving": null}})", PowerSettings().onPowerSaving},
        {R"({"power": {"onBatterySaver": 3}})", PowerSettings().onPowerSaving},
        {R"({"power": {"onBatterySaver": "sometimes"}})", PowerSettings().onPowerSaving},
        {R"({"power": {/* old */ "onBatterySaver": "mute",},})", PauseAction::mute},
    };
    for (const Case& c : cases) {
        const auto s = Settings::deserialize(QString::fromUtf8(c.text));
        ASSERT_TRUE(s) << c.text;
        EXPECT_EQ(s->power.onPowerSaving, c.expected) << c.text;
    }
}

TEST(SettingsFile, NotesCountDroppedEntries)
{
    // Three playlists are written and two can be read, which gives the count of 1. Of the three
    // flashing entries only "/y" is complete, so 2 are counted.
    const QString text = QStringLiteral(R"({
        "playlists": [{"name": "a"}, {"itemIds": []}, {"name": "c"}],
        "monitorWallpapers": {"A|1x1": {}, "B|1x1": 2},
        "flashingPaths": [{"path": "/x"}, 7, {"path": "/y", "flashedAt": "2025-01-01T00:00:00Z", "peakFlashesPerSecond": 4}]
    })");
    const auto read = Settings::deserialize(text);
    ASSERT_TRUE(read);
    // The notes come from comparing the original text with what was read from it, so both must
    // belong to the same file.
    EXPECT_EQ(Settings::dropped(text, *read),
              (QList<QString>{
                  "1 playlist(s) in settings.json could not be read and was left out",
                  "1 screen setting(s) in settings.json could not be read and was left out",
                  "2 remembered flashing file(s) in settings.json could not be read and were left out"}));

    // A map written as an array loses its entries without a note; so does anything that is not a document.
    const QString arrayMap = QStringLiteral(R"({"monitorWallpapers": [{"itemId": "x"}]})");
    EXPECT_TRUE(Settings::dropped(arrayMap, *Settings::deserialize(arrayMap)).isEmpty());
    EXPECT_TRUE(Settings::dropped("[1, 2]", TavimoraSettings()).isEmpty());
    EXPECT_TRUE(Settings::dropped("{}", TavimoraSettings()).isEmpty());
}

TEST(SettingsFile, MissingFileIsCreatedWithDefaults)
{
    TempFolder home;
    // Neither "deep" nor "er" exists yet, so load also has to create the folders on the way.
    const QString path = home.file("deep/er/settings.json");
    const Settings::Loaded loaded = Settings::load(path);
    EXPECT_TRUE(loaded.problem.isEmpty()) << loaded.problem.toStdString();
    EXPECT_EQ(loaded.settings, TavimoraSettings());
    ASSERT_TRUE(loaded.bytes);
    // The bytes returned are those now on disk, so a first start looks the same to the caller as
    // loading an existing file.
    EXPECT_EQ(*loaded.bytes, test::readAll(path));
    EXPECT_EQ(*loaded.bytes, *Settings::serialize(TavimoraSettings()));
}

TEST(SettingsFile, DefaultPathFollowsXdgConfigHome)
{
    TempFolder home;
    // This has to be set before load() is called without a path, because that call creates a file
    // at the default place.
    qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
    EXPECT_EQ(Settings::defaultPath(), home.path() + "/Tavimora/settings.json");
    EXPECT_TRUE(Settings::load().problem.isEmpty());
    EXPECT_TRUE(QFile::exists(home.path() + "/Tavimora/settings.json"));
    // The environment belongs to the whole process, so the variable must not be left pointing at a
    // temporary folder that is about to go.
    qunsetenv("XDG_CONFIG_HOME");
}

TEST(SettingsFile, UnreadableFilesGiveDefaultsAndStayUntouched)
{
    QByteArray garbage(10 * 1024 * 1024, '\0');
    // A fixed seed gives the same bytes in each run, so a failure can be repeated.
    QRandomGenerator rng(7);
    for (char& c : garbage)
        c = "{[\",:/*}] \n\\ab1"[rng.bounded(16)];
    // The literal has fifteen characters and its closing zero, so an index from 0 to 15 stays
    // inside it. Quotes, slashes, stars and backslashes make the stripping switch between its
    // states all the time over ten megabytes.
    QByteArray binary(4096, '\0');
    for (char& c : binary)
        c = char(rng.bounded(256));
    // The byte 0xff does not occur in UTF-8, so this case fails on the encoding whatever the
    // random bytes are.
    binary[0] = char(0xff);

    struct Case
    {
        const char* name;
        QByteArray bytes;
        const char* description;
    };
    const Case cases[] = {
        {"empty", "", "the data is empty"},
        {"array", "[{\"firstRunShown\": true}]", "the settings document is not a JSON object"},
        {"number", "42", "the settings document is not a JSON object"},
        {"truncated", "{\"power\": {\"onBattery\": \"pause\"", "not valid JSON"},
        {"unterminated comment", "{\"firstRunShown\": true /* forgot", "not valid JSON"},
        {"binary", binary, "not UTF-8"},
        {"ten megabytes of garbage", garbage, "not valid JSON"},
        {"a comment closing outside its string", "{\"a\": \"/*\"} */ }", "not valid JSON"},
    };
    for (const Case& c : cases) {
        TempFolder home;
        const QString path = home.write("settings.json", c.bytes);
        const Settings::Loaded loaded = Settings::load(path);
        EXPECT_EQ(loaded.settings, TavimoraSettings()) << c.name;
        // The message is checked in three parts: a fixed start, the reason in brackets and the
        // path at the end. The reason is only searched for, so details may stand around it.
        EXPECT_TRUE(loaded.problem.startsWith("settings file could not be read (")) << c.name;
        EXPECT_TRUE(loaded.problem.contains(QString::fromLatin1(c.description)))
            << c.name << ": " << loaded.problem.toStdString();
        EXPECT_TRUE(loaded.problem.endsWith("); using defaults: " + path)) << c.name;
        // No bytes are returned for a file that could not be read, which tells the caller that the
        // defaults did not come from it.
        EXPECT_FALSE(loaded.bytes) << c.name;
        // Defaults are used in memory only; the text the user may want to repair is still there.
        EXPECT_EQ(test::readAll(path), c.bytes) << c.name;
    }
}

TEST(SettingsFile, FileThatCannotBeOpenedIsNeverReplaced)
{
    TempFolder home;
    const QByteArray original = "{\"firstRunShown\": true}";

    const QString folderInstead = home.file("folder/settings.json");
    // A folder now stands where the file should be.
    QDir().mkpath(folderInstead);
    Settings::Loaded loaded = Settings::load(folderInstead);
    EXPECT_TRUE(loaded.problem.startsWith("settings file could not be read ("))
        << loaded.problem.toStdString();
    EXPECT_TRUE(QFileInfo(folderInstead).isDir());

    const QString dangling = home.file("dangling/settings.json");
    QDir().mkpath(home.file("dangling"));
    // A check that follows links would call this file missing, and creating it would write through
    // the link to the target. load has to report it and leave both the link and the target alone.
    ASSERT_EQ(::symlink("/nonexistent/target.json", QFile::encodeName(dangling).constData()), 0);
    loaded = Settings::load(dangling);
    EXPECT_TRUE(loaded.problem.startsWith("settings file could not be read ("))
        << loaded.problem.toStdString();
    EXPECT_TRUE(QFileInfo(dangling).isSymLink());
    EXPECT_FALSE(QFile::exists("/nonexistent/target.json"));

    // A pipe would block the read for ever and an endless device would fill the memory: neither is opened.
    const QString pipe = home.file("pipe/settings.json");
    QDir().mkpath(home.file("pipe"));
    // The pipe has no writer, so the type of the file must be known before it is opened for
    // reading.
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    loaded = Settings::load(pipe);
    EXPECT_EQ(loaded.problem,
              "settings file could not be read (not a regular file); using defaults: " + pipe);
    EXPECT_FALSE(loaded.bytes);
    const QString endless = home.file("endless/settings.json");
    QDir().mkpath(home.file("endless"));
    // The link itself looks harmless; the check has to look at what it leads to.
    ASSERT_TRUE(QFile::link("/dev/zero", endless));
    loaded = Settings::load(endless);
    EXPECT_TRUE(loaded.problem.startsWith("settings file could not be read (not a regular file)"))
        << loaded.problem.toStdString();
    EXPECT_TRUE(QFileInfo(endless).isSymLink());

    // A link to a readable file is read through.
    const QString linked = home.file("linked/settings.json");
    QDir().mkpath(home.file("linked"));
    ASSERT_TRUE(QFile::link(home.write("real.json", original), linked));
    loaded = Settings::load(linked);
    EXPECT_TRUE(loaded.problem.isEmpty()) << loaded.problem.toStdString();
    EXPECT_TRUE(loaded.settings.firstRunShown);

    // Root may read a file whatever its mode, so this part would not fail as expected there.
    if (::geteuid() != 0) {
        const QString locked = home.write("locked/settings.json", original);
        ::chmod(QFile::encodeName(locked).constData(), 0);
        loaded = Settings::load(locked);
        EXPECT_TRUE(loaded.problem.startsWith("settings file could not be read ("))
            << loaded.problem.toStdString();
        ::chmod(QFile::encodeName(locked).constData(), 0600);
        // The mode was given back just above, since the test itself could not read the file
        // without it.
        EXPECT_EQ(test::readAll(locked), original);
    }
}

TEST(SettingsFile, SaveIsStableAndReportsWhatItWrote)
{
    TempFolder home;
    TavimoraSettings s;
    s.playlists = {Playlist{"z", {"b", "a"}}, Playlist{"a", {}}};
    // The screens are given out of order and the map sorts them by key, while the playlists are a
    // list and must keep "z" before "a".
    s.monitorWallpapers = {{"B|1x1", {"b", std::nullopt, false}}, {"A|1x1", {std::nullopt, "z", true}}};
    // The time is 250 milliseconds past 08:15:00 UTC, to show below that the fraction does not
    // reach the file.
    s.flashingPaths =
        FlashingPath::remember({}, "/f.gif", QDateTime::fromMSecsSinceEpoch(1740816900250, Qt::UTC), 5, 50);
    s.lastWallpaper = LastWallpaper();
    const QString path = home.file("settings.json");

    QByteArray first;
    // The settings are sanitised first because load sanitises too; a value out of range would make
    // the second save differ from the first.
    ASSERT_TRUE(Settings::save(s.sanitised(), path, &first).isEmpty());
    EXPECT_EQ(first, test::readAll(path));
    // The file starts directly with the brace, without a byte order mark, and ends with the
    // closing one, without a line feed.
    EXPECT_FALSE(first.startsWith("\xEF\xBB\xBF"));
    EXPECT_TRUE(first.startsWith('{'));
    EXPECT_TRUE(first.endsWith('}'));
    EXPECT_TRUE(first.contains("\"flashedAt\": \"2025-03-01T08:15:00Z\""));
    // Keys are written in alphabetical order, so the same settings give the same text.
    EXPECT_LT(first.indexOf("\"accessibility\""), first.indexOf("\"power\""));

    const Settings::Loaded loaded = Settings::load(path);
    ASSERT_TRUE(loaded.problem.isEmpty());
    EXPECT_EQ(loaded.bytes, first);
    // After loading, the date is the whole second from the file, which is why the settings are not
    // compared with "s" here.
    EXPECT_EQ(loaded.settings.flashingPaths.value(0).flashedAt,
              QDateTime::fromMSecsSinceEpoch(1740816900000, Qt::UTC));
    QByteArray second;
    ASSERT_TRUE(Settings::save(loaded.settings, path, &second).isEmpty());
    // Saving what was loaded must give the same bytes, or the file would change each time without
    // an edit.
    EXPECT_EQ(second, first);
}

TEST(SettingsFile, NonFiniteNumbersAreNeverWrittenAsNull)
{
    TempFolder home;
    // The existing file has a line feed at its end, which save does not write, so even a rewrite
    // of the same settings would be noticed.
    const QString path = home.write("settings.json", "{\"firstRunShown\": true}\n");
    // Qt writes numbers that are not finite as null. The value would then be lost without a word
    // at the next load, so saving has to fail instead.
    for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        TavimoraSettings s;
        s.lastWallpaper = LastWallpaper();
        s.lastWallpaper->volume = bad;
        // The marker shows that a failed save leaves the caller's bytes alone, so they still
        // describe the last text written.
        QByteArray written = "untouched";
        const QString problem = Settings::save(s, path, &written);
        EXPECT_TRUE(problem.startsWith("settings could not be saved (")) << problem.toStdString();
        EXPECT_TRUE(problem.endsWith("): " + path));
        EXPECT_EQ(written, "untouched");
        EXPECT_EQ(test::readAll(path), "{\"firstRunShown\": true}\n");
        // serialize already refuses the value, before the file is involved.
        EXPECT_FALSE(Settings::serialize(s));
    }
}

TEST(SettingsFile, SaveIntoAPlaceThatCannotHoldAFolderFails)
{
    TempFolder home;
    // An ordinary file takes the place of the folder, so no folder can be made there, not even by
    // root.
    const QString blocker = home.write("file", "x");
    const QString problem = Settings::save(TavimoraSettings(), blocker + "/settings.json");
    EXPECT_TRUE(problem.startsWith("settings could not be saved (")) << problem.toStdString();
    EXPECT_EQ(test::readAll(blocker), "x");
    // A missing file whose folder cannot be made is reported by load as that save problem.
    const Settings::Loaded loaded = Settings::load(blocker + "/settings.json");
    EXPECT_TRUE(loaded.problem.startsWith("settings could not be saved (")) << loaded.problem.toStdString();
    EXPECT_FALSE(loaded.bytes);
}
