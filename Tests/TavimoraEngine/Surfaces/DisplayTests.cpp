#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>

// The test display has two screens; every engine test relies on it.
TEST(Display, TestDisplayHasTwoScreens)
{
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    EXPECT_EQ(QGuiApplication::screens().size(), 2);
}
