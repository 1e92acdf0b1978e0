/*
 * Checks three sets of calculations: reading, cleaning and describing the enhancement settings,
 * building and applying the dim and saturation matrix, and wording the advice that compares a
 * source size with a screen size. Each test passes literal inputs and compares the returned
 * values, so no state is carried from one test to the next. Much of the checking is at the edges,
 * where input is missing, out of range, not finite or exactly on a limit.
 */
#include "Rendering/Appearance.h"
#include "Rendering/Enhance.h"
#include "Rendering/ResolutionAdvice.h"

#include <gtest/gtest.h>

#include <QJsonDocument>

#include <limits>

using namespace tavimora;

TEST(Enhance, ParseResamplerIsLenient)
{
    struct Case
    {
        std::optional<QString> text;
        Resampler expected;
    };
    // Case and surrounding whitespace are ignored, and several spellings lead to one resampler.
    // Text that matches nothing falls back to defaultFilter instead of failing; note that
    // "bicubic" ends there too, while "cubic" does not.
    const Case cases[] = {
        {std::nullopt, Resampler::defaultFilter},
        {QString(), Resampler::defaultFilter},
        {QString("default"), Resampler::defaultFilter},
        {QString("bicubic"), Resampler::defaultFilter},
        {QString("cubic"), Resampler::cubic},
        {QString("  HQ \n"), Resampler::hqcubic},
        {QString("HighQualityCubic"), Resampler::hqcubic},
        {QString("hqcubic"), Resampler::hqcubic},
        {QString("FSR"), Resampler::lanczos},
        {QString("Lanczos"), Resampler::lanczos},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Enhance::parseResampler(c.text), c.expected) << c.text.value_or("<none>").toStdString();

    QStringList names;
    // Each name must parse back to its own resampler, so a new one needs both directions. The list
    // below also pins the names and their order.
    for (Resampler r : Enhance::allResamplers()) {
        names << Enhance::nameOf(r);
        EXPECT_EQ(Enhance::parseResampler(Enhance::nameOf(r)), r);
    }
    EXPECT_EQ(names, (QStringList{"default", "cubic", "hqcubic", "lanczos"}));
}

TEST(Enhance, IdentityAndDescription)
{
    EXPECT_TRUE(Enhance::none().isIdentity());
    EXPECT_EQ(Enhance::none().describe(), "off");
    // A threshold has no effect by itself: with the default filter and sharpness 0 the setting
    // still counts as off.
    const Enhance thresholdOnly{Resampler::defaultFilter, 0, 0.7};
    EXPECT_TRUE(thresholdOnly.isIdentity());
    EXPECT_EQ(thresholdOnly.describe(), "off");
    const Enhance cubicOnly{Resampler::cubic, 0, 0};
    EXPECT_FALSE(cubicOnly.isIdentity());
    EXPECT_EQ(cubicOnly.describe(), "cubic, sharpen 0%");
    EXPECT_EQ((Enhance{Resampler::lanczos, 0.4, 0}).describe(), "lanczos, sharpen 40%");
    // 0.125 is 12.5 percent, which is rounded up to 13 in the text.
    EXPECT_EQ((Enhance{Resampler::defaultFilter, 0.125, 0}).describe(), "default, sharpen 13%");
}

TEST(Enhance, SanitisedClampsAndZeroesNonFinite)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ((Enhance{Resampler::hqcubic, 1.5, -0.2}).sanitised(), (Enhance{Resampler::hqcubic, 1, 0}));
    // Infinity becomes 0, as NaN does; it is not clamped to the upper end, 1.
    EXPECT_EQ((Enhance{Resampler::cubic, nan, inf}).sanitised(), (Enhance{Resampler::cubic, 0, 0}));
    EXPECT_EQ((Enhance{Resampler::cubic, 0.3, 0.6}).sanitised(), (Enhance{Resampler::cubic, 0.3, 0.6}));
}

