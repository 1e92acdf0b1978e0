#pragma once

class QWidget;

namespace tavimora {

// A control that changes a setting (a pop-up, a slider, a spin box) takes the wheel only once it has the
// focus, and it gets the focus by a click or Tab, never by the wheel. Without the focus it hands the wheel
// on to what holds it, so a page scrolls past its controls instead of changing them.
void guardWheel(QWidget* control);

}
