// How soon a long animation moves once it is the wallpaper: the application's delegate shows a 3840 x 2160
// GIF of 600 frames and a 3840 x 2160 WebP of 2,000 frames on every screen, with the flash guard on and
// off, and reports the seconds from the launch until the first frame shows, until the loop first moves and
// until its 30th frame shows (the loop moves as its frames are read; with the guard on, once the second
// after a frame is judged). Aim: the 30th frame within a few seconds, both ways. The pictures are made
// once with ffmpeg (several minutes for the WebP); TAVIMORA_BENCH_MEDIA names a folder that keeps them.
// Needs a display (xvfb-run).
#include "AppDelegate.h"
#include "AppLog.h"
#include "PlacementController.h"

#include "Surfaces/ContentItem.h"
#include "Surfaces/ScreenSurface.h"
#include "Surfaces/WallpaperSession.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <memory>

using namespace tavimora;

namespace {

QTemporaryDir& folder()
{
    static QTemporaryDir dir;
    return dir;
}

QString made(const QString& name, const QStringList& ffmpeg)
{
    const QString kept = qEnvironmentVariable("TAVIMORA_BENCH_MEDIA");
    const QString path = (kept.isEmpty() ? folder().path() : kept) + u'/' + name;
    if (QFileInfo::exists(path))
        return path;
    QProcess p;
    p.start("ffmpeg", QStringList{"-hide_banner", "-loglevel", "error", "-y"} + ffmpeg + QStringList{path});
    if (!p.waitForFinished(-1) || p.exitCode() != 0)
        return {};
    return path;
}

QString picture(int which)
{
    if (which == 0)
        return made("uhd-30.gif", {"-f", "lavfi", "-i", "testsrc2=size=3840x2160:rate=30", "-t", "20"});
    return made("uhd-2000.webp", {"-f", "lavfi", "-i", "testsrc2=size=3840x2160:rate=10", "-t", "200", "-c:v",
                                  "libwebp_anim", "-compression_level", "0", "-q:v", "20", "-loop", "0"});
}

int furthestShown(AppDelegate& delegate)
{
    int furthest = -1;
    for (ScreenSurface* surface : delegate.session().surfaces())
        if (surface->contentItem())
            furthest = std::max(furthest, surface->contentItem()->shownFrameIndex());
    return furthest;
}

void firstMovement(benchmark::State& state)
{
    const QString path = picture(int(state.range(0)));
    if (path.isEmpty())
        return state.SkipWithError("ffmpeg could not make the picture");
    const bool guard = state.range(1) != 0;
    for (auto _ : state) {
        QTemporaryDir home;
        AppDelegate::Setup setup;
        setup.content = path;
        setup.libraryRoot = home.filePath("Library");
        setup.settingsPath = home.filePath("settings.json");
        setup.settingsWritable = false;
        setup.accessibility.flashGuard = guard;
        auto delegate = std::make_unique<AppDelegate>(setup);
        QElapsedTimer launch;
        launch.start();
        delegate->applicationDidFinishLaunching();
        double shown = -1;
        double moved = -1;
        double thirtieth = -1;
        while (thirtieth < 0 && launch.elapsed() < 300000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            const int furthest = furthestShown(*delegate);
            const double now = launch.elapsed() / 1000.0;
            if (furthest >= 0 && shown < 0)
                shown = now;
            if (furthest >= 1 && moved < 0)
                moved = now;
            if (furthest >= 29)
                thirtieth = now;
            QThread::msleep(2);
        }
        delegate->quit();
        delegate.reset();
        state.counters["first_frame_s"] = shown;
        state.counters["first_move_s"] = moved;
        state.counters["frame_30_s"] = thirtieth;
    }
}

}

// {picture: 0 the 4K GIF of 600 frames, 1 the 4K WebP of 2,000 frames} x {flash guard off, on}.
BENCHMARK(firstMovement)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->ArgNames({"picture", "guard"})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    AppLog::setWritesTranscript(false);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
