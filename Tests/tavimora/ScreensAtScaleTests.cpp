// The screens page's desk over what the placement publishes of real screens at a scale factor, on an Xvfb
// of its own: the test runs itself again there as a child.
#include "PlacementController.h"

#include "Model/AppModel.h"
#include "Pages/Screens/Desk.h"
#include "Pages/Screens/ScreensRules.h"

#include "OwnXvfb.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <QTest>

using namespace tavimora;
using namespace tavimora::test;

// One X screen split into two touching outputs, at 150 %: Qt keeps each frame's corner in pixels but
// scales its size, so tiles laid out from the frames would leave half a tile between the two.
TEST(ScreensAtScale, TouchingOutputsAreDrawnTouchingOnTheDesk)
{
    if (!isChildRun()) {
        const OwnXvfb xvfb({"3840x1080"});
        ASSERT_FALSE(xvfb.display().isEmpty()) << "Xvfb did not start";
        ASSERT_EQ(xvfb.setMonitors({"left 1920x1080+0+0", "right 1920x1080+1920+0"}).toStdString(), "");
        const ChildRun run = runSelf("ScreensAtScale.TouchingOutputsAreDrawnTouchingOnTheDesk",
                                     xvfb.display(), {{"QT_SCALE_FACTOR", "1.5"}});
        EXPECT_TRUE(run.passed) << run.output.toStdString();
        return;
    }
    const QList<QScreen*> screens = QGuiApplication::screens();
    ASSERT_EQ(screens.size(), 2);
    ASSERT_EQ(screens[1]->geometry(), QRect(1920, 0, 1280, 720)) << "not the scaled outputs";
    AppModel model;
    AppModel::ScreenInfoList infos;
    for (int i = 0; i < screens.size(); ++i)
        infos.append(
            PlacementController::screenInfo(screens[i], screens[0], QStringLiteral("Screen %1").arg(i + 1)));
    model.setScreens(infos);
    EXPECT_EQ(ScreensRules::subtitle(model.screens()[1]).toStdString(), "1920 × 1080 pixels");

    Desk desk(model);
    desk.resize(800, 240);
    desk.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&desk));
    ASSERT_EQ(desk.tiles().size(), 2);
    const QRect left = desk.tiles()[0]->geometry();
    const QRect right = desk.tiles()[1]->geometry();
    // Side by side, edge to edge (within the pixel a rounding takes), alike in size and height.
    EXPECT_LE(std::abs(right.left() - (left.right() + 1)), 1) << left.right() << " " << right.left();
    EXPECT_EQ(right.top(), left.top());
    EXPECT_LE(std::abs(right.width() - left.width()), 1);
    EXPECT_EQ(right.height(), left.height());
}
