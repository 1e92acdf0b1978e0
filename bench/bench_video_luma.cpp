// The flash guard asks a playing video for the luminance of its newest frame up to 60 times a second:
// reading the luma plane into the 128 x 72 grid must cost far less than turning the frame into an image.
#include "Media/VideoWallpaper.h"

#include "BenchFrames.h"

#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QVideoFrame>

using namespace tavimora;

namespace {

QVideoFrame makeFrame()
{
    return bench::makeYuvFrame(128, 128);
}

void lumaGrid(benchmark::State& state)
{
    const QVideoFrame frame = makeFrame();
    for (auto _ : state)
        benchmark::DoNotOptimize(VideoWallpaper::lumaGrid(frame));
}
BENCHMARK(lumaGrid)->Unit(benchmark::kMicrosecond);

// What the grid saves: converting the whole frame to an image. A frame keeps the image it made, so every
// round converts a new one.
void toImage(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        QVideoFrame frame = makeFrame();
        state.ResumeTiming();
        benchmark::DoNotOptimize(frame.toImage());
    }
}
BENCHMARK(toImage)->Unit(benchmark::kMicrosecond);

}

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
