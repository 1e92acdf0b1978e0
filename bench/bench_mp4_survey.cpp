// The in-process header read of clips whose boxes once made the survey before it slow: a metadata box of
// 16 MB without a handler (once read four bytes at a time, 7.8 s) and sound settings nested eight deep
// (once walked 256 times over, 8.2 s). Each is surveyed alone, and measured whole as the placement does.
#include "Media/DirectDecode.h"
#include "Media/Mp4Survey.h"

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tavimora;

namespace {

QByteArray box(const QByteArray& type, const QByteArray& contents)
{
    QByteArray head(4, Qt::Uninitialized);
    qToBigEndian<quint32>(quint32(8 + contents.size()), head.data());
    return head + type + contents;
}

struct Clips
{
    QTemporaryDir dir;
    QString metadata;
    QString nested;
    bool ok = false;

    Clips()
    {
        const QString plain = dir.filePath("plain.mp4");
        ok = QProcess::execute("ffmpeg",
                               {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=320x180:rate=30",
                                "-t", "1", "-c:v", "libx264", "-pix_fmt", "yuv420p", plain}) == 0;
        QFile file(plain);
        if (!ok || !file.open(QIODevice::ReadOnly))
            return;
        const QByteArray bytes = file.readAll();
        QByteArray waves = box("free", {}).repeated(700);
        for (int level = 0; level < 8; ++level)
            waves = box("wave", waves);
        metadata = dir.filePath("metadata.mp4");
        nested = dir.filePath("nested.mp4");
        ok = write(metadata, bytes, box("meta", QByteArray(16 << 20, '\0'))) && write(nested, bytes, waves);
    }

    // `bytes` with `inMovie` first in its movie box (which, made by ffmpeg, is the file's last box).
    static bool write(const QString& path, QByteArray bytes, const QByteArray& inMovie)
    {
        const qsizetype movie = bytes.indexOf("moov") - 4;
        if (movie < 0)
            return false;
        qToBigEndian<quint32>(qFromBigEndian<quint32>(bytes.constData() + movie) + quint32(inMovie.size()),
                              bytes.data() + movie);
        bytes.insert(movie + 8, inMovie);
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    }
};

Clips& clips()
{
    static Clips c;
    return c;
}

void survey(benchmark::State& state, const QString& path)
{
    if (!clips().ok)
        return state.SkipWithError("ffmpeg could not make the clips");
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    struct stat status = {};
    ::fstat(fd, &status);
    for (auto _ : state)
        benchmark::DoNotOptimize(Mp4Survey::survey(fd, status.st_size));
    ::close(fd);
}

void measure(benchmark::State& state, const QString& path)
{
    if (!clips().ok)
        return state.SkipWithError("ffmpeg could not make the clips");
    for (auto _ : state) {
        // A copy each time: a measurement is kept for a file that stays the same.
        state.PauseTiming();
        const QString copy = path + ".copy.mp4";
        QFile::remove(copy);
        QFile::copy(path, copy);
        state.ResumeTiming();
        benchmark::DoNotOptimize(DirectDecode::measure(copy, 15000).track.has_value());
    }
}

void SurveyOfLargeMetadata(benchmark::State& state)
{
    survey(state, clips().metadata);
}
void SurveyOfNestedSoundSettings(benchmark::State& state)
{
    survey(state, clips().nested);
}
void MeasureOfLargeMetadata(benchmark::State& state)
{
    measure(state, clips().metadata);
}
void MeasureOfNestedSoundSettings(benchmark::State& state)
{
    measure(state, clips().nested);
}

}

BENCHMARK(SurveyOfLargeMetadata)->Unit(benchmark::kMillisecond);
BENCHMARK(SurveyOfNestedSoundSettings)->Unit(benchmark::kMillisecond);
BENCHMARK(MeasureOfLargeMetadata)->Unit(benchmark::kMillisecond);
BENCHMARK(MeasureOfNestedSoundSettings)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
