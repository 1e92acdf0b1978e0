/*
 * Records what each tool run cost, forges MP4 files whose tables promise far more samples than
 * they hold, and measures the peak memory of code run in a forked child. The watch gathers runs
 * through the process runner's observer from its construction to its destruction, so it must exist
 * before the tools start. The forging patches sample tables in place, then cuts the file short.
 */
#include "ToolRuns.h"

#include "TestSupport.h"

#include <QFileInfo>
#include <QtEndian>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace tavimora::test {

ToolRunWatch::ToolRunWatch()
{
    ProcessRunner::setObserver([this](const QString& program, const QStringList& arguments,
                                      const RunOptions& options, const RunResult& result) {
        QMutexLocker locker(&m_lock);
        m_runs.append({QFileInfo(program).fileName(), arguments, options.addressSpaceLimitBytes,
                       result.exitCode, result.peakKilobytes});
    });
}

ToolRunWatch::~ToolRunWatch()
{
    // The observer captured this object, so it must be gone before the list and lock are.
    ProcessRunner::setObserver({});
}

QList<ToolRunWatch::Run> ToolRunWatch::mediaRuns() const
{
    QMutexLocker locker(&m_lock);
    QList<Run> media;
    for (const Run& run : m_runs)
        if (run.tool == u"ffmpeg" || run.tool == u"ffprobe")
            media.append(run);
    return media;
}

namespace {

quint32 sizeAt(const QByteArray& bytes, qsizetype at)
{
    return qFromBigEndian<quint32>(bytes.constData() + at);
}

// Walks the boxes between two offsets, entering only containers that lead to the sample tables.
// Values are overwritten without moving bytes, so box sizes and file offsets stay valid.
void claim(QByteArray& bytes, qsizetype from, qsizetype to, quint32 samples, bool inOneChunk)
{
    while (from + 8 <= to) {
        const qsizetype size = sizeAt(bytes, from);
        // A size of 0 or 1 (to the end, or a 64-bit length) also ends the walk at this level.
        if (size < 8 || from + size > to)
            return;
        const QByteArray type = bytes.mid(from + 4, 4);
        if (type == "moov" || type == "trak" || type == "mdia" || type == "minf" || type == "stbl")
            claim(bytes, from + 8, from + size, samples, inOneChunk);
        // After the version and flags, stsz holds the one size every sample has (else 0) and the count of
        // samples; stts the count of its entries and the first entry's count of samples.
        if ((type == "stsz" || type == "stts") && size >= 24) {
            // With one-byte samples, 60,000,000 of them claim only 60 MB of media.
            qToBigEndian<quint32>(1, bytes.data() + from + 12);
            qToBigEndian<quint32>(samples, bytes.data() + from + 16);
        }
        // stsc: the count of its entries, then the first entry's first chunk and its count of samples.
        if (inOneChunk && type == "stsc" && size >= 28) {
            qToBigEndian<quint32>(1, bytes.data() + from + 12);
            qToBigEndian<quint32>(samples, bytes.data() + from + 20);
        }
        from += size;
    }
}

}

QByteArray claimingSamples(const QString& source, quint32 samples, qsizetype keep, bool inOneChunk)
{
    QByteArray bytes = readAll(source);
    claim(bytes, 0, bytes.size(), samples, inOneChunk);
    // Cutting comes last because the walk stops at a box running past the end; the tables survive
    // only if they lie within the kept bytes.
    return bytes.left(keep);
}

long peakKilobytesInChild(const std::function<void()>& body)
{
    const pid_t child = ::fork();
    if (child == 0) {
        // Leaving by _exit keeps the child from running the parent's exit handlers and flushing
        // its copied buffers.
        body();
        ::_exit(0);
    }
    if (child < 0)
        return -1;
    int status = 0;
    rusage usage = {};
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (::wait4(child, &status, WNOHANG, &usage) == 0) {
        if (std::chrono::steady_clock::now() > giveUp) {
            ::kill(child, SIGKILL);
            ::wait4(child, &status, 0, &usage);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return usage.ru_maxrss;
}

}
