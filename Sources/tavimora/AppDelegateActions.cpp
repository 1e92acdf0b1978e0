/*
 * Carries out the changes a user makes to library items, fit, sharpening, sound and the playback
 * rules. Values are tidied or compared first, then stored in m_library or m_settings and mirrored
 * in m_model, and after that the placement, menu or playback controller is told. Item edits go
 * through the library and are published from there, while the other settings reach the file
 * through persist(). Old values are read before the model is overwritten, because several steps
 * need both sides of the change.
 */
#include "AppDelegate.h"

#include "AppLog.h"
#include "PingPongJobs.h"
#include "PlacementController.h"
#include "PlaylistRunner.h"
#include "UpscaleJobs.h"

#include "App/SettingsDiff.h"
#include "Playback/PowerRuleParser.h"
#include "Rendering/Enhance.h"
#include "Rendering/VideoFit.h"
#include "Sound.h"
#include "System/PlaybackController.h"

#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace tavimora {

namespace {

// Two absent crops are the same, and an absent one differs from a present one. The numbers are
// compared exactly, so the smallest change of a side counts as a new crop.
bool sameCrop(const std::optional<CropRect>& a, const std::optional<CropRect>& b)
{
    // Past this test both are set or both are empty, which is why looking at a alone is enough
    // before reading b.
    if (a.has_value() != b.has_value())
        return false;
    return !a || (a->x == b->x && a->y == b->y && a->width == b->width && a->height == b->height);
}

}

// ---- Helpers shared by the actions.

std::optional<LibraryItem> AppDelegate::sharedItem() const
{
    // Without content there is no path to look up. Content that the library does not hold gives an
    // empty result as well.
    if (!m_content)
        return std::nullopt;
    return m_library.findByAbsolutePath(*m_content);
}

bool AppDelegate::isOnScreen(const QString& itemID) const
{
    // The shared item may not be published yet; a screen's own assignment or playlist shows through the
    // model.
    if (const auto shared = sharedItem(); shared && shared->id == itemID)
        return true;
    return m_model->isOnScreen(itemID);
}

void AppDelegate::queueLoad(bool handOver)
{
    // Queued, so the load runs from the event loop once the calling action has finished its own
    // changes. With this as the context object, a call still waiting is dropped if the delegate is
    // destroyed.
    QMetaObject::invokeMethod(
        this, [this, handOver] { m_placement->loadEverything(handOver); }, Qt::QueuedConnection);
}

// ---- Library items.

void AppDelegate::update(const LibraryItem& item)
{
    // The stored item is the baseline for the title fallback and for telling whether trim or crop
    // changed. An unknown ID ends the action here.
    const auto stored = m_library.find(item.id);
    if (!stored)
        return;
    LibraryItem edited = item;
    // A title of blanks alone trims to nothing, and the stored title is kept instead.
    edited.title = item.title.trimmed();
    if (edited.title.isEmpty())
        edited.title = stored->title;
    // A crop that covers the whole frame is stored as no crop. This has to come before sameCrop(),
    // or choosing the whole frame on an uncropped item would count as a change and drop the flash
    // verdict.
    if (edited.crop) {
        edited.crop = edited.crop->sanitised();
        if (edited.crop->isWholeFrame())
            edited.crop.reset();
    }
    const bool trimChanged = edited.trimStart != stored->trimStart || edited.trimEnd != stored->trimEnd;
    if (trimChanged || !sameCrop(edited.crop, stored->crop)) {
        // The verdict was about the frames that were shown; others are shown now.
        edited.flashedAt.reset();
        edited.flashPeakPerSecond = 0;
    }
    // When the library does not take the edit, nothing is logged, published or reloaded.
    if (!m_library.update(edited))
        return;

    // With x 0, y 0, width 0.5 and height 1 this reads crop=0.000,0.000,0.500,1.000.
    const QString crop = edited.crop
                             ? QString::asprintf(" crop=%.3f,%.3f,%.3f,%.3f", edited.crop->x, edited.crop->y,
                                                 edited.crop->width, edited.crop->height)
                             : QStringLiteral(" crop=none");
    const QString start =
        edited.trimStart ? QString::asprintf("%.2f", *edited.trimStart) : QStringLiteral("start");
    const QString end = edited.trimEnd ? QString::asprintf("%.2f", *edited.trimEnd) : QStringLiteral("end");
    QString flags;
    if (edited.mirrorHorizontal)
        flags += u'h';
    if (edited.mirrorVertical)
        flags += u'v';
    log(QStringLiteral("action: update ") + edited.id + QStringLiteral(" fit=") + toString(edited.fit) +
        crop + QStringLiteral(" trim=") + start + QStringLiteral("..") + end + QStringLiteral(" mirror=") +
        flags + QStringLiteral(" title=") + edited.title);
    publishLibrary();
    // An item that is showing needs a new load; for any other, the menu and the playback state are
    // enough.
    if (isOnScreen(edited.id)) {
        queueLoad(false);
    } else {
        refreshMenu();
        publishPlayback();
    }
    // Only a changed trim is passed on; a new title, crop or mirror leaves the ping-pong jobs
    // alone.
    if (trimChanged)
        m_pingPongJobs->afterEdit(edited);
}