TEST(Enhance, JsonNeedsAllThreeKeysAndACanonicalName)
{
    const Enhance e{Resampler::lanczos, 0.4, 0.1};
    EXPECT_EQ(e.toJson().value("resampler").toString(), "lanczos");
    EXPECT_EQ(Enhance::fromJson(e.toJson()), e);
    const auto read = [](const char* json) {
        return Enhance::fromJson(QJsonDocument::fromJson(json).object());
    };
    EXPECT_EQ(read(R"({"resampler":"cubic","sharpness":0.5})"), std::nullopt);
    // Stricter than parseResampler: an unknown name rejects the whole object instead of falling
    // back to the default.
    EXPECT_EQ(read(R"({"resampler":"bogus","sharpness":0.5,"threshold":0})"), std::nullopt);
    // A number written as a string is rejected, not converted.
    EXPECT_EQ(read(R"({"resampler":"cubic","sharpness":"0.5","threshold":0})"), std::nullopt);
}

TEST(Appearance, ColorMatrixDimsAndDesaturates)
{
    const Appearance::ColorMatrix identity = Appearance::colorMatrix(0, 1);
    // Rows 0 to 3 hold the weights of the red, green, blue and alpha inputs, and row 4 is a
    // constant added to the outputs. The identity therefore has ones on the first four diagonal
    // places and zeros in row 4.
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 4; ++j)
            EXPECT_NEAR(identity[i][j], (i == j && i < 4) ? 1.0 : 0.0, 1e-12) << i << "," << j;
    EXPECT_TRUE(Appearance::isIdentity(0, 1));
    // Both values are clamped before the comparison: -1 becomes dim 0 and 2 becomes saturation 1.
    EXPECT_TRUE(Appearance::isIdentity(-1, 2));
    EXPECT_FALSE(Appearance::isIdentity(0.1, 1));
    EXPECT_FALSE(Appearance::isIdentity(0, 0.9));

    // Dim beyond the limit stops at 0.95: every weight is scaled by 0.05, never to black.
    const Appearance::ColorMatrix dimmed = Appearance::colorMatrix(2, 1);
    EXPECT_NEAR(dimmed[0][0], 0.05, 1e-12);
    // Alpha keeps its full weight; the dim scales only the colours.
    EXPECT_NEAR(dimmed[3][3], 1, 1e-12);
    EXPECT_EQ(dimmed, Appearance::colorMatrix(0.95, 1));

    // Without saturation every output is the BT.709 luminance, scaled by the dim.
    const Appearance::ColorMatrix grey = Appearance::colorMatrix(0.5, -1);
    EXPECT_EQ(grey, Appearance::colorMatrix(0.5, 0));
    const Appearance::Rgb out = Appearance::apply(grey, 1, 0.5, 0.25);
    // 0.2126 + 0.3576 + 0.01805 = 0.58825, so with a dim of 0.5 each channel comes out near
    // 0.2941.
    const double luminance = 0.2126 * 1 + 0.7152 * 0.5 + 0.0722 * 0.25;
    EXPECT_NEAR(out.r, 0.5 * luminance, 1e-12);
    EXPECT_NEAR(out.g, 0.5 * luminance, 1e-12);
    EXPECT_NEAR(out.b, 0.5 * luminance, 1e-12);
}

