#include "WheelGuard.h"

#include <QEvent>
#include <QWidget>

namespace tavimora {

namespace {

class WheelGuard : public QObject
{
public:
    explicit WheelGuard(QWidget* control) : QObject(control), m_control(control) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched != m_control || event->type() != QEvent::Wheel || m_control->hasFocus())
            return false;
        // Filtered but not accepted: the application hands the wheel on to the parents, up to the
        // scroll area.
        event->ignore();
        return true;
    }

private:
    QWidget* m_control;
};

}

void guardWheel(QWidget* control)
{
    if (!control)
        return;
    // Strong, not wheel focus: the wheel passing over a control must not make it the focused one.
    control->setFocusPolicy(Qt::StrongFocus);
    control->installEventFilter(new WheelGuard(control));
}

}