void AppDelegate::setSharpness(std::optional<double> sharpness, const QString& itemID)
{
    auto item = m_library.find(itemID);
    if (!item)
        return;
    // No value means the item follows the general setting. That is already so only when both the
    // sharpness and the resampler are unset.
    if (!sharpness) {
        if (!item->enhanceSharpness && !item->enhanceResampler)
            return;
    } else {
        // Finiteness is tested first because std::clamp passes NaN through. So 1.7 becomes 1.0,
        // and NaN or infinity becomes 0.
        sharpness = std::isfinite(*sharpness) ? std::clamp(*sharpness, 0.0, 1.0) : 0.0;
        if (item->enhanceSharpness == sharpness)
            return;
    }
    item->enhanceSharpness = sharpness;
    item->enhanceResampler.reset();
    if (!m_library.update(*item))
        return;
    log(QStringLiteral("action: sharpening for ") + itemID + u' ' +
        (sharpness ? QString::asprintf("%.2f", *sharpness) : QStringLiteral("follows the setting")));
    publishLibrary();
    if (isOnScreen(itemID))
        m_placement->reapply(false);
}

void AppDelegate::remove(const QString& itemID)
{
    const auto item = m_library.find(itemID);
    if (!item)
        return;
    // Looked up before the removal, since sharedItem() searches the library and would not find the
    // item afterwards.
    const auto shared = sharedItem();
    const bool wasShared = shared && shared->id == itemID;
    // Jobs working on this item are cancelled before the library is asked to remove it.
    if (m_model->pingPongJob() && m_model->pingPongJob()->itemID == itemID)
        cancelPingPong();
    if (m_model->upscaleJob() && m_model->upscaleJob()->itemID == itemID)
        cancelUpscale();
    if (!m_library.remove(itemID)) {
        // Refused: the item stays, and the user hears why rather than seeing the page close on nothing.
        const QString reason = m_library.lastError().value_or(QString());
        log(QStringLiteral("action: remove ") + itemID + QStringLiteral(" refused") +
            (reason.isEmpty() ? QString() : QStringLiteral(": ") + reason));
        // With the title Sea and the reason disk full, the notice reads "Could not remove Sea:
        // disk full." Without a reason it is "Could not remove Sea."
        m_model->setNotice(AppModel::Notice::problem(QStringLiteral("Could not remove ") + item->title +
                                                     (reason.isEmpty() ? QStringLiteral(".")
                                                                       : QStringLiteral(": ") + reason + u'.')));
        return;
    }
    log(QStringLiteral("action: remove ") + itemID);
    // The content is forgotten before the load queued at the end, which then no longer finds the
    // removed item as the shared one.
    if (wasShared) {
        m_content.reset();
        m_settings.lastWallpaper.reset();
        persist(QStringLiteral("forgot the removed wallpaper"));
    }
    forgetEverywhere(itemID);
    publishLibrary();
    m_model->setNotice(AppModel::Notice::info(QStringLiteral("Removed ") + item->title));
    queueLoad(false);
}

