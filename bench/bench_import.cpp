// Importing a large video into the library: hashing and copying, streamed in chunks.
//
// Run with "--once <file> <library root>" it imports one file into a fresh library and prints what it
// made; bench/import_vs_coreutils.sh times that against sha256sum and cp. Without arguments it runs the
// Google Benchmark cases below on a 256 MB file it writes to the temporary folder.
#include "Library/WallpaperLibrary.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <cstdio>
#include <cstring>

using namespace tavimora;

namespace {

QString sampleFile(const QString& folder, qint64 bytes)
{
    const QString path = folder + "/sample.mp4";
    QFile file(path);
    if (file.exists() && file.size() == bytes)
        return path;
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    QByteArray chunk(1 << 20, Qt::Uninitialized);
    QRandomGenerator random(7);
    for (qint64 written = 0; written < bytes; written += chunk.size()) {
        random.fillRange(reinterpret_cast<quint32*>(chunk.data()), chunk.size() / 4);
        file.write(chunk.constData(), std::min<qint64>(chunk.size(), bytes - written));
    }
    return path;
}

QTemporaryDir& workFolder()
{
    static QTemporaryDir dir;
    return dir;
}

constexpr qint64 kBenchBytes = 256LL << 20;

void BM_HashFile(benchmark::State& state)
{
    const QString file = sampleFile(workFolder().path(), kBenchBytes);
    for (auto _ : state)
        benchmark::DoNotOptimize(WallpaperLibrary::hashFile(file));
    state.SetBytesProcessed(state.iterations() * kBenchBytes);
}
BENCHMARK(BM_HashFile)->Unit(benchmark::kMillisecond);

void BM_ImportFile(benchmark::State& state)
{
    const QString file = sampleFile(workFolder().path(), kBenchBytes);
    for (auto _ : state) {
        state.PauseTiming();
        const QString root = workFolder().path() + "/Library";
        QDir(root).removeRecursively();
        state.ResumeTiming();
        WallpaperLibrary library(root);
        benchmark::DoNotOptimize(library.importItem(file));
    }
    state.SetBytesProcessed(state.iterations() * kBenchBytes);
}
BENCHMARK(BM_ImportFile)->Unit(benchmark::kMillisecond);

int importOnce(const QString& file, const QString& root)
{
    QElapsedTimer timer;
    timer.start();
    WallpaperLibrary library(root);
    const auto item = library.importItem(file);
    if (!item) {
        std::fprintf(stderr, "import failed: %s\n", qPrintable(library.lastError().value_or(QString())));
        return 1;
    }
    std::printf("imported %s sha256 %s in %lld ms\n", qPrintable(item->id), qPrintable(item->sha256),
                timer.elapsed());
    return 0;
}

}

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--once") == 0) {
        QCoreApplication app(argc, argv);
        return importOnce(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
