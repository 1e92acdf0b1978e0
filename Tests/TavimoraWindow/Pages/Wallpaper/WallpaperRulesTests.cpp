/*
 * Pins down the free functions that turn a library item and the settings around it into texts,
 * switch states and small decisions for the wallpaper page. Most tests walk a table of inputs and
 * expected results; the item builder below supplies a bare item, and each test sets only the
 * fields its rule reads. The last two tests lay out text, so they measure with the application's
 * font and derive their widths from it instead of using fixed pixel counts. They build on each
 * other: one checks what is shown, the other maps a selection of it back to the full value.
 */
#include "Controls/ItemTexts.h"
#include "Pages/Wallpaper/WallpaperRules.h"

#include <QApplication>
#include <QFontMetrics>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tavimora::test {

using namespace WallpaperRules;

namespace {

// The id matters beyond this helper: the loop note test keys its job and its notes by "id1", and a
// different id here would leave those notes unmatched. Fields the constructor does not take keep
// their defaults until a test sets them.
LibraryItem item(WallpaperKind kind)
{
    return LibraryItem(QStringLiteral("id1"), kind, QStringLiteral("items/id1/clip.mp4"),
                       QStringLiteral("Dunes"), QStringLiteral("abc"));
}

}

// The typed text is compared with the stored title as it stands, before any trimming. So " Dunes "
// counts as a change and is sent, while text made only of white space puts the old title back.
TEST(WallpaperRules, TitleReturnSendsOnlyARealChange)
{
    struct Case
    {
        QString typed;
        TitleOutcome outcome;
    };
    const Case cases[] = {
        {"Dunes", TitleOutcome::unchanged},
        {"   ", TitleOutcome::revert},
        {"", TitleOutcome::revert},
        {"\n\t", TitleOutcome::revert},
        {" Dunes ", TitleOutcome::send}, // sent as typed; the
                                         // application trims it
        {"Dunes at dusk", TitleOutcome::send},
    };
    for (const Case& c : cases)
        EXPECT_EQ(titleOutcome(c.typed, "Dunes"), c.outcome) << c.typed.toStdString();
}

TEST(WallpaperRules, SourcePageOnlyForAWebAddressWithAHost)
{
    struct Case
    {
        // No stored source and an empty one are separate inputs, and both must lead to no page.
        std::optional<QString> stored;
        bool offered;
    };
    const Case cases[] = {
        {std::nullopt, false},
        {"https://example.org/v/1", true},
        {"HTTP://Example.org", true},
        {"file:///home/me/.ssh/id_rsa", false},
        {"javascript:alert(1)", false},
        {"ftp://example.org/x", false},
        {"https://", false},
        {"not a url at all", false},
        {"smb://server/share", false},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sourcePage(c.stored).has_value(), c.offered) << c.stored.value_or("<none>").toStdString();
    // The result is more than a yes or no: the host can be read from it on its own.
    EXPECT_EQ(sourcePage(QString("https://example.org/v/1"))->host(), "example.org");
}

