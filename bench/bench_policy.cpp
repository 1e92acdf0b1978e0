// One policy evaluation as the controller runs it twice a second: classify the window list over the
// screens, then decide. Also the pieces that grow with the window count, and the flash analyzer's
// per-frame costs. With an X display that has a window manager (Xvfb and openbox will do), also the whole
// evaluation with the system watcher's sampling of 100 real windows of ten other processes.
#include "Playback/ActivityClassifier.h"
#include "Playback/FlashAnalyzer.h"
#include "Playback/PlaybackPolicy.h"
#include "System/SystemWatcher.h"

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QRandomGenerator>
#include <QThread>

#include <xcb/xcb.h>

#include <cstring>
#include <memory>
#include <vector>

using namespace tavimora;

namespace {

// The screens touch without gaps: display-2 begins at 2560, where display-1 ends, and the lower
// row at 1440. Together they reach 5760 x 3600, which the window positions in desktop() are chosen
// to cover.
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
    // The fixed seed makes every run measure the same windows, and a smaller count gives the first
    // windows of a larger one.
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
        // The strides share no factor, so the flags mix: index 13 is hidden, 17 is maximized, 29
        // is a shell window, and after index 0 the first that is both maximized and hidden is 221
        // (13 x 17).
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
        // The state is built anew in each round, as a fresh evaluation would need, while the
        // screens, windows and settings are made once outside the timing.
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
    // Hidden and shell windows are taken as well, so the number of rectangles is exactly the
    // benchmark's argument.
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
        // Time moves on by 1/60 s a round and the luminance jumps between 0.1 and 0.9 at every
        // frame. One analyzer serves all rounds, so its cost is measured with the history of a
        // running, constantly changing picture.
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
    // Fills the picture with uneven bytes from 0 to 250; for example, i = 9 gives 279 % 251 = 28.
    for (qsizetype i = 0; i < frame.size(); ++i)
        frame[i] = char(i * 31 % 251);
    const qint64 step = state.range(0);
    for (auto _ : state)
        benchmark::DoNotOptimize(FlashAnalyzer::meanLuminance(frame, width, height, width * 4, step));
}
BENCHMARK(MeanLuminance1080p)->Arg(4)->Arg(8)->Unit(benchmark::kMicrosecond);

// The sampled desktop: 100 windows of other processes on the first X screen, made once for every run.
struct Desktop
{
    xcb_connection_t* connection = nullptr;
    std::vector<std::unique_ptr<QProcess>> owners;
    // Length of the window manager's list once the windows are up, including windows that were
    // there before. The watcher benchmarks are skipped when it is 0.
    int listed = 0;
};
Desktop* g_desktop = nullptr;

// Asks the X server and waits for the answer. The length comes in bytes and a window id takes
// four, so 400 bytes mean 100 windows. A failed request or an absent property counts as 0.
int listedWindows(xcb_connection_t* c, xcb_window_t root, xcb_atom_t list)
{
    xcb_get_property_reply_t* r =
        xcb_get_property_reply(c, xcb_get_property(c, 0, root, list, XCB_ATOM_WINDOW, 0, 65536), nullptr);
    const int count = r ? xcb_get_property_value_length(r) / 4 : 0;
    free(r);
    return count;
}

xcb_atom_t atom(xcb_connection_t* c, const char* name)
{
    xcb_intern_atom_reply_t* r =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = r ? r->atom : 0;
    free(r);
    return a;
}

