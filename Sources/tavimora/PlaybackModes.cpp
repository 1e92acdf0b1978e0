/*
 * Carries a playback decision out on the screens. Released screens that may run again are first
 * rebuilt by a placement pass, then each screen gets its mode, which is applied at once to its web
 * page and clock. Videos come last and are handled per decoder, since several screens can share
 * one: a screen that must rest while its clip plays elsewhere gets a still frame laid over it. The
 * bookkeeping (released, heldOnFrame, frameLayers) lives in the placement controller. Frames
 * arrive through callbacks, which compare rebuildGeneration and drop a picture asked for before
 * the screens were rebuilt.
 */
#include "PlaybackModes.h"

#include "AppDelegate.h"
#include "AppLog.h"
#include "PlacementController.h"

#include "Media/PlayerLayer.h"
#include "Media/VideoWallpaper.h"
#include "Surfaces/DisplayInfo.h"
#include "Surfaces/ScreenSurface.h"
#include "Web/WebWallpaper.h"

#include <QPointer>
#include <QQuickItem>
#include <QQuickPaintedItem>
#include <QPainter>
#include <QTimer>

#include <functional>

namespace tavimora {

namespace {

// A still frame stretched over its bounds, shown above a screen's video layer.
class FrameItem : public QQuickPaintedItem
{
public:
    FrameItem(const QImage& image, QQuickItem* parent) : QQuickPaintedItem(parent), m_image(image) {}
    void paint(QPainter* painter) override { painter->drawImage(boundingRect(), m_image); }

private:
    // QImage shares its pixels between copies, so one frame placed on several screens is not
    // duplicated.
    QImage m_image;
};

// Checks at once, then every 25 ms for up to 200 more tries, about 5 seconds, and then runs `then`
// even if the page has not reported itself stopped. If the page is destroyed while waiting, `then`
// is not run.
void whenStopped(WebWallpaper* page, std::function<void(WebWallpaper*)> then, int triesLeft = 200)
{
    QPointer<WebWallpaper> guard(page);
    if (page->isStopped() || triesLeft <= 0) {
        then(page);
        return;
    }
    QTimer::singleShot(25, page, [guard, then, triesLeft] {
        if (guard)
            whenStopped(guard, then, triesLeft - 1);
    });
}

// The mode for a screen the decision does not list: stopped outranks paused, which outranks
// running. Running, paused, running gives paused; an empty list gives running.
PlaybackMode strictest(const PlaybackDecision& decision)
{
    bool paused = false;
    for (const MonitorPlayback& monitor : decision.monitors) {
        if (monitor.mode == PlaybackMode::stopped)
            return PlaybackMode::stopped;
        if (monitor.mode == PlaybackMode::paused)
            paused = true;
    }
    return paused ? PlaybackMode::paused : PlaybackMode::running;
}

}

PlaybackModes::PlaybackModes(AppDelegate& delegate) : m_delegate(delegate) {}

void PlaybackModes::apply(const PlaybackDecision& decision)
{
    PlacementController& placement = m_delegate.placement();
    for (const MonitorPlayback& monitor : decision.monitors) {
        // One screen that is both released and due to run is enough. The pass covers all screens,
        // so the whole set is cleared and the loop ends. With A and B released and A alone running
        // again, both are rebuilt and applyModes below releases B once more.
        if (monitor.mode != PlaybackMode::running || !placement.released.contains(monitor.monitorId))
            continue;
        log(QStringLiteral("playback: rebuilding ") + QString::number(placement.released.size()) +
            QStringLiteral(" released decoder(s)"));
        placement.released.clear();
        placement.reapply(false);
        break;
    }
    applyModes(decision);
    m_delegate.refreshMenu();
    m_delegate.publishPlayback();
}

// Settles one mode per screen and applies it to pages and clocks, collecting the modes for
// applyPlayerModes. Without a decision nothing changes.
void PlaybackModes::applyModes(const std::optional<PlaybackDecision>& decision)
{
    if (!decision)
        return;
    PlacementController& placement = m_delegate.placement();
    const QList<QString> present = m_delegate.session().stableIDs();
    QMap<QString, PlaybackMode> modes;
    for (ScreenSurface* surface : m_delegate.session().surfaces()) {
        if (!surface->screen())
            continue;
        const QString id = ScreenIdentity::stableID(surface->screen());
        // The strictest mode is the fallback, replaced when the decision lists this screen.
        PlaybackMode mode = strictest(*decision);
        for (const MonitorPlayback& monitor : decision->monitors)
            if (monitor.monitorId == id) {
                mode = monitor.mode;
                break;
            }
        VideoWallpaper* video = placement.videosByScreen.value(id).data();
        const auto web = placement.webByScreen.constFind(id);
        WebWallpaper* page = web != placement.webByScreen.constEnd() ? web->page.data() : nullptr;

        // The rate reaches the picture by one road only. At a rate of 0.5 a screen with a video
        // keeps its surface at 1.0 and the video gets 0.5, while a screen with neither video nor
        // page has its surface run at 0.5.
        surface->setPlaybackRate(video || page ? 1.0 : decision->playbackRate);
        if (video)
            video->setRate(decision->playbackRate);

        const auto assignment =
            MonitorAssignments::effectiveFor(m_delegate.model().assignments(), present, id);
        // The user's pause on a screen can only tighten the mode: running becomes paused, while
        // stopped stays stopped.
        if (assignment && assignment->paused && mode == PlaybackMode::running)
            mode = PlaybackMode::paused;
        modes.insert(id, mode);

        // Videos are left alone in this switch, because a shared decoder can be judged only when
        // the modes of all its screens are known.
        switch (mode) {
        case PlaybackMode::running:
            if (page)
                page->resume(surface);
            surface->setClockRunning(true);
            break;
        case PlaybackMode::paused:
            if (page)
                page->pause(surface);
            // A screen with a video keeps its clock running in every mode; its standstill comes
            // from the decoder or from a frame held above the layer.
            surface->setClockRunning(video != nullptr);
            break;
        case PlaybackMode::stopped:
            if (page) {
                // The entry goes first, so webByScreen no longer offers a page that is on its way
                // out. `page` was copied out above and stays usable.
                placement.webByScreen.remove(id);
                page->stop(surface);
                // Stopping ends after the page's last picture is taken; the object goes after that.
                whenStopped(page, [](WebWallpaper* stopped) {
                    log(QStringLiteral("web page released"));
                    stopped->deleteLater();
                });
            }
            surface->setClockRunning(video != nullptr);
            // A screen with a video is not marked here: its decoder may have to go on for another
            // screen, and applyPlayerModes marks it if the decoder really stops.
            if (!video)
                placement.released.insert(id);
            break;
        }
    }
    // Has to follow the loop, since it needs the finished map of modes.
    applyPlayerModes(modes);
    placement.applySound(decision);
}

// Groups the screens by the video they share, then gives each video one combined mode and settles
// what its individual screens show.
void PlaybackModes::applyPlayerModes(const QMap<QString, PlaybackMode>& modes)
{
    PlacementController& placement = m_delegate.placement();
    QList<VideoWallpaper*> videos;
    QMap<VideoWallpaper*, QList<QString>> screensOf;
    for (auto it = placement.videosByScreen.constBegin(); it != placement.videosByScreen.constEnd(); ++it) {
        VideoWallpaper* video = it.value().data();
        if (!video)
            continue;
        if (!screensOf.contains(video))
            videos.append(video);
        screensOf[video].append(it.key());
    }
    for (VideoWallpaper* video : videos) {
        const QList<QString>& screens = screensOf[video];
        PlaybackDecision perVideo;
        // A screen that has a video but no entry in `modes` counts as running.
        for (const QString& id : screens)
            perVideo.monitors.append(MonitorPlayback{id, modes.value(id, PlaybackMode::running), false, {}});
        switch (perVideo.decoderMode()) {
        case PlaybackMode::running:
            video->play();
            for (const QString& id : screens) {
                // The decoder may run while some of its screens should not. With A running and B
                // paused, A loses any held frame and B gets one.
                if (modes.value(id, PlaybackMode::running) == PlaybackMode::running) {
                    placement.heldOnFrame.remove(id);
                    dropFrameLayer(id);
                } else if (!placement.frameLayers.contains(id) && !placement.heldOnFrame.contains(id)) {
                    // Marked before asking, because holdOnFrame's callback gives up when the mark
                    // is gone. The mark also keeps the next decision from asking again while the
                    // frame is on its way.
                    placement.heldOnFrame.insert(id);
                    holdOnFrame(id, video);
                }
            }
            break;
        case PlaybackMode::paused:
            // The decoder itself stands still, so held frames are not needed. Removing the mark
            // also cancels a frame still being fetched.
            video->pause();
            for (const QString& id : screens) {
                placement.heldOnFrame.remove(id);
                dropFrameLayer(id);
            }
            break;
        case PlaybackMode::stopped: {
            for (const QString& id : screens)
                placement.released.insert(id);
            // Nothing has been decoded yet, so there is no frame to leave behind: the early
            // picture is taken off and the decoder stopped directly.
            if (!video->isLoaded()) {
                for (const QString& id : screens)
                    placement.dropEarlyFrame(id);
                video->stop();
                break;
            }
            const qint64 generation = placement.rebuildGeneration;
            QPointer<PlaybackModes> self(this);
            QPointer<VideoWallpaper> guard(video);
            // The stop waits inside the callback so that the still is in place before the decoder
            // goes. It happens even when no frame came or the screens were rebuilt meanwhile.
            // `screens` is captured as a copy, since the local map is gone by then.
            video->currentFrame([self, guard, generation, screens](std::optional<QImage> frame) {
                if (self && frame && self->m_delegate.placement().rebuildGeneration == generation)
                    for (const QString& id : screens)
                        self->placeStill(*frame, id);
                if (guard)
                    guard->stop();
            });
            break;
        }
        }
    }
}

void PlaybackModes::dropFrameLayer(const QString& stableID)
{
    PlacementController& placement = m_delegate.placement();
    const auto it = placement.frameLayers.find(stableID);
    if (it == placement.frameLayers.end())
        return;
    // The item may already have been destroyed along with its parent; the pointer is then null and
    // the delete does nothing, but the entry still has to go.
    delete it->data();
    placement.frameLayers.erase(it);
    log(QStringLiteral("screen ") + stableID + QStringLiteral(": playing its clip again"));
}

// Works in two waits, first for the video to load and then for its current frame. The load's
// result is ignored, because the presence of a frame decides the outcome.
void PlaybackModes::holdOnFrame(const QString& stableID, VideoWallpaper* video)
{
    const qint64 generation = m_delegate.placement().rebuildGeneration;
    QPointer<PlaybackModes> self(this);
    QPointer<VideoWallpaper> guard(video);
    video->load([self, guard, generation, stableID](const Result<QSize>&) {
        if (!self || !guard)
            return;
        guard->currentFrame([self, generation, stableID](std::optional<QImage> frame) {
            if (!self)
                return;
            PlacementController& placement = self->m_delegate.placement();
            // The screen may have started playing again, its decoder may have paused, or the
            // screens may have been rebuilt during the waits; a late frame would then cover the
            // wrong picture.
            if (!placement.heldOnFrame.contains(stableID) || placement.rebuildGeneration != generation)
                return;
            const QPointer<PlayerLayer> layer = placement.videoLayersByScreen.value(stableID);
            // placeStill makes the same check, but returning here keeps the log from claiming a
            // hold that did not happen.
            if (!layer || !layer->parentItem())
                return;
            if (frame) {
                self->placeStill(*frame, stableID);
                log(QStringLiteral("screen ") + stableID +
                    QStringLiteral(": held on a frame while its clip plays on another screen"));
            } else {
                log(QStringLiteral("screen ") + stableID +
                    QStringLiteral(": could not take a frame to hold; it keeps playing"));
            }
        });
    });
}

// Covers the screen's video layer with one still, replacing an earlier one. A layer that is gone
// or has no parent item gets nothing.
void PlaybackModes::placeStill(const QImage& image, const QString& stableID)
{
    PlacementController& placement = m_delegate.placement();
    const QPointer<PlayerLayer> layer = placement.videoLayersByScreen.value(stableID);
    if (!layer || !layer->parentItem())
        return;
    if (const auto old = placement.frameLayers.value(stableID))
        delete old.data();
    // The frame becomes a sibling of the layer: position and size then share one coordinate
    // system, stackAfter works (it requires a common parent), and the parent owns the item.
    auto* frame = new FrameItem(image, layer->parentItem());
    frame->setPosition(layer->position());
    frame->setSize(layer->size());
    frame->stackAfter(layer);
    placement.frameLayers.insert(stableID, frame);
}

}
