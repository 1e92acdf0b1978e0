/*
 * Shows a page header in a real window and compares, in pixels, where the capitals of its title
 * and of the button's text end. The pixels come from seenOnScreen, so the window has to be exposed
 * before they are read. Both cases run the same steps in a window of their own and differ in the
 * button's style, its height and the colour that counts as its ink.
 */
#include "Controls/PageHeader.h"

#include "Controls/ButtonStyles.h"
#include "OnScreen.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace tavimora::test {

namespace {

// The lowest row of `area` in which a pixel counts as ink: for capitals, the row just above the baseline.
int inkBottom(const QImage& image, const QRect& area, const std::function<bool(const QColor&)>& isInk)
{
    // QRect::bottom() is the last row inside the rectangle, so the loop includes it. Going upwards
    // makes the first hit the lowest ink; -1 means there was none.
    for (int y = area.bottom(); y >= area.top(); --y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (isInk(image.pixelColor(x, y)))
                return y;
    return -1;
}

}

TEST(PageHeader, TheControlsTextStandsOnTheTitlesFirstBaseline)
{
    const auto dark = [](const QColor& c) { return c.lightness() < 110; };
    // The darkest channel decides, so a strongly coloured fill is not taken for white text: (60,
    // 120, 250) gives 60 and is left out.
    const auto white = [](const QColor& c) { return std::min({c.red(), c.green(), c.blue()}) > 170; };
    const struct
    {
        const char* what;
        bool prominent;
        int extraHeight;
    } cases[] = {{"a tall prominent button", true, 8}, {"an ordinary button", false, 0}};
    for (const auto& c : cases) {
        QWidget window;
        auto* column = new QVBoxLayout(&window);
        column->setContentsMargins(28, 24, 28, 24);
        auto* header = new PageHeader(QStringLiteral("HEADER"), QStringLiteral("SUBTITLE"), &window);
        // Capitals without descenders, as in the title, so the lowest ink row stands for the
        // baseline.
        auto* button = new QPushButton(QStringLiteral("HIM"), header);
        if (c.prominent)
            makeProminent(button);
        else
            makeOrdinary(button);
        // Read after styling, so that the hint is that of the styled button.
        button->setMinimumHeight(button->sizeHint().height() + c.extraHeight);
        header->trailing()->addWidget(button);
        column->addWidget(header);
        column->addStretch(1);
        window.resize(700, 240);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

        const QImage seen = seenOnScreen(header);
        ASSERT_FALSE(seen.isNull()) << "no framebuffer";
        // geometry() is in the parent's coordinates, so these rectangles fit an image of the
        // header only while both widgets are its direct children.
        const int title = inkBottom(seen, header->titleLabel()->geometry(), dark);
        // Inside the button's outline and fill edges, only its text.
        const QRect inside = button->geometry().adjusted(6, 6, -6, -6);
        const int text = inkBottom(seen, inside,
                                   c.prominent ? std::function<bool(const QColor&)>(white)
                                               : std::function<bool(const QColor&)>(dark));
        // Without these two checks, finding no ink in either place would compare -1 with -1 and
        // pass.
        ASSERT_GE(title, 0) << c.what;
        ASSERT_GE(text, 0) << c.what;
        EXPECT_NEAR(title, text, 1) << c.what;
    }
}

}