TEST(Appearance, ApplyClampsAndVectorsAreColumns)
{
    Appearance::ColorMatrix boost{};
    // For white input, red is 2 + 0.5 = 2.5 and is clamped to 1, green is only the constant 0.25,
    // and blue is -1 and is clamped to 0.
    boost[0] = {2, 0, -1, 0};
    boost[4] = {0.5, 0.25, 0, 0};
    const Appearance::Rgb out = Appearance::apply(boost, 1, 1, 1);
    EXPECT_EQ(out, (Appearance::Rgb{1, 0.25, 0}));
    for (double dim : {0.0, 0.3, 0.95})
        for (double saturation : {0.0, 0.5, 1.0}) {
            const Appearance::Rgb white =
                Appearance::apply(Appearance::colorMatrix(dim, saturation), 1, 1, 1);
            EXPECT_LE(white.r, 1);
            EXPECT_LE(white.g, 1);
            EXPECT_LE(white.b, 1);
        }

    const Appearance::ColorMatrix m = Appearance::colorMatrix(0.2, 0.3);
    const Appearance::ColorMatrixVectors v = Appearance::colorMatrixVectors(0.2, 0.3);
    // Each vector is a column of the matrix: the four input weights that make one output. Taking
    // rows here would swap inputs and outputs, which shows as soon as saturation is below 1. Row 4
    // is passed on unchanged as the bias.
    EXPECT_EQ(v.r, (Appearance::Vector4{m[0][0], m[1][0], m[2][0], m[3][0]}));
    EXPECT_EQ(v.g, (Appearance::Vector4{m[0][1], m[1][1], m[2][1], m[3][1]}));
    EXPECT_EQ(v.b, (Appearance::Vector4{m[0][2], m[1][2], m[2][2], m[3][2]}));
    EXPECT_EQ(v.a, (Appearance::Vector4{0, 0, 0, 1}));
    EXPECT_EQ(v.bias, m[4]);
}

TEST(ResolutionAdvice, QualityAndSentences)
{
    using namespace ResolutionAdvice;
    EXPECT_EQ(assess(0, 0, 1920, 1080), Quality::poor);
    // The scale factors of these three are 2560/1920 = 1.33, 2560/1280 = 2 and 2560/640 = 4,
    // giving good, soft and poor in turn.
    EXPECT_EQ(assess(1920, 1080, 2560, 1440), Quality::good);
    EXPECT_EQ(assess(1280, 720, 2560, 1440), Quality::soft);
    EXPECT_EQ(assess(640, 360, 2560, 1440), Quality::poor);
    EXPECT_DOUBLE_EQ(upscaleFactor(1280, 720, 2560, 1440), 2.0);
    // An empty source gives the factor 0 instead of a division by zero, yet assess still rates it
    // poor.
    EXPECT_DOUBLE_EQ(upscaleFactor(0, 720, 2560, 1440), 0.0);

    EXPECT_EQ(describe(1280, 720, 2560, 1440),
              QString("source is 1280x720 but the screen is 2560x1440 - upscaling 2.0x, so it may look soft. "
                      "A source of at least 2560x1440 will look sharp."));
    EXPECT_EQ(
        describe(0, 0, 1920, 1080),
        QString("source is 0x0 but the screen is 1920x1080 - upscaling 0.0x, so it will look very blurry. "
                "A source of at least 1920x1080 will look sharp."));
    // A good match has nothing to warn about, so there is no sentence at all.
    EXPECT_EQ(describe(1920, 1080, 2560, 1440), std::nullopt);

    EXPECT_EQ(describeImport(1920, 1080, 2560, 1440), "sharp on your 2560x1440 screen");
    EXPECT_EQ(describeImport(2880, 1620, 1920, 1080), "sharp on your 1920x1080 screen"); // exactly 1.5
    // 3840/1920 is 2, past the 1.5 that still counts as sharp above.
    EXPECT_EQ(describeImport(3840, 2160, 1920, 1080),
              "more than your 1920x1080 screen needs - the extra pixels cost disk and decoding, not detail");
}

TEST(ResolutionAdvice, ImportAdviceUsesTheHardestScreen)
{
    using namespace ResolutionAdvice;
    // With no screens listed, the advice is given as for one 1920x1080 screen.
    EXPECT_EQ(describeImport(3840, 2160, QList<QSize>{}), describeImport(3840, 2160, 1920, 1080));
    // The hardest screen is the one that needs the most upscaling: 2560/1920 = 1.33, against 1 for
    // the last and less than 1 for the first. Its place in the list does not matter.
    EXPECT_EQ(describeImport(1920, 1080, QList<QSize>{{1280, 800}, {2560, 1440}, {1920, 1080}}),
              describeImport(1920, 1080, 2560, 1440));
    // On a tie the first such screen wins.
    EXPECT_EQ(describeImport(1000, 1000, QList<QSize>{{2000, 1000}, {1000, 2000}}),
              describeImport(1000, 1000, 2000, 1000));
}
