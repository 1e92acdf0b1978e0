#include "Controls/SettledMove.h"

#include "Surfaces/WorkArea.h"

namespace tavimora {

namespace {

// How long a moved window must stand still before it takes its new screen's measure.
constexpr int kMoveSettleMs = 250;
// How long after it has taken a screen's measure a window still answers a move the drag left behind.
constexpr int kLateMoveMs = 1000;

}

SettledMove::SettledMove(std::function<bool()> shown, std::function<void()> answer, QObject* parent)
    : QObject(parent), m_shown(std::move(shown)), m_answer(std::move(answer))
{
    m_wait.setSingleShot(true);
    m_wait.setInterval(kMoveSettleMs);
    connect(&m_wait, &QTimer::timeout, this, [this] {
        // A drag through the window manager still under way is waited out.
        if (WorkArea::pointerHeld()) {
            m_wait.start();
        } else if (m_shown()) {
            m_answer();
            m_settled.start();
        }
    });
}

void SettledMove::screenChanged()
{
    m_wait.start();
}

void SettledMove::moved()
{
    if (m_wait.isActive() || (m_settled.isValid() && m_settled.elapsed() < kLateMoveMs))
        m_wait.start();
}

void SettledMove::stop()
{
    m_wait.stop();
}

}
