// What one 1080p frame costs on the software scene graph's conversion thread: libswscale's conversion to
// RGB at the source size, scaled to another screen size, with dim and saturation folded into its matrix,
// and the CPU sharpening pass on top. At 30 fps a frame has 33 ms.
#include "Media/FrameConverter.h"

#include "BenchFrames.h"

#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QVideoFrame>

using namespace tavimora;

namespace {

QVideoFrame makeFrame()
{
    return bench::makeYuvFrame(90, 170);
}

void convert(benchmark::State& state, QSize size, FrameLook look)
{
    const QVideoFrame frame = makeFrame();
    for (auto _ : state)
        benchmark::DoNotOptimize(FrameConversion::convert(frame, QTransform(), {size, look}));
}
BENCHMARK_CAPTURE(convert, plain_1080p, QSize(1920, 1080), FrameLook{})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(convert, scaled_to_1280x1024, QSize(1280, 1024), FrameLook{})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(convert, scaled_to_2560x1440, QSize(2560, 1440), FrameLook{})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(convert, dim_and_saturation, QSize(1920, 1080), FrameLook{0.3, 0.5, 0})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(convert, dim_saturation_sharpen, QSize(1920, 1080), FrameLook{0.3, 0.5, 0.5})
    ->Unit(benchmark::kMillisecond);

// The passes on their own, on an RGB 1080p picture.
void sharpenPass(benchmark::State& state)
{
    QImage image = FrameConversion::convert(makeFrame(), QTransform(), {QSize(1920, 1080), {}});
    for (auto _ : state)
        FrameConversion::sharpen(image, 0.5);
}
BENCHMARK(sharpenPass)->Unit(benchmark::kMillisecond);

void colourPass(benchmark::State& state)
{
    QImage image = FrameConversion::convert(makeFrame(), QTransform(), {QSize(1920, 1080), {}});
    for (auto _ : state)
        FrameConversion::applyColour(image, 0.1, 0.9);
}
BENCHMARK(colourPass)->Unit(benchmark::kMillisecond);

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
