/*
 * Turns the import's state and the picker's rows into what the link bar and its two sheets show.
 * The functions keep no state and touch no widget, so the callers must ask again after each
 * change. The picker helpers fit together: preselection() gives a height, selectedRow() finds the
 * row for it, and downloadLabel() words the button from that row.
 */
#include "Pages/Link/LinkRules.h"

#include <algorithm>

namespace tavimora::LinkRules {

bool isBusy(Phase phase)
{
    return phase == Phase::looking || phase == Phase::choosing || phase == Phase::confirmingLong ||
           phase == Phase::fetching;
}

bool fetchAllowed(const QString& text)
{
    return std::any_of(text.cbegin(), text.cend(), [](QChar c) { return c != u' ' && c != u'\t'; });
}

QString bytes(qint64 downloaded, std::optional<qint64> total)
{
    // The factor is 1 / 2^20, so 5242880 bytes read 5.0, and the first few bytes read 0.0.
    constexpr double kMegabyte = 0.00000095367431640625;
    const QString received = QString::asprintf("%.1f", double(downloaded) * kMegabyte);
    if (!total)
        return received + QStringLiteral(" MB");
    return received + QStringLiteral(" / ") + QString::asprintf("%.1f", double(*total) * kMegabyte) +
           QStringLiteral(" MB");
}

bool showsBytes(const AppModel::LinkImport& link)
{
    return link.phase == Phase::fetching && link.downloaded >= 1;
}

Progress progress(const AppModel::LinkImport& link)
{
    switch (link.phase) {
    case Phase::looking:
        return {ProgressKind::indeterminate, 0};
    case Phase::fetching:
        // A missing total, or one below 1, cannot be divided by, so the bar shows no amount.
        if (!link.total || *link.total < 1)
            return {ProgressKind::indeterminate, 0};
        // Capped because more bytes may arrive than the total says: 12 of 10 gives 1.0, not 1.2.
        return {ProgressKind::determinate, std::min(1.0, double(link.downloaded) / double(*link.total))};
    case Phase::added:
        return {ProgressKind::determinate, 1};
    // Choosing and confirming a long video count as busy but have no bar, as do idle and failed.
    default:
        return {ProgressKind::none, 0};
    }
}

std::optional<qint64> preselection(const AppModel::Picker& picker)
{
    // This height is not checked against the rows; if none has it, selectedRow() finds nothing.
    if (picker.preselectedHeight)
        return picker.preselectedHeight;
    if (!picker.rows.isEmpty())
        return picker.rows.first().option.format.height;
    return std::nullopt;
}

std::optional<AppModel::PickerRow> selectedRow(const AppModel::Picker& picker, std::optional<qint64> selected)
{
    if (!selected)
        return std::nullopt;
    // Should two rows share a height, the first one wins.
    for (const auto& row : picker.rows)
        if (row.option.format.height == *selected)
            return row;
    return std::nullopt;
}

QString downloadLabel(const AppModel::Picker& picker, std::optional<qint64> selected)
{
    const auto row = selectedRow(picker, selected);
    return row && !row->option.playable ? QStringLiteral("Download anyway") : QStringLiteral("Download");
}

QString longVideoMessage(const AppModel::LongVideo& long_)
{
    return QStringLiteral("\u201C") + long_.title + QStringLiteral("\u201D runs ") + long_.duration +
           QStringLiteral(
               ". Wallpapers are usually a few seconds long, and a video this long will be a large "
               "file. Fetch it anyway?");
}

}
