#pragma once

#include "App/TavimoraSettings.h"
#include "CodecSupport.h"
#include "Model/AppModel.h"
#include "Playback/PauseAction.h"
#include "Playback/PowerSettings.h"

#include <QDateTime>
#include <QList>
#include <QLocale>
#include <QString>

#include <optional>

namespace tavimora::SettingsTexts {

// ---- Power rules

// One trigger of the playback policy as the power panel lists it.
struct PowerRule
{
    QString id; // also the row's identifier, after "power."
    QString label;
    QString detail;
    PauseAction PowerSettings::*field = nullptr;
};

// In display order.
const QList<PowerRule>& powerRules();
QString pauseActionLabel(PauseAction action);

// ---- Values shown beside sliders and what a slider commit becomes

// "85%": the value times 100, no decimals.
QString percentText(double value);
// "Off" at 0 or below, else the percentage.
QString sharpnessText(double value);
// "1.2s".
QString secondsText(double value);
// The nearest multiple of 1/perUnit, halves away from zero (0.47 -> 0.45 for twentieths). Divided, not
// multiplied by the step, so a tenth is stored as 1.2 and not as 1.2000000000000002.
double roundToGrid(double value, int perUnit);

// ---- Screen saver

QString saverStatusText(SaverStatus::Installed installed);
// The line under the status: how xscreensaver uses the saver and after how long it starts it.
QString chosenText(const SaverStatus& status);
QString startNowTooltip(bool chosen);

// ---- Application updates

// "yesterday", "3 hours ago", "in 2 days": `when` against `now`, in plain English words.
QString relativeDate(const QDateTime& when, const QDateTime& now);
// The line under the automatic-check switch.
QString updateCaption(const AppUpdateStatus& status, const QString& version, const QDateTime& now);

// ---- Link import

struct HeightEntry
{
    qint64 height = 0;
    QString label;
    bool operator==(const HeightEntry&) const = default;
};
struct SignInEntry
{
    QString value;
    QString label;
    bool operator==(const SignInEntry&) const = default;
};

// The fixed heights, then the stored one when it is none of them.
QList<HeightEntry> resolutionEntries(qint64 storedHeight);
// The browsers offered for a sign-in, in their order.
QStringList signInBrowsersOffered();
// Off, auto, each offered browser, then the stored value when it is none of those.
QList<SignInEntry> signInEntries(const QString& stored);
QString signInNote(const QString& stored);
// "Using yt-dlp <version>, <which copy>; <last check>."
QString downloaderNote(const std::optional<QString>& version, DownloaderCopy copy,
                       const std::optional<QDateTime>& lastCheck, const QLocale& locale = QLocale());
QString codecNote(const std::optional<CodecSupport>& support);
// What Tavimora does online by itself: keeping yt-dlp current, and its own update check.
QString downloaderExplanation();

}
