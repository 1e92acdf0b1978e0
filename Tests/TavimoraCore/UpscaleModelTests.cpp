/*
 * Checks the decisions around enlarging a wallpaper with an outside upscaling tool. In the order a
 * run would need them, they are whether it is worth doing, at which scale, with which arguments,
 * under which cache name, and whether the result is acceptable. Sizes, sizes on disk and file
 * lookups are passed in, so no tool runs and no image is opened. The manifest stored beside a
 * cached copy ties it to its source: isValid compares the two, and encode and decode carry the
 * manifest to and from JSON.
 */
#include "Library/Upscale.h"
#include "Library/UpscaleManifest.h"

#include <gtest/gtest.h>

using namespace tavimora;

namespace {

// The 64-bit type matters: 2 * GiB and more would overflow a 32-bit int.
constexpr qint64 GiB = qint64(1) << 30;

}

// The answer is the smallest of 2, 3 and 4 that covers the target on both sides, or 0 when nothing
// needs enlarging or a size is unknown.
TEST(UpscaleModel, ScaleChoice)
{
    struct Case
    {
        int srcW, srcH, dstW, dstH, scale;
    };
    // 1280 x 3 is exactly 3840, but 1279 x 3 is 3837, three pixels short, so that row needs 4. In
    // the last row only the height falls short: 201 / 100 is just over 2, which gives 3.
    for (const Case& c :
         {Case{1920, 1080, 3840, 2160, 2}, Case{1280, 720, 3840, 2160, 3}, Case{1279, 720, 3840, 2160, 4},
          Case{3840, 2160, 3840, 2160, 0}, Case{0, 720, 3840, 2160, 0}, Case{100, 100, 100, 201, 3}})
        EXPECT_EQ(Upscale::chooseScale(c.srcW, c.srcH, c.dstW, c.dstH), c.scale) << c.srcW << "x" << c.srcH;

    // With no screens, or a screen the image already covers, the answer is 2 and not the 0 of
    // chooseScale, so there is a scale to build.
    EXPECT_EQ(Upscale::scaleForScreens(1920, 1080, {}), 2);
    EXPECT_EQ(Upscale::scaleForScreens(1920, 1080, {QSize(1920, 1080)}), 2);
    // The screen with the greatest need decides. The first needs 1080 / 500 = 2.16, so 3; the
    // second needs 2160 / 500 = 4.32, more than is on offer, so the largest scale is taken.
    EXPECT_EQ(Upscale::scaleForScreens(1000, 500, {QSize(1920, 1080), QSize(3840, 2160)}), 4);
    // The x4plus model runs at 4 whatever was asked for, while the other model runs at the scale
    // asked for.
    EXPECT_EQ(Upscale::toolScale("realesrgan-x4plus-anime", 2), 4);
    EXPECT_EQ(Upscale::toolScale("realesr-animevideov3", 3), 3);
}

TEST(UpscaleModel, WorthDoing)
{
    // 1500 is 78 percent of the screen's width. At 1400, 73 percent, with the same height, the
    // answer below turns around, so the limit lies between the two.
    const UpscaleWorth large = Upscale::isWorthDoing(1500, 1000, {QSize(1920, 1080)});
    EXPECT_FALSE(large.worth);
    EXPECT_EQ(large.reason,
              QStringLiteral("This wallpaper is already large enough for your screens (1500x1000). "
                             "Upscaling it would take time and disk space and would not look better."));
    EXPECT_EQ(Upscale::isWorthDoing(1400, 1000, {QSize(1920, 1080)}), (UpscaleWorth{true, {}}));
    // The smallest coverage over all screens counts.
    EXPECT_TRUE(Upscale::isWorthDoing(1500, 1000, {QSize(1280, 1024), QSize(3840, 2160)}).worth);
    // A screen with a side of 0 is left out, which here leaves none to measure.
    EXPECT_EQ(Upscale::isWorthDoing(1400, 1000, {QSize(1920, 0)}).reason,
              QStringLiteral("No screens to measure against."));
    EXPECT_EQ(Upscale::isWorthDoing(1400, 1000, {}).reason, QStringLiteral("No screens to measure against."));
    EXPECT_EQ(Upscale::isWorthDoing(0, 1000, {QSize(1920, 1080)}).reason,
              QStringLiteral("Tavimora could not read this wallpaper's size."));
}

