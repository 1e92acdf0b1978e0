#include "Surfaces/FrameLink.h"

#include <QDateTime>
#include <QQuickWindow>

namespace tavimora {

FrameLink::FrameLink(QQuickWindow* window, QObject* parent) : QObject(parent), m_window(window)
{
    m_fallback.setTimerType(Qt::PreciseTimer);
    m_fallback.setInterval(16);
    connect(&m_fallback, &QTimer::timeout, this, [this] {
        // Only when the window has not shown a frame for a while: otherwise its frames drive us.
        if (QDateTime::currentMSecsSinceEpoch() - m_lastFrameMs >= 48)
            fire();
    });
}

void FrameLink::start(std::function<void()> tick, const void* owner)
{
    m_tick = std::move(tick);
    m_owner = owner;
    if (m_window && !m_frames)
        m_frames = connect(
            m_window, &QQuickWindow::frameSwapped, this,
            [this] {
                m_lastFrameMs = QDateTime::currentMSecsSinceEpoch();
                fire();
            },
            Qt::QueuedConnection);
    m_fallback.start();
    if (m_window)
        m_window->update();
}

void FrameLink::stop(const void* owner)
{
    if (owner && owner != m_owner)
        return;
    m_tick = nullptr;
    m_owner = nullptr;
    m_fallback.stop();
    disconnect(m_frames);
    m_frames = {};
}

void FrameLink::fire()
{
    if (!m_tick)
        return;
    // The tick may stop the link (and drop the tick) while it runs.
    const std::function<void()> tick = m_tick;
    tick();
    if (m_tick && m_window)
        m_window->update();
}

}
