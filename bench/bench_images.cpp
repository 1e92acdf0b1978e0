// Costs of image wallpapers: a content load decodes every frame of an animated image at once, the flash
// guard judges the whole loop before it is shown, and a still is decoded upright.
#include "Media/DecodedImage.h"
#include "Media/ImageWallpaper.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <variant>

using namespace tavimora;

namespace {

// Media made once per run with ffmpeg: a 1080p still and a 10 s, 30 fps, 320 x 180 animated GIF.
struct Media
{
    QTemporaryDir dir;
    QString still;
    QString gif;
    bool ok = false;

    Media()
    {
        still = dir.filePath("still.png");
        gif = dir.filePath("loop.gif");
        ok = make(still, {"-f", "lavfi", "-i", "testsrc2=size=1920x1080", "-frames:v", "1"}) &&
             make(gif, {"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=30", "-t", "10"});
    }

    static bool make(const QString& path, QStringList args)
    {
        QProcess p;
        args = QStringList{"-hide_banner", "-loglevel", "error", "-y"} + args + QStringList{path};
        p.start("ffmpeg", args);
        return p.waitForFinished(120000) && p.exitCode() == 0 && QFileInfo(path).size() > 0;
    }
};

Media& media()
{
    static Media m;
    return m;
}

}

static void DecodeStill1080p(benchmark::State& state)
{
    if (!media().ok)
        return state.SkipWithError("ffmpeg could not make the media");
    for (auto _ : state)
        benchmark::DoNotOptimize(ImageWallpaper::load(media().still));
}
BENCHMARK(DecodeStill1080p)->Unit(benchmark::kMillisecond);

static void DecodeAnimatedGif300Frames(benchmark::State& state)
{
    if (!media().ok)
        return state.SkipWithError("ffmpeg could not make the media");
    qsizetype frames = 0;
    for (auto _ : state) {
        const auto result = ImageWallpaper::load(media().gif);
        frames =
            std::holds_alternative<DecodedImage>(result) ? std::get<DecodedImage>(result).frameCount() : 0;
    }
    state.counters["frames"] = double(frames);
    state.SetItemsProcessed(state.iterations() * frames);
}
BENCHMARK(DecodeAnimatedGif300Frames)->Unit(benchmark::kMillisecond);

static void JudgeLuminanceOfEveryFrame(benchmark::State& state)
{
    if (!media().ok)
        return state.SkipWithError("ffmpeg could not make the media");
    const auto result = ImageWallpaper::load(media().gif);
    if (!std::holds_alternative<DecodedImage>(result))
        return state.SkipWithError("the GIF did not decode");
    const DecodedImage& image = std::get<DecodedImage>(result);
    for (auto _ : state)
        benchmark::DoNotOptimize(image.frameLuminances(FitRect::unit()));
    state.SetItemsProcessed(state.iterations() * image.frameCount());
}
BENCHMARK(JudgeLuminanceOfEveryFrame)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
