#pragma once

#include <QString>

#include <optional>

// The one strict reader of decimal numbers written by people and tools: the point is the only decimal
// separator, and there are no group separators, no locale and no words such as NaN or Infinity.
namespace tavimora::DotNetNumber {

// None unless the whole text, after the six ASCII blanks around it, is such a number. Numbers beyond a
// double's range give what the C library's conversion gives: an infinity, or zero or a subnormal.
std::optional<double> parseFloat(const QString& text);

}
