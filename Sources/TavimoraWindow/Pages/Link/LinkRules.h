#pragma once

#include "Model/AppModel.h"

#include <QString>

#include <optional>

// What the link bar and its two questions decide without a window.
namespace tavimora::LinkRules {

using Phase = AppModel::LinkImport::Phase;

// Looking, choosing, confirming a long video or fetching: an import runs.
bool isBusy(Phase phase);
// Fetch is offered once the text holds more than spaces and tabs (line breaks count as text here).
bool fetchAllowed(const QString& text);
// "5.0 / 10.0 MB", or "1.5 MB" without a total; one MB is 2^20 bytes, no locale.
QString bytes(qint64 downloaded, std::optional<qint64> total);
// The byte text is shown only while fetching, from the first byte on.
bool showsBytes(const AppModel::LinkImport& link);

enum class ProgressKind { none, indeterminate, determinate };
struct Progress
{
    ProgressKind kind = ProgressKind::none;
    double value = 0; // 0…1, for a determinate bar
    bool operator==(const Progress&) const = default;
};
Progress progress(const AppModel::LinkImport& link);

// The height the resolution sheet starts on: the suggested one, else the first row's.
std::optional<qint64> preselection(const AppModel::Picker& picker);
// The row of that height, if any.
std::optional<AppModel::PickerRow> selectedRow(const AppModel::Picker& picker,
                                               std::optional<qint64> selected);
// "Download anyway" for a selected row this computer cannot play, else "Download".
QString downloadLabel(const AppModel::Picker& picker, std::optional<qint64> selected);

// “Waves” runs 12:05. Wallpapers are usually …
QString longVideoMessage(const AppModel::LongVideo& long_);

}
