#include "SurfaceTestSupport.h"

#include "Surfaces/DisplayInfo.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>

#include <cstdio>

using namespace tavimora;
using namespace tavimora::surfacetest;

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

// Xvfb with the given screens ("2560x1440", one X screen each) on a display of its own while it lives.
class OwnXvfb
{
public:
    explicit OwnXvfb(const QStringList& screens)
    {
        // -displayfd 1: Xvfb picks a free display and names it on its standard output once it listens.
        QStringList arguments{"-displayfd", "1", "-nolisten", "tcp"};
        for (int i = 0; i < screens.size(); ++i)
            arguments << "-screen" << QString::number(i) << screens.at(i) + "x24";
        m_xvfb.start("Xvfb", arguments);
        if (waitUntil([&] { return m_xvfb.canReadLine() || m_xvfb.state() == QProcess::NotRunning; },
                      20000) &&
            m_xvfb.canReadLine())
            m_display = ':' + QString::fromLatin1(m_xvfb.readLine().trimmed());
    }
    ~OwnXvfb()
    {
        m_xvfb.terminate();
        if (!m_xvfb.waitForFinished(5000))
            m_xvfb.kill();
        m_xvfb.waitForFinished(5000);
    }
    const QString& display() const { return m_display; }

private:
    QProcess m_xvfb;
    QString m_display;
};

const char* const kChildMark = "TAVIMORA_IDENTITY_CHILD";

// What this test program, run again on `display` with `scaling` added to its environment, reads of each
// screen: "stable ID, display number, pixel size, ratio" lines; empty when it failed.
QStringList screensReadBy(const QString& display, const QMap<QString, QString>& scaling, QString* output)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", display);
    env.insert(kChildMark, "1");
    for (const char* name : {"QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS", "QT_ENABLE_HIGHDPI_SCALING"})
        env.remove(name);
    for (auto it = scaling.cbegin(); it != scaling.cend(); ++it)
        env.insert(it.key(), it.value());
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {"--gtest_filter=ScreenIdentityReading.KeysAndPixelSizesStayTheSameAtEveryScaleFactor"});
    if (!child.waitForFinished(60000))
        child.kill();
    *output = QString::fromLocal8Bit(child.readAll());
    if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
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
// back up can miss the monitor by a pixel (2560 at 1.5 is 1707 points, which are 2561 pixels). Each
// screen is still matched to its monitor and keyed and measured by the monitor's own pixels: twins stay
// apart and a saved key keeps matching whatever the factor. The test runs itself again on Xvfbs of its
// own, once unscaled and once scaled.
TEST(ScreenIdentityReading, KeysAndPixelSizesStayTheSameAtEveryScaleFactor)
{
    if (qEnvironmentVariableIsSet(kChildMark)) {
        const QList<QScreen*> screens = QGuiApplication::screens();
        for (QScreen* screen : screens) {
            const DisplayInfo info = DisplayInfo::read(screen);
            std::printf("screen: %s %u %dx%d %g\n", qPrintable(ScreenIdentity::stableID(screen)),
                        info.outputID, info.pixelSize.width(), info.pixelSize.height(),
                        screen->devicePixelRatio());
        }
        std::fflush(stdout);
        return;
    }
    struct Case
    {
        const char* name;
        QStringList screens;
        QMap<QString, QString> scaling;
        QStringList ratios;
    };
    const QList<Case> cases{
        {"two alike screens at 150 %",
         {"2560x1440", "2560x1440"},
         {{"QT_SCALE_FACTOR", "1.5"}},
         {"1.5", "1.5"}},
        {"one screen at 175 %", {"3440x1440"}, {{"QT_SCALE_FACTOR", "1.75"}}, {"1.75"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const OwnXvfb xvfb(c.screens);
        ASSERT_FALSE(xvfb.display().isEmpty()) << "Xvfb did not start";
        QString output;
        const QStringList unscaled = screensReadBy(xvfb.display(), {}, &output);
        ASSERT_EQ(unscaled.size(), c.screens.size()) << output.toStdString();
        const QStringList scaled = screensReadBy(xvfb.display(), c.scaling, &output);
        ASSERT_EQ(scaled.size(), c.screens.size()) << output.toStdString();

        QSet<QString> keys;
        for (int i = 0; i < c.screens.size(); ++i) {
            SCOPED_TRACE(i);
            const QStringList before = unscaled.at(i).split(' ');
            const QStringList after = scaled.at(i).split(' ');
            ASSERT_EQ(before.size(), 4);
            ASSERT_EQ(after.size(), 4);
            EXPECT_EQ(before.at(3).toStdString(), "1");
            EXPECT_EQ(after.at(3).toStdString(), c.ratios.at(i).toStdString());
            // The key, the display number and the pixels read alike, and they are the monitor's.
            EXPECT_EQ(after.mid(0, 3).join(' ').toStdString(), before.mid(0, 3).join(' ').toStdString());
            EXPECT_TRUE(after.at(0).endsWith('|' + c.screens.at(i))) << after.at(0).toStdString();
            EXPECT_NE(after.at(1), "0");
            EXPECT_EQ(after.at(2).toStdString(), c.screens.at(i).toStdString());
            keys.insert(after.at(0));
        }
        EXPECT_EQ(keys.size(), c.screens.size());
    }
}
