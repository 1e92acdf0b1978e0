#include "SurfaceTestSupport.h"

#include "Surfaces/DisplayInfo.h"

#include "OwnXvfb.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>

#include <cmath>
#include <cstdio>

using namespace tavimora;
using namespace tavimora::surfacetest;
using tavimora::test::ChildRun;
using tavimora::test::isChildRun;
using tavimora::test::OwnXvfb;
using tavimora::test::runSelf;

namespace {

// The RandR output id that xrandr, a program of its own, reports for the test display's screen `index`;
// 0 when it cannot tell.
quint32 xrandrOutputID(int index)
{
    const QString display = qEnvironmentVariable("DISPLAY").section('.', 0, 0);
    QProcess xrandr;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", display + '.' + QString::number(index));
    xrandr.setProcessEnvironment(env);
    xrandr.start("xrandr", {"--verbose"});
    if (!xrandr.waitForFinished(10000))
        return 0;
    const QString out = QString::fromLocal8Bit(xrandr.readAllStandardOutput());
    const QRegularExpressionMatch m = QRegularExpression("Identifier:\\s+0x([0-9a-f]+)").match(out);
    return m.hasMatch() ? m.captured(1).toUInt(nullptr, 16) : 0;
}

// What this test program, run again on `display` with `scaling` added to its environment, reads of each
// screen: "stable ID, display number, pixel size, ratio, frame size, pixel corner" lines; empty when it
// failed.
QStringList screensReadBy(const QString& display, const QMap<QString, QString>& scaling, QString* output)
{
    const ChildRun run =
        runSelf("ScreenIdentityReading.KeysAndPixelSizesStayTheSameAtEveryScaleFactor", display, scaling);
    *output = run.output;
    if (!run.passed)
        return {};
    QStringList lines;
    for (const QString& line : output->split('\n'))
        if (line.startsWith("screen: "))
            lines.append(line.mid(8).trimmed());
    return lines;
}

}

TEST(ScreenIdentityReading, ReadsVendorModelAndSerialFromAnEdidBlock)
{
    // The start of a real monitor's EDID: DEL, product 0xa0c6, serial 0x4c4e5a31.
    const QByteArray edid = QByteArray::fromHex("00ffffffffffff0010acc6a0315a4e4c"
                                                "0c1c0104a5351e78");
    const auto numbers = DisplayInfo::numbersFromEdid(edid);
    ASSERT_TRUE(numbers);
    EXPECT_EQ(numbers->vendor, 0x10acu);
    EXPECT_EQ(numbers->model, 0xa0c6u);
    EXPECT_EQ(numbers->serial, 0x4c4e5a31u);
    EXPECT_EQ(ScreenIdentity::device(numbers->vendor, numbers->model, numbers->serial, false, 7, std::nullopt,
                                     false),
              "10ac-a0c6-4c4e5a31");

    EXPECT_FALSE(DisplayInfo::numbersFromEdid(QByteArray()));
    EXPECT_FALSE(DisplayInfo::numbersFromEdid(edid.left(15)));
    EXPECT_FALSE(DisplayInfo::numbersFromEdid(QByteArray(128, '\0')));
}

TEST(ScreenIdentityReading, TellsBuiltInPanelsByTheirConnector)
{
    for (const char* name : {"eDP-1", "edp1", "LVDS-1", "DSI-1"})
        EXPECT_TRUE(DisplayInfo::isBuiltinConnector(name)) << name;
    for (const char* name : {"HDMI-1", "DP-2", "screen", ""})
        EXPECT_FALSE(DisplayInfo::isBuiltinConnector(name)) << name;
}

// The display number is the RandR output id that xrandr reports for the same screen.
TEST(ScreenIdentityReading, DisplayNumberIsTheRandrOutputOfEachScreen)
{
    const QList<QScreen*> screens = QGuiApplication::screens();
    ASSERT_EQ(screens.size(), 2);
    QSet<quint32> seen;
    for (int i = 0; i < screens.size(); ++i) {
        const quint32 expected = xrandrOutputID(i);
        ASSERT_NE(expected, 0u);

        const DisplayInfo info = DisplayInfo::read(screens[i]);
        EXPECT_EQ(info.outputID, expected);
        EXPECT_EQ(ScreenIdentity::displayID(screens[i]), expected);
        EXPECT_FALSE(info.builtin);
        EXPECT_EQ(info.numbers, (DisplayNumbers{expected, 0, 0, 0}));
        seen.insert(info.outputID);
    }
    EXPECT_EQ(seen.size(), 2);
    EXPECT_EQ(ScreenIdentity::displayID(nullptr), 0u);
}

// A pass that names the screens many times asks the X server about each once, and answers as it would.
TEST(ScreenIdentityReading, ABatchAsksTheServerOncePerScreenAndAnswersAlike)
{
    const QList<QScreen*> screens = QGuiApplication::screens();
    ASSERT_EQ(screens.size(), 2);
    const QList<quint32> outputs{xrandrOutputID(0), xrandrOutputID(1)};
    ASSERT_FALSE(outputs.contains(0u));
    QStringList unbatched;
    for (QScreen* screen : screens)
        unbatched.append(ScreenIdentity::stableID(screen) + ' ' +
                         QString::number(ScreenIdentity::displayID(screen)));

    const int before = DisplayReadBatch::serverReads();
    {
        const DisplayReadBatch outer;
        for (int round = 0; round < 3; ++round) {
            const DisplayReadBatch inner;
            QStringList batched;
            for (QScreen* screen : screens)
                batched.append(ScreenIdentity::stableID(screen) + ' ' +
                               QString::number(ScreenIdentity::displayID(screen)));
            EXPECT_EQ(batched, unbatched);
        }
        EXPECT_EQ(DisplayReadBatch::serverReads() - before, 2);
    }
    // Once the outermost batch ends, the server is asked again, and each answer is the screen's own.
    const int after = DisplayReadBatch::serverReads();
    EXPECT_EQ(ScreenIdentity::displayID(screens[0]), outputs[0]);
    EXPECT_EQ(DisplayInfo::read(screens[1]).outputID, outputs[1]);
    EXPECT_EQ(DisplayReadBatch::serverReads() - after, 2);
}

