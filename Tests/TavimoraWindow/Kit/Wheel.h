#pragma once

#include <QPoint>

#include <optional>

class QScrollArea;
class QWidget;

namespace tavimora::test {

// Turns the wheel over `widget` at `at` (its centre when not given) as the window system does: a
// spontaneous event to the deepest widget under the point, which the application hands up through the
// parents until one takes it. A positive count of notches turns away from the user (up the page).
void turnWheel(QWidget* widget, int notches, std::optional<QPoint> at = std::nullopt);

struct WheelOutcome
{
    // The page's scroll area moved.
    bool scrolled = false;
    // The control under the wheel took the focus.
    bool focused = false;
};

// Gives `page` the focus, scrolls `control` into view, then turns the wheel one notch over it, down while
// the page can still go down and up otherwise.
WheelOutcome wheelOver(QWidget* control, QScrollArea* page);

}
