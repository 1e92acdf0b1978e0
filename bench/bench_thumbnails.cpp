// The cost of a picture's library thumbnail, made on the import's threads for every picture dropped: the
// picture decoded upright (large ones at a reduced size), scaled to cover 320 x 180 and written as JPEG.
#include "Library/WallpaperLibrary.h"
#include "Media/ImageWallpaper.h"
#include "Media/LibraryThumbnails.h"

#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QImage>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace tavimora;

namespace {

// A photograph-like picture: smooth gradients with some grain, so the encoder has real work to do.
QImage picture(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    QRandomGenerator noise(7);
    for (int y = 0; y < size.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            const int grain = int(noise.bounded(24));
            line[x] = qRgb((x * 255 / size.width() + grain) & 0xff, (y * 255 / size.height() + grain) & 0xff,
                           int(127 + 120 * std::sin((x + y) * 0.01)));
        }
    }
    return image;
}

struct Pictures
{
    QTemporaryDir dir;
    QString smallPng;
    QString fullHdJpeg;
    QString largeJpeg;
    bool ok = false;

    Pictures()
    {
        smallPng = dir.filePath("small.png");
        fullHdJpeg = dir.filePath("full-hd.jpg");
        largeJpeg = dir.filePath("large.jpg");
        ok = picture(QSize(64, 64)).save(smallPng) && picture(QSize(1920, 1080)).save(fullHdJpeg, "jpeg", 90) &&
             picture(QSize(4000, 3000)).save(largeJpeg, "jpeg", 90);
    }
};

Pictures& pictures()
{
    static Pictures p;
    return p;
}

// CPU time is the whole process's: Qt's painter hands parts of its work to other threads.

// Through the writer the import installs, flushing left to the caller as in an import.
void writeThumbnail(benchmark::State& state, const QString& source)
{
    if (!pictures().ok)
        return state.SkipWithError("could not make the pictures");
    QTemporaryDir out;
    WallpaperLibrary library(out.filePath("Library"));
    LibraryThumbnails::attach(library, {});
    // A fresh name each time, as each import has: replacing a file would add the file system's flush.
    int n = 0;
    for (auto _ : state)
        library.writeImageThumbnail(source, out.filePath(QString("thumb-%1.jpg").arg(++n)));
    state.SetItemsProcessed(state.iterations());
}

// Other work on a shared machine only ever adds time: with repetitions, the least is the steadiest figure.
void perPicture(benchmark::internal::Benchmark* b)
{
    b->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime()->ComputeStatistics("min", [](const std::vector<double>& v) {
        return *std::min_element(v.begin(), v.end());
    });
}

}

static void ThumbnailOfSmallPng(benchmark::State& state)
{
    writeThumbnail(state, pictures().smallPng);
}
BENCHMARK(ThumbnailOfSmallPng)->Apply(perPicture);

static void ThumbnailOfFullHdJpeg(benchmark::State& state)
{
    writeThumbnail(state, pictures().fullHdJpeg);
}
BENCHMARK(ThumbnailOfFullHdJpeg)->Apply(perPicture);

static void ThumbnailOfLargeJpeg(benchmark::State& state)
{
    writeThumbnail(state, pictures().largeJpeg);
}
BENCHMARK(ThumbnailOfLargeJpeg)->Apply(perPicture);

// The scale-and-encode step alone, from a picture already decoded.
static void ScaleAndEncodeSmallPicture(benchmark::State& state)
{
    QTemporaryDir out;
    const QImage image = picture(QSize(64, 64));
    int n = 0;
    for (auto _ : state)
        LibraryThumbnails::write(image, out.filePath(QString("thumb-%1.jpg").arg(++n)), AtomicFile::Flush::byCaller);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(ScaleAndEncodeSmallPicture)->Apply(perPicture);

int main(int argc, char** argv)
{
    // The import's threads run inside the application; Qt's image plugins load the same way.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
