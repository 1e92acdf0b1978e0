/*
 * Checks the plan file through which the application tells the screensaver module what to show,
 * and the settings that are read beside it. Tests start from one sample plan, turn it into JSON or
 * a file, change one thing and look at what the reader, the comparison or the choice of content
 * makes of it. Plans are read strictly, where one bad member rejects the whole file, whereas the
 * settings fall back to defaults member by member. The path test changes environment variables of
 * the whole process and clears them again.
 */
#include "Screensaver/SaverPlan.h"
#include "Screensaver/ScreensaverSettings.h"
#include "Support/Rfc3339.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <functional>
#include <limits>
#include <sys/stat.h>

using namespace tavimora;
using tavimora::test::TempFolder;

namespace {

const double inf = std::numeric_limits<double>::infinity();

// Carries a general crop starting at 0 and another starting at 0.25 for one monitor, so a test can
// tell which of the two an entry was given. No trim is set, which turns into an infinite trimEnd
// in the plan.
WallpaperContent untrimmedVideo()
{
    WallpaperContent c;
    c.kind = WallpaperKind::video;
    c.path = "/v/clip.mp4";
    c.fit = FitMode::fit;
    c.crop = CropRect{0, 0, 0.5, 1};
    c.cropByMonitor.insert("A|1920x1080", CropRect{0.25, 0, 0.5, 1});
    c.mirrorVertical = true;
    return c;
}

// Gives the playback members values other than their defaults, so that one lost in writing or
// reading shows up as a difference. Only chosen stays unset, because it would override the entries
// for the screens.
SaverPlan fullPlan()
{
    SaverPlan plan;
    plan.sound = true;
    plan.volume = 0.5;
    plan.dim = 0.2;
    plan.saturation = 0.8;
    plan.rate = 0.5;
    plan.screens.insert("A|1920x1080",
                        SaverContent::from(untrimmedVideo(), "A|1920x1080", "Clip", 0.3, std::nullopt));
    SaverContent web(WallpaperKind::web, "/w/page", std::nullopt, FitMode::fill);
    web.still = "/thumbs/w.jpg";
    web.held = true;
    plan.screens.insert("B|800x600", web);
    // The empty monitor key matches no crop of its own, so this entry takes the general one.
    plan.shared = SaverContent::from(untrimmedVideo(), "", std::nullopt, 0, std::nullopt);
    plan.stopsFlashing = false;
    return plan;
}

// Builds a new object on each call, which lets a test alter its copy without touching another.
QJsonObject planJson()
{
    return fullPlan().toJson();
}

}

TEST(SaverPlan, NewPlanDefaults)
{
    const SaverPlan plan;
    EXPECT_EQ(plan.version, 1);
    // A new plan is stamped on a whole second. The next check allows two seconds, since the clock
    // may move on between construction and comparison.
    EXPECT_EQ(plan.written.time().msec(), 0);
    EXPECT_LE(std::abs(plan.written.secsTo(QDateTime::currentDateTimeUtc())), 2);
    EXPECT_FALSE(plan.sound);
    EXPECT_EQ(plan.volume, 1);
    EXPECT_EQ(plan.dim, 0);
    EXPECT_EQ(plan.saturation, 1);
    EXPECT_EQ(plan.rate, 1);
    EXPECT_TRUE(plan.screens.isEmpty());
    // For stopsFlashing this asks whether a value is set, not whether it is true; left unset, it
    // counts as guarding, as the next line shows.
    EXPECT_FALSE(plan.shared || plan.chosen || plan.stopsFlashing);
    EXPECT_TRUE(plan.guardsFlashes());
    EXPECT_EQ(SaverPlan::fileName(), "screensaver-plan.json");

    const SaverContent c(WallpaperKind::image, "/a.png", "A", FitMode::center);
    // The plain constructor leaves trimEnd at 0; the infinite end comes from building an entry out
    // of wallpaper content.
    EXPECT_EQ(c.trimEnd, 0);
    EXPECT_FALSE(c.isHeld());
}

