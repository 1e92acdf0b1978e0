/*
 * Decides how a change of wallpaper on a screen is shown: as an animated hand-over, else as a cut
 * that keeps the old video up until the new one has a picture, else not at all, and the caller
 * switches at once. The placement pass calls begin first, then startWhenReady, startWhenLoaded or
 * startAtOnce to say how the arriving content stands. Until the end, m_handovers and m_cuts keep,
 * by stable screen ID, the lent layer, the extra decoder reference and the leaving page.
 * handoverEnded and endCut return these, and both erase the entry first, so a late or repeated
 * callback finds nothing to return twice.
 */
#include "DesktopTransitions.h"

#include "AppDelegate.h"
#include "AppLog.h"

#include "Diagnostics/Redact.h"
#include "Media/PlayerLayer.h"
#include "Media/VideoWallpaper.h"
#include "Rendering/TransitionBudget.h"
#include "Surfaces/DisplayInfo.h"
#include "Surfaces/ScreenSurface.h"
#include "Surfaces/WallpaperSession.h"
#include "Web/WebWallpaper.h"

#include <QTimer>

#include <algorithm>
#include <cmath>

namespace tavimora {

namespace {

PlacementState::Transition::Layer reportLayer(const TransitionLayer& layer)
{
    PlacementState::Transition::Layer out;
    out.opacity = layer.opacity;
    out.clip = {layer.clip.x, layer.clip.y, layer.clip.width, layer.clip.height};
    const TransitionMatrix& m = layer.transform;
    out.transform = {m.m11, m.m12, m.m21, m.m22, m.m31, m.m32};
    return out;
}

// Log lines take wallpaper names from here instead of writing the raw path.
QString fileName(const QString& path)
{
    return Redact::fileName(path);
}

}

DesktopTransitions::DesktopTransitions(AppDelegate& delegate) : m_delegate(delegate) {}

// The end callbacks reach this object through a QPointer, which is cleared in the QObject
// destructor. In this body it still holds, so handoverEnded runs and returns what was borrowed.
DesktopTransitions::~DesktopTransitions()
{
    // Lent layers, held decoders and leaving pages go back before the placement lets go of its pool.
    endAllHandovers(QStringLiteral("quitting"));
}

// Returns null when the change gets no hand-over, and begin then tries a cut. The checks that can
// refuse come before anything is lent or taken from the placement, so a refusal needs no undoing;
// the screen's earlier hand-over may have been finished by then, though.
std::shared_ptr<Handover> DesktopTransitions::beginHandover(ScreenSurface* surface, const QString& stableID,
                                                            const std::optional<WallpaperContent>& to,
                                                            VideoWallpaper* leavingVideo,
                                                            QQuickItem* leavingLayer)
{
    // 1. Enabled, with a length.
    const TransitionSettings t = m_delegate.settings().transitions.sanitised();
    const double seconds = t.effectiveSeconds();
    // Written as !(seconds > 0) so that NaN is refused along with zero and negative lengths.
    if (!t.enabled || !(seconds > 0) || !surface)
        return nullptr;

    // 2. Something to move from, and something else to move to.
    PlacementController& placement = m_delegate.placement();
    const auto shown = placement.shownByScreen.constFind(stableID);
    if (!to || shown == placement.shownByScreen.cend())
        return nullptr;
    // A copy, so the steps below do not depend on the iterator staying valid while the placement
    // is changed.
    const WallpaperContent leaving = *shown;
    const QString incomingKey = to->sourceKey();
    if (leaving.sourceKey() == incomingKey)
        return nullptr;

    // 3. A newer change on the screen ends the running one first.
    if (const std::shared_ptr<Handover> running = current(stableID))
        running->finish();

    // 4. Room for one more.
    QList<QString> arriving;
    // Finished entries do not count, so the hand-over just ended on this screen takes no room from
    // its successor.
    for (const Running& entry : std::as_const(m_handovers))
        if (entry.handover && !entry.handover->isFinished())
            arriving.append(entry.handover->incomingKey());
    if (!TransitionBudget::hasRoomForHandover(arriving, incomingKey, int(t.maxConcurrent))) {
        log(QStringLiteral("transition ") + stableID + QStringLiteral(": ") +
            QString::number(t.maxConcurrent) + QStringLiteral(" already running; switching straight over"));
        return nullptr;
    }

    // 5–6. The effect asked for, and reduced motion.
    const std::optional<QString> requested =
        TransitionBudget::requested(to->transitionID, leaving.transitionID, t.defaultId);
    // An unset hook counts as no wish for reduced motion.
    const bool reduced = reducedMotion && reducedMotion();
    const std::optional<QString> wanted = TransitionBudget::forReducedMotion(requested, reduced);
    if (wanted != requested)
        log(QStringLiteral("transition ") + stableID +
            QStringLiteral(": Reduce Motion is on, so a blend instead of ") +
            requested.value_or(QStringLiteral("the default")));

    // 7. The decoder budget.
    DecoderPool<VideoWallpaper*>& pool = placement.decoders();
    // The pool's figures go in together: whether the arriving source already has a decoder it can
    // share, how many are live, and the ceiling. No effect in the answer means no hand-over; a
    // note means a compromise, which is logged and below also keeps the leaving video from being
    // held.
    const TransitionChoice choice =
        TransitionBudget::choose(wanted, seconds, to->kind == WallpaperKind::video,
                                 pool.references(incomingKey) > 0, pool.liveCount(), pool.ceiling());
    if (!choice.effect)
        return nullptr;
    if (choice.note)
        log(QStringLiteral("transition ") + stableID + QStringLiteral(": ") + *choice.note);

    // 8. The leaving screen's last record, for the report.
    const quint32 displayID = ScreenIdentity::displayID(surface->screen());
    std::optional<PlacementState::Screen> from;
    // The first record for this display is copied. If there is none, from stays empty and
    // transitionState reports a full-surface picture instead.
    for (const PlacementState::Screen& record : std::as_const(placement.lastPlaced))
        if (record.displayID == displayID) {
            from = record;
            break;
        }

    // 9–10. The leaving page stays on screen below the new slot unless it is paused.
    QPointer<WebWallpaper> page;
    if (leaving.kind == WallpaperKind::web) {
        const auto entry = placement.webByScreen.constFind(stableID);
        if (entry != placement.webByScreen.cend())
            page = entry->page;
    }
    // A paused page is not passed to the surface, but it is still taken over and closed at the
    // end.
    QQuickItem* leavingView = page && !page->isPaused() ? page->webView() : nullptr;
    if (!surface->beginHandover(leavingView))
        return nullptr;
    // Done after the surface has agreed, because from here on handoverEnded is what closes the
    // page. Taking it out before a refusal would leave it with no owner to close it.
    if (page)
        placement.webByScreen.remove(stableID);

    // 11. The leaving video keeps playing on the layer it lends, under one more pool reference.
    double startProgress = 0;
    std::optional<Hold> hold;
    if (leavingVideo && qobject_cast<PlayerLayer*>(leavingLayer)) {
        // The note is tested first, so no reference is acquired that would not be used. When
        // acquire succeeds, the Hold records the key for the single release in handoverEnded.
        if (!choice.note && pool.acquire(leaving.sourceKey())) {
            leavingVideo->lend(leavingLayer);
            hold = Hold{leaving.sourceKey(), leavingVideo, leavingLayer};
        } else {
            // Without the leaving video the motion starts from the dark middle of the fade.
            startProgress = 0.5;
        }
    }

    // 12–13. The motion, and who hears of its start and end.
    const std::shared_ptr<Handover> handover =
        surface->makeHandover(*choice.effect, seconds, incomingKey, startProgress, m_delegate.transitionHold);
    QPointer<DesktopTransitions> self(this);
    // The hand-over's address goes along with the screen ID so that handoverEnded can tell this
    // one from a newer one on the same screen.
    handover->setOnFinished([self, stableID](Handover& ended) {
        if (self)
            self->handoverEnded(stableID, &ended);
    });
    handover->setOnStarted([stableID](Handover&, double waited, const QString& reason) {
        log(QStringLiteral("transition ") + stableID + QStringLiteral(": under way (") + reason +
            QString::asprintf(", after %.2fs)", waited));
    });

    // 14. Remembered until it ends.
    m_handovers.insert(stableID, Running{handover, displayID, hold, from, leaving.path, page});

    // 15.
    QString line = QStringLiteral("transition ") + stableID + QStringLiteral(": ") +
                   choice.effect->displayName + QString::asprintf(" over %.2fs, ", seconds) +
                   fileName(leaving.path) + QStringLiteral(" -> ") + fileName(to->path);
    // For example, a leaving video that could not be held gives 0.5 here; a leaving still or page
    // has no player layer and stays at 0.
    if (startProgress > 0)
        line += QStringLiteral(", from black");
    if (m_delegate.transitionHold)
        line += QString::asprintf(" (held at %.2f)", *m_delegate.transitionHold);
    log(line);
    return handover;
}

void DesktopTransitions::handoverEnded(const QString& stableID, Handover* handover)
{
    const auto it = m_handovers.find(stableID);
    // A late call from a replaced hand-over stops here and leaves the newer entry alone.
    if (it == m_handovers.end() || it->handover.get() != handover)
        return;
    // The copy keeps the hand-over alive while its own callback is still running, even though the
    // map's reference goes with the erase.
    const Running ended = it.value();
    m_handovers.erase(it);
    log(QStringLiteral("transition ") + stableID + QStringLiteral(": done"));

    PlacementController& placement = m_delegate.placement();
    if (ended.hold) {
        // Video and layer can each have been destroyed meanwhile, so the layer goes back only if
        // both exist. The pool reference is dropped either way, since it was counted under the
        // key.
        if (ended.hold->video && ended.hold->layer)
            ended.hold->video->giveBack(ended.hold->layer);
        if (placement.hasDecoders())
            placement.decoders().release(ended.hold->key);
    }
    if (ended.page) {
        ended.page->tearDown();
        // Deletion waits for the event loop, so calls still on the stack do not return into a
        // destroyed page.
        ended.page->deleteLater();
        log(QStringLiteral("web page closed on ") + stableID + QStringLiteral(" (it has handed over)"));
    }

    // Clears the motion from this display's records and writes the report again, which would
    // otherwise go on showing a transition that is over.
    QList<PlacementState::Screen> records = placement.lastPlaced;
    for (PlacementState::Screen& record : records)
        if (record.displayID == ended.displayID)
            record.transition.reset();
    placement.lastPlaced = records;
    placement.writeState(records);
}

void DesktopTransitions::endAllHandovers(const QString& reason)
{
    // Cuts end first and without the log line below, which counts hand-overs alone.
    endAllCuts();
    if (m_handovers.isEmpty())
        return;
    log(QStringLiteral("transition: ") + QString::number(m_handovers.size()) +
        QStringLiteral(" cut short (") + reason + u')');
    // Finishing one erases it from m_handovers through handoverEnded, so the loop runs over a
    // copy.
    const QList<Running> snapshot = m_handovers.values();
    for (const Running& entry : snapshot)
        if (entry.handover)
            entry.handover->finish();
}

std::optional<PlacementState::Transition> DesktopTransitions::transitionState(const QString& stableID,
                                                                              ScreenSurface* surface) const
{
    const auto it = m_handovers.constFind(stableID);
    if (it == m_handovers.cend() || !it->handover || it->handover->isFinished() || !surface)
        return std::nullopt;
    const Handover& handover = *it->handover;
    // A held transition reports the fixed position it is held at instead of its running progress.
    const double stored = handover.hold() ? *handover.hold() : handover.progress();
    // The layers are worked out within 0 to 1 while the report keeps the raw number: a stored 1.2
    // is drawn at 1.0 and reported as 1.2. NaN is tested apart because std::clamp would let it
    // through.
    const double drawn = std::isnan(stored) ? 0.0 : std::clamp(stored, 0.0, 1.0);
    const QSize size = surface->pixelSize();
    const TransitionFrame frame = handover.effect().at(drawn, size.width(), size.height());

    PlacementState::Transition state;
    state.effect = handover.effect().id;
    state.progress = stored;
    state.outgoing = reportLayer(frame.outgoing);
    state.incoming = reportLayer(frame.incoming);
    if (it->from) {
        state.outgoingFile = it->from->file.value_or(it->fromPath);
        state.outgoingDestination = it->from->destination;
        state.outgoingSourceCrop = it->from->sourceCrop;
        state.outgoingMirror = it->from->mirror;
    } else {
        // With no earlier record, the leaving picture is described as covering the whole surface,
        // uncropped and unmirrored.
        state.outgoingFile = it->fromPath;
        state.outgoingDestination = {0, 0, double(size.width()), double(size.height())};
        state.outgoingSourceCrop = {0, 0, 1, 1};
        state.outgoingMirror = {false, false};
    }
    return state;
}

void DesktopTransitions::setTransitions(const TransitionSettings& transitions)
{
    const TransitionSettings next = transitions.sanitised();
    // Both sides are compared after sanitising, so input that comes to the same valid settings is
    // neither logged nor saved again. Hand-overs already running are left as they are; the new
    // values count from the next change.
    if (next == m_delegate.settings().transitions.sanitised())
        return;
    m_delegate.settings().transitions = next;
    m_delegate.model().setTransitions(next);
    log(QStringLiteral("action: transitions ") +
        (next.enabled ? next.defaultId + QString::asprintf(" over %.1fs", next.seconds)
                      : QStringLiteral("off")));
    m_delegate.persist(QStringLiteral("transitions"));
}

// ---- The placement pass's side.

std::shared_ptr<Handover> DesktopTransitions::current(const QString& stableID) const
{
    const auto it = m_handovers.constFind(stableID);
    // An entry that has finished but is still in the map counts as none.
    if (it == m_handovers.cend() || !it->handover || it->handover->isFinished())
        return nullptr;
    return it->handover;
}

// True means the leaving content is kept on screen and one of the start calls must follow; false
// means the caller switches at once. A cut is tried whatever the reason for the missing hand-over,
// so it also serves when transitions are turned off.
bool DesktopTransitions::begin(ScreenSurface* surface, const QString& stableID,
                               const std::optional<WallpaperContent>& incoming, VideoWallpaper* leavingVideo,
                               QQuickItem* leavingLayer)
{
    // A newer change on the screen switches a waiting cut first: what leaves now is its arriving video.
    endCut(stableID);
    if (beginHandover(surface, stableID, incoming, leavingVideo, leavingLayer))
        return true;
    return beginCut(surface, stableID, incoming, leavingVideo, leavingLayer);
}

bool DesktopTransitions::isRunning(const QString& stableID) const
{
    return current(stableID) != nullptr || m_cuts.contains(stableID);
}

void DesktopTransitions::startAtOnce(const QString& stableID, const QString& reason)
{
    endCut(stableID);
    // A waiting cut is switched and a waiting hand-over is started, neither having its content's
    // readiness checked.
    if (const std::shared_ptr<Handover> handover = current(stableID))
        handover->start(reason);
}

// Affects cuts alone; a running hand-over goes on, unlike with endAllHandovers.
void DesktopTransitions::switchNow(const QString& stableID)
{
    endCut(stableID);
}

// ---- Cuts.

bool DesktopTransitions::beginCut(ScreenSurface* surface, const QString& stableID,
                                  const std::optional<WallpaperContent>& to, VideoWallpaper* leavingVideo,
                                  QQuickItem* leavingLayer)
{
    // A video that shows a picture now, replaced by another video that can be placed.
    auto* layer = qobject_cast<PlayerLayer*>(leavingLayer);
    // The layer must be showing this very video, have a picture, and sit inside this surface.
    // Otherwise there is nothing on this screen worth keeping up, and lending it would disturb
    // another slot.
    if (!surface || !to || to->kind != WallpaperKind::video || !leavingVideo || !layer ||
        layer->video() != leavingVideo || !layer->isReadyForDisplay() || surface->isHandingOver() ||
        !surface->contentItem() || !surface->contentItem()->isAncestorOf(layer))
        return false;
    PlacementController& placement = m_delegate.placement();
    const auto shown = placement.shownByScreen.constFind(stableID);
    if (shown == placement.shownByScreen.cend() || shown->kind != WallpaperKind::video)
        return false;
    const QString leavingKey = shown->sourceKey();
    const QString incomingKey = to->sourceKey();
    // The same key means the same source, so nothing needs bridging. A path missing from
    // videoSizes yields an empty size and is refused too.
    if (leavingKey == incomingKey || placement.videoSizes.value(to->path).isEmpty())
        return false;

    // Two decoders at once, as for a transition: only when the arriving one finds room beside it.
    DecoderPool<VideoWallpaper*>& pool = placement.decoders();
    // With a ceiling of 3 and 3 live decoders, an arriving source with no references is refused;
    // with 2 live, or if another screen already plays that source, the cut goes on.
    if (pool.references(incomingKey) == 0 && pool.liveCount() >= pool.ceiling())
        return false;
    if (pool.references(leavingKey) == 0 || !pool.acquire(leavingKey))
        return false;
    // The last step that can fail, so the reference just taken is returned here. Lending waits
    // until after it.
    if (!surface->beginHandover()) {
        pool.release(leavingKey);
        return false;
    }
    leavingVideo->lend(layer);
    // The fresh serial tells this cut from later ones on the same screen. The connection stays
    // empty until cutWhenReady fills it.
    m_cuts.insert(stableID, Cut{surface, Hold{leavingKey, leavingVideo, layer}, ++m_cutSerial, {}});
    return true;
}

void DesktopTransitions::cutWhenReady(const QString& stableID, PlayerLayer* layer)
{
    const auto it = m_cuts.find(stableID);
    if (it == m_cuts.end())
        return;
    // Without a layer there is no picture to wait for, and with one that is ready the wait is
    // already over, so the switch happens now.
    if (!layer || layer->isReadyForDisplay() || !it->surface) {
        endCut(stableID);
        return;
    }
    // Timers are not cancelled when a cut ends. If cut 4 ends after half a second and cut 5 starts
    // on the same screen, the two-second timer of cut 4 finds serial 5 and does nothing.
    const quint64 serial = it->serial;
    QPointer<DesktopTransitions> self(this);
    const auto switchIfCurrent = [self, stableID, serial] {
        if (!self)
            return;
        const auto cut = self->m_cuts.constFind(stableID);
        if (cut != self->m_cuts.cend() && cut->serial == serial)
            self->endCut(stableID);
    };
    QPointer<PlayerLayer> guard(layer);
    // The switch stops the leaving decoder, so it runs after the arriving frame's delivery has returned,
    // never inside it: stopping one player from within another's frame handler stalls the arriving one.
    it->ready = connect(
        layer, &PlayerLayer::readyForDisplayChanged, this,
        [guard, switchIfCurrent] {
            // Readiness is asked again because the signal arrives queued and the layer may have
            // changed or gone since.
            if (guard && guard->isReadyForDisplay())
                QTimer::singleShot(0, guard.data(), switchIfCurrent);
        },
        Qt::QueuedConnection);
    // A decoder that never delivers does not keep the leaving video on the screen.
    QTimer::singleShot(int(kFirstFrameTimeout * 1000), it->surface.data(), switchIfCurrent);
}

void DesktopTransitions::endCut(const QString& stableID)
{
    const auto it = m_cuts.find(stableID);
    if (it == m_cuts.end())
        return;
    // Copied and erased before anything else, so a call that comes back here for the same screen
    // finds no cut and the reference is released once.
    const Cut cut = it.value();
    m_cuts.erase(it);
    // Does nothing for a cut that ended before cutWhenReady made the connection.
    disconnect(cut.ready);
    // The surface moves to the arriving slot before the leaving layer goes back, so the old
    // picture is not pulled from under a slot still on show.
    if (cut.surface)
        cut.surface->endHandover();
    if (cut.hold.video && cut.hold.layer)
        cut.hold.video->giveBack(cut.hold.layer);
    PlacementController& placement = m_delegate.placement();
    if (placement.hasDecoders())
        placement.decoders().release(cut.hold.key);
}

void DesktopTransitions::endAllCuts()
{
    // The keys are copied because endCut erases from the map being walked.
    const QList<QString> screens = m_cuts.keys();
    for (const QString& id : screens)
        endCut(id);
}

void DesktopTransitions::startWhenReady(const QString& stableID, PlayerLayer* layer)
{
    // A cut and a hand-over wait in different ways, so a waiting cut takes the call and the rest
    // is for hand-overs.
    if (m_cuts.contains(stableID)) {
        cutWhenReady(stableID, layer);
        return;
    }
    const std::shared_ptr<Handover> handover = current(stableID);
    if (!handover)
        return;
    handover->startWhenReady(layer && layer->isReadyForDisplay(), kFirstFrameTimeout);
    // With no layer, or one already showing a picture, there is no change to listen for; the call
    // above has passed on the state and the time limit.
    if (!layer || layer->isReadyForDisplay())
        return;
    // Weak, because the connection can outlast the hand-over and must not keep it alive. Once it
    // is gone, the lock fails and the signal is ignored.
    const std::weak_ptr<Handover> weak = handover;
    QPointer<PlayerLayer> guard(layer);
    connect(layer, &PlayerLayer::readyForDisplayChanged, this, [weak, guard] {
        if (const std::shared_ptr<Handover> waiting = weak.lock();
            waiting && guard && guard->isReadyForDisplay())
            waiting->contentReady();
    });
}

void DesktopTransitions::startWhenLoaded(const QString& stableID, ScreenSurface* surface, WebWallpaper* page)
{
    // Cuts are made for arriving videos, so one still waiting when a page arrives is out of date.
    endCut(stableID);
    const std::shared_ptr<Handover> handover = current(stableID);
    if (!handover)
        return;
    if (surface && page)
        surface->carryIncoming(page->webView());
    // A missing page counts as not loaded and has no callback to come, which leaves the hand-over
    // with just the time limit.
    const bool loaded = page && page->isLoaded();
    handover->startWhenLoaded(loaded, kPageLoadTimeout);
    if (page && !loaded) {
        const std::weak_ptr<Handover> weak = handover;
        page->whenLoaded([weak] {
            if (const std::shared_ptr<Handover> waiting = weak.lock())
                waiting->pageLoaded();
        });
    }
}

// Finds the surface by its screen's identity, skipping surfaces without a screen. Waiting cuts are
// not reported, since transitionState looks at hand-overs alone.
std::optional<PlacementState::Transition> DesktopTransitions::state(const QString& stableID) const
{
    for (ScreenSurface* surface : m_delegate.session().surfaces())
        if (surface->screen() && ScreenIdentity::stableID(surface->screen()) == stableID)
            return transitionState(stableID, surface);
    return std::nullopt;
}

// Reaches the leaving videos and pages held here, so that a change of level during a transition
// does not leave the old sound at its former volume. The page in particular is no longer in the
// placement's table.
void DesktopTransitions::setSoundLevel(double level)
{
    for (const Cut& cut : std::as_const(m_cuts))
        if (cut.hold.video)
            cut.hold.video->setSoundLevel(level);
    for (const Running& entry : std::as_const(m_handovers)) {
        if (entry.hold && entry.hold->video)
            entry.hold->video->setSoundLevel(level);
        if (entry.page)
            entry.page->setSoundLevel(level);
    }
}

}