// The sentence has a frame part and, for a video only, a clip part. The last two numbers of the
// crop are its width and height as shares of the frame, so {0.1, 0.1, 0.8, 0.8} reads 80% × 80%. A
// missing start reads as 0.0 s and a missing end as "end"; from a minute up the time takes a
// minutes form, as 65.0 becomes 1:05.0.
TEST(WallpaperRules, CropSummaryFollowsCropAndTrim)
{
    struct Case
    {
        WallpaperKind kind;
        std::optional<CropRect> crop;
        std::optional<double> start;
        std::optional<double> end;
        QString text;
    };
    const Case cases[] = {
        {WallpaperKind::image, std::nullopt, std::nullopt, std::nullopt, "The whole frame."},
        {WallpaperKind::image, CropRect{0, 0, 0.5, 0.75}, std::nullopt, std::nullopt,
         "Showing 50% \u00d7 75% of the frame."},
        {WallpaperKind::video, std::nullopt, std::nullopt, std::nullopt, "The whole frame, the whole clip."},
        {WallpaperKind::video, CropRect{0.1, 0.1, 0.8, 0.8}, 2.5, std::nullopt,
         "Showing 80% \u00d7 80% of the frame, playing 2.5 s to end."},
        {WallpaperKind::video, std::nullopt, std::nullopt, 65.0, "The whole frame, playing 0.0 s to 1:05.0."},
        {WallpaperKind::video, std::nullopt, 75.0, std::nullopt, "The whole frame, playing 1:15.0 to end."},
        {WallpaperKind::none, std::nullopt, 3.0, std::nullopt, "The whole frame."},
    };
    for (const Case& c : cases) {
        LibraryItem i = item(c.kind);
        i.crop = c.crop;
        i.trimStart = c.start;
        i.trimEnd = c.end;
        EXPECT_EQ(cropSummary(i), c.text);
        // The expected value asks whether each optional is set, not what it holds, so a start of
        // 0.0 would still count. The kind plays no part: the last row has a trim its summary
        // leaves out, yet it must be reported here.
        EXPECT_EQ(hasCropOrTrim(i), c.crop || c.start || c.end);
    }
}

// An absent value means the wallpaper follows the general setting, given as the second argument.
TEST(WallpaperRules, SharpeningTextsAndRounding)
{
    EXPECT_EQ(sharpeningSubtitle(std::nullopt, 0), "Follows Settings (Off).");
    EXPECT_EQ(sharpeningSubtitle(std::nullopt, 0.35), "Follows Settings (35%).");
    // Zero is a choice of its own and must not be mistaken for an absent value.
    EXPECT_EQ(sharpeningSubtitle(0.0, 0.35), "This wallpaper's own setting.");
    EXPECT_EQ(sharpnessText(0, true), "Off for this wallpaper");
    // A value below zero reads as off instead of showing a negative percentage.
    EXPECT_EQ(sharpnessText(-0.1, false), "Off");
    EXPECT_EQ(sharpnessText(0.4, false), "40%");

    // Rounds to the nearest step of 0.05. For 0.37, twenty times the value is 7.4, which rounds to
    // 7 and gives 0.35; 0.38 gives 7.6, then 8, then 0.4. The halfway case 0.025 gives 0.5 and
    // goes up to 0.05.
    const std::pair<double, double> rounding[] = {{0.37, 0.35}, {0.38, 0.4},   {0.02, 0},
                                                  {0.03, 0.05}, {0.025, 0.05}, {1, 1}};
    // Steps such as 0.35 have no exact binary form, so the comparison allows a tiny difference.
    for (const auto& [committed, sent] : rounding)
        EXPECT_NEAR(toTwentieths(committed), sent, 1e-12) << committed;
}

TEST(WallpaperRules, FitTexts)
{
    EXPECT_EQ(fitLabel(FitMode::stretch), "Stretch");
    EXPECT_EQ(fitSubtitle(FitMode::stretch), "Covers the screen exactly, distorting the picture to do it.");
    EXPECT_EQ(fitSubtitle(FitMode::center), "Actual size, in the middle of the screen.");
}

// The order of day and month comes from the locale passed in, so one moment reads "3 Mar" for one
// and "Mar 3" for the other.
TEST(WallpaperRules, FlashNoteNamesPeakAndDay)
{
    LibraryItem i = item(WallpaperKind::video);
    i.flashPeakPerSecond = 5;
    // At noon UTC it is still 3 March from twelve hours behind to just under twelve hours ahead,
    // so the expected day holds there whether or not the note is written in local time.
    i.flashedAt = QDateTime(QDate(2026, 3, 3), QTime(12, 0), Qt::UTC);
    EXPECT_EQ(flashNote(i, QLocale(QLocale::English, QLocale::UnitedKingdom)),
              "Seen to flash 5 times a second on 3 Mar. Playlists step past it while skipping is on.");
    EXPECT_EQ(flashNote(i, QLocale(QLocale::English, QLocale::UnitedStates)),
              "Seen to flash 5 times a second on Mar 3. Playlists step past it while skipping is on.");
}

