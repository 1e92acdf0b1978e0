/*
 * Carries one wallpaper transition from its first frame through an optional wait to its end,
 * calling out through optional host functions. Whichever trigger comes first, readiness, page load
 * or time limit, leads to start(); ticks then advance the progress by the clock until finish()
 * tears down. The start time and the finished flag make late triggers and repeated calls harmless.
 * Host functions and callbacks may re-enter the object or drop its owner, so state is updated
 * before the callbacks run.
 */
#include "Rendering/Handover.h"

namespace tavimora {

std::shared_ptr<Handover> Handover::create(HandoverHost host, TransitionEffect effect, double seconds,
                                           QString incomingKey, double startProgress,
                                           std::optional<double> hold)
{
    auto handover = std::make_shared<Handover>(Private{}, std::move(host), std::move(effect), seconds,
                                               std::move(incomingKey), startProgress, hold);
    handover->applyFrameAt(handover->m_startProgress);
    return handover;
}

Handover::Handover(Private, HandoverHost host, TransitionEffect effect, double seconds, QString incomingKey,
                   double startProgress, std::optional<double> hold)
    : m_host(std::move(host)), m_effect(std::move(effect)), m_timing(seconds),
      m_incomingKey(std::move(incomingKey)), m_startProgress(TransitionCurve::clamp(startProgress))
{
    if (hold)
        m_hold = TransitionCurve::clamp(*hold);
    m_progress = m_startProgress;
    m_created = now();
}

Handover::~Handover()
{
    // finish() has already released the surface in this case. Otherwise the same teardown is done
    // here without calling finish(), which would also invoke the finish callback.
    if (m_finished)
        return;
    m_finished = true;
    if (m_framesRunning && m_host.stopFrames)
        m_host.stopFrames();
    if (m_host.endHandover)
        m_host.endHandover();
}

double Handover::now() const
{
    return m_host.now ? m_host.now() : 0;
}

void Handover::applyFrameAt(double progress)
{
    if (!m_host.applyFrame)
        return;
    const QSize size = m_host.pixelSize ? m_host.pixelSize() : QSize();
    m_host.applyFrame(m_effect.at(progress, size.width(), size.height()));
}

void Handover::scheduleStart(double seconds, const QString& reason)
{
    if (!m_host.schedule)
        return;
    // A weak reference lets the pending task outlive the object. Tasks are not cancelled: one that
    // fires after another trigger has won returns early from start().
    std::weak_ptr<Handover> weak = weak_from_this();
    m_host.schedule(seconds, [weak, reason]() {
        if (const auto self = weak.lock())
            self->start(reason);
    });
}

void Handover::start(const QString& reason)
{
    if (m_startedAt || m_finished)
        return;
    // Callbacks may drop the owner's last reference; stay alive until this call returns.
    const auto keepAlive = weak_from_this().lock();
    m_waitingForReady = false;
    m_waitingForLoad = false;
    m_startedAt = now();
    if (m_onStarted) {
        // Moved out and cleared first, so the callback runs once and may set a replacement while
        // it is running.
        const Started callback = std::move(m_onStarted);
        m_onStarted = nullptr;
        callback(*this, *m_startedAt - m_created, reason);
    }
    // The started callback may have called finish(); going on would start refreshes after the
    // teardown.
    if (m_finished)
        return;
    // A held transition stays at one fixed progress without refreshes, and counts as running until
    // finish() is called.
    if (m_hold) {
        m_progress = *m_hold;
        applyFrameAt(m_progress);
        return;
    }
    // Without refreshes the motion cannot run: the incoming content simply shows.
    if (!m_host.startFrames || !m_host.startFrames()) {
        finish();
        return;
    }
    m_framesRunning = true;
}

void Handover::startWhenReady(bool readyNow, double timeout)
{
    if (m_startedAt || m_finished)
        return;
    if (readyNow) {
        start(QStringLiteral("first frame"));
        return;
    }
    m_waitingForReady = true;
    scheduleStart(timeout, QStringLiteral("gave up waiting"));
}

void Handover::contentReady()
{
    if (!m_waitingForReady)
        return;
    start(QStringLiteral("first frame"));
}

void Handover::startWhenLoaded(bool loadedNow, double timeout)
{
    if (m_startedAt || m_finished)
        return;
    // Both timers may be pending together. A page already loaded with a 5 s limit starts after
    // 0.05 s, and the later task then does nothing.
    if (loadedNow)
        scheduleStart(0.05, QStringLiteral("page loaded"));
    else
        m_waitingForLoad = true;
    scheduleStart(timeout, QStringLiteral("gave up waiting"));
}

void Handover::pageLoaded()
{
    if (!m_waitingForLoad)
        return;
    // Cleared at once so that a repeated report does not schedule a second start.
    m_waitingForLoad = false;
    scheduleStart(0.05, QStringLiteral("page loaded"));
}

void Handover::tick()
{
    if (!m_startedAt || m_finished || !m_framesRunning)
        return;
    const auto keepAlive = weak_from_this().lock();
    const double t = m_timing.progress(now() - *m_startedAt);
    // Scales the motion into what is left after the starting point: from 0.4, a t of 0.5 gives
    // 0.7. Using elapsed time means skipped refreshes do not slow the transition.
    m_progress = TransitionCurve::clamp(m_startProgress + (1 - m_startProgress) * t);
    applyFrameAt(m_progress);
    if (m_progress >= 1)
        finish();
}

void Handover::finish()
{
    if (m_finished)
        return;
    const auto keepAlive = weak_from_this().lock();
    // Set before any host call, so a nested finish() or tick() returns at once.
    m_finished = true;
    m_waitingForReady = false;
    m_waitingForLoad = false;
    if (m_framesRunning) {
        m_framesRunning = false;
        if (m_host.stopFrames)
            m_host.stopFrames();
    }
    if (m_host.endHandover)
        m_host.endHandover();
    // Runs last, when refreshes have been stopped and the overlap ended.
    if (m_onFinished) {
        const Finished callback = std::move(m_onFinished);
        m_onFinished = nullptr;
        callback(*this);
    }
}

}