TEST(UpscaleModel, BuiltScalePrefersLargestAndOnlyForEnabledImages)
{
    // Counts the lookups, to show that a wallpaper that cannot have an upscaled copy causes none.
    int asked = 0;
    const auto have2and4 = [&](int scale) {
        ++asked;
        return scale == 2 || scale == 4;
    };
    // Both 2 and 4 exist, and the larger one wins.
    EXPECT_EQ(Upscale::builtScale(WallpaperKind::image, true, have2and4), 4);
    EXPECT_EQ(Upscale::builtScale(WallpaperKind::image, true, [](int s) { return s == 2; }), 2);
    // The first call above has already raised the count.
    asked = 0;
    EXPECT_EQ(Upscale::builtScale(WallpaperKind::video, true, have2and4), std::nullopt);
    EXPECT_EQ(Upscale::builtScale(WallpaperKind::image, false, have2and4), std::nullopt);
    EXPECT_EQ(asked, 0);
}

TEST(UpscaleModel, ToolArguments)
{
    // The error names the argument at fault, and a path of only white space is treated like a
    // missing one.
    EXPECT_EQ(Upscale::buildArguments(QStringLiteral("  "), "/o.png", "m", 2, {}).error(),
              QStringLiteral("input"));
    EXPECT_EQ(Upscale::buildArguments(std::nullopt, "/o.png", "m", 2, {}).error(), QStringLiteral("input"));
    EXPECT_EQ(Upscale::buildArguments("/i.png", QStringLiteral("\n"), "m", 2, {}).error(),
              QStringLiteral("output"));
    EXPECT_EQ(Upscale::buildArguments("/i.png", "/o.png", "m", 5, {}).error(),
              QStringLiteral("the model offers 2, 3 and 4"));
    // The model works at 4 only, so the 2 asked for becomes "-s 4". A blank model folder leaves
    // "-m" out.
    EXPECT_EQ(
        Upscale::buildArguments("/i.png", "/o.png", "realesrgan-x4plus", 2, QStringLiteral("   ")).value(),
        (QStringList{"-i", "/i.png", "-o", "/o.png", "-n", "realesrgan-x4plus", "-s", "4"}));
    // Trimming serves only to detect blank text: the spaces in these paths reach the tool
    // unchanged, since they may belong to the real name.
    EXPECT_EQ(Upscale::buildArguments(" /i.png", "/o.png", "other", 3, QStringLiteral("/m ")).value(),
              (QStringList{"-i", " /i.png", "-o", "/o.png", "-n", "other", "-s", "3", "-m", "/m "}));
    EXPECT_EQ(Upscale::requiredModelFiles("realesrgan-x4plus"),
              (QStringList{"realesrgan-x4plus.bin", "realesrgan-x4plus.param"}));
}