// The first half covers an item with nothing filled in: most gaps show a dash, but the source and
// the licence have wordings of their own. The row order is part of the contract, because the
// second half reads the rows by index.
TEST(WallpaperRules, InformationRows)
{
    const QLocale locale(QLocale::English, QLocale::UnitedKingdom);
    LibraryItem plain = item(WallpaperKind::image);
    // The stored path is passed in by the caller and shown as given, not built from the item's own
    // relative path.
    const auto unknown = informationRows(plain, "/lib/items/id1/a.png", locale);
    EXPECT_EQ(unknown, (QList<InfoRow>{{"Added", "—"},
                                       {"Size", "—"},
                                       {"Source", "Your files"},
                                       {"Author", "—"},
                                       {"Licence", "See source page"},
                                       {"Stored at", "/lib/items/id1/a.png"}}));

    LibraryItem known = plain;
    known.addedUTC = QDateTime(QDate(2026, 1, 2), QTime(3, 4), Qt::UTC);
    // Divided by a thousand twice this is 2.5 MB; steps of 1024 would give about 2.4.
    known.sizeBytes = 2'500'000;
    known.source = "link";
    // The angle brackets must come back untouched, since a row carries the plain value and not
    // markup.
    known.author = "Ann <b>";
    known.licence = "CC BY 4.0";
    known.aiGenerated = true;
    const auto rows = informationRows(known, "/p", locale);
    // Stops the test before the indexing below could run past a shorter list.
    ASSERT_EQ(rows.size(), 7);
    EXPECT_EQ(rows[0].value, abbreviatedDateTime(known.addedUTC, locale));
    // The check above compares against the same formatting helper, so this one makes sure by
    // itself that the month is there.
    EXPECT_TRUE(rows[0].value.contains("Jan")) << rows[0].value.toStdString();
    EXPECT_EQ(rows[1].value, "2.5 MB") << "a file's size counts in thousands";
    EXPECT_EQ(rows[2].value, "link");
    EXPECT_EQ(rows[3].value, "Ann <b>");
    EXPECT_EQ(rows[4].value, "CC BY 4.0");
    // The label row exists only for an item marked as AI-generated. It goes in before the path,
    // which is why there are seven rows here and six above.
    EXPECT_EQ(rows[5], (InfoRow{"Label", "AI-generated, as its source says"}));
}

// A running job's text wins over a stored note, and a stored note wins over the standing text.
// Each step below takes away the winner to uncover the next.
TEST(WallpaperRules, LoopNotesInTheirOrder)
{
    LibraryItem video = item(WallpaperKind::video);
    const AppModel::PingPongJob job{"id1", 0.5, "Measuring the clip…"};
    const AppModel::StringMap notes{{"id1", "Another wallpaper's reversed copy is being built."}};
    EXPECT_EQ(pingPongNote(video, job, notes, true), "Measuring the clip…");
    EXPECT_EQ(pingPongNote(video, std::nullopt, notes, true), notes.value("id1"));
    EXPECT_TRUE(pingPongNote(video, std::nullopt, {}, true).startsWith("Builds a copy that plays forwards"));
    // With the loop switched on, the last argument picks the standing text: true gives the ready
    // note, false says that the clip is still playing forwards.
    video.pingPongEnabled = true;
    EXPECT_TRUE(pingPongNote(video, std::nullopt, {}, true).startsWith("Ready."));
    EXPECT_TRUE(
        pingPongNote(video, std::nullopt, {}, false).startsWith("This wallpaper is playing forwards"));

    // The upscale note follows the same order and takes the same kind of job, but falls back on
    // the text of the offer.
    LibraryItem image = item(WallpaperKind::image);
    const AppModel::UpscaleOffer offer{true, false, "Playing the larger copy."};
    EXPECT_EQ(upscaleNote(image, job, notes, offer), "Measuring the clip…");
    EXPECT_EQ(upscaleNote(image, std::nullopt, notes, offer), notes.value("id1"));
    EXPECT_EQ(upscaleNote(image, std::nullopt, {}, offer), "Playing the larger copy.");
}

