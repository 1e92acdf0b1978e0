#pragma once

#include "Processes/CancelToken.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace tavimora {

// What one child process left behind.
struct RunResult
{
    int exitCode =
        -1;         // the exit status, the signal's number when a signal ended it, -1 when it never started
    QString output; // all of standard output, UTF-8 with bad bytes replaced
    QString error;  // all of standard error; the launch failure for a program that never started
    bool cancelled = false; // the caller's token was cancelled before the run returned
    bool timedOut = false;  // the time limit ran out and the process tree was stopped
    bool signalled = false; // a signal ended it (exitCode holds the signal's number)
    QByteArray rawOutput;   // standard output as bytes, only when asked for with binaryOutput
    long peakKilobytes = 0; // the child's largest resident size (with its waited-for descendants')
    // Under an address-space cap: the cap, and the largest address space the child was seen to hold
    // (looked at every tenth of a second while it ran, so a last short rise may be missed).
    qint64 addressSpaceLimitBytes = 0;
    qint64 peakAddressSpaceBytes = 0;

    // Whether the run came near its address-space cap: was seen holding three quarters of it. Never for a
    // run without a cap.
    bool cameNearAddressSpaceLimit() const;

    bool operator==(const RunResult&) const = default;
};

struct RunOptions
{
    // Each complete line of standard output (standard error), called on a background thread, in order.
    std::function<void(const QString&)> onLine;
    std::function<void(const QString&)> onErrorLine;
    // Created when missing and handed to the child as TMPDIR (with a trailing "/"); never removed here.
    QString temporaryFolder;
    std::shared_ptr<CancelToken> cancel;
    // Above 0: the tree is stopped as for a cancel once this many milliseconds have passed.
    int timeLimitMs = 0;
    // Above 0: the child's address space is capped at this many bytes (RLIMIT_AS), set just after the
    // launch, so an allocation past it fails in the child. The program's first instructions run before it.
    qint64 addressSpaceLimitBytes = 0;
    // Standard output is data (a picture, say), not text: it goes to rawOutput, undecoded and uncut.
    bool binaryOutput = false;
    // Where set, the arguments the program is started with, made from the caller's: a family of tools
    // whose own caps go into every run it makes.
    std::function<QStringList(const QString& program, const QStringList& arguments)> argumentsFor;
};

// The one way the engine starts an outside program: an argument list (never a shell), standard input
// from /dev/null, our environment less Python's start-up variables, both output streams cut into lines
// as they come. A cancel stops the whole process tree in three stages (SIGINT, SIGTERM after 1 s,
// SIGKILL 3 s after the cancel) through pidfds opened when the tree is listed, so a number that a later
// program reuses is never signalled.
namespace ProcessRunner {

// Blocks the calling thread until the program has exited (also after a cancel). The output is read and
// the callbacks are called on a thread of the runner's own, never on the caller's.
RunResult run(const QString& program, const QStringList& arguments, const RunOptions& options = {});

// Tests: called after every run ends, on the thread that ran it, with what it was started with and what
// it left.
// An empty one stops the calls.
using Observer = std::function<void(const QString& program, const QStringList& arguments,
                                    const RunOptions& options, const RunResult& result)>;
void setObserver(Observer observer);

// The process is leaving: every run under way has its whole tree killed at once (SIGKILL, no stages), and
// no run starts from now on (each answers cancelled at once, with a launch failure). Waits for nothing but
// a run that is starting its child; returns once the signals are sent.
void endAll();

// The descendants of a process, each child's own descendants before the child, at most 256 children
// of any one process, as /proc shows them now.
QList<int> descendants(int pid);

// Signals the process and its descendants as listed now, deepest first, and returns at once; the
// SIGTERM and SIGKILL stages follow on a background thread.
void stopTree(int pid);

// Appends a chunk to the unfinished line in `pending` and cuts out the lines completed by a line feed.
QStringList splitLines(QByteArray& pending, const QByteArray& chunk);
// One line's bytes as text: UTF-8 with bad bytes replaced, one trailing carriage return dropped.
QString lineText(const QByteArray& bytes);

inline const QString kLaunchFailure = QStringLiteral("the downloader would not start: ");

}

}
