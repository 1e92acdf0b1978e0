/*
 * Checks and converts the editor's typed rows into schedule entries. problems() parses each
 * non-blank row and collects complaints, and build() calls it first, converting rows only when
 * there are none. Parsing splits a text into hour and minute digits and leaves the range check to
 * make().
 */
#include "Library/ScheduleEditing.h"

#include <algorithm>

namespace tavimora::ScheduleEditing {

namespace {

std::optional<int> digits(QStringView text)
{
    if (text.isEmpty())
        return std::nullopt;
    int value = 0;
    for (QChar c : text) {
        // Only ASCII digits pass, so signs and blanks are refused. There is no overflow check
        // because the callers hand over two characters at most.
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + (c.unicode() - u'0');
    }
    return value;
}

std::optional<TimeOfDay> make(QStringView hourText, QStringView minuteText)
{
    const auto hour = digits(hourText);
    // An absent minute means the full hour, so "7" becomes 07:00.
    const auto minute = minuteText.isEmpty() ? std::optional<int>(0) : digits(minuteText);
    if (!hour || !minute || *hour > 23 || *minute > 59)
        return std::nullopt;
    return TimeOfDay{*hour, *minute};
}

// A row nothing was entered in, as "Add a time" makes it: no entry, and nothing to refuse.
bool isBlank(const Row& row)
{
    return row.time.trimmed().isEmpty() && (!row.itemID || row.itemID->isEmpty());
}

}

std::optional<TimeOfDay> parseTime(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    const QStringView view(trimmed);
    qsizetype separator = -1;
    for (qsizetype i = 0; i < view.size(); ++i) {
        if (view[i] == u'.' || view[i] == u':') {
            separator = i;
            break;
        }
    }
    if (separator >= 0) {
        const QStringView before = view.left(separator);
        const QStringView after = view.mid(separator + 1);
        if (before.size() < 1 || before.size() > 2 || after.size() != 2)
            return std::nullopt;
        return make(before, after);
    }
    // Without a separator, four characters split in the middle: "0730" gives 07 and 30. Three
    // characters, as in "730", are refused because the split would be ambiguous.
    if (view.size() == 4)
        return make(view.left(2), view.mid(2));
    if (view.size() == 1 || view.size() == 2)
        return make(view, {});
    return std::nullopt;
}

QStringList problems(const QList<Row>& rows)
{
    QStringList found;
    QList<TimeOfDay> taken;
    for (const Row& row : rows) {
        if (isBlank(row))
            continue;
        const auto time = parseTime(row.time);
        if (!time) {
            found.append(QStringLiteral("'") + row.time.trimmed() +
                         QStringLiteral("' is not a time — use HH:mm, e.g. 07:30"));
            continue;
        }
        if (!row.itemID || row.itemID->isEmpty())
            found.append(QStringLiteral("the ") + time->toString() +
                         QStringLiteral(" entry has no wallpaper chosen"));
        else if (taken.contains(*time))
            found.append(QStringLiteral("two entries start at ") + time->toString());
        // The time is recorded even when the row lacks a wallpaper, so a later row at the same
        // time is still reported as a duplicate.
        taken.append(*time);
    }
    return found;
}

BuildResult build(const QList<Row>& rows)
{
    if (const QStringList found = problems(rows); !found.isEmpty())
        return {std::nullopt, found.first()};
    QList<ScheduleEntry> entries;
    for (const Row& row : rows) {
        // Both dereferences rely on the check above: with no problems found, every non-blank row
        // has a readable time and a non-empty item.
        if (!isBlank(row))
            entries.append(ScheduleEntry{*parseTime(row.time), *row.itemID});
    }
    std::stable_sort(entries.begin(), entries.end(), [](const ScheduleEntry& a, const ScheduleEntry& b) {
        return a.from.minutesSinceMidnight() < b.from.minutesSinceMidnight();
    });
    return {entries, std::nullopt};
}

}