// The switch works when no job runs, the item is not missing, and upscaling is either available or
// already on. The last condition lets a user turn it off after the upscaler is gone; a running job
// or a missing item still locks it, as the last two rows show.
TEST(WallpaperRules, UpscaleSwitchCanAlwaysBeTurnedOff)
{
    struct Case
    {
        bool enabled;
        bool missing;
        bool job;
        bool available;
        bool switchable;
    };
    const Case cases[] = {
        {false, false, false, true, true}, {false, false, false, false, false},
        {true, false, false, false, true}, // the upscaler went away: the flag must stay clearable
        {true, false, true, true, false},  {true, true, false, true, false},
    };
    for (const Case& c : cases) {
        LibraryItem i = item(WallpaperKind::image);
        i.upscaleEnabled = c.enabled;
        i.missing = c.missing;
        EXPECT_EQ(upscaleSwitchEnabled(i, c.job, {c.available, false, ""}), c.switchable);
    }
}

// Text that fits in two lines is shown in full, apart from spaces given up at the break. Longer
// text, such as the doubled path of 128 characters, keeps two lines and loses its middle.
TEST(WallpaperRules, AFactTakesTwoLinesAndIsCutInItsMiddleBeyond)
{
    const QFontMetrics metrics(QApplication::font());
    // The width of 28 digits, so two lines hold roughly 56 characters of similar width.
    const int width = metrics.horizontalAdvance(QStringLiteral("0123456789012345678901234567"));
    const QString path = QStringLiteral("/home/someone/.local/share/Tavimora/items/0123456789ab/dunes.mp4");
    struct Case
    {
        QString text;
        int lines;
        bool whole;
    };
    const Case cases[] = {
        {QStringLiteral("Your files"), 1, true},
        {QStringLiteral("A source page title that is long enough for two"), 2, true},
        {QStringLiteral("/home/someone/.local/share/Tavimora/items/x.png"), 2, true},
        {path + path, 2, false},
        {QString(90, u'x'), 2, false}, // nowhere to break: broken where the line ends
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        const QString shown = WallpaperRules::twoLines(c.text, width, metrics);
        const QStringList lines = shown.split(u'\n');
        EXPECT_EQ(lines.size(), c.lines);
        for (const QString& line : lines)
            EXPECT_LE(metrics.horizontalAdvance(line), width) << line.toStdString();
        if (c.whole) {
            // A break at a space replaces it, while a break after a slash replaces nothing.
            // Leaving spaces out on both sides lets one comparison cover both.
            EXPECT_EQ(QString(shown).remove(u'\n').remove(u' '), QString(c.text).remove(u' '));
        } else {
            // Cut in the middle: the start and the end stay.
            EXPECT_TRUE(shown.startsWith(c.text.left(8)));
            EXPECT_TRUE(shown.endsWith(c.text.right(3)));
            EXPECT_TRUE(shown.contains(QChar(0x2026)));
        }
    }
    // A path breaks after a slash rather than inside a name.
    const QStringList broken =
        WallpaperRules::twoLines(path, metrics.horizontalAdvance(path) * 2 / 3, metrics).split(u'\n');
    // At two thirds of the path's own width one line is too short, while two offer a third more
    // than is needed, so the break can fall back to a slash without forcing a cut.
    ASSERT_EQ(broken.size(), 2);
    EXPECT_TRUE(broken[0].endsWith(u'/'));
}

