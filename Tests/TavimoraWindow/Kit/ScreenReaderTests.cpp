#include "ScreenReader.h"

#include "TestSupport.h"

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

namespace tavimora::test {

namespace {

// Four coloured quarters and a diagonal line: a picture read at the wrong place, size or byte order
// does not match it.
class Quarters : public QWidget
{
protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        const int w = width() / 2, h = height() / 2;
        painter.fillRect(0, 0, w, h, QColor(220, 30, 40));
        painter.fillRect(w, 0, width() - w, h, QColor(30, 200, 60));
        painter.fillRect(0, h, w, height() - h, QColor(40, 60, 230));
        painter.fillRect(w, h, width() - w, height() - h, QColor(240, 240, 240));
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(Qt::black, 3));
        painter.drawLine(0, 0, width(), height());
    }
};

}

// The three views of a window agree on both X screens, and a region of a window is read where it is.
TEST(WindowKit, ScreenReaderReadsTheFramebufferTheRootAndTheGrabAlike)
{
    if (ScreenReader::framebufferFolder().isEmpty())
        GTEST_SKIP() << "the display has no framebuffer files (run through tools/test)";
    const QList<QScreen*> screens = QGuiApplication::screens();
    for (int index = 0; index < std::min<qsizetype>(screens.size(), 2); ++index) {
        Quarters window;
        window.setScreen(screens.at(index));
        window.setGeometry(QRect(screens.at(index)->geometry().topLeft() + QPoint(130, 90), QSize(331, 207)));
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        const ScreenShot shot = ScreenShot::of(&window);
        EXPECT_EQ(shot.place.screen, index);
        EXPECT_EQ(shot.place.area.size(), QSize(331, 207));
        EXPECT_TRUE(shot.ok()) << shot.describe().toStdString();
        // Part of the blue quarter, read on its own: (40 + 60 + 230) / 765.
        const QRect blue(shot.place.area.topLeft() + QPoint(10, 150), QSize(90, 50));
        EXPECT_NEAR(ScreenReader::meanLevel(ScreenReader::framebuffer(index, blue)), 0.431, 0.005);
        EXPECT_NEAR(ScreenReader::meanLevel(ScreenReader::rootCapture(index, blue)), 0.431, 0.005);
        // A shifted read no longer matches.
        EXPECT_FALSE(ScreenReader::same(ScreenReader::framebuffer(index, shot.place.area.translated(3, 0)),
                                        shot.grab));
    }
}

// A black window is seen as black, which is what the capture checks fail on.
TEST(WindowKit, ScreenShotOfABlackWindowIsNotOk)
{
    if (ScreenReader::framebufferFolder().isEmpty())
        GTEST_SKIP() << "the display has no framebuffer files (run through tools/test)";
    QWidget window;
    window.setAutoFillBackground(true);
    QPalette palette = window.palette();
    palette.setColor(QPalette::Window, Qt::black);
    window.setPalette(palette);
    window.resize(200, 120);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const ScreenShot shot = ScreenShot::of(&window);
    EXPECT_LT(ScreenReader::meanLevel(shot.framebuffer), 0.04);
    EXPECT_TRUE(ScreenReader::same(shot.framebuffer, shot.grab));
    EXPECT_FALSE(shot.ok());
}

}
