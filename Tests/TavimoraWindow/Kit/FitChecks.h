#pragma once

#include "Desk.h"
#include "ModelFixture.h"
#include "Shell/MainWindow.h"

#include <QList>
#include <QRect>
#include <QRectF>
#include <QString>

#include <gtest/gtest.h>

#include <memory>
#include <string>

class QAbstractButton;
class QDialog;
class QWidget;

namespace tavimora::test {

// What the window and its sheets are judged by on small and scaled screens with a panel along their
// bottom, under openbox: whole frames within the work area, controls shown whole, the keyboard's stops
// brought into view.

// A panel's height, as a desktop's keeps from the work area.
constexpr int kFitPanel = 40;

// A screen to fit: its size, its scale factor, and whether every row of a sheet is to show at once.
struct FitDisplay
{
    const char* size;
    const char* factor;
    bool allInView = true;
};

// 1366×768 at 1.25 and 1920×1080 at 2, where everything shows at once, and 1366×768 at 2, where it scrolls.
const QList<FitDisplay>& fitDisplays();
// Whether this child run's display is one where everything shows at once.
bool allInView();

// Runs `test` of this program again on a display of each size of its own, at its factor, with openbox.
void onEachDisplay(const QString& test, const QList<FitDisplay>& displays = fitDisplays());

// Where a widget's text does not fit in the room it has, or nothing: a label cut short or wrapped into
// fewer lines than it needs, a checkbox's or radio button's text cut, a closed pop-up's text cut by its
// room or shown as anything but its whole text or its start and "…". Titles may end in an ellipsis.
std::string textCut(QWidget* widget);

// A text a widget drew as it painted: what it read, where it lay and the clip it was drawn in, in the
// widget's own coordinates (the widget's rectangle where nothing clipped it).
struct DrawnText
{
    QString text;
    QRectF box;
    QRectF clip;
};
// The texts `widget` itself draws (not its children's) as it paints now, one run of a line each.
QList<DrawnText> drawnTexts(QWidget* widget);
// No text of `window` is cut, wherever its page has scrolled it; each cut one fails the test, told with
// `where`.
void everyTextWhole(QWidget* window, const std::string& where);
// The buttons a dialog keeps in view whatever its size: those outside any scrolling part.
QList<QAbstractButton*> standingButtons(QDialog* dialog);

std::string rectText(const QRect& r);
// A widget's identifier (or class) and, for a label, its text.
std::string nameOf(const QWidget* widget);

// The work area once a panel of `kFitPanel` is up, as openbox names it and Qt reads it.
QRect workAreaWithPanel();
// The window framed by the window manager, its whole frame within `area`.
::testing::AssertionResult framedWithin(QWidget* window, const QRect& area);
// Shown whole: visible, cut by no parent (a scroll area's viewport, the window) and within the work area.
::testing::AssertionResult shownWhole(QWidget* widget, const QRect& area);
// Tab, pressed through the X server, walks every control of `window` and back to where it began; each
// control it reaches is shown whole. Then Shift+Tab walks back the same way.
::testing::AssertionResult everyStopShown(QWidget* window, const QRect& area);

// The main window as the application opens it, framed and in the work area, with a panel up.
struct OpenWindow : ModelFixture
{
    DockPanel panel{kFitPanel};
    QRect area = workAreaWithPanel();
    std::unique_ptr<MainWindow> window;

    void open();
};

}
