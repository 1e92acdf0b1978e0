/*
 * Pins down how a library row is read from JSON, written back, compared, and turned into derived
 * playback values. Most reading cases splice extra keys into one minimal valid row and pass it
 * through fromJson, while a matching item built by the constructor is the yardstick for defaults.
 * Reading is strict about the shape of a value but lenient about unknown words for kind and fit.
 * Full comparisons go through sameFieldsAs, because == ignores most fields.
 */
#include "Library/LibraryItem.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <cmath>

using namespace tavimora;

namespace {

// Has no outer braces, so that row() can append keys before closing the object. The values must
// stay the same as those in base(), or the comparisons with defaults fail.
const char* kRequired = R"("id":"3f9a0c1b2d4e","kind":"video","relativePath":"items/3f9a0c1b2d4e/sea.mp4",
    "title":"Sea","sha256":"abc")";

Result<LibraryItem> row(const QByteArray& extra)
{
    // The comma is added only when something follows it, since JSON allows no trailing comma.
    const QByteArray json =
        "{" + QByteArray(kRequired) + (extra.isEmpty() ? QByteArray() : QByteArray("," + extra)) + "}";
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    // Malformed text would parse to an empty object, which fromJson refuses for its missing keys.
    // Without this check, a typo in a case that expects failure would pass for the wrong reason.
    EXPECT_EQ(error.error, QJsonParseError::NoError) << json.constData();
    return LibraryItem::fromJson(doc.object());
}

LibraryItem base()
{
    return LibraryItem("3f9a0c1b2d4e", WallpaperKind::video, "items/3f9a0c1b2d4e/sea.mp4", "Sea", "abc");
}

}

TEST(LibraryItem, RequiredKeysAloneGiveTheConstructorDefaults)
{
    auto item = row({});
    ASSERT_TRUE(item.ok()) << item.error().toStdString();
    EXPECT_TRUE(item->sameFieldsAs(base()));
    // A row without a date reads as the epoch, not as an invalid date, so it can still be written
    // out as 1970-01-01T00:00:00Z.
    EXPECT_EQ(item->addedUTC, QDateTime::fromSecsSinceEpoch(0, Qt::UTC));
    EXPECT_EQ(item->source, "local");
    EXPECT_EQ(item->fit, FitMode::fill);
    EXPECT_FALSE(item->knownToFlash());
    EXPECT_EQ(item->enhance(), std::nullopt);

    // Nulls count as absent.
    auto nulls = row(R"("tags":null,"width":null,"crop":null,"addedUtc":null,"fit":null)");
    ASSERT_TRUE(nulls.ok());
    EXPECT_TRUE(nulls->sameFieldsAs(base()));
}

TEST(LibraryItem, ReadsKindAndFitLeniently)
{
    struct Case
    {
        const char* extra;
        WallpaperKind kind;
        FitMode fit;
    };
    // An unknown word falls back to fill instead of failing the row. Matching is case-sensitive
    // here: "Center" becomes fill, not center.
    const Case cases[] = {
        {R"("fit":"stretch")", WallpaperKind::video, FitMode::stretch},
        {R"("fit":"Center")", WallpaperKind::video, FitMode::fill},
        {R"("fit":"fill ")", WallpaperKind::video, FitMode::fill},
        {R"("fit":"fit")", WallpaperKind::video, FitMode::fit},
    };
    for (const Case& c : cases) {
        auto item = row(c.extra);
        ASSERT_TRUE(item.ok()) << c.extra;
        EXPECT_EQ(item->fit, c.fit) << c.extra;
    }
    // Built by hand because row() already fixes the kind as video. An unrecognised kind gives
    // none, and the row stays readable.
    auto gif = LibraryItem::fromJson(
        QJsonDocument::fromJson(R"({"id":"x","kind":"gif","relativePath":"p","title":"t","sha256":"s"})")
            .object());
    ASSERT_TRUE(gif.ok());
    EXPECT_EQ(gif->kind, WallpaperKind::none);
}

