/*
 * Turns the polled system state into playback decisions. The timer, start() and the setters all
 * lead to evaluate(), which probes the watcher, applies the policy to the current rules and
 * compares the result with m_decision. The setters write to the watcher first, so the probe that
 * follows already sees the new value.
 */
#include "System/PlaybackController.h"

#include "Playback/PlaybackPolicy.h"

#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <climits>
#include <cmath>

namespace tavimora {

PlaybackController::PlaybackController(SystemWatcher::Sources sources, QObject* parent)
    : QObject(parent), m_watcher(std::move(sources))
{
}

PlaybackController::~PlaybackController()
{
    stop();
}

bool PlaybackController::running() const
{
    return m_timer != nullptr;
}

void PlaybackController::evaluate()
{
    const SystemState state = m_watcher.probe();
    const PlaybackDecision next = PlaybackPolicy::evaluate(settings, accessibility, state);
    // The first evaluation has nothing to compare with, so it is always reported.
    if (m_decision && *m_decision == next)
        return;
    // Stored before anyone hears of it: an evaluation started from a callback compares with this one.
    m_decision = next;
    if (onNote)
        onNote(QStringLiteral("playback: ") + next.describe());
    if (onDecision)
        onDecision(next);
}

void PlaybackController::start()
{
    m_watcher.setScreenShareApps(accessibility.screenShareApps);
    // The guarded pointer makes a late note harmless once the controller is gone; onNote is looked
    // up at each call, so it can be replaced after start().
    QPointer<PlaybackController> self(this);
    m_watcher.onNote = [self](const QString& text) {
        if (self && self->onNote)
            self->onNote(text);
    };
    m_watcher.start();
    evaluate();
    stopTimer();
    m_timer = new QTimer(this);
    m_timer->setTimerType(Qt::PreciseTimer);
    // Zero, negative and non-finite intervals fall back to half a second. Tiny ones end at 1 ms:
    // 0.0002 s rounds to 0, which would fire on every turn of the event loop.
    const double seconds = std::isfinite(interval) && interval > 0 ? interval : 0.5;
    m_timer->setInterval(int(std::clamp(std::round(seconds * 1000), 1.0, double(INT_MAX))));
    connect(m_timer, &QTimer::timeout, this, &PlaybackController::evaluate);
    m_timer->start();
}

// m_decision is kept, so a later start() reports only a decision that differs from the last one.
void PlaybackController::stop()
{
    stopTimer();
    m_watcher.stop();
}

void PlaybackController::stopTimer()
{
    // A decision callback may stop the controller from inside the timer's own firing.
    if (m_timer) {
        m_timer->stop();
        m_timer->deleteLater();
        m_timer = nullptr;
    }
}

bool PlaybackController::manuallyPaused() const
{
    return m_watcher.manuallyPaused();
}

void PlaybackController::setManuallyPaused(bool value)
{
    m_watcher.setManuallyPaused(value);
    evaluate();
}

bool PlaybackController::screenShareSafe() const
{
    return m_watcher.screenShareSafe();
}

void PlaybackController::setScreenShareSafe(bool value)
{
    m_watcher.setScreenShareSafe(value);
    evaluate();
}

bool PlaybackController::contentFlashes() const
{
    return m_watcher.contentFlashes();
}

void PlaybackController::setContentFlashes(bool value)
{
    if (m_watcher.contentFlashes() == value)
        return;
    m_watcher.setContentFlashes(value);
    evaluate();
}

}
