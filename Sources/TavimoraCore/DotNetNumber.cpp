/*
 * Reads a number in two stages: blanks are trimmed and the grammar is checked by hand on the UTF-8
 * bytes, and only text that passes reaches strtod_l, so the wider forms that function takes
 * (hexadecimal, "inf", "nan") never get through.
 */
#include "DotNetNumber.h"

#include <QByteArray>

#include <clocale>
#include <cstdlib>
#include <locale.h>

namespace tavimora::DotNetNumber {

namespace {

bool isBlank(char c)
{
    return c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == ' ';
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The whole text must be sign, digits, point, digits, exponent, with at least one digit in the mantissa.
bool isInvariantNumber(const char* p, const char* end)
{
    if (p < end && (*p == '+' || *p == '-'))
        ++p;
    int mantissaDigits = 0;
    while (p < end && isDigit(*p)) {
        ++p;
        ++mantissaDigits;
    }
    if (p < end && *p == '.') {
        ++p;
        while (p < end && isDigit(*p)) {
            ++p;
            ++mantissaDigits;
        }
    }
    // Digits on both sides of the point count together: "5." and ".5" pass, "." and "-" do not.
    if (mantissaDigits == 0)
        return false;
    if (p < end && (*p == 'e' || *p == 'E')) {
        ++p;
        if (p < end && (*p == '+' || *p == '-'))
            ++p;
        int exponentDigits = 0;
        while (p < end && isDigit(*p)) {
            ++p;
            ++exponentDigits;
        }
        // An "e" needs a digit after it, so "1e" and "1e+" are refused.
        if (exponentDigits == 0)
            return false;
    }
    return p == end;
}

// The process locale may use a comma; the conversion must not follow it.
locale_t cLocale()
{
    // Made on the first call and kept for the life of the process.
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

}

std::optional<double> parseFloat(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    const char* begin = bytes.constData();
    const char* end = begin + bytes.size();
    while (begin < end && isBlank(*begin))
        ++begin;
    while (end > begin && isBlank(end[-1]))
        --end;
    if (!isInvariantNumber(begin, end))
        return std::nullopt;
    // The copy ends in a zero byte right behind the trimmed number, where strtod_l has to stop.
    const std::string number(begin, end);
    return strtod_l(number.c_str(), nullptr, cLocale());
}

}