TEST(UpscaleModel, CacheNamesValidityAndEviction)
{
    const QString sha = QStringLiteral("ABCDEF0123456789abcdef0123456789abcdef0123456789abcdef0123456789");
    // The name takes the first 16 characters of the hash in the case given, then the model and the
    // scale, so copies made with another model or scale do not overwrite each other.
    const QString copy = Upscale::cachePath("/c", sha, "realesrgan-x4plus", 2);
    EXPECT_EQ(copy, QStringLiteral("/c/cache/upscale/ABCDEF0123456789-realesrgan-x4plus-x2.png"));
    EXPECT_EQ(Upscale::manifestPath(copy),
              QStringLiteral("/c/cache/upscale/ABCDEF0123456789-realesrgan-x4plus-x2.json"));

    UpscaleManifest manifest{
        2, sha.toUpper(), 500, "realesrgan-x4plus", 2, 10, 10, QDateTime::currentDateTimeUtc(), 9};
    // The hash is compared without regard to letter case, but the source length has to match
    // exactly.
    EXPECT_TRUE(Upscale::isValid(manifest, sha.toLower(), 500));
    EXPECT_FALSE(Upscale::isValid(manifest, sha, 499));
    EXPECT_FALSE(Upscale::isValid(std::nullopt, sha, 500));
    // A manifest in an older layout is refused even though the rest still matches.
    manifest.schemaVersion = 1;
    EXPECT_FALSE(Upscale::isValid(manifest, sha, 500));

    const QDateTime t0 = QDateTime::fromSecsSinceEpoch(0, Qt::UTC);
    // Listed out of age order on purpose: /a is the oldest, then /b, then /c, 7 GiB in total.
    const QList<UpscaleCacheEntry> entries{
        {"/b", 2 * GiB, t0.addDays(1)}, {"/a", 3 * GiB, t0}, {"/c", 2 * GiB, t0.addDays(2)}};
    // The oldest go first, until the rest fits. A budget of 4 GiB is met once /a is gone (7 - 3 =
    // 4); a budget of 3 GiB takes /b as well (4 - 2 = 2).
    EXPECT_EQ(Upscale::evict(entries, 4 * GiB, std::nullopt), QStringList{"/a"});
    EXPECT_EQ(Upscale::evict(entries, 3 * GiB, std::nullopt), (QStringList{"/a", "/b"}));
    // The kept path matches in other letter case, so /a stays. Dropping /b and /c leaves 7 - 2 - 2
    // = 3 GiB, exactly the budget.
    EXPECT_EQ(Upscale::evict(entries, 3 * GiB, QStringLiteral("/A")), (QStringList{"/b", "/c"}));
    // A kept copy larger than the budget stays; everything else goes.
    EXPECT_EQ(Upscale::evict(entries, GiB, QStringLiteral("/a")), (QStringList{"/b", "/c"}));
    // With equal ages one removal is enough, as the 1 GiB left fits the budget.
    EXPECT_EQ(Upscale::evict({{"/x", GiB, t0}, {"/y", GiB, t0}}, GiB, std::nullopt), QStringList{"/x"});
}

TEST(UpscaleModel, EstimateProgressOutputAndErrors)
{
    // The time agrees with 16 pixels of work for each source pixel, even at scale 2: 960 x 540 x
    // 16 / 360,000 = 23.04 seconds.
    EXPECT_EQ(Upscale::estimate(960, 540, 2, 360000),
              QStringLiteral("1920x1080, about 23 seconds on a GPU like this one, roughly 2 MB on disk."));
    // 90 s and more read in minutes with one decimal.
    EXPECT_EQ(Upscale::estimate(1500, 1500, 4, 400000),
              QStringLiteral("6000x6000, about 1.5 minutes on a GPU like this one, roughly 39 MB on disk."));
    // The work comes to a small fraction of a second, but the text does not go below 1 second, in
    // the singular, nor print 0 MB.
    EXPECT_EQ(Upscale::estimate(10, 10, 2, 360000),
              QStringLiteral("20x20, about 1 second on a GPU like this one, under 1 MB on disk."));

    struct Line
    {
        const char* text;
        std::optional<double> fraction;
    };
    // The percent sign is required, with or without a space before it, and the result is held
    // between 0 and 1. An exponent such as 1e3 is not accepted as a number.
    for (const Line& l : {Line{"  45.5% ", 0.455}, Line{"100%", 1.0}, Line{"120%", 1.0}, Line{"-3%", 0.0},
                          Line{".5 %", 0.005}, Line{"45.5", std::nullopt}, Line{"abc%", std::nullopt},
                          Line{"1e3%", std::nullopt}, Line{"%", std::nullopt}})
        EXPECT_EQ(Upscale::readProgress(QString::fromLatin1(l.text)), l.fraction) << l.text;
    EXPECT_EQ(Upscale::readProgress(std::nullopt), std::nullopt);

    // The height is four times the source, but the width is one pixel short of double, and one
    // short side is enough to refuse the image.
    EXPECT_EQ(
        Upscale::acceptOutput(100, 100, 199, 400),
        QStringLiteral("The upscaler returned a 199x400 image from a 100x100 one, which is not an upscale. "
                       "Tavimora will keep showing the original wallpaper."));
    EXPECT_EQ(Upscale::acceptOutput(100, 100, 200, 200), std::nullopt);
    // With an unknown source size there is nothing to compare against, so the output is let
    // through.
    EXPECT_EQ(Upscale::acceptOutput(0, 0, 5, 5), std::nullopt);
    EXPECT_EQ(Upscale::acceptOutput(100, 100, 0, 0),
              QStringLiteral("The upscaler produced a file Tavimora could not read."));

    // The tool's text is searched without regard to letter case.
    EXPECT_TRUE(
        Upscale::explain(QStringLiteral("VKCREATEINSTANCE failed")).contains(u"does not support Vulkan"));
    // The text mentions both decoding and memory; the memory shortage is the cause that gets
    // reported.
    EXPECT_TRUE(
        Upscale::explain(QStringLiteral("decode image x: out of memory")).contains(u"ran out of memory"));
    EXPECT_TRUE(Upscale::explain(QStringLiteral("encode image /o.png failed")).contains(u"could not save"));
    EXPECT_EQ(Upscale::explain(QStringLiteral("fopen models/x.param failed")), Upscale::modelFilesMessage());
    EXPECT_EQ(
        Upscale::explain(std::nullopt),
        QStringLiteral("The upscale did not finish. Tavimora will keep showing the original wallpaper."));
    EXPECT_EQ(Upscale::builtMessage(1920, 1080), QStringLiteral("Upscaled to 1920x1080."));
}

