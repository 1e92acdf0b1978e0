/*
 * Checks a number reader that takes plain decimal text with optional sign, exponent and
 * surrounding ASCII whitespace, and returns no value for anything else. The accepted and refused
 * tables mark the border between the two, and the last test repeats a few readings under a locale
 * with a decimal comma.
 */
#include "DotNetNumber.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <string>

using namespace tavimora;

TEST(DotNetNumber, ReadsInvariantDecimalNumbers)
{
    struct Case
    {
        QString text;
        double expected;
    };
    // A value too large for a double is still a number: 1e400 reads as infinity.
    const Case cases[] = {
        {"  12.5\n", 12.5}, {"+.5", 0.5},   {"5.", 5},           {"1e3", 1000},
        {"1E-2", 0.01},     {"2.5e+1", 25}, {"\t\v\f\r 7 ", 7},  {"-3.25", -3.25},
        {"007", 7},         {"0.1", 0.1},   {"1e400", HUGE_VAL}, {"-1e400", -HUGE_VAL},
    };
    for (const Case& c : cases) {
        const std::optional<double> value = DotNetNumber::parseFloat(c.text);
        // Stops the test before an empty optional is dereferenced below.
        ASSERT_TRUE(value.has_value()) << c.text.toStdString();
        EXPECT_EQ(*value, c.expected) << c.text.toStdString();
    }
    const std::optional<double> minusZero = DotNetNumber::parseFloat("-0");
    ASSERT_TRUE(minusZero);
    EXPECT_EQ(*minusZero, 0.0);
    // -0.0 equals 0.0, so only the sign bit shows that the minus survived.
    EXPECT_TRUE(std::signbit(*minusZero));
}

TEST(DotNetNumber, RefusesEverythingElse)
{
    // Words for infinity are refused although overflow yields it. The embedded null must not end
    // the text early and let it pass as 1.
    const QString refused[] = {
        "1e",
        "1e+",
        ".",
        "+",
        "-",
        "",
        "   ",
        "1,5",
        "1 000",
        "0x10",
        "NaN",
        "nan",
        "Infinity",
        "-infinity",
        "inf",
        "INF",
        QString(QChar(0x00A0)) + "5",
        "5" + QString(QChar(0x00A0)),
        "1e5.5",
        "++1",
        "1.2.3",
        ".e1",
        "1e+-2",
        "\u0661", // an Arabic-Indic digit one
        "５",     // a full-width digit
        QString("1") + QChar(0) + "2",
    };
    for (const QString& text : refused)
        EXPECT_EQ(DotNetNumber::parseFloat(text), std::nullopt) << text.toStdString();
}

TEST(DotNetNumber, IgnoresTheProcessLocale)
{
    struct Restore
    {
        // Copied into a string because a later setlocale call may overwrite the returned buffer.
        // The destructor also runs when the test skips or an assertion returns early.
        std::string before = std::setlocale(LC_NUMERIC, nullptr);
        ~Restore() { std::setlocale(LC_NUMERIC, before.c_str()); }
    } restore;
    // A locale with a decimal comma (tools/bootstrap makes it): under the C locale a reader that follows
    // the process's locale would pass as well.
    if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8"))
        GTEST_SKIP() << "the de_DE.UTF-8 locale is missing here; tools/bootstrap makes it";
    ASSERT_STREQ(std::localeconv()->decimal_point, ",");
    EXPECT_EQ(DotNetNumber::parseFloat("2.75"), 2.75);
    EXPECT_EQ(DotNetNumber::parseFloat("-1.5e1"), -15);
    EXPECT_EQ(DotNetNumber::parseFloat("2,75"), std::nullopt);
}
