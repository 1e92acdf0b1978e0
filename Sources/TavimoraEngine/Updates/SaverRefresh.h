#pragma once

#include <QString>

#include <optional>

namespace tavimora {

// Keeps the user's installed screen-saver module as new as the application's own copy, and ends the
// running hosts so the next start loads the new one.
namespace SaverRefresh {

// "CFBundleVersion" of a module folder's Info.json when it is a string that reads completely as a
// signed 64-bit decimal number (an optional sign, then digits); none otherwise ("1.2" included).
std::optional<qint64> buildNumber(const QString& bundle);

// Copies `source` beside `installed` under a hidden temporary name and swaps it into place atomically;
// the old copy is then removed without following any link inside it. Empty on success, else the error.
QString replaceInstalled(const QString& source, const QString& installed);

// Removes an installed module (a link in its place is removed itself, and no link inside is followed).
// Empty on success, else the error.
QString removeInstalled(const QString& installed);

// Sends SIGTERM to each host recorded in `recordFolder` (one file per pid) that is still running the
// executable `hostExecutable` under our user. The process is pinned by a pidfd before it is checked, so
// a reused pid is never signalled; records of anything else are dropped. Answers how many were signalled.
int stopRecordedHosts(const QString& recordFolder, const QString& hostExecutable);

// Replaces an older installed module with the application's copy and restarts the hosts. Answers the
// log line to write, if any.
std::optional<QString> refresh(const QString& source, const QString& installed, const QString& recordFolder,
                               const QString& hostExecutable);

}

}
