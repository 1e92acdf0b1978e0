// Transitions between two stills on the two test screens: real surfaces and their frame links, the
// placement-state report, the hold from the command line and a change of screens in the middle.
#include "AppTestSupport.h"

#include "DesktopTransitions.h"
#include "PlacementController.h"

#include "Surfaces/DisplayInfo.h"
#include "Surfaces/ScreenSurface.h"

#include "System/PlaybackController.h"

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

class Transitions : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_screens = QGuiApplication::screens();
        ASSERT_GE(m_screens.size(), 2) << "the tests need the two Xvfb screens";
        for (QScreen* screen : m_screens)
            m_ids.append(ScreenIdentity::stableID(screen));
        red = makeStill(m_folder, "red.png", QColor(220, 20, 20));
        blue = makeStill(m_folder, "blue.png", QColor(20, 20, 220));
        green = makeStill(m_folder, "green.png", QColor(20, 220, 20));
    }

    void TearDown() override
    {
        if (delegate)
            delegate->quit();
    }

    void launch(const QStringList& paths, double seconds, std::optional<double> hold = std::nullopt)
    {
        AppDelegate::Setup setup;
        setup.statePath = m_folder.file("state/placement.json");
        setup.settings.transitions = TransitionSettings{true, QStringLiteral("crossBlend"), seconds, 1};
        setup.assignments = assignments(paths);
        delegate = makeDelegate(m_folder, setup);
        delegate->transitionHold = hold;
        delegate->applicationDidFinishLaunching();
        ASSERT_TRUE(waitUntil([&] { return shows(0, paths[0]) && shows(1, paths[1]); }, 20000));
    }

    MonitorAssignmentMap assignments(const QStringList& paths) const
    {
        MonitorAssignmentMap map;
        for (int i = 0; i < paths.size(); ++i)
            map.insert(m_ids[i], MonitorAssignment{paths[i], std::nullopt, false});
        return map;
    }

    // What a screen assignment does: store it, then load with transitions.
    void change(const QStringList& paths)
    {
        delegate->model().setAssignments(assignments(paths));
        delegate->placement().loadEverything(true);
    }

    bool shows(int screen, const QString& path) const
    {
        const auto& shown = delegate->placement().shownByScreen;
        const auto it = shown.constFind(m_ids[screen]);
        return it != shown.cend() && it->path == path;
    }

    QJsonObject reportScreen(int index) const
    {
        QFile file(m_folder.file("state/placement.json"));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QJsonDocument::fromJson(file.readAll())
            .object()
            .value("screens")
            .toArray()
            .at(index)
            .toObject();
    }

    TempFolder m_folder;
    QList<QScreen*> m_screens;
    QList<QString> m_ids;
    QString red, blue, green;
    std::unique_ptr<AppDelegate> delegate;
};

TEST_F(Transitions, HeldTransitionIsReportedAndEndsCleanlyWhenTheScreensChange)
{
    launch({red, green}, 1.0, 0.5);
    QStringList lines;
    lines = capturedOutput([&] {
        change({blue, green});
        ASSERT_TRUE(waitUntil([&] { return delegate->transitions().isRunning(m_ids[0]); }, 5000));
        // The report written after the pass carries the held transition.
        ASSERT_TRUE(waitUntil([&] { return reportScreen(0).contains("transition"); }, 5000));
    });
    EXPECT_EQ(
        lines
            .filter("transition " + m_ids[0] + ": Cross blend over 1.00s, red.png -> blue.png (held at 0.50)")
            .size(),
        1)
        << lines.join('\n').toStdString();
    EXPECT_EQ(lines
                  .filter(QRegularExpression("^transition " + QRegularExpression::escape(m_ids[0]) +
                                             ": under way \\(at once, after \\d+\\.\\d\\ds\\)$"))
                  .size(),
              1)
        << lines.join('\n').toStdString();
    // The unchanged screen gets none.
    EXPECT_TRUE(lines.filter("transition " + m_ids[1]).isEmpty());

    const QJsonObject transition = reportScreen(0).value("transition").toObject();
    EXPECT_EQ(transition.value("effect").toString(), "crossBlend");
    EXPECT_DOUBLE_EQ(transition.value("progress").toDouble(), 0.5);
    EXPECT_EQ(transition.value("outgoingFile").toString(), red);
    // Held in the middle: both pictures show, blended.
    pump(300);
    EXPECT_TRUE(delegate->transitions().isRunning(m_ids[0])) << "a held transition does not run on";
    const QColor middle = rootColourAt(m_screens[0]);
    EXPECT_GT(middle.red(), 60) << middle.name().toStdString();
    EXPECT_GT(middle.blue(), 60) << middle.name().toStdString();

    // The screens change: the transition is cut short, the state cleared, the new surfaces show blue.
    lines = capturedOutput([&] {
        delegate->session().screenParametersChanged();
        ASSERT_TRUE(waitUntil([&] { return delegate->transitions().handovers().isEmpty() && shows(0, blue); },
                              10000));
        pump(200);
    });
    EXPECT_EQ(lines.filter("transition: 1 cut short (the screens changed)").size(), 1)
        << lines.join('\n').toStdString();
    // The rebuild is told before what it cuts short (a list's indexOf with a pattern wants the whole
    // line, so the line is looked for by its start).
    const qsizetype rebuilt = std::find_if(lines.cbegin(), lines.cend(),
                                           [](const QString& line) { return line.startsWith("rebuilt: "); }) -
                              lines.cbegin();
    ASSERT_LT(rebuilt, lines.size()) << lines.join('\n').toStdString();
    EXPECT_LT(rebuilt, lines.indexOf("transition: 1 cut short (the screens changed)"))
        << lines.join('\n').toStdString();
    EXPECT_EQ(lines.filter("transition " + m_ids[0] + ": done").size(), 1);
    EXPECT_FALSE(reportScreen(0).contains("transition"));
    EXPECT_TRUE(waitUntil([&] { return near(rootColourAt(m_screens[0]), QColor(20, 20, 220)); }, 10000))
        << rootColourAt(m_screens[0]).name().toStdString();
}

