#pragma once

#include <QString>
#include <QStringList>

namespace tavimora {

// The application's one log function: standard output, the daily log file and, for runs on a settings
// document other than the default one, the transcript "tavimora.log" in the private temporary folder.
// Credentials are scrubbed before any of them sees the line, and the line is then cut to
// LogLimits::longestLine characters. The transcript keeps within LogLimits::transcriptBytes, the earlier
// part moved to "tavimora.log.1". Never fails.
void log(const QString& line);
// Several lines at once, in order, as log() writes each: one write to every sink, for a road that logs a
// line per file.
void log(const QStringList& lines);

namespace AppLog {

// True at start; start-up turns it off for runs on the default settings document.
bool writesTranscript();
void setWritesTranscript(bool on);
// The transcript's file; empty when the private temporary folder cannot be had.
QString transcriptPath();
// The line as every sink gets it: line breaks inside it start an indented continuation line, and every
// other control character and the Unicode line and paragraph separators show as escapes ("\x1b",
// "\u2028"), so text that came from outside (a title, a tool's output) cannot hide or pass for an entry.
QString flattened(const QString& line);
// The process is leaving: a line being written on another thread is finished, and from then on every line
// of every thread is dropped, those other threads logged that the main thread has not written yet among
// them, so that the quit's last line stays the last whatever is still running.
void close();

}

}
