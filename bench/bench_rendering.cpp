// Per-refresh and per-request costs of the rendering rules: a transition frame is computed on every display
// refresh of every screen in a hand-over, and every file a web wallpaper loads goes through the sandbox.
#include "Rendering/TransitionRegistry.h"
#include "Rendering/VideoFit.h"
#include "Rendering/WebSandbox.h"

#include <benchmark/benchmark.h>

using namespace tavimora;

static void TransitionFrameEveryEffect(benchmark::State& state)
{
    const QList<TransitionEffect>& effects = TransitionRegistry::all();
    // Progress carries over between rounds, so the effects are measured along the whole
    // transition.
    double p = 0;
    for (auto _ : state) {
        for (const TransitionEffect& effect : effects)
            benchmark::DoNotOptimize(effect.at(p, 2560, 1440));
        // The test comes before the step: the round at 1, or a rounding error past it, is still
        // measured, and the next starts again at 0, about 101 rounds a sweep.
        p = p >= 1 ? 0 : p + 0.01;
    }
    state.SetItemsProcessed(state.iterations() * effects.size());
}
BENCHMARK(TransitionFrameEveryEffect);

static void VideoFitWithCrop(benchmark::State& state)
{
    const CropRect crop{0.1, 0.2, 0.5, 0.6};
    for (auto _ : state) {
        for (FitMode mode : {FitMode::fill, FitMode::fit, FitMode::stretch, FitMode::center})
            benchmark::DoNotOptimize(VideoFit::compute(3840, 2160, 2560, 1440, mode, crop));
    }
    // Four modes are computed in each round, so this factor has to follow the list above for the
    // rate to stay per layout.
    state.SetItemsProcessed(state.iterations() * 4);
}
BENCHMARK(VideoFitWithCrop);

static void SandboxResolveRequest(benchmark::State& state)
{
    const QString root = QStringLiteral("/home/user/.local/share/Tavimora/Library/items/abc/page");
    // Decoded, the escapes read "café photo", and the two dots leave that folder again: the path
    // comes down to /assets/img/sprite-sheet.png.
    const QString request = QStringLiteral("/assets/img/caf%C3%A9%20photo/../sprite-sheet.png");
    for (auto _ : state)
        benchmark::DoNotOptimize(WebSandbox::resolveWithinRoot(root, request));
}
BENCHMARK(SandboxResolveRequest);

static void SandboxNavigationCheck(benchmark::State& state)
{
    // User name, port and query surround the host, so it can't be found as a plain prefix.
    const QString url =
        QStringLiteral("https://user@wallpaper.sandbox.tavimora.local:8443/scripts/app.js?v=3");
    for (auto _ : state)
        benchmark::DoNotOptimize(WebSandbox::isAllowed(url, false));
}
BENCHMARK(SandboxNavigationCheck);

BENCHMARK_MAIN();