// A selection of what a fact shows stands for the value behind it: all of it for the whole value, a
// line break for the spaces it took the place of, the ellipsis for the middle it cut.
TEST(WallpaperRules, ASelectionOfAShownFactIsTheValueBehindIt)
{
    const QFontMetrics metrics(QApplication::font());
    const int width = metrics.horizontalAdvance(QStringLiteral("0123456789012345678901234567"));
    const QString path = QStringLiteral("/home/someone/.local/share/Tavimora/items/0123456789ab/dunes.mp4");
    // The run of three spaces is deliberate: should the line break there, one shown character
    // stands for several in the value.
    const QString spaced = QStringLiteral("A source page title   that is long enough for two");
    const QStringList values = {QStringLiteral("Your files"), spaced, path, QString(path + path),
                                QString(90, u'x')};
    for (const QString& value : values) {
        SCOPED_TRACE(value.toStdString());
        const WallpaperRules::ShownValue shown = WallpaperRules::twoLinesShown(value, width, metrics);
        // Both calls must lay the text out alike, or positions in the shown text would not match
        // what the page displays.
        EXPECT_EQ(shown.text, WallpaperRules::twoLines(value, width, metrics));
        const qsizetype all = shown.text.size();
        // Positions count characters of the shown text, which may be shorter than the value;
        // selecting all of it must still give back dropped spaces and the cut middle.
        EXPECT_EQ(WallpaperRules::valueBehind(value, shown, 0, all), value);
        // From the start to a character, and from a character to the end, on each side of every stand-in.
        for (qsizetype at = 1; at < all; ++at) {
            const QString head = WallpaperRules::valueBehind(value, shown, 0, at);
            const QString tail = WallpaperRules::valueBehind(value, shown, at, all);
            EXPECT_TRUE(value.startsWith(head) && !head.isEmpty()) << at << " " << head.toStdString();
            EXPECT_TRUE(value.endsWith(tail) && !tail.isEmpty()) << at << " " << tail.toStdString();
            // The halves may overlap, but together they must be long enough that nothing of the
            // value falls between them.
            EXPECT_GE(head.size() + tail.size(), value.size()) << at;
        }
        // A selection with no length yields nothing.
        EXPECT_TRUE(WallpaperRules::valueBehind(value, shown, 3, 3).isEmpty());
    }

    // The line break stands for the spaces dropped at the end of the first line.
    const WallpaperRules::ShownValue wrapped = WallpaperRules::twoLinesShown(spaced, width, metrics);
    const qsizetype lineBreak = wrapped.text.indexOf(u'\n');
    ASSERT_GT(lineBreak, 0);
    // Three shown characters: the last of the first line, the break, and the first of the second
    // line.
    const QString around = WallpaperRules::valueBehind(spaced, wrapped, lineBreak - 1, lineBreak + 2);
    EXPECT_FALSE(around.contains(u'\n'));
    // What comes back must be an unbroken piece of the value, with the original spaces where the
    // break was.
    EXPECT_TRUE(spaced.contains(around)) << around.toStdString();
    // The ellipsis stands for the whole middle.
    const QString twice = QString(path + path);
    const WallpaperRules::ShownValue cut = WallpaperRules::twoLinesShown(twice, width, metrics);
    const qsizetype ellipsis = cut.text.indexOf(QChar(0x2026));
    ASSERT_GT(ellipsis, 0);
    // The first position after the break, so one less is the length of the first line.
    const qsizetype secondLine = cut.text.indexOf(u'\n') + 1;
    const QString rest = WallpaperRules::valueBehind(twice, cut, secondLine, cut.text.size());
    // The path has no spaces to drop, so the first line and the value behind the second add up to
    // it exactly.
    EXPECT_EQ(cut.text.left(secondLine - 1) + rest, twice);
    const QString middle = WallpaperRules::valueBehind(twice, cut, ellipsis, ellipsis + 1);
    EXPECT_FALSE(middle.isEmpty());
    // Putting the hidden middle in place of the ellipsis must give the same text as selecting the
    // whole second line.
    EXPECT_EQ(cut.text.mid(secondLine, ellipsis - secondLine) + middle + cut.text.mid(ellipsis + 1), rest);
}

}