void AppDelegate::forgetEverywhere(const QString& itemID)
{
    QStringList places;

    const MonitorAssignmentMap oldAssignments = m_model->assignments();
    MonitorAssignmentMap assignments = oldAssignments;
    // Walks the old map while the new one is replaced, so the iterator stays valid.
    for (auto it = oldAssignments.begin(); it != oldAssignments.end(); ++it) {
        if (it.value().itemID != itemID)
            continue;
        MonitorAssignment kept = it.value();
        // Only the item is taken out; the rest of the screen's assignment is handed on as it was.
        kept.itemID.reset();
        assignments = MonitorAssignments::with(assignments, it.key(), kept);
        places.append(QStringLiteral("screen ") + it.key());
    }
    if (assignments != oldAssignments) {
        m_model->setAssignments(assignments);
        writeAssignments(oldAssignments);
    }

    const QList<Playlist> oldPlaylists = m_model->playlists();
    QList<Playlist> playlists = oldPlaylists;
    for (Playlist& playlist : playlists) {
        // Removing can only shrink the two lists, so an equal sum means the playlist never named
        // the item. With 3 items and 2 schedule entries the sum is 5; an item listed twice and
        // scheduled once leaves 2.
        const qsizetype before = playlist.itemIDs.size() + playlist.schedule.size();
        playlist.itemIDs.removeAll(itemID);
        playlist.schedule.removeIf([&itemID](const ScheduleEntry& entry) { return entry.itemID == itemID; });
        if (playlist.itemIDs.size() + playlist.schedule.size() == before)
            continue;
        places.append(QStringLiteral("playlist ") + playlist.name);
        m_playlistRunner->restartPlaylist(playlist.name);
    }
    if (playlists != oldPlaylists) {
        m_model->setPlaylists(playlists);
        writePlaylists(oldPlaylists);
    }

    if (m_settings.screensaver.itemId == itemID) {
        m_settings.screensaver.itemId.reset();
        m_model->setScreensaver(m_settings.screensaver);
        places.append(QStringLiteral("the screen saver"));
    }

    // The list of places also records whether anything changed. When it is empty, the log line,
    // the save and the saver's plan are all skipped.
    if (places.isEmpty())
        return;
    log(QStringLiteral("action: ") + itemID + QStringLiteral(" taken out of ") +
        places.join(QStringLiteral(", ")));
    persist(QStringLiteral("forgot the removed wallpaper everywhere"));
    if (m_placement->writeSaverPlan)
        m_placement->writeSaverPlan();
}

// ---- Fit and sharpening.

void AppDelegate::setFit(FitMode fit)
{
    // With a shared item the fit belongs to that item, and update() does the saving, logging and
    // reloading. The general fit changes only when there is none.
    if (auto shared = sharedItem()) {
        shared->fit = fit;
        update(*shared);
        return;
    }
    m_model->setFit(fit);
    log(QStringLiteral("action: fit ") + toString(fit));
    m_placement->reapply(false);
    refreshMenu();
    publishPlayback();
    queueLoad(false);
}

void AppDelegate::setSharpness(double sharpness)
{
    EnhanceSettings candidate = m_settings.enhance;
    candidate.sharpness = sharpness;
    // The resolved values are compared, not the raw section, so a setting that resolves to the
    // same picture causes no redraw and no write.
    const Enhance wanted = candidate.enhance();
    const Enhance current = m_settings.enhance.enhance();
    if (Enhance::nameOf(wanted.resampler) == Enhance::nameOf(current.resampler) &&
        wanted.sharpness == current.sharpness && wanted.threshold == current.threshold)
        return;
    // Built afresh from the resolved values, so the saved section names the resampler, sharpness
    // and threshold together.
    EnhanceSettings section;
    section.resampler = Enhance::nameOf(wanted.resampler);
    section.sharpness = wanted.sharpness;
    section.threshold = wanted.threshold;
    m_settings.enhance = section;
    m_model->setEnhance(section);
    log(QString::asprintf("action: sharpening %.2f", wanted.sharpness));
    m_placement->reapply(false);
    persist(QStringLiteral("sharpening"));
}

// ---- Sound.

