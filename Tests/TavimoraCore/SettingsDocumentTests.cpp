/*
 * Checks the settings document in three stages: reading JSON leniently, putting values into range,
 * and writing them back without loss. Reading by fromJson keeps odd but well-typed values as they
 * are; sanitised is the separate step that limits them, section by section. Other tests cover the
 * sign-in browser names and the list of files remembered as flashing. The last test takes a filled
 * document through JSON and then through a real file.
 */
#include "App/Settings.h"
#include "App/TavimoraSettings.h"
#include "Library/VideoImport.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <limits>

using namespace tavimora;

namespace {

// A refused document is recorded as a failure with its text and replaced by defaults, so the
// calling test runs on instead of stopping at an empty result. The value is not sanitised here.
TavimoraSettings read(const char* json)
{
    const auto settings = TavimoraSettings::fromJson(QJsonDocument::fromJson(json).object());
    EXPECT_TRUE(settings.has_value()) << json;
    return settings.value_or(TavimoraSettings());
}

// The conversion to UTC makes the expected date independent of the time zone of the machine.
QDateTime utc(const char* text)
{
    return QDateTime::fromString(QString::fromLatin1(text), Qt::ISODate).toUTC();
}

// Neither value can be clamped in a useful way, since comparisons with NaN are false, so the range
// tests below expect a fixed fallback for both.
const double notANumber = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

}

TEST(SettingsDocument, OnlyAnObjectReads)
{
    EXPECT_EQ(read("{}"), TavimoraSettings());
    // The outer value is the one place where a wrong type is an error; inside the object it only
    // costs the entry or field concerned.
    for (const QJsonValue& notObject : {QJsonValue(QJsonArray{1}), QJsonValue(QStringLiteral("x")),
                                        QJsonValue(3), QJsonValue(QJsonValue::Null)})
        EXPECT_FALSE(TavimoraSettings::fromJson(notObject).has_value());
}

TEST(SettingsDocument, CollectionsKeepReadableEntriesInOrder)
{
    // Entries are judged one at a time and the rest close up in order. A playlist needs a name, a
    // screen entry must be an object, and a flashing entry needs a date that parses and a whole
    // number of flashes, so "yesterday" and 5.5 each cost their entry.
    const TavimoraSettings s = read(R"({
        "playlists": [{"name": "a"}, 5, {"name": "b"}, {"itemIds": []}],
        "monitorWallpapers": {"A|1x1": {"itemId": "x"}, "B|1x1": "text", "C|1x1": [1]},
        "flashingPaths": [
            {"path": "/a.mp4", "flashedAt": "2025-03-01T08:15:00.250Z", "peakFlashesPerSecond": 5},
            {"path": "/b.mp4", "flashedAt": "yesterday", "peakFlashesPerSecond": 5},
            {"path": "/c.mp4", "flashedAt": "2025-03-01T08:15:00Z", "peakFlashesPerSecond": 5.5}
        ]})");
    // ASSERT is used for the sizes because the lines after it index into the lists.
    ASSERT_EQ(s.playlists.size(), 2);
    EXPECT_EQ(s.playlists[0].name, "a");
    EXPECT_EQ(s.playlists[1].name, "b");
    EXPECT_EQ(s.monitorWallpapers.keys(), QList<QString>{"A|1x1"});
    ASSERT_EQ(s.flashingPaths.size(), 1);
    EXPECT_EQ(s.flashingPaths[0].path, "/a.mp4");
    EXPECT_EQ(s.flashingPaths[0].flashedAt, utc("2025-03-01T08:15:00.250Z"));

    // Containers of the wrong type give empty collections.
    const TavimoraSettings wrong =
        read(R"({"playlists": {"name": "a"}, "flashingPaths": 3, "monitorWallpapers": []})");
    EXPECT_TRUE(wrong.playlists.isEmpty());
    EXPECT_TRUE(wrong.flashingPaths.isEmpty());
    EXPECT_TRUE(wrong.monitorWallpapers.isEmpty());
}

TEST(SettingsDocument, FlashingDateErrorNamesTheText)
{
    // A date without a time of day is refused too. The message repeats the text, so the user can
    // find the entry in the file.
    const auto entry = FlashingPath::fromJson(
        QJsonObject{{"path", "/x"}, {"flashedAt", "2025-03-01"}, {"peakFlashesPerSecond", 4}});
    ASSERT_FALSE(entry);
    EXPECT_EQ(entry.error(), "not a date: 2025-03-01");
}

