#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>

class QQuickWindow;

namespace tavimora {

// A display link on one window: calls the tick after every frame the window shows and asks for the next
// one. While the window shows no frames (hidden, or covered by nothing the compositor draws), a 60 Hz
// timer ticks instead, so whatever runs on it still reaches its end.
class FrameLink : public QObject
{
    Q_OBJECT
public:
    explicit FrameLink(QQuickWindow* window, QObject* parent = nullptr);

    // `owner` names who drives the link: a stop by anyone else (a hand-over that was replaced and is now
    // going away) leaves the current driver running.
    void start(std::function<void()> tick, const void* owner = nullptr);
    void stop(const void* owner = nullptr);
    bool isRunning() const { return bool(m_tick); }

private:
    void fire();

    QPointer<QQuickWindow> m_window;
    std::function<void()> m_tick;
    const void* m_owner = nullptr;
    QTimer m_fallback;
    QMetaObject::Connection m_frames;
    qint64 m_lastFrameMs = 0;
};

}
