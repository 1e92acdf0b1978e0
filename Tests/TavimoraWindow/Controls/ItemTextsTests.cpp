/*
 * Pins the exact texts built for a library item's kind and summary, for file sizes, dates,
 * durations, button labels and shortened file names. Most tests are tables: a row holds the input
 * and the expected text, and a loop calls the function under test for each row. Locales are passed
 * in explicitly, so the results do not hang on the machine's settings. The rows sit mostly on the
 * edges where rounding, a missing value or an odd name changes the form.
 */
#include "Controls/ItemTexts.h"

#include "ModelFixture.h"

#include <gtest/gtest.h>

#include <limits>

namespace tavimora::test {

// The extension matters only for images and is matched without regard to case: "loop.GIF" is
// Animated, yet "a.gif" of kind none stays Unknown. An image without an extension falls back to
// Picture.
TEST(ItemTexts, KindLabelAndSymbolFollowKindAndExtension)
{
    struct Case
    {
        WallpaperKind kind;
        const char* file;
        const char* label;
        const char* symbol;
    };
    const Case cases[] = {
        {WallpaperKind::image, "loop.GIF", "Animated", "sparkles.rectangle.stack"},
        {WallpaperKind::image, "x.apng", "Animated", "sparkles.rectangle.stack"},
        {WallpaperKind::image, "a.png", "Picture", "photo"},
        {WallpaperKind::image, "noextension", "Picture", "photo"},
        {WallpaperKind::video, "clip.webm", "Video", "film"},
        {WallpaperKind::web, "index.html", "Web", "globe"},
        {WallpaperKind::solid, "", "Unknown", "questionmark.square.dashed"},
        {WallpaperKind::none, "a.gif", "Unknown", "questionmark.square.dashed"},
    };
    for (const Case& c : cases) {
        const LibraryItem item = makeItem("0000000000a1", c.kind, QString::fromLatin1(c.file));
        EXPECT_EQ(kindLabel(item), QString::fromLatin1(c.label)) << c.file;
        EXPECT_EQ(kindSymbol(item), QString::fromLatin1(c.symbol)) << c.file;
    }
}

// Dimensions appear only if both are known, so 0 by 1080 and 12000 by 0 show none, and a size of 0
// bytes is left out together with its separator.
TEST(ItemTexts, SummaryJoinsOnlyTheKnownParts)
{
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    struct Case
    {
        WallpaperKind kind;
        qint64 width, height, bytes;
        QString expected;
    };
    const Case cases[] = {
        {WallpaperKind::video, 1920, 1080, 2'500'000, QString::fromUtf8("Video · 1920×1080 · 2.5 MB")},
        {WallpaperKind::image, 0, 1080, 999, QString::fromUtf8("Picture · 999 bytes")},
        {WallpaperKind::image, 12000, 0, 0, QStringLiteral("Picture")},
        {WallpaperKind::web, 0, 0, 0, QStringLiteral("Web")},
        // No digit grouping in the dimensions, whatever the locale groups.
        {WallpaperKind::video, 10240, 4320, 0, QString::fromUtf8("Video · 10240×4320")},
    };
    for (const Case& c : cases) {
        // The image rows need a name that is not an animated type, or their label would read
        // Animated. The web row gets the same "p.png" and still reads Web, since the kind decides
        // there.
        LibraryItem item = makeItem("0000000000a1", c.kind, c.kind == WallpaperKind::video ? "c.mp4" : "p.png");
        item.width = c.width;
        item.height = c.height;
        item.sizeBytes = c.bytes;
        EXPECT_EQ(summary(item, english), c.expected);
    }
}

// Units step by 1000. KB has no decimals, MB at most one and GB at most two, with trailing zeros
// dropped, so 1'200'000'000 gives 1.2 GB. The unit is chosen after rounding: 999'960'000 would be
// 1000.0 MB and therefore becomes 1 GB.
TEST(ItemTexts, FileSizesAsFileManagersWriteThem)
{
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    const QLocale german(QLocale::German, QLocale::Germany);
    const struct
    {
        qint64 bytes;
        const char* english;
        const char* german;
    } cases[] = {
        {1, "1 byte", "1 byte"},
        {2, "2 bytes", "2 bytes"},
        {999, "999 bytes", "999 bytes"},
        {1000, "1 KB", "1 KB"},
        {1499, "1 KB", "1 KB"},
        {1500, "2 KB", "2 KB"},
        {999'499, "999 KB", "999 KB"},
        // Rounds to 1000 KB, so it is written in the next unit.
        {999'500, "1 MB", "1 MB"},
        {1'000'000, "1 MB", "1 MB"},
        {2'500'000, "2.5 MB", "2,5 MB"},
        {12'345'678, "12.3 MB", "12,3 MB"},
        {999'960'000, "1 GB", "1 GB"},
        {1'234'567'890, "1.23 GB", "1,23 GB"},
        {1'200'000'000, "1.2 GB", "1,2 GB"},
        {5'000'000'000'000, "5 TB", "5 TB"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fileSizeText(c.bytes, english), QString::fromUtf8(c.english)) << c.bytes;
        // Only the decimal separator follows the locale; the unit words are the same in both
        // columns.
        EXPECT_EQ(fileSizeText(c.bytes, german), QString::fromUtf8(c.german)) << c.bytes;
    }
}

TEST(ItemTexts, AbbreviatedDatesFollowTheLocaleWithoutWeekdayOrDigitsForTheMonth)
{
    // The day and the month differ, so swapping them would show. The seconds are zero, so a time
    // printed with them would end in ":00", which the loop below looks for.
    const QDateTime local(QDate(2026, 12, 5), QTime(18, 7), Qt::LocalTime);
    const struct
    {
        QLocale locale;
        // Compared as a prefix: the first row stops before the time, which leaves its 12-hour form
        // open.
        const char* date;
    } cases[] = {
        {QLocale(QLocale::English, QLocale::UnitedStates), "Dec 5, 2026, "},
        {QLocale(QLocale::English, QLocale::UnitedKingdom), "5 Dec 2026, 18:07"},
        {QLocale(QLocale::German, QLocale::Germany), "5. Dez. 2026, 18:07"},
        // The C locale (a bare desktop session) writes its short time with seconds.
        {QLocale::c(), "5 Dec 2026, 18:07"},
    };
    for (const auto& c : cases) {
        const QString text = abbreviatedDateTime(local, c.locale);
        EXPECT_TRUE(text.startsWith(QString::fromUtf8(c.date))) << text.toStdString();
        EXPECT_FALSE(text.contains(":00")) << "no seconds: " << text.toStdString();
    }
    // No numeric month, whatever the locale's short form is.
    EXPECT_FALSE(abbreviatedDateTime(local, QLocale(QLocale::English, QLocale::UnitedStates)).contains("12/"));
}

// Below 60 the text is plain seconds, from 60 on minutes and seconds, without hours even at 36000.
// 119.96 splits into 1 minute and 59.96 seconds, which would print as 1:60.0, so the minute is
// carried and the result is 2:00.0. Infinities and NaN all read "end".
TEST(ItemTexts, FormatSecondsCarriesARemainderThatWouldPrintAsSixty)
{
    const double inf = std::numeric_limits<double>::infinity();
    const struct
    {
        double seconds;
        const char* text;
    } cases[] = {
        {inf, "end"},
        {-inf, "end"},
        {std::numeric_limits<double>::quiet_NaN(), "end"},
        {0, "0.0 s"},
        {59.94, "59.9 s"},
        // The form is chosen on the unrounded value.
        {59.95, "60.0 s"},
        {-1, "-1.0 s"},
        {60, "1:00.0"},
        {61.5, "1:01.5"},
        {65, "1:05.0"},
        {75.25, "1:15.2"},
        {754.2, "12:34.2"},
        {119.94, "1:59.9"},
        {119.96, "2:00.0"},
        {3599.99, "60:00.0"},
        {36000, "600:00.0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(formatSeconds(c.seconds), QString::fromLatin1(c.text)) << c.seconds;
}

TEST(ItemTexts, OutsideTextNeverBecomesAShortcut)
{
    // Qt reads a single ampersand in a button's text as a shortcut mark and a double one as a
    // literal character. Each one is doubled, even in a pair: the three here become six.
    EXPECT_EQ(literalMnemonic("Tom & Jerry &&"), "Tom && Jerry &&&&");
}

TEST(ItemTexts, ALongFileNameKeepsItsExtension)
{
    const QFontMetrics metrics(QFont(QStringLiteral("DejaVu Sans"), 10));
    const QString ellipsis(QChar(0x2026));
    const QString longName = QString(100, QLatin1Char('w')) + ".mp4";
    // The room is measured in the same metrics, 30 letters wide, so the test holds whichever font
    // is really found.
    const int room = metrics.horizontalAdvance(QString(30, QLatin1Char('w')));
    struct Case
    {
        QString name;
        int width;
        QString shown; // empty: only checked to fit
        // The letter before the ellipsis shows that the stem was cut at its end, and what follows
        // it is the part that has to survive. Left empty, it is not checked.
        QString ends;
    };
    const Case cases[] = {
        // What fits is left alone.
        {"clip.mp4", room, "clip.mp4", {}},
        {longName, room, {}, "w" + ellipsis + ".mp4"},
        // A hidden file's dot is no extension; nor is a dot at the end.
        {"." + QString(100, QLatin1Char('w')), room, {}, "w" + ellipsis},
        {QString(100, QLatin1Char('w')) + ".", room, {}, "w" + ellipsis},
        // Only the last extension is kept.
        {QString(100, QLatin1Char('w')) + ".tar.gz", room, {}, "w" + ellipsis + ".gz"},
        // An extension longer than the room is cut like the rest.
        {"a." + QString(100, QLatin1Char('x')), room, {}, "x" + ellipsis},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const QString shown = elidedFileName(c.name, c.width, metrics);
        // Holds for every row, including those where the extension itself has to be cut.
        EXPECT_LE(metrics.horizontalAdvance(shown), c.width);
        if (!c.shown.isEmpty())
            EXPECT_EQ(shown, c.shown);
        if (!c.ends.isEmpty())
            EXPECT_TRUE(shown.endsWith(c.ends)) << shown.toStdString();
    }
}
}