TEST(SettingsDocument, WrongTypesTakeDefaultsFieldByField)
{
    // Each field falls back on its own: "sharpness" is text and becomes 0, while the threshold of
    // 0.5 beside it is kept. No conversion is tried, so 1 is not true for includeAudio, 0 is not
    // false for autoUpdateDownloader, and 720.5 is not rounded to a height. Unknown keys do no
    // harm.
    const TavimoraSettings s = read(R"({
        "power": [],
        "enhance": {"sharpness": "high", "threshold": 0.5},
        "import": {"preferredHeight": 720.5, "includeAudio": 1, "signInBrowser": 7},
        "tools": {"autoUpdateDownloader": 0},
        "transitions": {"enabled": "yes", "seconds": 3, "maxConcurrent": 2.0},
        "activePlaylist": 4,
        "firstRunShown": "true",
        "screensaver": "all",
        "unknownKey": {"anything": true}
    })");
    EXPECT_EQ(s.power, PowerSettings());
    EXPECT_EQ(s.enhance, (EnhanceSettings{"default", 0, 0.5}));
    EXPECT_EQ(s.import, ImportSettings());
    EXPECT_TRUE(s.tools.autoUpdateDownloader);
    // Unlike the "paused" flag of a screen, this one does not accept the text "yes".
    EXPECT_FALSE(s.transitions.enabled);
    EXPECT_EQ(s.transitions.seconds, 3);
    // 2.0 counts as a whole number, because JSON does not tell it apart from 2.
    EXPECT_EQ(s.transitions.maxConcurrent, 2);
    EXPECT_FALSE(s.activePlaylist);
    EXPECT_FALSE(s.firstRunShown);
    EXPECT_EQ(s.screensaver, ScreensaverSettings());

    EXPECT_EQ(read(R"({"enhance": 5})").enhance, EnhanceSettings());
    // This default is true, so a missing key must not be read as false. The same holds for
    // askWhenUnavailable.
    EXPECT_TRUE(read(R"({"tools": {}})").tools.autoUpdateDownloader);
    EXPECT_TRUE(read(R"({"import": {}})").import.askWhenUnavailable);
}

TEST(SettingsDocument, LastWallpaperReadsLeniently)
{
    const TavimoraSettings empty = read(R"({"lastWallpaper": {}})");
    // An empty object still means that there is a last wallpaper, made of defaults; only a missing
    // key means none.
    ASSERT_TRUE(empty.lastWallpaper);
    EXPECT_EQ(*empty.lastWallpaper, LastWallpaper());
    EXPECT_TRUE(empty.lastWallpaper->muted);
    EXPECT_EQ(empty.lastWallpaper->volume, 1.0);

    const TavimoraSettings s = read(R"({"lastWallpaper": {"kind": "Video", "fit": "center", "path": "/v.mp4",
        "itemId": 3, "muted": false, "mirrorVertical": true, "volume": 7}})");
    // The kind is matched with its case, so "Video" is not recognised and gives none without
    // affecting the other fields.
    EXPECT_EQ(s.lastWallpaper->kind, WallpaperKind::none);
    EXPECT_EQ(s.lastWallpaper->fit, FitMode::center);
    EXPECT_EQ(s.lastWallpaper->path, "/v.mp4");
    EXPECT_FALSE(s.lastWallpaper->itemID);
    EXPECT_FALSE(s.lastWallpaper->muted);
    EXPECT_TRUE(s.lastWallpaper->mirrorVertical);
    EXPECT_EQ(s.lastWallpaper->volume, 7); // no range applied

    // Values that are not set are left out of the file instead of being written as null.
    const QJsonObject written = LastWallpaper().toJson();
    EXPECT_FALSE(written.contains("path"));
    EXPECT_FALSE(written.contains("itemId"));
    EXPECT_FALSE(TavimoraSettings().toJson().contains("lastWallpaper"));
    EXPECT_FALSE(TavimoraSettings().toJson().contains("activePlaylist"));
}

