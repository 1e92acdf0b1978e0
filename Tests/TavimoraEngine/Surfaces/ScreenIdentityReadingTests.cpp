#include "SurfaceTestSupport.h"

#include "Surfaces/DisplayInfo.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>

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
