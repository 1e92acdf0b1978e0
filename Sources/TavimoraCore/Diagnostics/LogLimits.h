#pragma once

#include <QString>

// How long a log line and a log file may grow. A page or a pasted address can put megabytes into one
// line, and a page can do so many times a second: a line keeps only its start, a file stops growing.
namespace tavimora::LogLimits {

// Characters of one log entry; a longer one keeps its start and says how long it was.
inline constexpr qsizetype longestLine = 8'000;
// Characters an address keeps in a line about it: enough to tell which it was.
inline constexpr qsizetype shownAddress = 300;
// Bytes of a day's log file; the seven days kept then hold at most about 80 MB. Past it, the day's
// lines are left out, with one line saying so, and the next day's file tells how many were.
inline constexpr qint64 dayFileBytes = 10 * 1024 * 1024;
// Bytes of the transcript in the private temporary folder (a small memory file system); past it, the
// file moves to the same name with ".1" (replacing the one before) and a fresh one starts.
inline constexpr qint64 transcriptBytes = 8 * 1024 * 1024;

// The text cut to `keep` characters with a mark telling its whole length, as "…<cut: 123456
// characters>"; a shorter text comes back unchanged. Cut only scrubbed text: a cut can split a
// credential from what shows it is one.
QString cut(const QString& text, qsizetype keep = longestLine);

}