// Qt scales a screen's pixels down to points and rounds them, so at a fractional factor the points scaled
// back up can miss the monitor by a pixel (2560 at 1.5 is 1707 points, which are 2561 pixels), and with a
// factor per screen Qt 6.4 gives every screen the last factor as its pixel ratio while each frame takes its
// own. Each screen is still matched to its monitor and keyed, measured and placed by the monitor's own
// pixels: twins stay apart and a saved key keeps matching whatever the factor. The test runs itself again
// on Xvfbs of its own, once unscaled and once scaled.
TEST(ScreenIdentityReading, KeysAndPixelSizesStayTheSameAtEveryScaleFactor)
{
    if (isChildRun()) {
        const QList<QScreen*> screens = QGuiApplication::screens();
        for (QScreen* screen : screens) {
            const DisplayInfo info = DisplayInfo::read(screen);
            std::printf("screen: %s %u %dx%d %g %dx%d %+d%+d\n", qPrintable(ScreenIdentity::stableID(screen)),
                        info.outputID, info.pixelSize.width(), info.pixelSize.height(),
                        screen->devicePixelRatio(), screen->geometry().width(), screen->geometry().height(),
                        info.pixelPosition.x(), info.pixelPosition.y());
        }
        std::fflush(stdout);
        return;
    }
    struct Case
    {
        const char* name;
        QStringList screens;
        // "name WxH+X+Y" on the first X screen, when it is split into monitors.
        QStringList monitors;
        QMap<QString, QString> scaling;
        // Each screen's factor, and its pixel ratio where Qt tells it right.
        QList<double> factors;
        QStringList ratios;
    };
    const QList<Case> cases{
        {"two alike screens at 150 %",
         {"2560x1440", "2560x1440"},
         {},
         {{"QT_SCALE_FACTOR", "1.5"}},
         {1.5, 1.5},
         {"1.5", "1.5"}},
        {"one screen at 175 %", {"3440x1440"}, {}, {{"QT_SCALE_FACTOR", "1.75"}}, {1.75}, {"1.75"}},
        {"two alike screens at 150 % and 175 %",
         {"2560x1440", "2560x1440"},
         {},
         {{"QT_SCREEN_SCALE_FACTORS", "1.5;1.75"}},
         {1.5, 1.75},
         {}},
        {"two touching outputs of one X screen at 150 % and 175 %",
         {"3840x1080"},
         {"left 1920x1080+0+0", "right 1920x1080+1920+0"},
         {{"QT_SCREEN_SCALE_FACTORS", "1.5;1.75"}},
         {1.5, 1.75},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const OwnXvfb xvfb(c.screens);
        ASSERT_FALSE(xvfb.display().isEmpty()) << "Xvfb did not start";
        ASSERT_EQ(xvfb.setMonitors(c.monitors).toStdString(), "");
        QStringList sizes;
        QStringList corners;
        for (const QString& monitor : c.monitors) {
            sizes.append(monitor.section(' ', 1).section('+', 0, 0));
            corners.append('+' + monitor.section('+', 1));
        }
        if (c.monitors.isEmpty())
            for (const QString& screen : c.screens) {
                sizes.append(screen);
                corners.append("+0+0");
            }
        QString output;
        const QStringList unscaled = screensReadBy(xvfb.display(), {}, &output);
        ASSERT_EQ(unscaled.size(), sizes.size()) << output.toStdString();
        const QStringList scaled = screensReadBy(xvfb.display(), c.scaling, &output);
        ASSERT_EQ(scaled.size(), sizes.size()) << output.toStdString();

        QSet<QString> keys;
        for (int i = 0; i < sizes.size(); ++i) {
            SCOPED_TRACE(i);
            const QStringList before = unscaled.at(i).split(' ');
            const QStringList after = scaled.at(i).split(' ');
            ASSERT_EQ(before.size(), 6);
            ASSERT_EQ(after.size(), 6);
            EXPECT_EQ(before.at(3).toStdString(), "1");
            if (!c.ratios.isEmpty()) {
                EXPECT_EQ(after.at(3).toStdString(), c.ratios.at(i).toStdString());
            }
            // Each screen was scaled by its own factor.
            const QStringList pixels = sizes.at(i).split('x');
            EXPECT_EQ(after.at(4).toStdString(), QStringLiteral("%1x%2")
                                                     .arg(std::lround(pixels.at(0).toInt() / c.factors.at(i)))
                                                     .arg(std::lround(pixels.at(1).toInt() / c.factors.at(i)))
                                                     .toStdString());
            // The key, the display number, the pixels and the corner read alike, and they are the
            // monitor's.
            EXPECT_EQ(after.mid(0, 3).join(' ').toStdString(), before.mid(0, 3).join(' ').toStdString());
            EXPECT_TRUE(after.at(0).endsWith('|' + sizes.at(i))) << after.at(0).toStdString();
            EXPECT_EQ(after.at(2).toStdString(), sizes.at(i).toStdString());
            // A monitor set with no output has no display number.
            if (i == 0 || c.monitors.isEmpty()) {
                EXPECT_NE(after.at(1), "0");
            }
            EXPECT_EQ(after.at(5).toStdString(), corners.at(i).toStdString());
            keys.insert(after.at(0));
        }
        EXPECT_EQ(keys.size(), sizes.size());
    }
}