// Quitting in the middle of a held transition: the hand-over ends first, then the policy stops, then the
// screens let go of their decoders, and the run's last line comes after all of it.
TEST_F(Transitions, QuittingEndsTheHandOversThenThePolicyThenTheScreens)
{
    launch({red, green}, 1.0, 0.5);
    change({blue, green});
    ASSERT_TRUE(waitUntil([&] { return delegate->transitions().isRunning(m_ids[0]); }, 5000));
    PlaybackController* controller = delegate->playbackController();
    ASSERT_TRUE(controller && controller->running());

    const QStringList lines = capturedOutput([&] { delegate->applicationWillTerminate(); });
    EXPECT_EQ(lines.value(lines.size() - 1), "--- app exiting ---") << lines.join('\n').toStdString();
    EXPECT_EQ(lines.filter("transition: 1 cut short (quitting)").size(), 1) << lines.join('\n').toStdString();
    EXPECT_TRUE(delegate->transitions().handovers().isEmpty());
    EXPECT_FALSE(controller->running());
    EXPECT_EQ(delegate->placement().decoders().liveCount(), 0);
}

TEST_F(Transitions, RunsToItsEndWithinTheBudgetOfTransitionsAtOnce)
{
    launch({red, red}, 0.3);
    // Two screens change to two different sources; one transition may run at a time.
    QStringList lines = capturedOutput([&] {
        change({blue, green});
        ASSERT_TRUE(waitUntil([&] { return shows(0, blue) && shows(1, green); }, 5000));
        ASSERT_TRUE(waitUntil([&] { return delegate->transitions().handovers().isEmpty(); }, 10000));
    });
    EXPECT_EQ(lines.filter("transition " + m_ids[0] + ": Cross blend over 0.30s, red.png -> blue.png").size(),
              1)
        << lines.join('\n').toStdString();
    EXPECT_EQ(lines.filter("transition " + m_ids[1] + ": 1 already running; switching straight over").size(),
              1)
        << lines.join('\n').toStdString();
    EXPECT_EQ(lines.filter("transition " + m_ids[0] + ": done").size(), 1);
    EXPECT_TRUE(waitUntil([&] { return !reportScreen(0).contains("transition"); }, 5000));
    EXPECT_TRUE(waitUntil([&] { return near(rootColourAt(m_screens[0]), QColor(20, 20, 220)); }, 10000))
        << rootColourAt(m_screens[0]).name().toStdString();
    EXPECT_FALSE(delegate->session().surfaces().at(0)->isHandingOver());

    // The same source again, or transitions off: no transition and no line.
    delegate->transitions().setTransitions(TransitionSettings{false, "crossBlend", 0.3, 1});
    lines = capturedOutput([&] {
        change({red, green});
        ASSERT_TRUE(waitUntil([&] { return shows(0, red); }, 5000));
    });
    EXPECT_TRUE(lines.filter("transition").isEmpty()) << lines.join('\n').toStdString();
}

TEST_F(Transitions, SettingsAreStoredOnlyWhenTheyChange)
{
    AppDelegate::Setup setup;
    delegate = makeDelegate(m_folder, setup);
    struct Case
    {
        TransitionSettings given;
        QString logged; // empty: nothing happens
    };
    const Case cases[] = {
        {{true, "slideLeft", 2.0, 2}, "action: transitions slideLeft over 2.0s"},
        {{true, "slideLeft", 2.0, 2}, ""},
        // Sanitised first: an unknown effect becomes the blend, the length is clamped.
        {{true, "spin", 60, 2}, "action: transitions crossBlend over 5.0s"},
        {{false, "crossBlend", 5, 2}, "action: transitions off"},
    };
    for (const Case& c : cases) {
        const QStringList lines = capturedOutput([&] { delegate->setTransitions(c.given); });
        if (c.logged.isEmpty()) {
            EXPECT_TRUE(lines.isEmpty()) << lines.join('\n').toStdString();
            continue;
        }
        EXPECT_EQ(lines, (QStringList{c.logged, "settings: saved (transitions)"}));
        EXPECT_EQ(delegate->model().transitions(), c.given.sanitised());
    }
    EXPECT_FALSE(delegate->settings().transitions.enabled);
}

}