TEST(SaverPlan, EntryFromContent)
{
    const SaverContent own = SaverContent::from(untrimmedVideo(), "A|1920x1080", "Clip", 0.3, "/s.jpg");
    EXPECT_EQ(own.kind, WallpaperKind::video);
    EXPECT_EQ(own.path, "/v/clip.mp4");
    EXPECT_EQ(own.fit, FitMode::fit);
    EXPECT_EQ(own.title, "Clip");
    // The monitor's own crop wins over the general one, which starts at 0.
    EXPECT_EQ(own.crop, (CropRect{0.25, 0, 0.5, 1}));
    EXPECT_TRUE(own.mirrorVertical);
    EXPECT_EQ(own.trim(), (TrimRange{0, inf}));
    EXPECT_EQ(own.sharpen, 0.3);
    EXPECT_EQ(own.still, "/s.jpg");
    EXPECT_FALSE(own.held);
    EXPECT_EQ(SaverContent::from(untrimmedVideo(), "", std::nullopt, 0, std::nullopt).crop,
              (CropRect{0, 0, 0.5, 1}));
}

TEST(SaverPlan, WritesInfinityAsTextAndReadsItBack)
{
    TempFolder home;
    // None of these folders exist yet, so write has to create them.
    const QString path = home.file("not/yet/there/" + SaverPlan::fileName());
    SaverPlan plan = fullPlan();
    plan.chosen = SaverContent(WallpaperKind::image, "/i.png", "I", FitMode::stretch);
    // Infinities of both signs are placed inside a nested object, to show that the text form is
    // not limited to trimEnd.
    plan.chosen->crop = CropRect{0, 0, inf, -inf};
    // An empty result means success; otherwise write returns an error.
    ASSERT_TRUE(plan.write(path).isEmpty());
    const QByteArray text = test::readAll(path);
    EXPECT_TRUE(text.contains("\"trimEnd\": \"Infinity\"")) << text.constData();
    EXPECT_TRUE(text.contains("\"height\": \"-Infinity\""));
    // JSON has no infinity and Qt would write null for it. The check also covers the unset titles,
    // which must be left out rather than written as null.
    EXPECT_FALSE(text.contains("null"));
    EXPECT_TRUE(text.contains(QByteArray("\"written\": \"" + Rfc3339::format(plan.written).toUtf8() + "\"")));
    EXPECT_LT(text.indexOf("\"A|1920x1080\""), text.indexOf("\"B|800x600\""));

    const auto back = SaverPlan::read(path);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, plan);
    EXPECT_TRUE(std::isinf(back->screens.value("A|1920x1080").trimEnd));

    // This case needs a plan of its own: NaN is unequal to itself, so the comparison of whole
    // plans above could never hold with it.
    SaverPlan notANumber = plan;
    notANumber.volume = std::numeric_limits<double>::quiet_NaN();
    ASSERT_TRUE(notANumber.write(path).isEmpty());
    EXPECT_TRUE(test::readAll(path).contains("\"volume\": \"NaN\""));
    EXPECT_TRUE(std::isnan(SaverPlan::read(path)->volume));
}

