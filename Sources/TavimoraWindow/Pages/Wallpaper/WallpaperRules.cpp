/*
 * Turns a library item, along with any job, notes or offer that concern it, into the texts and
 * yes-or-no decisions shown for it. The functions hold no state and write nothing, so they can be
 * called in any order, with one exception: valueBehind needs the same value that twoLinesShown was
 * given, plus the ShownValue it returned. That pair wraps a long value onto two lines and then
 * maps a selection in the wrapped text back to the real characters. Unknown facts share one dash,
 * and fractions share one percent format.
 */
#include "WallpaperRules.h"

#include "Controls/ItemTexts.h"

#include <QDateTime>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <limits>

namespace tavimora::WallpaperRules {

namespace {

QString percent(double fraction)
{
    return QString::asprintf("%.0f%%", fraction * 100);
}

const QString kUnknown = QStringLiteral("—");

}

// Blank or whitespace-only input reverts. The comparison uses the untrimmed text, so "Sea "
// against a stored "Sea" counts as a change and is sent as typed.
TitleOutcome titleOutcome(const QString& typed, const QString& stored)
{
    if (typed.trimmed().isEmpty())
        return TitleOutcome::revert;
    if (typed == stored)
        return TitleOutcome::unchanged;
    return TitleOutcome::send;
}

std::optional<QUrl> sourcePage(const std::optional<QString>& sourceURL)
{
    if (!sourceURL)
        return std::nullopt;
    const QUrl url(sourceURL->trimmed(), QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return std::nullopt;
    if (url.host().isEmpty())
        return std::nullopt;
    return url;
}

QString flashNote(const LibraryItem& item, const QLocale& locale)
{
    QString date = kUnknown;
    if (item.flashedAt) {
        // Day and abbreviated month only, in the order the locale writes them.
        const QDate day = item.flashedAt->toLocalTime().date();
        // The locale's short date format serves only to learn the order: "M/d/yy" has M at 0 and d
        // at 2, so the month leads, while "dd.MM.yy" puts the day first.
        const bool monthFirst = locale.dateFormat(QLocale::ShortFormat).indexOf(u'M') <
                                locale.dateFormat(QLocale::ShortFormat).indexOf(u'd');
        date = locale.toString(day, monthFirst ? QStringLiteral("MMM d") : QStringLiteral("d MMM"));
    }
    return QStringLiteral("Seen to flash ") + QString::number(item.flashPeakPerSecond) +
           QStringLiteral(" times a second on ") + date + QStringLiteral(". ") +
           QStringLiteral("Playlists step past it while skipping is on.");
}

QList<InfoRow> informationRows(const LibraryItem& item, const QString& storedAt, const QLocale& locale)
{
    QList<InfoRow> rows;
    // An invalid date, or one at or before the 1970 epoch, counts as not known, so a zero
    // timestamp shows a dash instead of a 1970 date.
    const bool knownDate = item.addedUTC.isValid() && item.addedUTC.toMSecsSinceEpoch() > 0;
    rows.append({QStringLiteral("Added"), knownDate ? abbreviatedDateTime(item.addedUTC, locale) : kUnknown});
    rows.append(
        {QStringLiteral("Size"), item.sizeBytes < 1 ? kUnknown : fileSizeText(item.sizeBytes, locale)});
    rows.append({QStringLiteral("Source"),
                 item.source == QLatin1String("local") ? QStringLiteral("Your files") : item.source});
    rows.append({QStringLiteral("Author"), item.author.value_or(kUnknown)});
    rows.append({QStringLiteral("Licence"), item.licence.value_or(QStringLiteral("See source page"))});
    // This row appears only for items marked as AI-generated, so the position of "Stored at"
    // shifts; find rows by label, not by index.
    if (item.aiGenerated)
        rows.append({QStringLiteral("Label"), QStringLiteral("AI-generated, as its source says")});
    rows.append({QStringLiteral("Stored at"), storedAt});
    return rows;
}

QString twoLines(const QString& text, int width, const QFontMetrics& metrics)
{
    return twoLinesShown(text, width, metrics).text;
}

// Besides the text, returns stretches that pair a half-open range of the shown text with the range
// of the original it represents, in order and without gaps in the shown text. For "xy/abcdefgh"
// cut after the slash and elided to "ab…gh", the pairs are 0-3 to 0-3, 3-4 to 3-3, 4-6 to 3-5, 6-7
// to 5-9 and 7-9 to 9-11.
ShownValue twoLinesShown(const QString& text, int width, const QFontMetrics& metrics)
{
    const qsizetype size = text.size();
    // A width of zero or less skips wrapping. Empty text also leaves here, so the search below has
    // at least one character.
    if (width <= 0 || metrics.horizontalAdvance(text) <= width)
        return {text, {{0, size, 0, size}}};
    // The longest start that fits one line.
    qsizetype low = 1;
    qsizetype high = size;
    while (low < high) {
        // Rounding up keeps the search moving: with low 4 and high 5, rounding down would give 4
        // again and loop forever.
        const qsizetype middle = (low + high + 1) / 2;
        if (metrics.horizontalAdvance(text.left(middle)) <= width)
            low = middle;
        else
            high = middle - 1;
    }
    qsizetype cut = low;
    // Looks back for a space or slash to break after, but only through the later half of the line,
    // so the first line does not become very short. With low 20 it tries 20 down to 11, then falls
    // back to cutting mid-word at 20.
    for (qsizetype at = low; at > low / 2; --at) {
        const QChar before = text.at(at - 1);
        if (before == u' ' || before == u'/') {
            cut = at;
            break;
        }
    }
    QString first = text.left(cut);
    while (first.endsWith(u' '))
        first.chop(1);
    const QString rest = text.mid(cut);
    ShownValue shown;
    shown.stretches.append({0, first.size(), 0, first.size()});
    // The newline stands for the spaces chopped from the first line, or for nothing when the cut
    // follows a slash or falls inside a word.
    shown.stretches.append({first.size(), first.size() + 1, first.size(), cut});
    const qsizetype second = first.size() + 1;
    if (metrics.horizontalAdvance(rest) <= width) {
        shown.text = first + u'\n' + rest;
        shown.stretches.append({second, second + rest.size(), cut, size});
        return shown;
    }
    const QString elided = metrics.elidedText(rest, Qt::ElideMiddle, width);
    shown.text = first + u'\n' + elided;
    // The elided line keeps a start and an end of the rest; what lies between them stands for the middle.
    qsizetype head = 0;
    while (head < elided.size() && head < rest.size() && elided.at(head) == rest.at(head))
        ++head;
    // The tail is counted only in what the head left over, in both strings, so repeated characters
    // cannot be claimed twice and the stretches do not overlap.
    qsizetype tail = 0;
    while (tail < elided.size() - head && tail < rest.size() - head &&
           elided.at(elided.size() - 1 - tail) == rest.at(rest.size() - 1 - tail))
        ++tail;
    if (head > 0)
        shown.stretches.append({second, second + head, cut, cut + head});
    if (head + tail < elided.size())
        shown.stretches.append({second + head, second + elided.size() - tail, cut + head, size - tail});
    if (tail > 0)
        shown.stretches.append({second + elided.size() - tail, second + elided.size(), size - tail, size});
    return shown;
}

// Maps a selection in the shown text to the original characters. In the "xy/abcdefgh" example,
// selecting shown 5 to 7, "b…", gives from 4 and to 9, hence "bcdef": touching the ellipsis takes
// in everything it hides.
QString valueBehind(const QString& value, const ShownValue& shown, qsizetype start, qsizetype end)
{
    start = std::max<qsizetype>(0, start);
    end = std::min(end, shown.text.size());
    if (end <= start)
        return {};
    qsizetype from = -1;
    qsizetype to = -1;
    for (const ShownStretch& stretch : shown.stretches) {
        // A copied stretch maps character for character; a stand-in gives all it stands for.
        const bool copied = stretch.shownEnd - stretch.shownStart == stretch.valueEnd - stretch.valueStart;
        // The start belongs to the stretch holding its character, while the end belongs to the
        // stretch holding the character before it. The differing comparisons keep a selection that
        // ends on a boundary out of the next stretch.
        if (from < 0 && start >= stretch.shownStart && start < stretch.shownEnd)
            from = copied ? stretch.valueStart + (start - stretch.shownStart) : stretch.valueStart;
        if (end > stretch.shownStart && end <= stretch.shownEnd)
            to = copied ? stretch.valueStart + (end - stretch.shownStart) : stretch.valueEnd;
    }
    // If the stretches do not cover the selection, the shown characters themselves are returned.
    if (from < 0 || to < from)
        return shown.text.mid(start, end - start);
    return value.mid(from, to - from);
}

QString fitLabel(FitMode fit)
{
    switch (fit) {
    case FitMode::fill:
        return QStringLiteral("Fill");
    case FitMode::fit:
        return QStringLiteral("Fit");
    case FitMode::stretch:
        return QStringLiteral("Stretch");
    case FitMode::center:
        return QStringLiteral("Center");
    }
    // Reached only for a value outside the enumerators; with no default case, compilers can warn
    // when a new mode is left out.
    return {};
}

QString fitSubtitle(FitMode fit)
{
    switch (fit) {
    case FitMode::fill:
        return QStringLiteral("Covers the screen, trimming the edges that do not fit.");
    case FitMode::fit:
        return QStringLiteral("Shows all of it, with bars where the shapes differ.");
    case FitMode::stretch:
        return QStringLiteral("Covers the screen exactly, distorting the picture to do it.");
    case FitMode::center:
        return QStringLiteral("Actual size, in the middle of the screen.");
    }
    return {};
}

// An own value of 0 still counts as the wallpaper's own setting; only an absent one follows the
// global value, where 0.35 reads "Follows Settings (35%)."
QString sharpeningSubtitle(const std::optional<double>& own, double global)
{
    if (own)
        return QStringLiteral("This wallpaper's own setting.");
    return QStringLiteral("Follows Settings (") + (global <= 0 ? QStringLiteral("Off") : percent(global)) +
           QStringLiteral(").");
}

QString sharpnessText(double value, bool ownSetting)
{
    if (value <= 0)
        return ownSetting ? QStringLiteral("Off for this wallpaper") : QStringLiteral("Off");
    return percent(value);
}

// Snaps to steps of 0.05: 0.33 becomes 6.6, rounds to 7 and gives 0.35. The range is not clamped.
double toTwentieths(double value)
{
    return std::round(value * 20) / 20;
}

QString cropSummary(const LibraryItem& item)
{
    QStringList parts;
    if (!item.crop)
        parts.append(QStringLiteral("The whole frame"));
    else
        parts.append(QString::asprintf("Showing %.0f%% \u00d7 %.0f%% of the frame", item.crop->width * 100,
                                       item.crop->height * 100));
    if (item.kind == WallpaperKind::video) {
        // One trim end is enough to count as trimmed; an absent start is then taken as 0 and an
        // absent end as infinity.
        if (!item.trimStart && !item.trimEnd)
            parts.append(QStringLiteral("the whole clip"));
        else
            parts.append(QStringLiteral("playing ") + formatSeconds(item.trimStart.value_or(0)) +
                         QStringLiteral(" to ") +
                         formatSeconds(item.trimEnd.value_or(std::numeric_limits<double>::infinity())));
    }
    return parts.join(QStringLiteral(", ")) + u'.';
}

bool hasCropOrTrim(const LibraryItem& item)
{
    // Tests whether the values are present, not what they are, so a trim start of 0 counts.
    return item.crop || item.trimStart || item.trimEnd;
}

// The first match wins: a job's note, then a note kept for this item, then text based on the
// switch and on whether the copy is built. An empty kept note still wins, since only its presence
// is tested.
QString pingPongNote(const LibraryItem& item, const std::optional<AppModel::PingPongJob>& job,
                     const AppModel::StringMap& notes, bool built)
{
    if (job)
        return job->note;
    if (notes.contains(item.id))
        return notes.value(item.id);
    if (item.pingPongEnabled && built)
        return QStringLiteral(
            "Ready. It is a re-encode, so it will not look quite as sharp as the original.");
    if (item.pingPongEnabled)
        return QStringLiteral("This wallpaper is playing forwards only: the reversed copy does not cover the "
                              "trim it has now, so it has to be built again.");
    return QStringLiteral("Builds a copy that plays forwards then backwards, so the loop has no seam. Clips "
                          "up to 10 minutes; twice the disk, and the longer the clip the longer the build. "
                          "The copy has no sound, because played backwards it would not be worth hearing.");
}

// Uses the same precedence as pingPongNote, with the offer's own note as the fallback.
QString upscaleNote(const LibraryItem& item, const std::optional<AppModel::PingPongJob>& job,
                    const AppModel::StringMap& notes, const AppModel::UpscaleOffer& offer)
{
    if (job)
        return job->note;
    if (notes.contains(item.id))
        return notes.value(item.id);
    return offer.note;
}

bool upscaleSwitchEnabled(const LibraryItem& item, bool jobRuns, const AppModel::UpscaleOffer& offer)
{
    if (jobRuns || item.missing)
        return false;
    // An upscale that is already on keeps its switch usable even when the offer is unavailable, so
    // it can still be turned off.
    return offer.available || item.upscaleEnabled;
}

// Carries only the ID; its kind is not video, so cropSummary adds no clip wording for it.
LibraryItem blankItem(const QString& itemID)
{
    return LibraryItem(itemID, WallpaperKind::none, QString(), QString(), QString());
}

}
