#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <functional>

namespace tavimora {

// A window moved to another screen takes that screen's measure only once it stands still, so a person's drag
// is not fought: a drag through the window manager still under way is waited out, and a move the window
// manager leaves behind soon after the answer (ending the drag at the place it was dropped) is answered too.
class SettledMove : public QObject
{
public:
    // `answer` runs once the window stands still, while `shown` holds.
    SettledMove(std::function<bool()> shown, std::function<void()> answer, QObject* parent = nullptr);

    // On another screen now: answered once the window stands still.
    void screenChanged();
    // Moved: waited out again while an answer is due or was given a moment ago.
    void moved();
    // Shown afresh: no answer is due.
    void stop();

private:
    std::function<bool()> m_shown;
    std::function<void()> m_answer;
    QTimer m_wait;
    // Since the window last took a screen's measure after a move.
    QElapsedTimer m_settled;
};

}