TEST(UpscaleModel, ManifestKeepsFieldOrderAndReadsStrictly)
{
    // The quotation mark checks the escaping, and the 400 milliseconds check that the time is
    // written in whole seconds.
    const UpscaleManifest manifest{
        2,    QStringLiteral("ab\"c"),
        500,  QStringLiteral("realesrgan-x4plus"),
        2,    1920,
        1080, QDateTime(QDate(2026, 12, 13), QTime(14, 58, 31, 400), Qt::UTC),
        9};
    const QByteArray text = manifest.encode();
    EXPECT_EQ(text, QByteArray("{\n"
                               "    \"schemaVersion\": 2,\n"
                               "    \"sourceSha256\": \"ab\\\"c\",\n"
                               "    \"sourceLengthBytes\": 500,\n"
                               "    \"model\": \"realesrgan-x4plus\",\n"
                               "    \"scale\": 2,\n"
                               "    \"outputWidth\": 1920,\n"
                               "    \"outputHeight\": 1080,\n"
                               "    \"builtUtc\": \"2026-12-13T14:58:31Z\",\n"
                               "    \"outputBytes\": 9\n"
                               "}\n"));
    // Encoding dropped the 400 milliseconds, so the text decodes to a manifest that differs from
    // the first in that one field.
    UpscaleManifest wholeSeconds = manifest;
    wholeSeconds.builtUtc = QDateTime(QDate(2026, 12, 13), QTime(14, 58, 31), Qt::UTC);
    EXPECT_EQ(UpscaleManifest::decode(text), wholeSeconds);
    // Fractional seconds are read too.
    QByteArray fractional = text;
    fractional.replace("31Z", "31.400Z");
    EXPECT_EQ(UpscaleManifest::decode(fractional), manifest);

    // Every key is required. Renaming one leaves the JSON well formed but the field missing, and
    // decoding then gives nothing instead of filling in a default.
    for (const char* key : {"schemaVersion", "sourceSha256", "sourceLengthBytes", "model", "scale",
                            "outputWidth", "outputHeight", "builtUtc", "outputBytes"}) {
        // The indentation and both quotation marks are part of the search, so only a whole key is
        // replaced.
        const QByteArray line = "    \"" + QByteArray(key) + "\"";
        QByteArray renamed = text;
        renamed.replace(line, "    \"other\"");
        EXPECT_EQ(UpscaleManifest::decode(renamed), std::nullopt) << key;
    }
    // A null is not read as 0; it fails like a missing field.
    QByteArray nullScale = text;
    nullScale.replace("\"scale\": 2", "\"scale\": null");
    EXPECT_EQ(UpscaleManifest::decode(nullScale), std::nullopt);
    EXPECT_EQ(UpscaleManifest::decode("[]"), std::nullopt);
    EXPECT_EQ(UpscaleManifest::decode("{"), std::nullopt);
}
