#pragma once

#include "Processes/ProcessRunner.h"

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>

#include <functional>

namespace tavimora::test {

// Every program the process runner starts while this lives, with the bound it ran under.
class ToolRunWatch
{
public:
    struct Run
    {
        QString tool; // the program's file name
        QStringList arguments;
        qint64 bound = 0; // RunOptions::addressSpaceLimitBytes
        int exitCode = -1;
        long peakKilobytes = 0; // the child's largest resident size
    };

    ToolRunWatch();
    ~ToolRunWatch();
    ToolRunWatch(const ToolRunWatch&) = delete;
    ToolRunWatch& operator=(const ToolRunWatch&) = delete;

    // The runs of ffmpeg and ffprobe so far, in the order they ended.
    QList<Run> mediaRuns() const;

private:
    mutable QMutex m_lock;
    QList<Run> m_runs;
};

// The MP4 at `source` with every track's size and time tables claiming `samples` samples of one byte,
// cut to `keep` bytes: a small header whose index ffmpeg builds in full, gigabytes of it. `inOneChunk`: the
// sample-to-chunk table puts them all in the first chunk too, so the index is written entry by entry, not
// only reserved.
QByteArray claimingSamples(const QString& source, quint32 samples = 80000000, qsizetype keep = 32768,
                           bool inOneChunk = false);

// Runs `body` in a child process and answers the peak memory (KB) of the child or of a tool it started
// and waited for, whichever is larger; -1 when it did not end within two minutes.
long peakKilobytesInChild(const std::function<void()>& body);

}