TEST(SettingsDocument, SanitisingPutsSectionsIntoRange)
{
    struct HeightCase
    {
        qint64 in, out;
    };
    // Zero passes through unchanged and negative heights become zero, but any positive height is
    // held between 144 and 4320. So 100 rises to 144, while -5 does not.
    for (const HeightCase c : {HeightCase{0, 0}, {-5, 0}, {100, 144}, {720, 720}, {9000, 4320}}) {
        ImportSettings s;
        s.preferredHeight = c.in;
        EXPECT_EQ(s.sanitised().preferredHeight, c.out) << c.in;
    }

    struct TransitionCase
    {
        double seconds;
        qint64 most;
        QString id;
        double secondsOut;
        qint64 mostOut;
        QString idOut;
    };
    // Seconds are held between 0.2 and 5 and the count between 1 and 8. A number that is not
    // finite gives 1.2 and not the nearest limit, which is why -inf does not end at 0.2. The id is
    // trimmed and matched without case, and an unknown or empty one becomes "crossBlend".
    const TransitionCase transitions[] = {
        {0, 0, "crossblend ", 0.2, 1, "crossBlend"},   {9, 20, "nothing-like-it", 5, 8, "crossBlend"},
        {notANumber, 3, "", 1.2, 3, "crossBlend"},     {-inf, 8, "crossBlend", 1.2, 8, "crossBlend"},
        {2.5, -1, "crossBlend", 2.5, 1, "crossBlend"},
    };
    for (const TransitionCase& c : transitions) {
        const TransitionSettings s = TransitionSettings{true, c.id, c.seconds, c.most}.sanitised();
        EXPECT_EQ(s.seconds, c.secondsOut) << c.seconds;
        EXPECT_EQ(s.maxConcurrent, c.mostOut) << c.most;
        EXPECT_EQ(s.defaultId, c.idOut) << c.id.toStdString();
        EXPECT_TRUE(s.enabled);
    }
    // effectiveSeconds applies the upper limit itself, so callers need not sanitise first: 60
    // gives 5. Transitions that are switched off last 0 seconds whatever is stored.
    EXPECT_EQ((TransitionSettings{false, "crossBlend", 3, 1}.effectiveSeconds()), 0);
    EXPECT_EQ((TransitionSettings{true, "crossBlend", 60, 1}.effectiveSeconds()), 5);

    struct EnhanceCase
    {
        EnhanceSettings in, out;
    };
    // Sharpness and threshold are held between 0 and 1, and a number that is not finite becomes 0,
    // even positive infinity. The resampler is trimmed and matched without case, other names are
    // mapped to a known one ("HQ" to "hqcubic", "FSR" to "lanczos"), and an unknown one becomes
    // "default".
    const EnhanceCase enhance[] = {
        {{" HQ\n", 1.7, -2}, {"hqcubic", 1, 0}},
        {{"FSR", notANumber, 0.25}, {"lanczos", 0, 0.25}},
        {{"sharpest", inf, 0}, {"default", 0, 0}},
    };
    for (const EnhanceCase& c : enhance) {
        EXPECT_EQ(c.in.sanitised(), c.out) << c.in.resampler.toStdString();
        // enhance() is called on the raw input and must still equal the sanitised values, so it
        // does not depend on sanitised() having run before.
        EXPECT_EQ(c.in.enhance(),
                  (Enhance{Enhance::parseResampler(c.out.resampler), c.out.sharpness, c.out.threshold}));
    }
}

TEST(SettingsDocument, SanitisingTheDocumentLeavesListsAlone)
{
    // Power, accessibility and import carry values that need correcting. The playlist, the blank
    // screen entry and the volume of 9 look just as odd, but must come out unchanged.
    TavimoraSettings s;
    s.power.occludedCoverage = notANumber;
    s.accessibility.dim = 5;
    s.import.signInBrowser = " Vivaldi ";
    s.playlists = {Playlist{"p", {"missing-item"}}};
    s.monitorWallpapers.insert("A|1x1", MonitorAssignment{QStringLiteral("   "), std::nullopt, false});
    s.lastWallpaper = LastWallpaper();
    s.lastWallpaper->volume = 9;
    const TavimoraSettings clean = s.sanitised();
    // Each section is cleaned by its own method, and the document only passes the work on. The
    // exact limits are therefore not repeated here.
    EXPECT_EQ(clean.power, s.power.sanitised());
    EXPECT_EQ(clean.accessibility, s.accessibility.sanitised());
    EXPECT_EQ(clean.import.signInBrowser, "vivaldi");
    EXPECT_EQ(clean.playlists, s.playlists);
    EXPECT_EQ(clean.monitorWallpapers, s.monitorWallpapers);
    EXPECT_EQ(clean.lastWallpaper, s.lastWallpaper);
}