// Starts the owners, creates windows that carry their process ids, and waits until the window
// manager lists them. g_desktop is set only at the end, so a failed connection leaves it null and
// the watcher benchmarks are skipped.
void makeDesktop(int count)
{
    auto* d = new Desktop;
    d->connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(d->connection))
        return;
    for (int i = 0; i < 10; ++i) {
        auto owner = std::make_unique<QProcess>();
        owner->start(QStringLiteral("sleep"), {QStringLiteral("3600")});
        // The process id is needed below and is valid only once the process has started.
        owner->waitForStarted();
        d->owners.push_back(std::move(owner));
    }
    xcb_connection_t* c = d->connection;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_atom_t pidAtom = atom(c, "_NET_WM_PID");
    const xcb_atom_t listAtom = atom(c, "_NET_CLIENT_LIST_STACKING");
    // Windows already on the screen must not count as ours: with 3 listed before and 100 made, the
    // wait below is for 103.
    const int before = listedWindows(c, screen->root, listAtom);
    QRandomGenerator random(77);
    for (int i = 0; i < count; ++i) {
        const xcb_window_t w = xcb_generate_id(c);
        const uint32_t values[] = {screen->black_pixel};
        xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, int16_t(random.bounded(0, 1500)),
                          int16_t(random.bounded(0, 800)), uint16_t(random.bounded(80, 600)),
                          uint16_t(random.bounded(60, 400)), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          screen->root_visual, XCB_CW_BACK_PIXEL, values);
        // Each owner gets every tenth window, so 100 windows make ten apiece. The id is set before
        // the window is mapped, so it is already there when the window manager first handles the
        // window.
        const uint32_t pid = uint32_t(d->owners[size_t(i % 10)]->processId());
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, pidAtom, XCB_ATOM_CARDINAL, 32, 1, &pid);
        xcb_map_window(c, w);
    }
    xcb_flush(c);
    QElapsedTimer waited;
    waited.start();
    // The list is kept by the window manager, which takes in new windows in its own time, hence
    // the polling. Without one the list does not grow and the wait ends after 20 s.
    while (waited.elapsed() < 20000 && listedWindows(c, screen->root, listAtom) < before + count)
        QThread::msleep(50);
    d->listed = listedWindows(c, screen->root, listAtom);
    g_desktop = d;
}

void WatcherSnapshotWindows(benchmark::State& state)
{
    if (!g_desktop || g_desktop->listed == 0) {
        state.SkipWithError("needs an X display with a window manager");
        return;
    }
    SystemWatcher watcher{SystemWatcher::Sources{}};
    watcher.setScreenShareApps(AccessibilitySettings::defaultScreenShareApps());
    qsizetype sampled = 0;
    for (auto _ : state) {
        const SystemWatcher::WindowList list = watcher.snapshotWindows();
        // value(0) gives an empty entry when there are no screens, so the counter then reads 0
        // instead of the access failing.
        sampled = list.screens.value(0).windows.size();
        benchmark::DoNotOptimize(list);
    }
    state.counters["windows"] = double(sampled);
}
BENCHMARK(WatcherSnapshotWindows)->Unit(benchmark::kMicrosecond);

// What the controller does on every firing: probe (screens, windows, meeting check, thermal zones,
// display power) and decide.
void WatcherProbeAndDecide(benchmark::State& state)
{
    if (!g_desktop || g_desktop->listed == 0) {
        state.SkipWithError("needs an X display with a window manager");
        return;
    }
    SystemWatcher watcher{SystemWatcher::Sources{}};
    watcher.setScreenShareApps(AccessibilitySettings::defaultScreenShareApps());
    // The watcher is started before the first probe, outside the timing; the snapshot benchmark
    // above does without this.
    watcher.start();
    PowerSettings power;
    power.onOccluded = PauseAction::pause;
    const AccessibilitySettings accessibility;
    for (auto _ : state) {
        const SystemState system = watcher.probe();
        PlaybackDecision decision = PlaybackPolicy::evaluate(power, accessibility, system);
        benchmark::DoNotOptimize(decision);
    }
    // This is the number listed when the desktop was made, not what the probe sampled.
    state.counters["windows"] = double(g_desktop->listed);
}
BENCHMARK(WatcherProbeAndDecide)->Unit(benchmark::kMicrosecond);

}

int main(int argc, char** argv)
{
    // Runs first so that the benchmark flags are taken out of the arguments before Qt sees them.
    benchmark::Initialize(&argc, argv);
    std::unique_ptr<QGuiApplication> app;
    if (qEnvironmentVariableIsSet("DISPLAY")) {
        // Has to be set before the application object is made, which picks its platform then.
        // Without DISPLAY neither the application nor the desktop exists, and the cases that need
        // no windows still run.
        qputenv("QT_QPA_PLATFORM", "xcb");
        app = std::make_unique<QGuiApplication>(argc, argv);
        makeDesktop(100);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_desktop) {
        // The Desktop is not deleted, so no QProcess destructor would end the sleeping processes;
        // they are stopped here. Closing the connection makes the X server remove the windows.
        for (auto& owner : g_desktop->owners) {
            owner->kill();
            owner->waitForFinished();
        }
        xcb_disconnect(g_desktop->connection);
    }
    return 0;
}