TEST(LibraryItem, WrongShapesMakeTheRowUnreadable)
{
    // Each entry is valid JSON with one value of the wrong shape: a fraction or quoted number for
    // a width, a size beyond 64 bits, 1 for a boolean, a crop without its height, a date without a
    // time. One bad element inside a list or map fails the whole row.
    const char* failing[] = {
        R"("title":null)",
        R"("width":2.5)",
        R"("width":"1920")",
        R"("sizeBytes":1e30)",
        R"("aiGenerated":1)",
        R"("tags":"sea")",
        R"("tags":["sea",1])",
        R"("fit":3)",
        R"("crop":{"x":0,"y":0,"width":1})",
        R"("crop":[0,0,1,1])",
        R"("cropByMonitor":{"builtin|1512x982":{"x":0,"y":0,"width":1}})",
        R"("cropByMonitor":[])",
        R"("addedUtc":"2024-05-01 12:34")",
        R"("addedUtc":"2024-05-01")",
        R"("flashedAt":12)",
        R"("enhanceSharpness":"0.5")",
        R"("sourceUrl":{})",
    };
    for (const char* extra : failing) {
        // Later keys in the row must not hide an earlier failure.
        const QByteArray withTail = QByteArray(extra) + R"(,"missing":true)";
        EXPECT_FALSE(row(extra).ok()) << extra;
        EXPECT_FALSE(row(withTail).ok()) << extra;
    }
    EXPECT_EQ(row(R"("addedUtc":"2024-05-01 12:34")").error(), "not an ISO-8601 date: 2024-05-01 12:34");
    for (const char* missing : {"id", "kind", "relativePath", "title", "sha256"}) {
        // Starts from a complete written row, so the removed key is the sole reason for the
        // refusal.
        QJsonObject o = row({})->toJson();
        o.remove(QLatin1String(missing));
        EXPECT_FALSE(LibraryItem::fromJson(o).ok()) << missing;
    }
    EXPECT_FALSE(LibraryItem::fromJson(QJsonValue(3)).ok());
    EXPECT_FALSE(LibraryItem::fromJson(QJsonValue("row")).ok());
}

TEST(LibraryItem, ReadsEveryFieldAndWritesItBack)
{
    auto item =
        row(R"("sizeBytes":9007199254740993,"width":1920,"height":1080,"addedUtc":"2024-05-01T12:34:56.789Z",
        "source":"link","sourceUrl":"https://v.example/1","author":"A","authorUrl":"https://a.example","licence":"CC0",
        "tags":["sea","blue"],"aiGenerated":true,"allowNetwork":true,"fit":"center",
        "crop":{"x":0.1,"y":0.2,"width":0.5,"height":0.6},"cropByMonitor":{"display-1|800x600":{"x":0,"y":0,"width":2,"height":1}},
        "mirrorHorizontal":true,"mirrorVertical":true,"upscaleEnabled":true,"enhanceResampler":"hq","enhanceSharpness":1,
        "transitionId":"crossBlend","pingPongEnabled":true,"pingPongRelativePath":"loops/x.mp4","trimStart":2,"trimEnd":7.5,
        "flashedAt":"2024-05-02T01:02:03+02:00","flashPeakPerSecond":5,"missing":true,"unknownKey":[1,2])");
    ASSERT_TRUE(item.ok()) << item.error().toStdString();
    // This is 2^53 + 1, which a double cannot hold. Reading the size through a double would give
    // 9007199254740992.
    EXPECT_EQ(item->sizeBytes, 9007199254740993LL);
    EXPECT_EQ(item->addedUTC, QDateTime(QDate(2024, 5, 1), QTime(12, 34, 56, 789), Qt::UTC));
    EXPECT_EQ(item->tags, (QList<QString>{"sea", "blue"}));
    EXPECT_EQ(item->fit, FitMode::center);
    EXPECT_EQ(item->crop, (CropRect{0.1, 0.2, 0.5, 0.6}));
    // Crops are stored as read, never clamped.
    EXPECT_EQ(item->cropByMonitor.value("display-1|800x600"), (CropRect{0, 0, 2, 1}));
    EXPECT_EQ(item->enhanceSharpness, 1.0);
    // The member and its JSON key differ in name: the key is pingPongRelativePath.
    EXPECT_EQ(item->pingPongPath, "loops/x.mp4");
    // 01:02:03 at +02:00 is 23:02:03 UTC on the day before.
    EXPECT_EQ(item->flashedAt, QDateTime(QDate(2024, 5, 1), QTime(23, 2, 3), Qt::UTC));
    EXPECT_TRUE(item->knownToFlash());

    const QJsonObject written = item->toJson();
    // Dates go out in UTC with whole seconds; the unknown key is not kept.
    EXPECT_EQ(written.value("addedUtc"), QJsonValue("2024-05-01T12:34:56Z"));
    EXPECT_EQ(written.value("flashedAt"), QJsonValue("2024-05-01T23:02:03Z"));
    EXPECT_FALSE(written.contains("unknownKey"));
    EXPECT_EQ(written.value("sourceUrl"), QJsonValue("https://v.example/1"));
    EXPECT_EQ(written.value("transitionId"), QJsonValue("crossBlend"));
    EXPECT_EQ(written.value("pingPongRelativePath"), QJsonValue("loops/x.mp4"));
    auto again = LibraryItem::fromJson(written);
    ASSERT_TRUE(again.ok());
    LibraryItem expected = *item;
    // Writing drops the 789 milliseconds, so the date is the one field where the reread item
    // differs from the first.
    expected.addedUTC = QDateTime(QDate(2024, 5, 1), QTime(12, 34, 56), Qt::UTC);
    EXPECT_TRUE(again->sameFieldsAs(expected));
}

