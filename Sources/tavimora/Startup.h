#pragma once

#include "AppDelegate.h"

#include "App/Settings.h"
#include "App/TavimoraSettings.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

// What `main` settles before the event loop: which settings document the run belongs to, the settings as
// read, the command line's overrides, the remembered wallpaper and the notes about anything refused. Pure
// apart from reading files (the settings, the library index, the built-in arguments); nothing here writes
// the settings document.
namespace tavimora::Startup {

// The working values of one start-up, under the names the rest of the application knows them by.
struct Values
{
    QString settingsPath;
    TavimoraSettings settings;
    bool settingsWritable = true;
    // The settings load's problem, when there was one.
    QString settingsProblem;
    std::optional<QString> contentPath;
    FitMode fit = FitMode::fill;
    PowerSettings power;
    AccessibilitySettings accessibility;
    MonitorAssignmentMap assignments;
    QList<QString> ruleErrors;
    std::optional<QString> restoreRefused;
    std::optional<QString> diagnosticsTo;
    std::optional<QString> crashReportsFrom;
    std::optional<QString> screenSaversFolder;
    std::optional<QString> wallpaperStore;
    QString libraryRoot;
    QMap<QString, Playlist> playlists;
    std::optional<QString> lastPlaylist;
    std::optional<QString> statePath;
    std::optional<QString> browseStart;
    std::optional<qint64> pingPongBudget;
    bool updateDownloader = false;
    std::optional<QString> downloaderReleases;
    std::optional<QString> downloaderKey;
    std::optional<QString> updateFeed;
    bool checkForUpdatesAtLaunch = false;
    bool checkForUpdatesInBackgroundAtLaunch = false;
    std::optional<QString> browserHome;
    std::optional<double> transitionHold;
    bool soundMuted = true;
    double volume = 1.0;
    bool startedByAPerson = false;
    // Words that are no option and no option's value but name an existing file: files to open, as
    // absolute paths, in command-line order.
    QList<QString> fileArguments;
    // Every word the option loop read as an option or an option's value, in order.
    QStringList optionArguments;
};

// The array of texts in "tavimora-check-arguments.json" in `folder`; empty when the file is missing or
// holds anything else.
QStringList bakedArguments(const QString& folder);

// "~" and "~/…" under the home folder; anything else unchanged.
QString expandTilde(const QString& path);
// An absolute path for a word of the command line, relative words taken from the working folder.
QString absolutePath(const QString& path);

// Removes the first "--settings" and the word after it from `arguments` and answers that word as an
// absolute path, "~" expanded; a "--settings" that is the last word stays (the option loop reports it).
std::optional<QString> takeSettingsPath(QStringList& arguments);

// Whether two settings paths name the same document once ".", ".." and doubled separators are resolved.
bool sameDocument(const QString& a, const QString& b);

// The initial values from the settings as loaded: the problem as the first note (and a read-only run), or
// else the notes on entries that lenient reading left out of `text` (none when the text is unknown).
Values fromSettings(const QString& settingsPath, const Settings::Loaded& loaded,
                    const std::optional<QString>& text, const QString& libraryRoot);

// The option loop over `arguments`, changing `values` and appending one note per refusal.
void readOptions(Values& values, QStringList arguments);

// The words a run started again on an edited settings file is given: the settings path and the options
// with their values, never the files the first launch opened (opening them again would undo the edit).
QStringList startAgainArguments(const QStringList& processArguments);

// Brings back the remembered wallpaper when no wallpaper was named, or notes that it is gone, or withholds
// it when it is known to flash and the flash rules would stop it.
void restoreRemembered(Values& values);

// A release ignores the options that exist for checking the downloader's self-update, with one note.
void releaseCheck(Values& values, bool isRelease);

// The launch notice of a run that cannot save, worded from the settings load's problem: a file that does
// not read, or a missing one that could not be created.
QString readOnlyNotice(const QString& problem, const QString& settingsPath);

// A word as the "not an option" note shows it: in double quotes, with backslash escapes.
QString quoted(const QString& word);

// Whether a releases address is on this machine, the only place a replacement signing key is accepted
// for.
bool isLoopbackAddress(const QString& url);

// The delegate's setup and the fields set once it is built.
AppDelegate::Setup setup(const Values& values);
void handOver(const Values& values, AppDelegate& delegate);

}
