#include "AppLog.h"

#include "DiagnosticLog.h"

#include "Diagnostics/LogLimits.h"
#include "Diagnostics/Redact.h"
#include "Support/Paths.h"
#include "Support/Rfc3339.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavimora {

namespace {

std::atomic<bool> g_writesTranscript{true};
// Set under the turn as the process leaves: nothing is written after it.
std::atomic<bool> g_closed{false};

std::mutex& writeTurn()
{
    static std::mutex* turn =
        new std::mutex; // never destroyed: threads may still log while the process exits
    return *turn;
}

int openTranscript(const QString& path, int extra = 0)
{
    return ::open(QFile::encodeName(path).constData(),
                  O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | extra, 0600);
}

bool writeAll(int fd, const QByteArray& bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// Appends to the transcript, creating it 0600; a link where the file should be is refused, not followed.
// A transcript that would pass its limit moves to ".1", replacing the one before, and a fresh one starts
// with a line saying where the earlier lines are.
void appendToTranscript(const QByteArray& bytes, const QString& stamp)
{
    const QString path = AppLog::transcriptPath();
    if (path.isEmpty())
        return;
    int fd = openTranscript(path);
    if (fd < 0)
        return;
    struct stat st
    {
    };
    if (::fstat(fd, &st) == 0 && st.st_size > 0 && st.st_size + bytes.size() > LogLimits::transcriptBytes) {
        ::close(fd);
        const QString earlier = path + QStringLiteral(".1");
        if (::rename(QFile::encodeName(path).constData(), QFile::encodeName(earlier).constData()) != 0)
            return;
        fd = openTranscript(path, O_EXCL);
        if (fd < 0)
            return;
        writeAll(fd, (stamp + QStringLiteral("log: the earlier lines of this log are in ") +
                      QFileInfo(earlier).fileName() + u'\n')
                         .toUtf8());
    }
    writeAll(fd, bytes);
    ::close(fd);
}

}

namespace AppLog {

bool writesTranscript()
{
    return g_writesTranscript.load();
}

void setWritesTranscript(bool on)
{
    g_writesTranscript.store(on);
}

QString transcriptPath()
{
    const Result<QString> folder = Paths::privateTempFolder();
    if (!folder.ok())
        return {};
    return *folder + QStringLiteral("/tavimora.log");
}

QString flattened(const QString& line)
{
    QString text = line;
    if (text.contains(u'\n') || text.contains(u'\r')) {
        text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        text.replace(u'\r', u'\n');
        while (text.endsWith(u'\n'))
            text.chop(1);
    }
    // Every other control (escape sequences that move a terminal's cursor or hide text among them) and
    // the Unicode line separators are shown, not obeyed, so a file name cannot hide or forge a line.
    QString out;
    out.reserve(text.size());
    for (const QChar c : std::as_const(text)) {
        const char16_t u = c.unicode();
        if (u == u'\n')
            out += QStringLiteral("\n    ");
        else if (u < 0x20 || (u >= 0x7f && u <= 0x9f))
            out += QStringLiteral("\\x%1").arg(uint(u), 2, 16, QLatin1Char('0'));
        else if (u == 0x2028 || u == 0x2029)
            out += QStringLiteral("\\u%1").arg(uint(u), 4, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

}

namespace {

// Writes the lines to every sink, on whichever thread holds the turn. Each is scrubbed once, then cut
// to its longest.
void writeNow(const QStringList& lines)
{
    const std::lock_guard<std::mutex> held(writeTurn());
    if (g_closed)
        return;
    QStringList texts;
    texts.reserve(lines.size());
    QByteArray out;
    QByteArray transcript;
    const bool toTranscript = AppLog::writesTranscript();
    const QString stamp = toTranscript ? Rfc3339::format(QDateTime::currentDateTimeUtc()) + u' ' : QString();
    for (const QString& line : lines) {
        texts.append(LogLimits::cut(Redact::secrets(AppLog::flattened(line))));
        out += texts.last().toUtf8() + '\n';
        if (toTranscript)
            transcript += (stamp + texts.last() + u'\n').toUtf8();
    }
    std::fwrite(out.constData(), 1, size_t(out.size()), stdout);
    std::fflush(stdout);
    DiagnosticLog::writeScrubbed(texts);
    if (toTranscript)
        appendToTranscript(transcript, stamp);
}

// Lines of other threads wait here for the main thread, in the order they were logged. Once the main
// thread will run no more events (the application object is going, or the process exits), they are
// written at once instead, so none is lost.
struct HandOver
{
    std::mutex lock;
    QStringList pending;
    bool drainQueued = false;
    bool direct = false;
    QCoreApplication* watched = nullptr;
    bool exitHooked = false;
};

HandOver& handOver()
{
    static HandOver* h = new HandOver; // never destroyed: threads may still log while the process exits
    return *h;
}

QStringList takePending()
{
    HandOver& h = handOver();
    const std::lock_guard<std::mutex> held(h.lock);
    h.drainQueued = false;
    return std::exchange(h.pending, {});
}

void drainPending()
{
    const QStringList lines = takePending();
    if (!lines.isEmpty())
        writeNow(lines);
}

// From here on every line is written on the thread that logs it.
void endHandOver()
{
    HandOver& h = handOver();
    QStringList lines;
    {
        const std::lock_guard<std::mutex> held(h.lock);
        h.direct = true;
        lines = std::exchange(h.pending, {});
    }
    if (!lines.isEmpty())
        writeNow(lines);
}

// True when the lines were queued for the main thread.
bool handedOver(const QStringList& lines)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread())
        return false;
    HandOver& h = handOver();
    const std::lock_guard<std::mutex> held(h.lock);
    if (h.direct && h.watched == app)
        return false;
    if (h.watched != app) {
        // The application object flushes what is left while it is taken down; the exit does too when
        // it never is.
        h.watched = app;
        h.direct = false;
        qAddPostRoutine(endHandOver);
        if (!std::exchange(h.exitHooked, true)) {
            (void)DiagnosticLog::directory(); // its state is made before the hook, so it outlives the hook
            std::atexit(endHandOver);
        }
    }
    h.pending += lines;
    if (!std::exchange(h.drainQueued, true))
        QMetaObject::invokeMethod(app, &drainPending, Qt::QueuedConnection);
    return true;
}

}

void log(const QString& line)
{
    log(QStringList{line});
}

void AppLog::close()
{
    const std::lock_guard<std::mutex> held(writeTurn());
    g_closed = true;
    (void)takePending();
}

void log(const QStringList& lines)
{
    if (lines.isEmpty() || g_closed || handedOver(lines))
        return;
    // What other threads logged earlier goes first.
    if (QCoreApplication* app = QCoreApplication::instance();
        app && QThread::currentThread() == app->thread())
        drainPending();
    writeNow(lines);
}

}
