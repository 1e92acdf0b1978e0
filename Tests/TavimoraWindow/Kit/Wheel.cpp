#include "Wheel.h"

#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>
#include <QtTest/qtestspontaneevent.h>

namespace tavimora::test {

void turnWheel(QWidget* widget, int notches, std::optional<QPoint> at)
{
    QWidget* window = widget->window();
    const QPoint local = at.value_or(widget->rect().center());
    const QPoint inWindow = widget->mapTo(window, local);
    QWidget* target = window->childAt(inWindow);
    if (!target)
        target = window;
    QWheelEvent event(QPointF(target->mapFrom(window, inWindow)), QPointF(widget->mapToGlobal(local)), QPoint(),
                      QPoint(0, 120 * notches), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    // As from the window system: only a spontaneous wheel gives focus by its policy and travels up, and
    // sendEvent would mark it as sent by the program.
    QSpontaneKeyEvent::setSpontaneous(&event);
    QApplication::instance()->notify(target, &event);
    QApplication::processEvents();
}

WheelOutcome wheelOver(QWidget* control, QScrollArea* page)
{
    // The focus on the page, as after a click on its background.
    page->setFocus(Qt::MouseFocusReason);
    page->ensureWidgetVisible(control);
    QApplication::processEvents();
    QScrollBar* bar = page->verticalScrollBar();
    const int before = bar->value();
    turnWheel(control, before < bar->maximum() ? -1 : 1);
    return WheelOutcome{bar->value() != before, control->hasFocus()};
}

}
