#pragma once

#include "System/SystemWatcher.h"

#include "Playback/AccessibilitySettings.h"
#include "Playback/PlaybackDecision.h"
#include "Playback/PowerSettings.h"

#include <QObject>

#include <functional>
#include <optional>

class QTimer;

namespace tavimora {

// Runs the playback policy for the application: twice a second, or at once when the user's pause, the
// screen-share safe mode or the flash state is set, it probes the watcher and decides; only a decision
// that differs from the last one is logged and handed on. Main thread only.
class PlaybackController : public QObject
{
    Q_OBJECT
public:
    explicit PlaybackController(SystemWatcher::Sources sources = SystemWatcher::Sources::system(),
                                QObject* parent = nullptr);
    ~PlaybackController() override;

    // Rules used by every evaluation; assigning them does not evaluate.
    PowerSettings settings;
    AccessibilitySettings accessibility;
    // Receives each changed decision.
    std::function<void(const PlaybackDecision&)> onDecision;
    // Receives the log line of each changed decision and the watcher's notes.
    std::function<void(const QString&)> onNote;
    // The timer's period in seconds, read by start().
    double interval = 0.5;

    // The last decision handed out.
    const std::optional<PlaybackDecision>& decision() const { return m_decision; }
    bool running() const;

    void evaluate();
    // Hands the screen-share list to the watcher, starts it, evaluates and (re)starts the timer.
    void start();
    void stop();

    bool manuallyPaused() const;
    // Evaluates every time, also when the value is unchanged.
    void setManuallyPaused(bool value);
    bool screenShareSafe() const;
    void setScreenShareSafe(bool value);
    bool contentFlashes() const;
    // Evaluates only when the value changes.
    void setContentFlashes(bool value);

    SystemWatcher& watcher() { return m_watcher; }

private:
    void stopTimer();

    SystemWatcher m_watcher;
    std::optional<PlaybackDecision> m_decision;
    QTimer* m_timer = nullptr;
};

}
