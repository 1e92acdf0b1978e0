/*
 * Checks that a guarded combo box, slider and spin box leave the wheel to the scrolling page until
 * they have the focus. Each control goes through both halves in turn: first the wheel over it
 * unfocused, then a turn after it takes the focus, with its value and the page's scroll position
 * compared each time.
 */
#include "Controls/WheelGuard.h"
#include "Wheel.h"

#include <QComboBox>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace tavimora::test {

// A page taller than its window, with one guarded control of each kind in its middle.
TEST(WheelGuard, AnUnfocusedControlLetsThePageScrollAndAFocusedOneTakesTheWheel)
{
    QScrollArea page;
    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    layout->addSpacing(500);
    auto* box = new QComboBox;
    box->addItems({"one", "two", "three"});
    // All three controls start away from the ends of their ranges, so a wheel step in either
    // direction would change the value.
    box->setCurrentIndex(1);
    auto* slider = new QSlider(Qt::Horizontal);
    slider->setRange(0, 100);
    slider->setValue(50);
    auto* spin = new QSpinBox;
    spin->setValue(50);
    for (QWidget* control : {static_cast<QWidget*>(box), static_cast<QWidget*>(slider), static_cast<QWidget*>(spin)}) {
        guardWheel(control);
        layout->addWidget(control);
    }
    layout->addSpacing(500);
    page.setWidget(column);
    page.setWidgetResizable(true);
    page.resize(300, 300);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    page.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&page));

    const auto value = [&](QWidget* control) {
        if (control == box)
            return box->currentIndex();
        return control == slider ? slider->value() : spin->value();
    };
    for (QWidget* control : {static_cast<QWidget*>(box), static_cast<QWidget*>(slider), static_cast<QWidget*>(spin)}) {
        SCOPED_TRACE(control->metaObject()->className());
        EXPECT_EQ(control->focusPolicy(), Qt::StrongFocus);
        const int before = value(control);
        const WheelOutcome outcome = wheelOver(control, &page);
        EXPECT_TRUE(outcome.scrolled);
        EXPECT_FALSE(outcome.focused);
        EXPECT_EQ(value(control), before);

        // Focused by Tab or a click, the control takes the wheel and the page stays where it is.
        control->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(control->hasFocus());
        // Any scrolling needed to show the control happens before the position is noted, so a
        // later change could only come from the wheel.
        page.ensureWidgetVisible(control);
        const int scrolled = page.verticalScrollBar()->value();
        turnWheel(control, -1);
        EXPECT_NE(value(control), before);
        EXPECT_EQ(page.verticalScrollBar()->value(), scrolled);
        // The next control starts its unfocused half with the focus taken off this one.
        control->clearFocus();
    }
}

}
