// The delegate on the two test screens: real surfaces, a real still and a real video made by ffmpeg,
// the placement-state report and what the X server shows.
#include "AppTestSupport.h"

#include "AppLog.h"
#include "PlacementController.h"

#include "Media/VideoWallpaper.h"
#include "Surfaces/DisplayInfo.h"
#include "Surfaces/ScreenSurface.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScreen>

using namespace tavimora;
using namespace tavimora::apptest;

namespace {

QJsonObject readReport(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

class PlacementEndToEnd : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_screens = QGuiApplication::screens();
        ASSERT_GE(m_screens.size(), 2) << "the tests need the two Xvfb screens";
    }

    MonitorAssignmentMap assign(const QStringList& paths) const
    {
        MonitorAssignmentMap map;
        for (int i = 0; i < paths.size(); ++i)
            map.insert(ScreenIdentity::stableID(m_screens.at(i)), MonitorAssignment{paths.at(i), {}, false});
        return map;
    }

    TempFolder m_folder;
    QList<QScreen*> m_screens;
};

TEST_F(PlacementEndToEnd, StillAndVideoOnTwoScreensReachReportAndScreen)
{
    const QString still = makeStill(m_folder, "red.png", QColor(220, 20, 20));
    const QString clip = makeClip(m_folder, "blue.mp4", "blue");
    ASSERT_FALSE(clip.isEmpty());

    AppDelegate::Setup setup;
    setup.assignments = assign({still, clip});
    setup.statePath = m_folder.file("state/placement.json");
    auto delegate = makeDelegate(m_folder, setup);
    delegate->applicationDidFinishLaunching();

    const QString report = *setup.statePath;
    ASSERT_TRUE(waitUntil(
        [&] {
            const QJsonArray screens = readReport(report).value("screens").toArray();
            return screens.size() == 2 && screens.at(1).toObject().contains("file");
        },
        20000));
    const QJsonObject state = readReport(report);
    EXPECT_TRUE(state.contains("startedAt"));
    const QJsonArray screens = state.value("screens").toArray();
    const QJsonObject first = screens.at(0).toObject();
    const QJsonObject second = screens.at(1).toObject();
    for (const char* key : {"displayID", "surface", "content", "fit", "destination", "sourceCrop", "distorts",
                            "mirror", "windowNumber", "file"}) {
        EXPECT_TRUE(first.contains(key)) << key;
        EXPECT_TRUE(second.contains(key)) << key;
    }
    EXPECT_EQ(first.value("file").toString(), still);
    EXPECT_EQ(second.value("file").toString(), clip);
    EXPECT_EQ(first.value("content").toArray(), (QJsonArray{320, 180}));
    EXPECT_EQ(second.value("content").toArray(), (QJsonArray{320, 180}));
    EXPECT_EQ(first.value("fit").toString(), "fill");
    const QList<ScreenSurface*> surfaces = delegate->session().surfaces();
    ASSERT_EQ(surfaces.size(), 2);
    EXPECT_EQ(first.value("windowNumber").toInteger(), qint64(surfaces.at(0)->window()->winId()));
    EXPECT_EQ(second.value("windowNumber").toInteger(), qint64(surfaces.at(1)->window()->winId()));
    EXPECT_EQ(first.value("displayID").toInteger(), qint64(ScreenIdentity::displayID(m_screens.at(0))));

    // The X server shows the still on the first screen and the video's frames on the second.
    EXPECT_TRUE(waitUntil([&] { return near(rootColourAt(m_screens.at(0)), QColor(220, 20, 20)); }, 10000))
        << rootColourAt(m_screens.at(0)).name().toStdString();
    EXPECT_TRUE(waitUntil([&] { return near(rootColourAt(m_screens.at(1)), QColor(0, 0, 255)); }, 15000))
        << rootColourAt(m_screens.at(1)).name().toStdString();

    const AppModel& model = delegate->model();
    EXPECT_EQ(model.screens().size(), 2);
    EXPECT_TRUE(model.screens().at(0).isMain);
    // Xvfb's outputs share one name and carry no monitor name: the model tells them apart by place.
    EXPECT_EQ(model.screens().at(0).name, "Screen 1");
    EXPECT_EQ(model.screens().at(1).name, "Screen 2");
    // The pixels each screen has, as the page tells them (Xvfb's second screen, at one pixel per unit).
    EXPECT_EQ(model.screens().at(1).pixelWidth, 1280);
    EXPECT_EQ(model.screens().at(1).pixelHeight, 1024);
    // Lower edges count upward from the first screen's lower edge.
    const QRect firstFrame = m_screens.at(0)->geometry();
    const QRect secondFrame = m_screens.at(1)->geometry();
    EXPECT_EQ(model.screens().at(0).y, 0);
    EXPECT_EQ(model.screens().at(1).y, double(firstFrame.bottom() - secondFrame.bottom()));
    EXPECT_FALSE(model.showingPath().has_value());
    EXPECT_EQ(delegate->placement().decoders().liveCount(), 1);
    delegate->quit();
}

}