TEST(SaverPlan, ReadingIsStrictAboutRequiredMembers)
{
    // The untouched sample has to be readable, otherwise the refusals below would prove nothing
    // about their single change.
    EXPECT_TRUE(SaverPlan::fromJson(planJson()));

    QJsonObject extra = planJson();
    // An unknown member and a higher version are both accepted, so a plan with additions stays
    // readable.
    extra.insert("futureMember", QJsonObject{{"x", 1}});
    extra.insert("version", 2);
    const auto tolerant = SaverPlan::fromJson(extra);
    ASSERT_TRUE(tolerant);
    EXPECT_EQ(tolerant->version, 2);

    struct Change
    {
        const char* name;
        std::function<void(QJsonObject&)> apply;
    };
    // Applies a change to one screen's entry. QJsonObject hands out copies, so the entry has to be
    // put back into screens and screens into the plan; without both inserts the change would be
    // lost.
    auto screen = [](QJsonObject& o, const std::function<void(QJsonObject&)>& change) {
        QJsonObject screens = o.value("screens").toObject();
        QJsonObject entry = screens.value("A|1920x1080").toObject();
        change(entry);
        screens.insert("A|1920x1080", entry);
        o.insert("screens", screens);
    };
    // Each row spoils one thing. The number words are matched exactly, so infinity in lower case
    // is refused although Infinity is read, and a time needs both a clock part and a zone.
    const Change changes[] = {
        {"no rate", [](QJsonObject& o) { o.remove("rate"); }},
        {"null sound", [](QJsonObject& o) { o.insert("sound", QJsonValue::Null); }},
        {"version with a fraction", [](QJsonObject& o) { o.insert("version", 1.5); }},
        {"written as a number", [](QJsonObject& o) { o.insert("written", 1740816900); }},
        {"written as a plain date", [](QJsonObject& o) { o.insert("written", "2025-03-01"); }},
        {"written without a zone", [](QJsonObject& o) { o.insert("written", "2025-03-01T08:15:00"); }},
        {"volume as a word", [](QJsonObject& o) { o.insert("volume", "infinity"); }},
        {"screens as a list", [](QJsonObject& o) { o.insert("screens", QJsonArray{}); }},
        {"shared of the wrong type", [](QJsonObject& o) { o.insert("shared", "none"); }},
        {"unknown kind",
         [&](QJsonObject& o) { screen(o, [](QJsonObject& e) { e.insert("kind", "Video"); }); }},
        {"unknown fit", [&](QJsonObject& o) { screen(o, [](QJsonObject& e) { e.insert("fit", "cover"); }); }},
        {"crop without height",
         [&](QJsonObject& o) {
             screen(o, [](QJsonObject& e) {
                 // A crop may not be partial: with three of its four numbers the whole plan is
                 // refused.
                 e.insert("crop", QJsonObject{{"x", 0}, {"y", 0}, {"width", 1}});
             });
         }},
        {"no trimEnd", [&](QJsonObject& o) { screen(o, [](QJsonObject& e) { e.remove("trimEnd"); }); }},
    };
    for (const Change& c : changes) {
        // The object is made anew for each row, so a refusal comes from that row's change alone.
        QJsonObject o = planJson();
        c.apply(o);
        EXPECT_FALSE(SaverPlan::fromJson(o)) << c.name;
    }
}

TEST(SaverPlan, ReadGivesNoneForFilesThatAreNotPlans)
{
    TempFolder home;
    EXPECT_FALSE(SaverPlan::read(home.file("missing.json")));
    EXPECT_FALSE(SaverPlan::read(home.path()));
    // The module reads every few seconds: a pipe in the plan's place must not block it.
    const QString pipe = home.file("pipe.json");
    // Opening a pipe for reading normally waits for a writer, and there is none here; a reader
    // that did so would hang this test instead of failing it.
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    EXPECT_FALSE(SaverPlan::read(pipe));
    // In turn: an empty file, JSON whose top level is a list, JSON cut off in the middle, and
    // bytes that are not UTF-8.
    for (const QByteArray& bytes :
         {QByteArray(""), QByteArray("[]"), QByteArray("{\"version\": 1"), QByteArray("\xff\xfe{}")})
        EXPECT_FALSE(SaverPlan::read(home.write("plan.json", bytes))) << bytes.constData();
}

TEST(SaverPlan, FailedWriteKeepsTheOldFile)
{
    TempFolder home;
    const QString blocker = home.write("file", "x");
    // The target's parent is a regular file, so neither the folder nor the plan can be created
    // there, whatever rights the user has.
    EXPECT_FALSE(fullPlan().write(blocker + "/" + SaverPlan::fileName()).isEmpty());
    EXPECT_EQ(test::readAll(blocker), "x");
}

TEST(SaverPlan, ContentForAScreen)
{
    SaverPlan plan = fullPlan();
    // The order of choice is chosen, then the screen's own entry, then shared, and nothing if all
    // three are missing.
    EXPECT_EQ(plan.content("B|800x600"), plan.screens.value("B|800x600"));
    EXPECT_EQ(plan.content("A|1080x1920"), plan.shared); // no matching by device here
    plan.chosen = SaverContent(WallpaperKind::image, "/i.png", std::nullopt, FitMode::fill);
    EXPECT_EQ(plan.content("B|800x600"), plan.chosen);
    plan.chosen.reset();
    plan.shared.reset();
    EXPECT_FALSE(plan.content("C|1x1"));
}

