#include "SaverTestSupport.h"
#include "TestSupport.h"

#include "Support/Paths.h"
#include "Surfaces/DisplayInfo.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QWindow>

#include <signal.h>

using namespace tavimora;
using namespace tavimora::test;

namespace {

const QString binDir = QStringLiteral(TAVIMORA_BINARY_DIR "/Sources/tavimora");

// The built host, run on the test display against the built module folder.
class HostProcess
{
public:
    HostProcess(const QString& planPath, const QString& screenSavers, quint32 hackWindow = 0)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("TAVIMORA_SAVER_PLAN", planPath);
        if (hackWindow)
            env.insert("XSCREENSAVER_WINDOW", QStringLiteral("0x%1").arg(hackWindow, 0, 16));
        else
            env.remove("XSCREENSAVER_WINDOW");
        process.setProcessEnvironment(env);
        process.start(binDir + "/tavimora-saver", {"--screen-savers", screenSavers});
        process.waitForStarted();
    }
    ~HostProcess()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
    QString output()
    {
        text += QString::fromUtf8(process.readAllStandardError());
        return text;
    }
    bool saw(const QString& part, int milliseconds = 15000)
    {
        return waitUntil([&] { return output().contains(part); }, milliseconds);
    }
    int count(const QString& part) { return output().count(part); }
    bool ends(int milliseconds = 10000)
    {
        return waitUntil([&] { return process.state() == QProcess::NotRunning; }, milliseconds);
    }

    QProcess process;
    QString text;
};

QColor colourAt(QScreen* screen, QPoint point)
{
    const QImage shot = screen->grabWindow(0).toImage();
    return shot.isNull() ? QColor() : shot.pixelColor(point);
}

QColor centreOf(QScreen* screen)
{
    return colourAt(screen, QPoint(screen->geometry().width() / 2, screen->geometry().height() / 2));
}

class SaverHostTest : public ::testing::Test
{
protected:
    void SetUp() override { planPath = folder.file("plan.json"); }
    void write(const SaverPlan& plan) { ASSERT_TRUE(plan.write(planPath).isEmpty()); }

    TempFolder folder;
    QString planPath;
};

TEST_F(SaverHostTest, DirectModeCoversEveryScreenWithItsContentAndStopsOnSignal)
{
    const QList<QScreen*> screens = QGuiApplication::screens();
    ASSERT_GE(screens.size(), 2);
    SaverPlan plan = planAt(0);
    plan.screens.insert(ScreenIdentity::stableID(screens[0]),
                        stillContent(writeStill(folder, "red.png", Qt::red)));
    plan.shared = stillContent(writeStill(folder, "blue.png", Qt::blue));
    write(plan);

    HostProcess host(planPath, binDir);
    ASSERT_TRUE(host.saw("started on")) << host.output().toStdString();
    EXPECT_TRUE(host.saw("com.pelno.tavimora.screensaver: ["));
    EXPECT_EQ(host.count("made, preview false"), screens.size());
    EXPECT_TRUE(waitUntil([&] { return near(centreOf(screens[0]), Qt::red); }, 10000));
    EXPECT_TRUE(waitUntil([&] { return near(centreOf(screens[1]), Qt::blue); }, 10000));

    // Each host records its pid where the application looks for its own hosts.
    const Result<QString> privateFolder = Paths::privateTempFolder();
    ASSERT_TRUE(privateFolder);
    const QString record =
        privateFolder.value() + "/saver-hosts/" + QString::number(host.process.processId());
    EXPECT_TRUE(QFileInfo::exists(record));

    // The chosen wallpaper wins on every screen; the watch follows the rewritten plan.
    plan = planAt(10);
    plan.chosen = stillContent(writeStill(folder, "green.png", Qt::green));
    write(plan);
    EXPECT_TRUE(waitUntil([&] { return near(centreOf(screens[0]), Qt::green); }, 10000));
    EXPECT_TRUE(waitUntil([&] { return near(centreOf(screens[1]), Qt::green); }, 10000));

    ::kill(host.process.processId(), SIGTERM);
    ASSERT_TRUE(host.ends());
    EXPECT_EQ(host.process.exitCode(), 0);
    EXPECT_EQ(host.count("stopped: SIGTERM"), screens.size());
    EXPECT_FALSE(QFileInfo::exists(record));
}

TEST_F(SaverHostTest, DirectModeEndsOnInputAfterItsGrace)
{
    SaverPlan plan = planAt(0);
    plan.shared = stillContent(writeStill(folder, "red.png", Qt::red));
    write(plan);
    HostProcess host(planPath, binDir);
    ASSERT_TRUE(host.saw("started on"));
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_TRUE(waitUntil([&] { return near(centreOf(screen), Qt::red); }, 10000));
    pump(2000);
    for (int step = 0; step < 20 && host.process.state() != QProcess::NotRunning; ++step) {
        QProcess::execute("xdotool",
                          {"mousemove", QString::number(100 + step * 7), QString::number(100 + step * 5)});
        pump(200);
    }
    ASSERT_TRUE(host.ends());
    EXPECT_TRUE(host.output().contains("stopped: input")) << host.output().toStdString();
}

TEST_F(SaverHostTest, HackModeDrawsAPreviewIntoTheGivenWindowAndStopsWhenItGoes)
{
    SaverPlan plan = planAt(0);
    plan.shared = stillContent(writeStill(folder, "red.png", Qt::red));
    write(plan);

    QScreen* screen = QGuiApplication::primaryScreen();
    auto window = std::make_unique<QWindow>(screen);
    window->setFlags(Qt::Window | Qt::FramelessWindowHint);
    window->setGeometry(QRect(screen->geometry().topLeft() + QPoint(200, 150), QSize(320, 240)));
    window->show();
    ASSERT_TRUE(waitUntil([&] { return window->isExposed(); }));

    HostProcess host(planPath, binDir, quint32(window->winId()));
    ASSERT_TRUE(host.saw("as a preview")) << host.output().toStdString();
    EXPECT_TRUE(host.saw("made, preview true"));
    const QPoint inside = window->geometry().center() - screen->geometry().topLeft();
    const QPoint outside = window->geometry().bottomRight() + QPoint(40, 40) - screen->geometry().topLeft();
    EXPECT_TRUE(waitUntil([&] { return near(colourAt(screen, inside), Qt::red); }, 10000));
    EXPECT_FALSE(near(colourAt(screen, outside), Qt::red));

    window.reset();
    ASSERT_TRUE(host.ends());
    EXPECT_EQ(host.count("stopped: left its window"), 1) << host.output().toStdString();
}

TEST_F(SaverHostTest, AMissingModuleIsRefused)
{
    write(planAt(0));
    HostProcess host(planPath, folder.file("empty"));
    ASSERT_TRUE(host.ends());
    EXPECT_EQ(host.process.exitCode(), 1);
    EXPECT_TRUE(host.output().contains("tavimora-saver: could not load")) << host.output().toStdString();
}

}
