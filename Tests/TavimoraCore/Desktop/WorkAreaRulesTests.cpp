#include "Desktop/WorkAreaRules.h"

#include <gtest/gtest.h>

using namespace tavimora;
using namespace tavimora::WorkAreaRules;

namespace {

std::string text(const QRect& r)
{
    return std::to_string(r.width()) + "x" + std::to_string(r.height()) + "+" + std::to_string(r.x()) + "+" +
           std::to_string(r.y());
}

// A panel `height` high along the bottom of `monitor`, as a desktop's panel names it: its width from the
// X screen's bottom edge, over the monitor's stretch of it.
Strut bottomPanel(const QRect& monitor, QSize screen, int height)
{
    Strut s;
    s.bottom = screen.height() - (monitor.y() + monitor.height()) + height;
    s.bottomStartX = monitor.left();
    s.bottomEndX = monitor.right();
    return s;
}

}

TEST(WorkAreaRules, StrutsAreReadFromTwelveOrFourValues)
{
    const QSize screen(3840, 1080);
    const auto partial = Strut::fromValues({0, 0, 0, 40, 0, 0, 0, 0, 0, 0, 1920, 3839}, screen);
    ASSERT_TRUE(partial);
    EXPECT_EQ(partial->bottom, 40);
    EXPECT_EQ(partial->bottomStartX, 1920);
    EXPECT_EQ(partial->bottomEndX, 3839);
    // The older form runs along the whole edge.
    const auto whole = Strut::fromValues({30, 0, 0, 0}, screen);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->left, 30);
    EXPECT_EQ(whole->leftStartY, 0);
    EXPECT_EQ(whole->leftEndY, 1079);
    EXPECT_EQ(whole->bottomEndX, 3839);
    EXPECT_FALSE(Strut::fromValues({1, 2, 3}, screen));
    EXPECT_FALSE(Strut::fromValues({}, screen));
}

TEST(WorkAreaRules, EachMonitorLosesOnlyWhatItsOwnDocksReserve)
{
    const QSize twins(3840, 1080);
    const QRect left(0, 0, 1920, 1080);
    const QRect right(1920, 0, 1920, 1080);
    const QSize mixed(3286, 1080);
    const QRect laptop(0, 0, 1366, 768);
    const QRect beside(1366, 0, 1920, 1080);
    Strut wholeBottom;
    wholeBottom.bottom = 40;
    wholeBottom.bottomEndX = 3839;
    // A panel along the left monitor's inner edge, and one along the right one's.
    Strut innerLeft;
    innerLeft.right = 1920 + 48;
    innerLeft.rightStartY = 0;
    innerLeft.rightEndY = 1079;
    Strut innerRight;
    innerRight.left = 1920 + 48;
    innerRight.leftStartY = 0;
    innerRight.leftEndY = 1079;
    Strut top;
    top.top = 28;
    top.topEndX = 3839;

    const struct
    {
        const char* name;
        Desk desk;
        QRect area;
    } cases[] = {
        {"no docks", {twins, left, {}, {}, {}}, left},
        {"a panel along the bottom of the whole X screen",
         {twins, right, {wholeBottom}, {}, {}},
         QRect(1920, 0, 1920, 1040)},
        {"a panel along the right monitor's bottom, on the left one",
         {twins, left, {bottomPanel(right, twins, 40)}},
         left},
        {"a panel along the right monitor's bottom, on it",
         {twins, right, {bottomPanel(right, twins, 40)}},
         QRect(1920, 0, 1920, 1040)},
        {"a panel on each",
         {twins, right, {bottomPanel(left, twins, 40), bottomPanel(right, twins, 40)}},
         QRect(1920, 0, 1920, 1040)},
        {"the laptop's panel, 352 above the X screen's bottom",
         {mixed, laptop, {bottomPanel(laptop, mixed, 40)}},
         QRect(0, 0, 1366, 728)},
        {"the laptop's panel, on the monitor beside it",
         {mixed, beside, {bottomPanel(laptop, mixed, 40)}},
         beside},
        {"a panel along the left one's inner edge, on it",
         {twins, left, {innerLeft}},
         QRect(0, 0, 1872, 1080)},
        {"a panel along the left one's inner edge, on the right one", {twins, right, {innerLeft}}, right},
        {"a panel along the right one's inner edge, on it",
         {twins, right, {innerRight}},
         QRect(1968, 0, 1872, 1080)},
        {"a panel along the right one's inner edge, on the left one", {twins, left, {innerRight}}, left},
        {"a top bar and a bottom panel",
         {twins, left, {top, bottomPanel(left, twins, 40)}},
         QRect(0, 28, 1920, 1012)},
        // The desktop's own areas, one a monitor.
        {"GTK's work areas",
         {mixed, beside, {}, {QRect(0, 32, 1366, 736), QRect(1366, 32, 1920, 1048)}},
         QRect(1366, 32, 1920, 1048)},
        {"GTK's work areas and a dock",
         {mixed, laptop, {bottomPanel(laptop, mixed, 40)}, {QRect(0, 32, 1366, 736)}},
         QRect(0, 32, 1366, 696)},
        // _NET_WORKAREA spanning both monitors is the X screen's and says nothing of either.
        {"_NET_WORKAREA across both", {mixed, beside, {}, {}, QRect(0, 0, 3286, 728)}, beside},
        {"_NET_WORKAREA within the monitor",
         {QSize(1366, 768), laptop, {}, {}, QRect(0, 0, 1366, 700)},
         QRect(0, 0, 1366, 700)},
        {"_NET_WORKAREA within the other monitor", {mixed, beside, {}, {}, QRect(0, 0, 1366, 700)}, beside},
        // Answers that leave nothing give the whole monitor.
        {"a dock as wide as the monitor",
         {QSize(1366, 768), laptop, {bottomPanel(laptop, QSize(1366, 768), 768)}},
         laptop},
        {"no monitor", {twins, QRect(), {wholeBottom}}, QRect()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QRect area = workArea(c.desk);
        EXPECT_EQ(area, c.area) << text(area) << " is not " << text(c.area);
    }
}

// A laptop of 1366x768 beside a 1920x1080 monitor on one X screen: a window stands on the monitor holding
// most of it, also where its middle lies below the laptop, where no monitor is.
TEST(WorkAreaRules, AWindowStandsOnTheMonitorHoldingMostOfIt)
{
    const QList<QRect> monitors{QRect(0, 0, 1366, 768), QRect(1366, 0, 1920, 1080)};
    const struct
    {
        const char* what;
        QRect frame;
        int expected;
    } cases[] = {
        {"within the laptop", QRect(100, 100, 600, 400), 0},
        {"within the monitor", QRect(2000, 100, 600, 400), 1},
        {"its middle below the laptop, mostly on it", QRect(-99, 363, 1562, 1039), 0},
        {"its middle below the laptop, mostly on the monitor", QRect(1000, 500, 1000, 580), 1},
        {"across the seam, more on the monitor", QRect(1266, 100, 300, 300), 1},
        {"half and half: the first", QRect(1266, 0, 200, 100), 0},
        {"off every monitor", QRect(100, 900, 300, 100), -1},
        {"no size", QRect(100, 100, 0, 0), -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(holding(c.frame, monitors), c.expected) << c.what;
    EXPECT_EQ(holding(QRect(0, 0, 10, 10), {}), -1);
}