TEST(SettingsDocument, SignInSettingNormalises)
{
    struct Case
    {
        std::optional<QString> in;
        QString setting;
        std::optional<QString> browser;
    };
    // Names are trimmed and lower-cased and must then match in full, so "chrom" gives "off".
    // "auto" is a setting of its own but names no browser, which is why the two functions differ
    // there.
    const Case cases[] = {
        {std::nullopt, "off", std::nullopt}, {"", "off", std::nullopt},
        {"OFF", "off", std::nullopt},        {"AUTO\n", "auto", std::nullopt},
        {"  Chrome ", "chrome", "chrome"},   {"Vivaldi", "vivaldi", "vivaldi"},
        {"chrom", "off", std::nullopt},      {"netscape", "off", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(VideoImport::signInSetting(c.in), c.setting) << c.in.value_or("<none>").toStdString();
        EXPECT_EQ(VideoImport::signInBrowser(c.in), c.browser) << c.in.value_or("<none>").toStdString();
    }
}

TEST(SettingsDocument, RememberingFlashingFiles)
{
    const QDateTime when = utc("2025-01-01T00:00:00Z");
    // Newest last, and one path with a capital letter, so that both the new order and the match
    // without case become visible.
    const QList<FlashingPath> list{{"/a/X.mp4", when.addDays(-2), 4}, {"/b/y.mp4", when.addDays(-1), 6}};

    // "/a/x.mp4" replaces "/a/X.mp4" although the case differs, and moves to the front with the
    // new spelling, date and count. The last argument limits the length of the list, with the new
    // entry counted: 1 keeps one entry and 0 keeps none.
    const auto remembered = FlashingPath::remember(list, "/a/x.mp4", when, 9, 50);
    ASSERT_EQ(remembered.size(), 2);
    EXPECT_EQ(remembered[0], (FlashingPath{"/a/x.mp4", when, 9}));
    EXPECT_EQ(remembered[1].path, "/b/y.mp4");
    EXPECT_EQ(FlashingPath::remember(list, "/a/x.mp4", when, 9, 1).size(), 1);
    EXPECT_TRUE(FlashingPath::remember(list, "/a/x.mp4", when, 9, 0).isEmpty());
    EXPECT_EQ(FlashingPath::remember(list, "/c.mp4", when, 9, 50).size(), 3);

    // The lookup ignores case as well but needs the whole path, so "/b" does not find "/b/y.mp4".
    // No path finds nothing.
    EXPECT_EQ(FlashingPath::find(list, QStringLiteral("/B/Y.MP4"))->peakFlashesPerSecond, 6);
    EXPECT_FALSE(FlashingPath::find(list, std::nullopt));
    EXPECT_FALSE(FlashingPath::find(list, QStringLiteral("/b")));
}

TEST(SettingsDocument, EverySectionRoundTrips)
{
    // Every value set below lies within its range and is already in its stored spelling. Otherwise
    // the comparison after sanitising would fail for a reason that has nothing to do with the
    // round trip. Fields added to the settings should get a value here that differs from the
    // default, or their loss would go unnoticed.
    TavimoraSettings s;
    s.power.onBattery = PauseAction::stop;
    s.power.fpsCap = 60;
    s.accessibility.onFlashing = PauseAction::stop;
    s.accessibility.screenShareApps = {"one.app", "Two"};
    s.accessibility.dim = 0.3;
    s.enhance = {"lanczos", 0.4, 0.1};
    Playlist scheduled{"evening", {"a", "b"}, 12, true};
    scheduled.schedule = {ScheduleEntry{TimeOfDay{18, 30}, "b"}};
    s.playlists = {Playlist{"day", {"a"}}, scheduled};
    s.activePlaylist = "evening";
    s.lastWallpaper =
        LastWallpaper{WallpaperKind::video, "/v.mp4", FitMode::stretch, false, true, false, 0.4, "id1"};
    s.flashingPaths = {{"/f.gif", utc("2025-03-01T08:15:00Z"), 7}};
    s.monitorWallpapers = {{"A|1920x1080", {"id1", std::nullopt, true}},
                           {"B|800x600", {std::nullopt, "day", false}}};
    s.firstRunShown = true;
    s.import = {1080, true, false, "firefox"};
    s.tools.autoUpdateDownloader = false;
    s.transitions = {true, "crossBlend", 2, 3};
    s.screensaver = {"id1", true};

    const auto back = TavimoraSettings::fromJson(s.toJson());
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, s);
    EXPECT_EQ(back->sanitised(), s);

    // And through the file, comments and all.
    test::TempFolder home;
    const QString path = home.file("settings.json");
    QByteArray written;
    // An empty text from save means success, and the bytes it wrote are handed back through the
    // last argument.
    ASSERT_TRUE(Settings::save(s, path, &written).isEmpty());
    const Settings::Loaded loaded = Settings::load(path);
    EXPECT_TRUE(loaded.problem.isEmpty()) << loaded.problem.toStdString();
    EXPECT_EQ(loaded.settings, s);
    // load hands back the bytes it found, so they can be compared with those of the last save.
    EXPECT_EQ(loaded.bytes, written);
    EXPECT_TRUE(Settings::dropped(QString::fromUtf8(written), loaded.settings).isEmpty());
}
