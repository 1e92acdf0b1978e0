/*
 * Checks how a PlacementState turns into JSON, comes back from it and reaches the disk. Small
 * builders make one known good state, and the tests all start from it: they compare its written
 * form, read it back, damage copies of its JSON one place at a time, and write it to temporary
 * folders. No state is shared between tests, as each builds its own sample. The tests address the
 * sample's screens by index, so the order in which they are listed matters.
 */
#include "PlacementState.h"

#include "Support/Json.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <limits>

using namespace tavimora;
using test::TempFolder;

namespace {

PlacementState::Screen videoScreen()
{
    PlacementState::Screen s;
    // The largest number 32 unsigned bits hold, 2^32 - 1. Stored in a signed 32-bit integer on the
    // way to JSON it would come out as -1.
    s.displayID = 4'294'967'295u;
    s.surface = {1920, 1080};
    s.content = {1280, 720};
    s.fit = "fit";
    s.destination = {0, 0, 1920, 1080};
    s.sourceCrop = {0.1, 0, 0.8, 1};
    s.distorts = false;
    s.mirror = {true, false};
    s.windowNumber = 81'788'932;
    s.file = "/home/u/.local/share/Tavimora/Library/items/a b/clip.mp4";
    return s;
}

PlacementState::Transition crossBlend()
{
    PlacementState::Transition t;
    t.effect = "crossBlend";
    t.progress = 1.25; // held past the end: written as stored
    // The two layers differ in opacity, clip and transform, so a report that swapped outgoing and
    // incoming would fail the comparisons.
    t.outgoing = {0.25, {0, 0, 1920, 1080}, {1, 0, 0, 1, 0, 0}};
    t.incoming = {0.75, {10, 20, 1900, 1060}, {0.5, 0.1, -0.1, 0.5, 960, 540}};
    t.outgoingFile = "/tmp/old.png";
    t.outgoingDestination = {0, 0, 1920, 1080};
    t.outgoingSourceCrop = {0, 0, 1, 1};
    t.outgoingMirror = {false, true};
    return t;
}

// Screen 0 has every field set and screen 1 leaves the optional ones out. Tests read the full form
// from index 0 and the defaults from index 1, so keep this order.
PlacementState sample()
{
    PlacementState state;
    // Held in UTC, so the written text ends in Z and does not depend on the zone of the machine
    // running the test.
    state.startedAt = QDateTime(QDate(2026, 12, 14), QTime(9, 30, 5), Qt::UTC);
    PlacementState::Screen withTransition = videoScreen();
    withTransition.transition = crossBlend();
    PlacementState::Screen bare; // no placement, no file, no transition
    bare.displayID = 2;
    bare.surface = {1280, 1024};
    bare.content = {1280, 1024};
    state.screens = {withTransition, bare};
    return state;
}

// Sorts the keys by where each first appears in the text. The search includes the opening quote
// and the colon, so "file" is not found inside "outgoingFile". An absent key has position -1, so
// it sorts to the front and is returned as "missing file", which makes the failed comparison name
// it.
QStringList keyOrder(const QByteArray& text, const QStringList& keys)
{
    QList<std::pair<qsizetype, QString>> found;
    for (const QString& key : keys)
        found.append({text.indexOf(QByteArray("\"" + key.toUtf8() + "\":")), key});
    std::sort(found.begin(), found.end());
    QStringList order;
    for (const auto& [at, key] : found)
        order.append(at < 0 ? "missing " + key : key);
    return order;
}

}

