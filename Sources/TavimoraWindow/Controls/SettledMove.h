#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QTimer>

#include <functional>

class QScreen;
class QWidget;

namespace tavimora {

// Where a shown window stands, in the coordinates of the screen Qt names for it: its window's own geometry,
// read afresh from the window system; the widget's may still be in those of the screen it was moved from.
QRect placedGeometry(const QWidget* window);

// A window moved to another screen takes that screen's measure only once it stands still, so a person's drag
// is not fought: a drag through the window manager still under way is waited out, and a move the window
// manager leaves behind soon after the answer (ending the drag at the place it was dropped) is answered too.
// The screen a drag ends on is the one holding most of the window (`WorkArea::holding`), also where Qt keeps
// the window on the screen it came from (its middle dropped where no monitor is): Qt is told, and the window
// answered, as for a change Qt saw itself.
class SettledMove : public QObject
{
public:
    // `answer` runs once `window` stands still, while it is shown.
    SettledMove(QWidget* window, std::function<void()> answer, QObject* parent = nullptr);

    // On another screen now: answered once the window stands still.
    void screenChanged();
    // Moved: waited out again while an answer is due or was given a moment ago, and answered where it stands
    // on another screen than Qt counts it on.
    void moved();
    // Shown afresh: no answer is due.
    void stop();

private:
    void settle();

    QPointer<QWidget> m_window;
    std::function<void()> m_answer;
    QTimer m_wait;
    // Since the window last took a screen's measure after a move.
    QElapsedTimer m_settled;
    // An answer is due once the window stands still.
    bool m_due = false;
};

}
