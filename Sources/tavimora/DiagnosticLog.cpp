/*
 * Appends stamped lines to one log file per local day, and turns an uncaught exception into a log
 * entry plus a separate crash report. Messages pass through scrubbed() to appendLocked(), which
 * compares the day's file name with the one last opened, calls open() when they differ, and then
 * appends. What has to last between calls sits in one State behind one timed mutex. The public
 * functions take that lock and the helpers in the unnamed namespace rely on it being held, apart
 * from onTerminate(), which tries for it itself because it can start on any thread.
 */
#include "DiagnosticLog.h"

#include "MachineSummary.h"

#include "Diagnostics/DiagnosticNames.h"
#include "Diagnostics/LogLimits.h"
#include "Diagnostics/LogRetention.h"
#include "Diagnostics/Redact.h"
#include "Support/AtomicFile.h"
#include "Support/Paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QThread>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cxxabi.h>
#include <exception>
#include <execinfo.h>
#include <fcntl.h>
#include <mutex>
#include <typeinfo>
#include <unistd.h>

namespace tavimora::DiagnosticLog {

namespace {

// Read and changed with lock() held. A `day` that is set while `current` is empty means that this
// day's opening failed: appendLocked() then drops lines until the file name changes.
struct State
{
    // Empty until first needed, so a folder given by setDirectory() before that keeps
    // Paths::logFolder() from being asked at all.
    std::optional<QString> directory;
    std::optional<QString> current;
    QString day;
    std::function<QDateTime()> clock;
    // Bytes in the open file; whether this run said it is full, and how many lines it left out of it.
    qint64 size = 0;
    bool full = false;
    qint64 leftOut = 0;
};

// The log belongs to the main thread; the lock is there for the terminate handler, which may run on
// any thread while the main thread is still writing.
std::timed_mutex& lock()
{
    // Not recursive: a helper that runs under the lock must not call the public functions, which
    // would wait for the lock their own thread holds.
    static std::timed_mutex mutex;
    return mutex;
}

State& state()
{
    static State s;
    return s;
}

QDateTime now()
{
    // An injected clock runs with the lock held when a line is appended, so it must not write to
    // the log itself.
    return state().clock ? state().clock() : QDateTime::currentDateTime();
}

QString directoryLocked()
{
    if (!state().directory)
        state().directory = Paths::logFolder();
    return *state().directory;
}

QString clockText(const QDateTime& moment)
{
    // The C locale keeps digits and separators the same whatever language the user has set.
    return QLocale::c().toString(moment.toLocalTime(), QStringLiteral("HH:mm:ss.zzz"));
}

// Appends with O_APPEND so that no earlier line can be lost; a new file is created private to the
// user. A file that exists but cannot be opened drops the entry.
bool appendBytes(const QString& path, const QByteArray& bytes, int flags = 0)
{
    // O_CLOEXEC keeps the descriptor out of programs started meanwhile. `flags` lets a caller
    // tighten the opening, as the crash report does with O_EXCL; the mode 0600 counts only when
    // the file is created.
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | flags, 0600);
    if (fd < 0)
        return false;
    const bool ok = AtomicFile::writeAll(fd, bytes) == 0;
    ::close(fd);
    return ok;
}

void append(const QString& text, const QString& path)
{
    appendBytes(path, text.toUtf8());
}

// Looks at names of the log's own pattern alone, so other files in the folder stay. `keeping` is
// the path of the file about to be written.
void prune(const QString& keeping, const QDateTime& moment)
{
    const QDir folder(directoryLocked());
    const QStringList names =
        folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    QList<LogRetention::Entry> files;
    for (const QString& name : names) {
        if (!name.startsWith(QLatin1String("tavimora-")) || !name.endsWith(QLatin1String(".log")))
            continue;
        const QDateTime written = QFileInfo(folder.filePath(name)).lastModified();
        // A file whose modification time cannot be read is not offered for expiry, and so stays.
        if (written.isValid())
            files.append({name, written});
    }
    // The day's own file is spared even if its modification time reads as expired, which can
    // happen when an injected clock runs far ahead of the file system's.
    const QString kept = QFileInfo(keeping).fileName();
    for (const QString& name : LogRetention::expired(files, LogRetention::keepDays, moment))
        if (name != kept)
            QFile::remove(folder.filePath(name));
}

QString stampText(const QDateTime& moment)
{
    return QLocale::c().toString(moment.toLocalTime(), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// Begins with a line feed, so that the block stands apart from the lines an earlier run left in
// the same file.
QString header(const QDateTime& moment)
{
    const QString rule(72, u'=');
    return QString(u'\n' + rule + u'\n' + u"Tavimora app " + MachineSummary::appVersion() + u"   started " +
                   stampText(moment) + u'\n' + MachineSummary::system() + u'\n' + u"pid " +
                   QString::number(QCoreApplication::applicationPid()) + u"   locale " +
                   QLocale::system().name() + u'\n' + rule + u'\n');
}

QString clockStamp(const QDateTime& moment)
{
    return u'[' + clockText(moment) + u"] ";
}

// Runs when the day's file name differs from the last one, which includes the first line of a run,
// as `day` is empty then. That is how a file begun by an earlier run gets a second header.
void open(const QString& name, const QDateTime& moment)
{
    // Both values belong to the previous file and must be taken before the state is overwritten:
    // the note below names that file and its count.
    const QString before = state().day;
    const qint64 leftOut = std::exchange(state().leftOut, 0);
    state().full = false;
    // Set first, so a failure is not retried for every line of the same day.
    state().day = name;
    const QString folder = directoryLocked();
    if (!QDir().mkpath(folder)) {
        state().current.reset();
        return;
    }
    state().current = QDir(folder).filePath(name);
    prune(*state().current, moment);
    // Starts from what is already on disk, so the limit holds for the day's file as a whole and
    // not for each run. A file that does not exist yet counts as 0, and a file already at the
    // limit gets no header.
    state().size = std::max<qint64>(QFileInfo(*state().current).size(), 0);
    // Scrubbed too, so that nothing reaches the file unscrubbed (a machine name could hold anything).
    QString text = state().size < LogLimits::dayFileBytes ? Redact::secrets(header(moment)) : QString();
    // Added even if the new file is itself at its limit, because the count was reset above and
    // would otherwise be lost.
    if (leftOut > 0)
        text += clockStamp(moment) +
                QStringLiteral("log: %1 line(s) were left out of %2, which had reached its %3 MB limit\n")
                    .arg(leftOut)
                    .arg(before)
                    .arg(LogLimits::dayFileBytes / (1024 * 1024));
    const QByteArray bytes = text.toUtf8();
    if (!bytes.isEmpty() && appendBytes(*state().current, bytes))
        state().size += bytes.size();
}

// Appends lines already scrubbed and cut. A file at its limit takes one line saying so and then
// nothing more this day, unless `always` (the record of a crash).
void appendLocked(const QStringList& lines, bool always = false)
{
    // Taken once for the batch, so the file name and the stamps agree and a batch written around
    // midnight is not split over two files.
    const QDateTime moment = now();
    const QString name = DiagnosticNames::logFile(QStringLiteral("app"), moment);
    // Tested for difference and not for a later day, so a clock set back over midnight also
    // changes files.
    if (name != state().day)
        open(name, moment);
    if (!state().current)
        return;
    const QString stamp = clockStamp(moment);
    QString text;
    for (const QString& line : lines)
        text += stamp + line + u'\n';
    QByteArray bytes = text.toUtf8();
    // A batch is taken or left out as a whole. Refused batches of 3 and 2 messages raise `leftOut`
    // to 5, and the next opening reports that number.
    if (!always && state().size + bytes.size() > LogLimits::dayFileBytes) {
        state().leftOut += lines.size();
        // The first refusal finds false here and goes on to write the notice, which may take the
        // file slightly past its limit; later refusals return at once.
        if (std::exchange(state().full, true))
            return;
        bytes = (stamp + QStringLiteral("log: this file reached its %1 MB limit; what is logged until the "
                                        "next day's file is left out, and counted there\n")
                             .arg(LogLimits::dayFileBytes / (1024 * 1024)))
                    .toUtf8();
    }
    if (appendBytes(*state().current, bytes))
        state().size += bytes.size();
}

// Scrubs before it cuts: the other way round, a cut could leave part of a secret that the
// scrubbing no longer recognises.
QStringList scrubbed(const QStringList& messages)
{
    QStringList lines;
    lines.reserve(messages.size());
    for (const QString& message : messages)
        lines.append(LogLimits::cut(Redact::secrets(message)));
    return lines;
}

void writeLocked(const QStringList& messages)
{
    appendLocked(scrubbed(messages));
}

void writeLocked(const QString& message)
{
    writeLocked(QStringList{message});
}

// Falls back to the raw name when demangling fails; "St13runtime_error" becomes
// "std::runtime_error". The buffer comes from malloc and is released here, and free() accepts
// null.
QString demangled(const char* name)
{
    int status = 0;
    char* readable = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    const QString out = QString::fromUtf8(status == 0 && readable ? readable : name);
    std::free(readable);
    return out;
}

// Holds at most 64 frames. The symbols come as one allocated block, so a single free releases the
// strings too; if that allocation fails the list is empty and the report goes on without a stack.
QStringList backtraceLines()
{
    void* frames[64];
    const int count = ::backtrace(frames, 64);
    QStringList lines;
    if (char** symbols = ::backtrace_symbols(frames, count)) {
        for (int i = 0; i < count; ++i)
            lines.append(QString::fromUtf8(symbols[i]));
        std::free(symbols);
    }
    return lines;
}

// Touches nothing in State, so it can run whether or not onTerminate() got the lock. The whole
// text is scrubbed at once, just before it is written.
void writeCrashReport(const QString& what, const QStringList& stack, const QDateTime& moment)
{
    const QString folder = Paths::crashFolder();
    if (!QDir().mkpath(folder))
        return;
    const qint64 pid = QCoreApplication::applicationPid();
    const QString name = QString(
        u"tavimora-" + QLocale::c().toString(moment.toLocalTime(), QStringLiteral("yyyyMMdd-HHmmss")) + u'-' +
        QString::number(pid) + u".crash");
    // An exception can arrive before the application object exists or after it is gone; the thread
    // is then given as "other" and the process by a fixed name.
    const bool mainThread =
        QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
    const QStringList lines{
        QStringLiteral("Tavimora crash report"),
        QString(u"process    " +
                (QCoreApplication::instance() ? QCoreApplication::applicationFilePath()
                                              : QStringLiteral("tavimora")) +
                u" (pid " + QString::number(pid) + u')'),
        QString(u"version    " + MachineSummary::appVersion()),
        QString(u"system     " + MachineSummary::system()),
        QString(u"time       " + stampText(moment)),
        QString(u"thread     " + (mainThread ? QStringLiteral("main") : QStringLiteral("other"))),
        QString(u"exception  " + what),
        QString(),
        QStringLiteral("backtrace:"),
    };
    const QString report = QString((lines + stack).join(u'\n') + u'\n');
    // O_EXCL: never write into a report that is already there.
    appendBytes(QDir(folder).filePath(name), Redact::secrets(report).toUtf8(), O_EXCL);
}

void onTerminate()
{
    // Lets the reporting run once: a terminate raised from inside it finds the flag set and goes
    // straight to abort instead of starting over.
    static std::atomic_flag entered = ATOMIC_FLAG_INIT;
    if (!entered.test_and_set()) {
        try {
            QString name = QStringLiteral("no active exception");
            QString reason = QStringLiteral("no reason");
            // Null when terminate was called without an exception, as for a joinable thread being
            // destroyed; both default texts then stand.
            if (const std::exception_ptr current = std::current_exception()) {
                // Asked of the C++ runtime because a catch-all gives no type. A thrown int is
                // therefore reported as "int: no reason".
                if (const std::type_info* type = abi::__cxa_current_exception_type())
                    name = demangled(type->name());
                try {
                    std::rethrow_exception(current);
                } catch (const std::exception& e) {
                    if (e.what() && *e.what())
                        reason = QString::fromUtf8(e.what());
                } catch (...) {
                }
            }
            const QString what = QString(name + u": " + reason);
            const QStringList stack = backtraceLines();
            // Not now(), which reads State, and the lock is not held yet.
            const QDateTime moment = QDateTime::currentDateTime();
            // The main thread may be in the middle of a line, or this thread may hold the lock itself.
            std::unique_lock guard(lock(), std::defer_lock);
            // After a second without the lock the log entry is given up and the crash report alone
            // is written. `true` lets the entry past the day's size limit.
            if (guard.try_lock_for(std::chrono::seconds(1)))
                appendLocked(scrubbed({QString(u"ERROR: uncaught exception - the process is going down: " +
                                               what + u'\n' + stack.join(u'\n'))}),
                             true);
            writeCrashReport(what, stack, moment);
        } catch (...) {
        }
    }
    // Not the standard handler: it would print the exception's message, unscrubbed, to standard error.
    std::abort();
}

}

QString directory()
{
    std::lock_guard guard(lock());
    return directoryLocked();
}

// Moves no file that is already open: lines keep going to it until the day changes or
// startNewRun() is called.
void setDirectory(const QString& folder)
{
    std::lock_guard guard(lock());
    state().directory = folder;
}

std::optional<QString> current()
{
    std::lock_guard guard(lock());
    return state().current;
}

QString day()
{
    std::lock_guard guard(lock());
    return state().day;
}

QString stamp(const QDateTime& moment)
{
    return stampText(moment);
}

void write(const QString& message)
{
    std::lock_guard guard(lock());
    writeLocked(message);
}

void write(const QStringList& messages)
{
    // Without this an empty batch would still open the day's file and put a header in it.
    if (messages.isEmpty())
        return;
    std::lock_guard guard(lock());
    writeLocked(messages);
}

// Skips scrubbed() altogether, so whatever the caller left in the lines reaches the file as it is.
void writeScrubbed(const QStringList& lines)
{
    if (lines.isEmpty())
        return;
    std::lock_guard guard(lock());
    appendLocked(lines);
}

void catchExceptions()
{
    std::set_terminate(onTerminate);
}

void setClock(std::function<QDateTime()> clock)
{
    std::lock_guard guard(lock());
    state().clock = std::move(clock);
}

// Keeps the folder and the clock. With `day` cleared the next line opens the file again and writes
// a new header.
void startNewRun()
{
    std::lock_guard guard(lock());
    state().current.reset();
    state().day.clear();
    state().size = 0;
    state().full = false;
    state().leftOut = 0;
}

}
