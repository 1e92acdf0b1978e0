#include "Controls/SettledMove.h"

#include "Surfaces/WorkArea.h"

#include <QScreen>
#include <QWidget>
#include <QWindow>

namespace tavimora {

namespace {

// How long a moved window must stand still before it takes its new screen's measure.
constexpr int kMoveSettleMs = 250;
// How long after it has taken a screen's measure a window still answers a move the drag left behind.
constexpr int kLateMoveMs = 1000;

}

QRect placedGeometry(const QWidget* window)
{
    if (const QWindow* handle = window->windowHandle(); handle && window->isVisible() && handle->isExposed())
        return handle->geometry();
    return window->geometry();
}

SettledMove::SettledMove(QWidget* window, std::function<void()> answer, QObject* parent)
    : QObject(parent), m_window(window), m_answer(std::move(answer))
{
    m_wait.setSingleShot(true);
    m_wait.setInterval(kMoveSettleMs);
    connect(&m_wait, &QTimer::timeout, this, [this] {
        // A drag through the window manager still under way is waited out.
        if (WorkArea::pointerHeld())
            m_wait.start();
        else
            settle();
    });
}

void SettledMove::settle()
{
    QWindow* handle = m_window ? m_window->windowHandle() : nullptr;
    if (!m_window || !m_window->isVisible() || !handle) {
        m_due = false;
        return;
    }
    // Qt's own choice may be the screen the drag came from; its coordinates follow the screen it names.
    if (QScreen* on = WorkArea::holding(handle); on && on != handle->screen())
        handle->setScreen(on);
    if (m_due) {
        m_due = false;
        m_answer();
        m_settled.start();
    }
}

void SettledMove::screenChanged()
{
    m_due = true;
    m_wait.start();
}

void SettledMove::moved()
{
    if (m_wait.isActive()) {
        m_wait.start();
        return;
    }
    // A move the drag left behind a moment after the answer, or one onto another screen that Qt does not
    // count as such.
    QWindow* handle = m_window ? m_window->windowHandle() : nullptr;
    if ((m_settled.isValid() && m_settled.elapsed() < kLateMoveMs) ||
        (handle && m_window->isVisible() && handle->isExposed() &&
         WorkArea::holding(handle) != handle->screen())) {
        m_due = true;
        m_wait.start();
    }
}

void SettledMove::stop()
{
    m_wait.stop();
    m_due = false;
}

}