TEST(PlacementState, JsonFormHasExactlyTheKeysSortedAtEveryLevel)
{
    const PlacementState state = sample();
    const QJsonObject json = state.toJson();
    EXPECT_EQ(json.value("startedAt").toString(), "2026-12-14T09:30:05Z");

    const QJsonObject full = json.value("screens")[0].toObject();
    EXPECT_EQ(full.keys(), (QStringList{"content", "destination", "displayID", "distorts", "file", "fit",
                                        "mirror", "sourceCrop", "surface", "transition", "windowNumber"}));
    EXPECT_EQ(full.value("displayID").toInteger(), 4'294'967'295);
    EXPECT_EQ(full.value("mirror").toArray(), (QJsonArray{true, false}));
    EXPECT_EQ(full.value("transition").toObject().keys(),
              (QStringList{"effect", "incoming", "outgoing", "outgoingDestination", "outgoingFile",
                           "outgoingMirror", "outgoingSourceCrop", "progress"}));
    EXPECT_EQ(full.value("transition")["incoming"].toObject().keys(),
              (QStringList{"clip", "opacity", "transform"}));
    EXPECT_EQ(full.value("transition")["incoming"]["transform"].toArray(),
              (QJsonArray{0.5, 0.1, -0.1, 0.5, 960, 540}));

    // Optional fields that hold nothing are left out, not written as null.
    const QJsonObject bare = json.value("screens")[1].toObject();
    EXPECT_FALSE(bare.contains("file"));
    EXPECT_FALSE(bare.contains("transition"));
    // Required keys are written even when nobody set them: an untouched destination is all zeros,
    // an untouched crop is the whole source.
    EXPECT_EQ(bare.value("destination").toArray(), (QJsonArray{0, 0, 0, 0}));
    EXPECT_EQ(bare.value("sourceCrop").toArray(), (QJsonArray{0, 0, 1, 1}));
    EXPECT_EQ(bare.value("distorts"), QJsonValue(false));

    // The written text itself lists the keys in order.
    const QByteArray text = *Json::writePretty(json);
    // The keys are passed in shuffled order, so a sorted answer can only come from their positions
    // in the text.
    EXPECT_EQ(keyOrder(text, {"windowNumber", "content", "transition", "fit", "displayID", "surface", "file",
                              "distorts", "mirror", "sourceCrop", "destination"}),
              (QStringList{"content", "destination", "displayID", "distorts", "file", "fit", "mirror",
                           "sourceCrop", "surface", "transition", "windowNumber"}));
    EXPECT_LT(text.indexOf("\"screens\""), text.indexOf("\"startedAt\""));
}

TEST(PlacementState, ReadsBackWhatItWrites)
{
    const PlacementState state = sample();
    const auto back = PlacementState::fromJson(state.toJson());
    ASSERT_TRUE(back.ok()) << back.error().toStdString();
    EXPECT_EQ(*back, state);

    // An empty list of screens is valid: the key must be there, but its array may hold nothing.
    PlacementState empty;
    empty.startedAt = state.startedAt;
    const auto none = PlacementState::fromJson(empty.toJson());
    ASSERT_TRUE(none.ok());
    EXPECT_TRUE(none->screens.isEmpty());
}

// Each broken document is the good one with a single change, so its refusal can be put down to
// that change. The text paired with it names the case when a check fails.
TEST(PlacementState, EveryKeyButFileAndTransitionIsRequired)
{
    const QJsonObject good = sample().toJson();
    const QJsonObject screen = good.value("screens")[0].toObject();
    const QJsonObject transition = screen.value("transition").toObject();
    const QJsonObject layer = transition.value("outgoing").toObject();

    // Replaces screen 0 and keeps the bare screen at index 1, so the rest of the document stays
    // valid.
    const auto withScreen = [&](const QJsonObject& s) {
        QJsonObject o = good;
        o.insert("screens", QJsonArray{s, good.value("screens")[1]});
        return o;
    };
    const auto withTransition = [&](const QJsonObject& t) {
        QJsonObject s = screen;
        s.insert("transition", t);
        return withScreen(s);
    };

    QList<std::pair<QString, QJsonObject>> broken;
    for (const QString key : {"startedAt", "screens"}) {
        QJsonObject o = good;
        o.remove(key);
        broken.append({"root " + key, o});
    }
    // The keys come from the written JSON, so a field added to a screen later is tested as
    // required unless it is exempted here.
    for (const QString& key : screen.keys()) {
        if (key == "file" || key == "transition")
            continue;
        QJsonObject s = screen;
        s.remove(key);
        broken.append({"screen " + key, withScreen(s)});
    }
    // Nothing is exempted here: once a transition is present, each of its keys is required,
    // outgoingFile too.
    for (const QString& key : transition.keys()) {
        QJsonObject t = transition;
        t.remove(key);
        broken.append({"transition " + key, withTransition(t)});
    }
    for (const QString& key : layer.keys()) {
        QJsonObject l = layer;
        l.remove(key);
        QJsonObject t = transition;
        t.insert("outgoing", l);
        broken.append({"layer " + key, withTransition(t)});
    }
    const auto changed = [&](const QString& key, const QJsonValue& value) {
        QJsonObject s = screen;
        s.insert(key, value);
        return withScreen(s);
    };
    broken.append({"a surface of three numbers", changed("surface", QJsonArray{1, 2, 3})});
    broken.append({"a fractional content width", changed("content", QJsonArray{1.5, 2})});
    broken.append({"a destination of three numbers", changed("destination", QJsonArray{0, 0, 1})});
    broken.append({"a mirror of numbers", changed("mirror", QJsonArray{0, 1})});
    broken.append({"a negative display ID", changed("displayID", -1)});
    // 4294967296, one more than the ID the sample uses, so the two together pin the upper limit.
    // The cast comes first because shifting a 32-bit int by 32 is undefined.
    broken.append({"a display ID past 32 bits", changed("displayID", qint64(1) << 32)});
    broken.append({"a file that is not text", changed("file", 3)});
    broken.append({"a start time without a zone", [&] {
                       QJsonObject o = good;
                       o.insert("startedAt", "2026-12-14T09:30:05");
                       return o;
                   }()});

    for (const auto& [what, json] : broken)
        EXPECT_FALSE(PlacementState::fromJson(json).ok()) << what.toStdString();

    // Null counts as missing for the two optional keys.
    QJsonObject s = screen;
    s.insert("file", QJsonValue::Null);
    s.insert("transition", QJsonValue::Null);
    const auto read = PlacementState::fromJson(withScreen(s));
    ASSERT_TRUE(read.ok()) << read.error().toStdString();
    EXPECT_EQ(read->screens[0].file, std::nullopt);
    EXPECT_EQ(read->screens[0].transition, std::nullopt);
}

TEST(PlacementState, WriteMakesMissingFoldersAndReplacesTheFileWhole)
{
    TempFolder temp;
    const QString path = temp.file("a/b/c/state.json");
    // An empty answer from write means success; otherwise it holds the reason.
    ASSERT_EQ(sample().write(path), "");
    const auto parsed = Json::parse(test::readAll(path));
    ASSERT_TRUE(parsed.ok());
    EXPECT_EQ(*PlacementState::fromJson(*parsed), sample());

    // One screen fewer makes the second text shorter, so any tail left over from the first would
    // spoil the parse or the comparison.
    PlacementState later = sample();
    later.screens.removeLast();
    ASSERT_EQ(later.write(path), "");
    EXPECT_EQ(*PlacementState::fromJson(*Json::parse(test::readAll(path))), later);
    // Hidden files are listed too, so a temporary file left beside the report would show up.
    EXPECT_EQ(QDir(temp.file("a/b/c")).entryList(QDir::Files | QDir::Hidden), QStringList{"state.json"});
}

TEST(PlacementState, AFailedWriteSaysWhyAndLeavesTheOldFile)
{
    TempFolder temp;
    const QString path = temp.file("state.json");
    ASSERT_EQ(sample().write(path), "");
    const QByteArray before = test::readAll(path);

    // JSON has no NaN; a progress that is not a number fails the report instead of turning into null.
    PlacementState nan = sample();
    nan.screens[0].transition->progress = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(nan.write(path).isEmpty());
    EXPECT_EQ(test::readAll(path), before);

    // A plain file stands where the report's folder should be, so the folder cannot be made. The
    // error must contain that path, and the file must keep its content.
    const QString blocker = temp.write("blocker", "a plain file");
    const QString error = sample().write(blocker + "/state.json");
    EXPECT_FALSE(error.isEmpty());
    EXPECT_TRUE(error.contains(blocker)) << error.toStdString();
    EXPECT_EQ(test::readAll(blocker), "a plain file");
}
