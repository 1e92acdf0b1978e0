/*
 * Carries edits to playlists and screen assignments into the model, the settings and the running
 * rotation. Saving, deleting and assigning share one order: copy the old list or map, change the
 * model, let writePlaylists or writeAssignments merge the difference into m_settings, reset the
 * runner's state, then persist and queue a load. Skipping to the next wallpaper touches only the
 * runner and saves nothing.
 */
#include "AppDelegate.h"

#include "AppLog.h"
#include "PlacementController.h"
#include "PlaylistRunner.h"

#include "Desktop/MonitorIdentity.h"

#include <QCollator>

#include <algorithm>

namespace tavimora {

namespace {

// Ignores case, so a new "work" counts as a duplicate of "Work".
bool sameName(const QString& a, const QString& b)
{
    return QString::compare(a, b, Qt::CaseInsensitive) == 0;
}

}

// Returns false with a notice, before anything has changed, when the input is refused. True means
// the model holds the playlist, even if persist could not write the file.
bool AppDelegate::savePlaylist(const Playlist& given, const std::optional<QString>& originalName)
{
    const QString name = given.name.trimmed();
    if (name.isEmpty()) {
        m_model->setNotice(AppModel::Notice::problem(QStringLiteral("A playlist needs a name.")));
        return false;
    }
    const QString original = originalName.value_or(QString());
    for (const Playlist& other : m_model->playlists()) {
        // The playlist being edited may keep its name or change its case: "Work" edited to "work"
        // passes, because the match is the original itself.
        if (sameName(other.name, name) && !sameName(original, other.name)) {
            m_model->setNotice(AppModel::Notice::problem(
                QStringLiteral("There is already a playlist called ") + name + u'.'));
            return false;
        }
    }
    // Only an interval playlist needs itemIDs; a scheduled one passes with none.
    if (given.itemIDs.isEmpty() && !given.isScheduled()) {
        m_model->setNotice(AppModel::Notice::problem(QStringLiteral("Tick at least one wallpaper for ") +
                                                     name + QStringLiteral(" to rotate through.")));
        return false;
    }
    Playlist playlist = given;
    playlist.name = name;
    // An interval of 0 or less becomes 1 minute.
    playlist.intervalMinutes = std::max<qint64>(playlist.intervalMinutes, 1);

    // For a new playlist this is its own name, which the loop above found unused, so nothing drops
    // out and it is simply appended. For an edit, the entry under the old name goes.
    const QString replaced = originalName.value_or(name);
    // Copied before setPlaylists, because writePlaylists compares it with the model's new list.
    const QList<Playlist> oldPlaylists = m_model->playlists();
    QList<Playlist> playlists;
    for (const Playlist& other : oldPlaylists)
        if (!sameName(other.name, replaced))
            playlists.append(other);
    playlists.append(playlist);
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(playlists.begin(), playlists.end(), [&collator](const Playlist& a, const Playlist& b) {
        return collator.compare(a.name, b.name) < 0;
    });
    m_model->setPlaylists(playlists);
    writePlaylists(oldPlaylists);

    // Assignments hold the playlist's exact name, so even a change of case has to be carried into
    // them or they would point at a name that is gone.
    if (originalName && *originalName != name) {
        const MonitorAssignmentMap oldAssignments = m_model->assignments();
        MonitorAssignmentMap assignments = oldAssignments;
        for (MonitorAssignment& assignment : assignments)
            if (assignment.playlistName == *originalName)
                assignment.playlistName = name;
        m_model->setAssignments(assignments);
        writeAssignments(oldAssignments);
    }

    m_playlistRunner->restartPlaylist(replaced);
    m_playlistRunner->restartPlaylist(name);

    const QString rotation =
        playlist.isScheduled()
            ? QString(QStringLiteral("scheduled, ") + QString::number(playlist.schedule.size()) +
                      QStringLiteral(" entries"))
            : QString(QStringLiteral("every ") + QString::number(playlist.intervalMinutes) + u'm' +
                      (playlist.shuffle ? QStringLiteral(", shuffled") : QString()));
    log(QStringLiteral("action: playlist ") + name + QStringLiteral(" saved: ") +
        QString::number(given.itemIDs.size()) + QStringLiteral(" item(s), ") + rotation);
    persist(QStringLiteral("playlist ") + name);
    queueLoad(false);
    return true;
}

void AppDelegate::deletePlaylist(const QString& name)
{
    const QList<Playlist> oldPlaylists = m_model->playlists();
    m_model->editPlaylists([&name](QList<Playlist>& playlists) {
        playlists.removeIf([&name](const Playlist& playlist) { return playlist.name == name; });
    });
    writePlaylists(oldPlaylists);

    const MonitorAssignmentMap oldAssignments = m_model->assignments();
    MonitorAssignmentMap assignments = oldAssignments;
    // Walks the old map while the copy is rebuilt, so the edits cannot disturb the loop. Only
    // playlistName is cleared; itemID and paused go back as they were.
    for (auto it = oldAssignments.begin(); it != oldAssignments.end(); ++it) {
        if (it.value().playlistName != name)
            continue;
        MonitorAssignment kept = it.value();
        kept.playlistName.reset();
        assignments = MonitorAssignments::with(assignments, it.key(), kept);
    }
    m_model->setAssignments(assignments);
    writeAssignments(oldAssignments);

    m_playlistRunner->restartPlaylist(name);
    log(QStringLiteral("action: playlist ") + name + QStringLiteral(" deleted"));
    persist(QStringLiteral("deleted playlist ") + name);
    queueLoad(false);
}

// Marks as due the screens whose effective assignment names a known interval playlist and that
// have a state in the runner. With two of those and one scheduled screen, the log counts 2 and 1,
// and no notice appears, since that is for when nothing advanced.
void AppDelegate::nextInPlaylist()
{
    const QMap<QString, Playlist> byName = m_placement->playlists();
    const QList<QString> present = m_session->stableIDs();
    QList<QString> due;
    int scheduled = 0;
    for (const QString& id : present) {
        const auto assignment = MonitorAssignments::effectiveFor(m_model->assignments(), present, id);
        if (!assignment || !assignment->playlistName || !byName.contains(*assignment->playlistName))
            continue;
        if (!m_playlistRunner->playlistStates.contains(id))
            continue;
        if (byName[*assignment->playlistName].isScheduled()) {
            ++scheduled;
            continue;
        }
        due.append(id);
    }
    m_playlistRunner->makeDue(due);
    const qsizetype advanced = due.size();
    log(QStringLiteral("action: next (") + QString::number(advanced) + QStringLiteral(" screen(s), ") +
        QString::number(scheduled) + QStringLiteral(" scheduled)"));
    if (advanced == 0) {
        m_model->setNotice(AppModel::Notice::problem(
            scheduled > 0
                ? QStringLiteral("This playlist follows a time-of-day schedule; it changes at its set times.")
                : QStringLiteral("No playlist is running. Choose one for a screen on the Screens page.")));
        return;
    }
    // Every advanced screen is due now: the tick moves it on and reloads with transitions.
    if (m_playlistRunner->tickNow)
        m_playlistRunner->tickNow();
}

void AppDelegate::setAssignment(const MonitorAssignment& assignment, const QString& stableID)
{
    const MonitorAssignmentMap oldAssignments = m_model->assignments();
    MonitorAssignmentMap assignments = oldAssignments;
    // The screen's entry moves from an older key that matched it to its exact current ID.
    for (const MonitorBinding& binding :
         MonitorIdentity::resolve(oldAssignments.keys(), m_session->stableIDs()))
        if (binding.stableID == stableID && binding.savedKey && *binding.savedKey != stableID)
            assignments.remove(*binding.savedKey);
    assignments = MonitorAssignments::with(assignments, stableID, assignment);
    m_model->setAssignments(assignments);
    writeAssignments(oldAssignments);
    // Without a state, nextInPlaylist passes this screen over until the runner holds one for it
    // again.
    m_playlistRunner->playlistStates.remove(stableID);

    // A playlist name comes before an itemID here; with neither set, the log says "same as all".
    const QString what = assignment.playlistName
                             ? QString(QStringLiteral("playlist:") + *assignment.playlistName)
                         : assignment.itemID ? *assignment.itemID
                                             : QStringLiteral("same as all");
    log(QStringLiteral("action: screen ") + stableID + QStringLiteral(" = ") + what +
        (assignment.paused ? QStringLiteral(" (paused)") : QString()));
    persist(QStringLiteral("screen ") + stableID);
    queueLoad(true);
}

}
