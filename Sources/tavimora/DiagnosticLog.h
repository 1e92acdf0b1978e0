#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// The application's daily log file: one UTF-8 file per local day, "tavimora-app-yyyyMMdd.log", each
// entry stamped with the time of day, scrubbed of credentials and cut to LogLimits::longestLine, a
// header block at the start of each run's part, files older than seven days pruned whenever a file is
// opened. A file stops at LogLimits::dayFileBytes with one line saying so; the next day's file tells
// how many lines were left out. Each entry is on disk when
// write() returns; nothing is buffered or held open.
namespace tavimora::DiagnosticLog {

// The log folder; by default Paths::logFolder(). The start-up replaces it, before the first line, with
// the folder "logs" beside a settings document other than the default one.
QString directory();
void setDirectory(const QString& folder);

// The open log file; none until a file could be opened and none again after a failed open.
std::optional<QString> current();
// The file name last opened; empty at first.
QString day();

// A moment as "yyyy-MM-dd HH:mm:ss" in the system's time zone.
QString stamp(const QDateTime& moment);

// Appends "[HH:mm:ss.zzz] " + the scrubbed message + a line feed to the day's file, opening the day's
// file first when the local day changed. Never fails: a day whose file cannot be opened is dropped,
// and the next day tries again.
void write(const QString& message);
// Several messages with one append, each a line of its own as write() makes it.
void write(const QStringList& messages);
// Lines already scrubbed and cut to LogLimits::longestLine, as the application's log() hands them on.
void writeScrubbed(const QStringList& lines);

// Installs the terminate handler: an uncaught exception writes "ERROR: uncaught exception - the process
// is going down: " with the exception's type, its message and a backtrace to the log, and a crash report
// to Paths::crashFolder(), before the process ends.
void catchExceptions();

// For tests: the source of the current moment (empty restores the system clock), and forgetting the
// open file as a new run of the application would.
void setClock(std::function<QDateTime()> now);
void startNewRun();

}