TEST(SaverPlan, SameContentIgnoresOnlyTheTime)
{
    const SaverPlan a = fullPlan();
    SaverPlan b = a;
    b.written = a.written.addSecs(1);
    EXPECT_NE(a, b);
    EXPECT_TRUE(a.sameContent(b));
    EXPECT_FALSE(a.sameContent(std::nullopt));
    // The sample holds this entry, so releasing it is a real difference in content and not just in
    // time.
    b.screens["B|800x600"].held = false;
    EXPECT_FALSE(a.sameContent(b));

    SaverPlan guards = a;
    // Without a value the guard is on; only the sample's explicit false turns it off.
    guards.stopsFlashing.reset();
    EXPECT_TRUE(guards.guardsFlashes());
    EXPECT_FALSE(a.guardsFlashes());
}

TEST(SaverPlan, ContentShowsAlikeWhenOnlyWhatTheModuleDoesNotUseDiffers)
{
    struct Case
    {
        const char* name;
        WallpaperKind kind;
        std::function<void(SaverContent&)> change;
        bool alike;
    };
    // The still matters for web pages only, where changing or losing it counts as different. For a
    // video or an image a new still may not count, nor may a new title.
    const QList<Case> cases{
        {"a video gains a still", WallpaperKind::video, [](SaverContent& c) { c.still = "/t/v.jpg"; }, true},
        {"an image's still moves", WallpaperKind::image, [](SaverContent& c) { c.still = "/t/other.jpg"; },
         true},
        {"the title changes", WallpaperKind::video, [](SaverContent& c) { c.title = "Renamed"; }, true},
        {"a web page's still moves", WallpaperKind::web, [](SaverContent& c) { c.still = "/t/other.jpg"; },
         false},
        {"a web page loses its still", WallpaperKind::web, [](SaverContent& c) { c.still.reset(); }, false},
        {"the crop changes", WallpaperKind::video,
         [](SaverContent& c) {
             c.crop = CropRect{0, 0, 0.5, 1};
         },
         false},
        {"it becomes held", WallpaperKind::video, [](SaverContent& c) { c.held = true; }, false},
        {"the trim changes", WallpaperKind::video, [](SaverContent& c) { c.trimEnd = 2; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SaverContent before(c.kind, "/w/clip", QStringLiteral("Clip"), FitMode::fill);
        // A still is set from the start, so that the row which removes it makes a difference.
        before.still = QStringLiteral("/t/clip.jpg");
        SaverContent after = before;
        c.change(after);
        // Asked in both directions, because the answer may not depend on which content came first.
        EXPECT_EQ(before.showsLike(after), c.alike);
        EXPECT_EQ(after.showsLike(before), c.alike);
    }
}

TEST(SaverPlan, PathsForTheApplicationAndTheModule)
{
    EXPECT_EQ(SaverPlan::pathBeside("/home/u/.config/Tavimora/settings.json"),
              "/home/u/.config/Tavimora/screensaver-plan.json");
    TempFolder home;
    qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
    // This variable names the plan file itself and wins over the configuration folder, so it must
    // be unset before the folder can be tested.
    qunsetenv("TAVIMORA_SAVER_PLAN");
    EXPECT_EQ(SaverPlan::modulePath(), home.path() + "/Tavimora/screensaver-plan.json");
    qputenv("TAVIMORA_SAVER_PLAN", "/elsewhere/plan.json");
    EXPECT_EQ(SaverPlan::modulePath(), "/elsewhere/plan.json");
    // The environment belongs to the whole process; tests that run later would otherwise see these
    // paths.
    qunsetenv("TAVIMORA_SAVER_PLAN");
    qunsetenv("XDG_CONFIG_HOME");
}

TEST(ScreensaverSettings, ReadsLeniently)
{
    struct Case
    {
        const char* json;
        ScreensaverSettings expected;
    };
    // A member of the wrong type or an empty itemId counts as absent and does not spoil the
    // others. Nothing is converted: neither the word yes nor the number 1 turns the sound on.
    const Case cases[] = {
        {R"({})", {}},
        {R"({"itemId": "", "playSound": "yes"})", {}},
        {R"({"itemId": 5, "playSound": 1})", {}},
        {R"({"itemId": "abc", "playSound": true, "other": 1})", {"abc", true}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ScreensaverSettings::fromJson(QJsonDocument::fromJson(c.json).object()), c.expected)
            << c.json;
    // Only a value that is not an object at all gives no settings.
    EXPECT_FALSE(ScreensaverSettings::fromJson(QJsonValue(true)));
    // The missing itemId is left out, while playSound is written even at its default.
    EXPECT_EQ(ScreensaverSettings().toJson(), (QJsonObject{{"playSound", false}}));
}
