#pragma once

#include <QColor>

class QAbstractButton;
class QPainter;
class QPalette;
class QRectF;
class QWidget;

namespace tavimora {

// The two looks of the window's buttons, both drawn by one style of our own so they read the same on
// every desktop theme:
// - prominent, for a page's actions: a crimson fill with white text and icon;
// - ordinary, for every other button: a light fill inside a thin outline, dark text; a checked one (a
//   segment of a choice) takes the crimson fill.
// Disabled, both take one flat look of their own: no fill beyond the page's shade, faint outline and
// text, so an enabled button never reads as disabled. A focused button is ringed, whatever its fill,
// in the page's text colour, a gap of page colour away from the fill.
enum class ButtonLook { platform, ordinary, prominent };

void makeProminent(QAbstractButton* button);
void makeOrdinary(QAbstractButton* button);
ButtonLook buttonLook(const QAbstractButton* button);
// The small control size (a card's buttons): a smaller text and less room around it, in either look.
void makeSmall(QAbstractButton* button);
// The large control size (a page's main actions): the same text with more room above and below it.
void makeLarge(QAbstractButton* button);
// A checkbox, radio button, slider, pop-up or borderless button drawn by the same style: focused,
// however the focus came, it is ringed as a focused button is, in the page's text colour, instead of the
// desktop style's faint tint or nothing.
void ringFocus(QWidget* control);

namespace ButtonColours {
// The fill of a button in a look, as it is drawn when neither hovered nor pressed.
QColor fill(ButtonLook look, bool enabled, bool checked, const QPalette& palette);
QColor text(ButtonLook look, bool enabled, bool checked, const QPalette& palette);
// The focus ring: the page's text colour, which stands apart from the page and from the crimson fill.
QColor focusRing(const QPalette& palette);
}

// The ring around a focused control drawn by hand (the round pause button): 2 wide, inside `outer`.
void paintFocusEllipse(QPainter& painter, const QRectF& outer, const QPalette& palette);
// The ring a focused button of ours draws at its edge, around `button`: for a widget that holds the focus
// in a button's place (an action row whose Apply turned off under the focus).
void paintButtonRing(QPainter& painter, const QRectF& button, const QPalette& palette);
// The same ring as a rounded rectangle inside `outer`, for a control drawn by hand.
void paintFocusRect(QPainter& painter, const QRectF& outer, qreal radius, const QPalette& palette);
}