void AppDelegate::setSound(bool muted, double volume)
{
    // NaN is caught first: clamp would let it through, and as it equals nothing, the test for an
    // unchanged volume below would never hold.
    volume = std::isnan(volume) ? 0.0 : std::clamp(volume, 0.0, 1.0);
    if (m_model->soundMuted() == muted && m_model->volume() == volume)
        return;
    m_model->setSoundMuted(muted);
    m_model->setVolume(volume);
    log(QStringLiteral("action: sound ") +
        (muted ? QStringLiteral("muted")
               : QString(QStringLiteral("on at ") + QString::number(Sound::toPercent(volume)) + u'%')));
    m_placement->applySound(m_decision);
    // The sound is kept inside lastWallpaper, which may be empty, for instance after remove() has
    // reset it.
    if (!m_settings.lastWallpaper)
        m_settings.lastWallpaper = LastWallpaper{};
    m_settings.lastWallpaper->muted = muted;
    m_settings.lastWallpaper->volume = volume;
    // A slider that moves writes the file once, after it stops; quitting writes what is still waiting.
    if (!m_soundSave) {
        m_soundSave = new QTimer(this);
        m_soundSave->setSingleShot(true);
        m_soundSave->setInterval(500);
        connect(m_soundSave, &QTimer::timeout, this, [this] { persist(QStringLiteral("sound")); });
    }
    // Starting a running timer begins its wait again. Moves at 0, 200 and 400 ms therefore give
    // one write, at about 900 ms.
    m_soundSave->start();
}

// ---- Playback policy.

void AppDelegate::togglePause()
{
    bool paused = false;
    if (PlaybackController* playback = m_playbackController.get()) {
        playback->setManuallyPaused(!playback->manuallyPaused());
        // Read back from the controller, so the log tells the state it really holds.
        paused = playback->manuallyPaused();
    }
    log(QStringLiteral("action: ") + (paused ? QStringLiteral("pause") : QStringLiteral("resume")));
    refreshMenu();
    publishPlayback();
}

void AppDelegate::setScreenShareSafe(bool on)
{
    PlaybackController* playback = m_playbackController.get();
    // The controller's own state decides when there is one; the model stands in before it exists.
    const bool current = playback ? playback->screenShareSafe() : m_model->screenShareSafe();
    if (current == on)
        return;
    if (playback)
        playback->setScreenShareSafe(on);
    m_model->setScreenShareSafe(on);
    log(on ? QStringLiteral("screen-share safe mode ON (wallpaper paused)")
           : QStringLiteral("screen-share safe mode off"));
    refreshMenu();
    publishPlayback();
}

void AppDelegate::setPower(const PowerSettings& power)
{
    const PowerSettings rules = power.sanitised();
    // Read before setPower() replaces it, because the diff below needs the old rules beside the
    // new ones.
    const PowerSettings old = m_model->power();
    PlaybackController* playback = m_playbackController.get();
    m_model->setPower(rules);
    if (playback)
        playback->settings = rules;
    m_settings.power = SettingsDiff::apply(m_settings.power, old, rules);
    log(QStringLiteral("action: power rules: ") + PowerRuleParser::describe(rules));
    persist(QStringLiteral("power rules"));
    // Last, so the decision is taken with the new rules already in place.
    if (playback)
        playback->evaluate();
}

void AppDelegate::setAccessibility(const AccessibilitySettings& accessibility)
{
    const AccessibilitySettings rules = accessibility.sanitised();
    // The same order as in setPower(): old value first, evaluation last. The placement is
    // reapplied in between, so the new appearance reaches the screens without waiting for a
    // decision.
    const AccessibilitySettings old = m_model->accessibility();
    PlaybackController* playback = m_playbackController.get();
    m_model->setAccessibility(rules);
    if (playback)
        playback->accessibility = rules;
    m_settings.accessibility = SettingsDiff::apply(m_settings.accessibility, old, rules);
    log(QString::asprintf("action: appearance: dim %.2f, saturation %.2f, motion %.2f", rules.dim,
                          rules.saturation, rules.motionScale));
    m_placement->reapply(false);
    persist(QStringLiteral("accessibility"));
    if (playback)
        playback->evaluate();
}

// ---- The welcome panel.

void AppDelegate::dismissWelcome()
{
    // Set before persist(), so that the saved settings carry it.
    m_settings.firstRunShown = true;
    m_model->setShowWelcome(false);
    log(QStringLiteral("action: welcome dismissed"));
    persist(QStringLiteral("welcome shown"));
}

}
