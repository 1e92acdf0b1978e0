// One policy evaluation as the controller runs it twice a second: classify the window list over the
// screens, then decide. Also the pieces that grow with the window count, and the flash analyzer's
// per-frame costs.
#include "Playback/ActivityClassifier.h"
#include "Playback/FlashAnalyzer.h"
#include "Playback/PlaybackPolicy.h"

#include <benchmark/benchmark.h>

#include <QRandomGenerator>

using namespace tavimora;

namespace {

QList<MonitorInfo> fourScreens()
{
    return {{"display-1", 0, 0, 2560, 1440},
            {"display-2", 2560, 0, 1920, 1080},
            {"display-3", 0, 1440, 1920, 1080},
            {"display-4", 1920, 1440, 3840, 2160}};
}

// A busy desktop: windows of every size, some spanning screens, some maximized or hidden, one in front.
QList<WindowSnapshot> desktop(int count)
{
    QRandomGenerator random(4242);
    QList<WindowSnapshot> windows;
    for (int i = 0; i < count; ++i) {
        WindowSnapshot w;
        w.id = i + 1;
        w.left = random.bounded(-200, 5600);
        w.top = random.bounded(-100, 3400);
        w.right = w.left + random.bounded(80, 2200);
        w.bottom = w.top + random.bounded(60, 1300);
        w.isForeground = i == 0;
        w.isMaximized = i % 17 == 0;
        w.isShell = i % 29 == 0;
        w.isVisible = i % 13 != 0;
        windows.append(w);
    }
    return windows;
}

void PolicyEvaluation(benchmark::State& state)
{
    const QList<MonitorInfo> screens = fourScreens();
    const QList<WindowSnapshot> windows = desktop(int(state.range(0)));
    PowerSettings power;
    power.onOccluded = PauseAction::pause;
    power.onMaximized = PauseAction::mute;
    const AccessibilitySettings accessibility;
    for (auto _ : state) {
        SystemState system;
        system.onBattery = true;
        system.monitors = ActivityClassifier::classify(screens, windows, false);
        PlaybackDecision decision = PlaybackPolicy::evaluate(power, accessibility, system);
        benchmark::DoNotOptimize(decision);
    }
}
BENCHMARK(PolicyEvaluation)->Arg(10)->Arg(300)->Arg(1000)->Unit(benchmark::kMicrosecond);

void UnionArea(benchmark::State& state)
{
    QList<ActivityClassifier::Rect> rects;
    for (const WindowSnapshot& w : desktop(int(state.range(0))))
        rects.append({w.left, w.top, w.right, w.bottom});
    for (auto _ : state)
        benchmark::DoNotOptimize(ActivityClassifier::unionArea(rects));
}
BENCHMARK(UnionArea)->Arg(300)->Unit(benchmark::kMicrosecond);

void FlashObserve(benchmark::State& state)
{
    FlashAnalyzer analyzer;
    qint64 frame = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(analyzer.observe(frame / 60.0, frame % 2 ? 0.9 : 0.1));
        ++frame;
    }
}
BENCHMARK(FlashObserve);

void MeanLuminance1080p(benchmark::State& state)
{
    const int width = 1920;
    const int height = 1080;
    QByteArray frame(width * height * 4, '\0');
    for (qsizetype i = 0; i < frame.size(); ++i)
        frame[i] = char(i * 31 % 251);
    const qint64 step = state.range(0);
    for (auto _ : state)
        benchmark::DoNotOptimize(FlashAnalyzer::meanLuminance(frame, width, height, width * 4, step));
}
BENCHMARK(MeanLuminance1080p)->Arg(4)->Arg(8)->Unit(benchmark::kMicrosecond);

}

BENCHMARK_MAIN();
