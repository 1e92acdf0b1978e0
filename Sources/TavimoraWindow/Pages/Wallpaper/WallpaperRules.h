#pragma once

#include "Library/LibraryItem.h"
#include "Model/AppModel.h"
#include "Rendering/VideoFit.h"

#include <QFontMetrics>
#include <QList>
#include <QLocale>
#include <QString>
#include <QUrl>

#include <optional>

// What the wallpaper page and its customisation column say and decide, as plain functions over the
// item, so the widgets only lay them out.
namespace tavimora::WallpaperRules {

// What Return in the title field does with the text as typed.
enum class TitleOutcome {
    send,      // a new title: send the item with it, as typed
    revert,    // nothing but white space: the field takes the stored title back
    unchanged, // the stored title exactly: nothing to send
};
TitleOutcome titleOutcome(const QString& typed, const QString& stored);

// The page the item came from, only for a web address with a host: the stored text comes from
// downloaded metadata or a hand-edited index, and any other scheme would reach the desktop's handlers.
std::optional<QUrl> sourcePage(const std::optional<QString>& sourceURL);

// "Seen to flash 5 times a second on 3 Mar. Playlists step past it while skipping is on."
QString flashNote(const LibraryItem& item, const QLocale& locale = QLocale());

struct InfoRow
{
    QString label;
    QString value;
    bool operator==(const InfoRow&) const = default;
};
// The "About this wallpaper" rows, in order; `storedAt` is the item's resolved file path.
QList<InfoRow> informationRows(const LibraryItem& item, const QString& storedAt,
                               const QLocale& locale = QLocale());

// The fit picker's segment text and the fit panel's subtitle while `fit` is chosen.
// A fact's value in a column `width` wide: one line when it fits, else two, broken after a space or a
// slash where one falls in the first line's second half; what does not fit the second line is cut in
// its middle with an ellipsis.
QString twoLines(const QString& text, int width, const QFontMetrics& metrics);
// What twoLines shows, with where each stretch of it comes from in the value: copied from it (as long in
// both), or standing for what was left out there (the line break for the spaces dropped before it, the
// ellipsis for the middle it cut).
struct ShownStretch
{
    qsizetype shownStart = 0;
    qsizetype shownEnd = 0;
    qsizetype valueStart = 0;
    qsizetype valueEnd = 0;

    bool operator==(const ShownStretch&) const = default;
};
struct ShownValue
{
    QString text;
    QList<ShownStretch> stretches;

    bool operator==(const ShownValue&) const = default;
};
ShownValue twoLinesShown(const QString& text, int width, const QFontMetrics& metrics);
// The part of the value behind characters [start, end) of what shows: a selection of all that shows is
// the whole value, without the line break or the ellipsis.
QString valueBehind(const QString& value, const ShownValue& shown, qsizetype start, qsizetype end);

QString fitLabel(FitMode fit);
QString fitSubtitle(FitMode fit);

// The sharpening panel: its subtitle, and the slider's value text.
QString sharpeningSubtitle(const std::optional<double>& own, double global);
QString sharpnessText(double value, bool ownSetting);
// A committed sharpening goes to the nearest multiple of 0.05, halves away from zero.
double toTwentieths(double value);

// "The whole frame, playing 2.5 s to end." and the like.
QString cropSummary(const LibraryItem& item);
bool hasCropOrTrim(const LibraryItem& item);

// The seamless-loop panel's note; `job` only when it runs for this item.
QString pingPongNote(const LibraryItem& item, const std::optional<AppModel::PingPongJob>& job,
                     const AppModel::StringMap& notes, bool built);
// The upscale panel's note.
QString upscaleNote(const LibraryItem& item, const std::optional<AppModel::PingPongJob>& job,
                    const AppModel::StringMap& notes, const AppModel::UpscaleOffer& offer);
// The upscale switch may change while the offer is available, and may always be turned off: a flag set
// while the upscaler was there must stay clearable once it has gone.
bool upscaleSwitchEnabled(const LibraryItem& item, bool jobRuns, const AppModel::UpscaleOffer& offer);

// A stand-in record for an id the library no longer holds, so the page keeps working on that id.
LibraryItem blankItem(const QString& itemID);

}