TEST(LibraryItem, WritesOptionalsOnlyWhenSet)
{
    const QJsonObject o = base().toJson();
    // An unset optional is left out altogether, not written as null.
    for (const char* key :
         {"sourceUrl", "author", "authorUrl", "licence", "crop", "enhanceResampler", "enhanceSharpness",
          "transitionId", "pingPongRelativePath", "trimStart", "trimEnd", "flashedAt"})
        EXPECT_FALSE(o.contains(QLatin1String(key))) << key;
    EXPECT_EQ(o.value("tags"), QJsonArray());
    EXPECT_EQ(o.value("cropByMonitor"), QJsonObject());
    EXPECT_EQ(o.value("sizeBytes"), 0);
    EXPECT_EQ(o.value("missing"), false);
    EXPECT_EQ(o.value("kind"), "video");
    EXPECT_EQ(o.value("fit"), "fill");
    EXPECT_EQ(o.value("addedUtc"), "1970-01-01T00:00:00Z");
    // Catches a key that is newly written but not named above; adding a field that is always
    // written means raising this count.
    EXPECT_EQ(o.size(), 21);
}

TEST(LibraryItem, DerivesTrimAndSharpening)
{
    LibraryItem item = base();
    // A missing start counts as 0 and a missing end as infinity, so either side can be set alone.
    item.trimStart = 2;
    EXPECT_EQ(item.trim().start, 2);
    EXPECT_TRUE(std::isinf(item.trim().end));
    item.trimStart.reset();
    item.trimEnd = 1.5;
    EXPECT_EQ(item.trim(), (TrimRange{0, 1.5}));

    struct Case
    {
        std::optional<QString> resampler;
        std::optional<double> sharpness;
        std::optional<Enhance> expected;
    };
    // NaN needs its own case: comparisons with it are false, so an ordinary clamp to 0..1 would
    // let it through. The expected sharpness is 0.
    const double nan = std::nan("");
    // Setting either field is enough to get a value, and only both unset gives none. Sharpness is
    // held to 0..1, so 2.5 becomes 1 and -0.3 becomes 0. Unlike fit, the resampler name is matched
    // without regard to case or trailing space, and an unknown name means the default filter.
    const Case cases[] = {
        {QString("LANCZOS "), std::nullopt, Enhance{Resampler::lanczos, 0, 0}},
        {std::nullopt, 2.5, Enhance{Resampler::defaultFilter, 1, 0}},
        {std::nullopt, -0.3, Enhance{Resampler::defaultFilter, 0, 0}},
        {std::nullopt, 0.4, Enhance{Resampler::defaultFilter, 0.4, 0}},
        {std::nullopt, nan, Enhance{Resampler::defaultFilter, 0, 0}},
        {QString("nonsense"), 1.0, Enhance{Resampler::defaultFilter, 1, 0}},
        {std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        item.enhanceResampler = c.resampler;
        item.enhanceSharpness = c.sharpness;
        EXPECT_EQ(item.enhance(), c.expected);
    }
}

TEST(LibraryItem, EqualityLooksOnlyAtIdAndHash)
{
    LibraryItem a = base();
    LibraryItem b = base();
    b.title = "Another title";
    b.missing = true;
    EXPECT_EQ(a, b);
    // Equal items must hash alike, or the set below could keep both.
    EXPECT_EQ(qHash(a), qHash(b));
    EXPECT_FALSE(a.sameFieldsAs(b));
    EXPECT_EQ(QSet<LibraryItem>({a, b}).size(), 1);

    // The hash is compared as text, so a change of case alone makes the items differ.
    b.sha256 = "ABC";
    EXPECT_NE(a, b);
}
