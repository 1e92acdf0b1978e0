// The flash guard's sampler runs 60 times a second while a video plays. One tick with two screens
// showing one 1080p video reads that video's newest frame once, into two regions, and feeds two
// analyzers; a tick without a new frame only checks for one.
#include "FlashGuard.h"

#include "Media/DecodedImage.h"
#include "Media/VideoWallpaper.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>

using namespace tavimora;

namespace {

// Answers the guard in the application's place: the getters return what a benchmark put into the
// fields, the setters store what they are given, and whatever would persist, publish, notify or
// log does nothing, so none of that work falls into a timed tick.
struct Host : FlashGuard::Host
{
    QMap<QString, WallpaperContent> shown;
    QMap<QString, VideoWallpaper*> videos;
    AccessibilitySettings rules;
    QList<FlashingPath> paths;
    std::optional<FlashGuard::Warning> warning;

    QMap<QString, WallpaperContent> shownByScreen() const override { return shown; }
    QMap<QString, VideoWallpaper*> videosByScreen() const override { return videos; }
    const DecodedImage* still(const QString&) const override { return nullptr; }
    FitRect visibleRegion(const QString& stableID) const override
    {
        // The left half of the picture for display-1 and the right half for the other screen, so
        // that one frame has to be judged in two different regions.
        return stableID == "display-1" ? FitRect{0, 0, 0.5, 1} : FitRect{0.5, 0, 0.5, 1};
    }
    AccessibilitySettings accessibility() const override { return rules; }
    void setAccessibility(const AccessibilitySettings& value) override { rules = value; }
    QList<FlashingPath> flashingPaths() const override { return paths; }
    void setFlashingPaths(const QList<FlashingPath>& value) override { paths = value; }
    void persist(const QString&) override {}
    WallpaperLibrary* library() const override { return nullptr; }
    void publishLibrary() override {}
    void writeSaverPlan() override {}
    void setContentFlashes(bool) override {}
    bool runsIntervalPlaylist(const QString&) const override { return false; }
    void skipPlaylists(const QStringList&) override {}
    std::optional<FlashGuard::Warning> flashWarning() const override { return warning; }
    void setFlashWarning(const std::optional<FlashGuard::Warning>& value) override { warning = value; }
    void notice(const QString&, bool) override {}
    void log(const QString&) override {}
    QMap<QString, FlashGuard::LoopJudgement> judgements;
    // Handed out by reference, so what the guard writes here is still there at the next tick.
    QMap<QString, FlashGuard::LoopJudgement>& loopJudgements() override { return judgements; }
};

// Set by main before the benchmarks run, as Playing opens this path while its members are
// constructed.
QString g_clip;

// Gives up after five seconds without telling the caller, who has to look at its own flag or value
// afterwards. A load that never answers thus leaves Playing::ok false.
void pumpUntil(const std::function<bool()>& condition)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition() && timer.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// The host is declared before the guard because the guard is built on it.
struct Playing
{
    Host host;
    FlashGuard guard{host};
    VideoWallpaper video{g_clip};
    bool ok = false;

    Playing()
    {
        bool done = false;
        // A failed load sets `done` as well, so the wait ends at once and only `ok` tells the two
        // outcomes apart.
        video.load([&](const Result<QSize>& result) {
            done = true;
            ok = result.ok();
        });
        pumpUntil([&] { return done; });
        const WallpaperContent content = WallpaperContent::file(g_clip, FitMode::fill);
        host.shown = {{"display-1", content}, {"display-2", content}};
        host.videos = {{"display-1", &video}, {"display-2", &video}};
    }
};

// A tick that finds a new frame: the frame is read once for both screens.
void tickWithNewFrame(benchmark::State& state)
{
    Playing playing;
    if (!playing.ok) {
        state.SkipWithError("the 1080p clip did not load");
        return;
    }
    for (auto _ : state) {
        // Waiting for the decoder stays out of the measurement: at 30 fps a frame can take 33 ms
        // to come, far more than a tick counted in microseconds.
        state.PauseTiming();
        const int before = playing.video.frameCount();
        pumpUntil([&] { return playing.video.frameCount() > before; });
        state.ResumeTiming();
        playing.guard.sampleFlashes();
    }
    if (playing.guard.analyzers().size() != 2)
        state.SkipWithError("both screens were not sampled");
}
// The count is fixed because paused time does not count towards the library's minimum run time;
// left to itself it would ask for many more rounds, each with its wait. 300 frames at 30 fps take
// about 10 s of the 20 s clip.
BENCHMARK(tickWithNewFrame)->Unit(benchmark::kMicrosecond)->Iterations(300);

// A tick between two frames costs only the check.
void tickWithoutNewFrame(benchmark::State& state)
{
    Playing playing;
    if (!playing.ok) {
        state.SkipWithError("the 1080p clip did not load");
        return;
    }
    playing.video.pause();
    // A frame may have arrived before the pause took hold. Sampling until nothing comes back uses
    // it up, so the timed ticks find none.
    pumpUntil([&] { return !playing.video.sampleLuminances({FitRect::unit()}).has_value(); });
    for (auto _ : state)
        playing.guard.sampleFlashes();
}
BENCHMARK(tickWithoutNewFrame)->Unit(benchmark::kMicrosecond);

}

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QTemporaryDir dir;
    g_clip = dir.filePath("flash-1080p.mp4");
    const int made = QProcess::execute(
        "ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30:duration=20",
                   "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", g_clip});
    // QProcess::execute returns a negative number when the program cannot start or crashes, so a
    // machine without ffmpeg ends here too.
    if (made != 0) {
        std::fprintf(stderr, "ffmpeg could not make the 1080p clip\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
