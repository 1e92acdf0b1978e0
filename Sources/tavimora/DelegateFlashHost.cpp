/*
 * Answers the flash guard's questions and carries out its orders by passing each to the part of
 * the delegate that holds the matter: placement, model, settings, library or playlist runner.
 * State is read afresh at each call, so the guard sees changes at once. The one thing kept here is
 * the table of screen identities, which visibleRegion fills and empties. Changing the flashing
 * paths does not save them in the same call; persist is a separate step.
 */
#include "DelegateFlashHost.h"

#include "AppDelegate.h"
#include "AppLog.h"
#include "PlacementController.h"
#include "PlaylistRunner.h"

#include "Media/VideoWallpaper.h"
#include "Surfaces/DisplayInfo.h"
#include "Surfaces/ScreenSurface.h"

#include <QGuiApplication>
#include <QScreen>

namespace tavimora {

QMap<QString, WallpaperContent> DelegateFlashHost::shownByScreen() const
{
    return m_delegate.placement().shownByScreen;
}

QMap<QString, VideoWallpaper*> DelegateFlashHost::videosByScreen() const
{
    QMap<QString, VideoWallpaper*> videos;
    const auto& placed = m_delegate.placement().videosByScreen;
    for (auto it = placed.cbegin(); it != placed.cend(); ++it) {
        // Entries whose pointer is empty are left out, so a screen without a live video is missing
        // from the result instead of mapped to null.
        if (it.value())
            videos.insert(it.key(), it.value().data());
    }
    return videos;
}

const DecodedImage* DelegateFlashHost::still(const QString& path) const
{
    const auto& stills = m_delegate.placement().stills;
    const auto it = stills.constFind(path);
    // Points into the placement's own table, so use it before that table changes and do not keep
    // it. Null means there is no decoded still for the path.
    return it == stills.cend() ? nullptr : &*it;
}

FitRect DelegateFlashHost::visibleRegion(const QString& stableID) const
{
    const QList<QScreen*> present = QGuiApplication::screens();
    const QList<ScreenSurface*> surfaces = m_delegate.session().surfaces();
    // The lists are compared by pointer and order. A new screen may get the address of a deleted
    // one, and each identity was worked out against the whole list, so any change drops all of
    // them.
    if (present != m_idScreens || surfaces != m_idSurfaces) {
        m_ids.clear();
        m_idScreens = present;
        m_idSurfaces = surfaces;
    }
    for (ScreenSurface* surface : surfaces) {
        QScreen* screen = surface->screen();
        if (!screen)
            continue;
        auto known = m_ids.find(screen);
        // A screen that changed its geometry is looked up again alone; the other entries stay.
        if (known == m_ids.end() || known->first != screen->geometry())
            known = m_ids.insert(screen, {screen->geometry(), ScreenIdentity::stableID(screen, present)});
        // A surface that has no placement yet counts as showing the whole source, as does an ID
        // that no surface matches.
        if (known->second == stableID)
            return surface->placement() ? surface->placement()->sourceCrop : FitRect::unit();
    }
    return FitRect::unit();
}

AccessibilitySettings DelegateFlashHost::accessibility() const
{
    return m_delegate.model().accessibility();
}

void DelegateFlashHost::setAccessibility(const AccessibilitySettings& rules)
{
    m_delegate.setAccessibility(rules);
}

QList<FlashingPath> DelegateFlashHost::flashingPaths() const
{
    return m_delegate.settings().flashingPaths;
}

void DelegateFlashHost::setFlashingPaths(const QList<FlashingPath>& paths)
{
    // Settings keep the full entries, while the model gets just their paths. Both are set here so
    // that they agree.
    m_delegate.settings().flashingPaths = paths;
    QList<QString> shown;
    for (const FlashingPath& entry : paths)
        shown.append(entry.path);
    m_delegate.model().setFlashingPaths(shown);
}

void DelegateFlashHost::persist(const QString& reason)
{
    m_delegate.persist(reason);
}

WallpaperLibrary* DelegateFlashHost::library() const
{
    return &m_delegate.library();
}

void DelegateFlashHost::publishLibrary()
{
    m_delegate.publishLibrary();
}

void DelegateFlashHost::writeSaverPlan()
{
    // The hook may be unset, and calling an empty std::function throws.
    if (m_delegate.placement().writeSaverPlan)
        m_delegate.placement().writeSaverPlan();
}

void DelegateFlashHost::setContentFlashes(bool flashes)
{
    if (m_delegate.setContentFlashes)
        m_delegate.setContentFlashes(flashes);
}

bool DelegateFlashHost::runsIntervalPlaylist(const QString& stableID) const
{
    const std::optional<Playlist> playlist = m_delegate.placement().playlistFor(stableID);
    // False both for a screen without a playlist and for one whose playlist is scheduled.
    return playlist && !playlist->isScheduled();
}

void DelegateFlashHost::skipPlaylists(const QStringList& stableIDs)
{
    // Due at once: the next tick advances them, avoiding the items known to flash.
    PlaylistRunner& runner = m_delegate.playlistRunner();
    runner.makeDue(stableIDs);
    // Must follow makeDue, since the tick advances what is due by then.
    if (runner.tickNow)
        runner.tickNow();
}

std::optional<FlashGuard::Warning> DelegateFlashHost::flashWarning() const
{
    const auto& warning = m_delegate.model().flashWarning();
    if (!warning)
        return std::nullopt;
    return FlashGuard::Warning{warning->key, warning->title, warning->stillPlaying, warning->dismissed};
}

void DelegateFlashHost::setFlashWarning(const std::optional<FlashGuard::Warning>& warning)
{
    if (!warning) {
        m_delegate.model().setFlashWarning(std::nullopt);
        return;
    }
    m_delegate.model().setFlashWarning(
        AppModel::FlashWarning{warning->key, warning->title, warning->stillPlaying, warning->dismissed});
}

void DelegateFlashHost::notice(const QString& text, bool isProblem)
{
    m_delegate.model().setNotice(isProblem ? AppModel::Notice::problem(text) : AppModel::Notice::info(text));
}

void DelegateFlashHost::log(const QString& line)
{
    // The qualified name matters: a plain log(line) would find this method and call itself without
    // end.
    tavimora::log(line);
}

QMap<QString, FlashGuard::LoopJudgement>& DelegateFlashHost::loopJudgements()
{
    // A reference, so the guard's edits land directly in the placement's table.
    return m_delegate.placement().loopJudgements;
}

}
