#pragma once

#include "Support/Result.h"

#include <QDateTime>
#include <QJsonValue>
#include <QString>

#include <optional>

// The one reader and writer of internet date-times (RFC 3339). QDateTime's own ISO parser takes
// forms we refuse (a date alone, no zone), so everything goes through here.
namespace tavimora::Rfc3339 {

// "2026-12-14T09:30:00Z", "2026-12-14T10:30:00.250+01:00"; none for anything else.
std::optional<QDateTime> parse(const QString& text);

// UTC with the designator Z and whole seconds.
QString format(const QDateTime& when);

// A date held by a JSON text; fails with "not a date: " and the text.
Result<QDateTime> read(const QJsonValue& value);

}
