/*
 * Turns a stored playlist into an editable draft with schedule rows, and the edited draft and rows
 * back into a playlist to send. The functions keep no state: they work on their arguments and
 * return new values, so the caller holds the draft, the rows and the shown error. Schedule times
 * become text in rowsOf and are parsed again through prepareSave, while standingError checks the
 * same rows without building a playlist.
 */
#include "Pages/Playlists/PlaylistRules.h"

#include "Library/ScheduleEditing.h"

#include <algorithm>

namespace tavimora::PlaylistRules {

namespace {

QString counted(qsizetype count, const QString& noun)
{
    return QString::number(count) + QLatin1Char(' ') + noun + (count == 1 ? QString() : QStringLiteral("s"));
}

}

QString describe(const Playlist& playlist)
{
    QString text = counted(playlist.itemIDs.size(), QStringLiteral("wallpaper"));
    // A schedule takes the place of interval and shuffle here, even if the playlist still has both
    // set.
    if (playlist.isScheduled())
        return text + QStringLiteral(", ") +
               counted(playlist.schedule.size(), QStringLiteral("scheduled time"));
    text += QStringLiteral(", every ") + QString::number(playlist.intervalMinutes) + QStringLiteral(" min");
    if (playlist.shuffle)
        text += QStringLiteral(", shuffled");
    return text;
}

QString nextNewName(const QList<Playlist>& playlists)
{
    const auto taken = [&](const QString& candidate) {
        return std::any_of(playlists.cbegin(), playlists.cend(), [&](const Playlist& p) {
            return p.name.compare(candidate, Qt::CaseInsensitive) == 0;
        });
    };
    QString candidate = QStringLiteral("New Playlist");
    // The lowest free number wins: with "new playlist" and "New Playlist 3" stored, the result is
    // "New Playlist 2".
    for (qint64 n = 2; taken(candidate); ++n)
        candidate = QStringLiteral("New Playlist ") + QString::number(n);
    return candidate;
}

Playlist newDraft(const QList<Playlist>& playlists)
{
    Playlist draft;
    draft.name = nextNewName(playlists);
    return draft;
}

QList<QString> toggle(QList<QString> itemIDs, const QString& itemID)
{
    const qsizetype at = itemIDs.indexOf(itemID);
    if (at >= 0)
        itemIDs.removeAt(at);
    else
        itemIDs.append(itemID);
    return itemIDs;
}

QList<ScheduleRow> rowsOf(const Playlist& playlist)
{
    QList<ScheduleRow> rows;
    // Each call makes new ids, so two conversions of one playlist give rows that compare unequal.
    for (const ScheduleEntry& entry : playlist.schedule)
        rows.append(ScheduleRow{QUuid::createUuid(), entry.from.toString(), entry.itemID});
    return rows;
}

namespace {

QList<ScheduleEditing::Row> pairsOf(const QList<ScheduleRow>& rows)
{
    QList<ScheduleEditing::Row> pairs;
    for (const ScheduleRow& row : rows)
        pairs.append(ScheduleEditing::Row{row.time, row.itemID});
    return pairs;
}

}

SavePreparation prepareSave(const Playlist& draft, const QList<ScheduleRow>& rows)
{
    const ScheduleEditing::BuildResult built = ScheduleEditing::build(pairsOf(rows));
    if (built.error)
        return {std::nullopt, built.error};
    Playlist copy = draft;
    // The rows replace whatever schedule the draft carried; no built schedule means an empty one.
    copy.schedule = built.schedule.value_or(QList<ScheduleEntry>{});
    // The check sees items appended by earlier passes, so b scheduled twice turns [a] into [a, b].
    for (const ScheduleEntry& entry : copy.schedule)
        if (!copy.itemIDs.contains(entry.itemID))
            copy.itemIDs.append(entry.itemID);
    return {copy, std::nullopt};
}

std::optional<QString> standingError(const std::optional<QString>& shown, const QList<ScheduleRow>& rows)
{
    // Problems are matched by their text, so another row with the same message keeps it standing.
    if (!shown || !ScheduleEditing::problems(pairsOf(rows)).contains(*shown))
        return std::nullopt;
    return shown;
}

QString storedName(const QString& name)
{
    return name.trimmed();
}

}
