// An animation played on its clock: a 3840 x 2160 GIF of 20 s at 10 and at 30 frames a second, its frames
// asked for as a screen asks (the frame due, made at 1920 x 1080), for its whole length. Reports how many
// distinct frames showed against those due, the longest time one picture stood, and the process's peak
// memory over the play (reset before each). Aims: at least 80 % of the frames, no hold over 0.5 s, under
// 600 MB. The GIFs are made once with ffmpeg (a minute or two).
#include "Media/DecodedImage.h"
#include "Media/FrameStream.h"
#include "Media/ImageWallpaper.h"

#include <benchmark/benchmark.h>

#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <chrono>
#include <memory>
#include <thread>
#include <variant>

using namespace tavimora;

namespace {

QTemporaryDir& folder()
{
    static QTemporaryDir dir;
    return dir;
}

// TAVIMORA_BENCH_MEDIA names a folder that keeps the GIFs between runs.
QString gif(int rate)
{
    const QString kept = qEnvironmentVariable("TAVIMORA_BENCH_MEDIA");
    const QString path = (kept.isEmpty() ? folder().path() : kept) + QString("/uhd-%1.gif").arg(rate);
    if (QFileInfo::exists(path))
        return path;
    QProcess p;
    p.start("ffmpeg", {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                       QString("testsrc2=size=3840x2160:rate=%1").arg(rate), "-t", "20", path});
    if (!p.waitForFinished(-1) || p.exitCode() != 0)
        return {};
    return path;
}

long statusKilobytes(const char* field)
{
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').value(0).toLong();
    return 0;
}

void resetPeak()
{
    QFile refs("/proc/self/clear_refs");
    if (refs.open(QIODevice::WriteOnly))
        refs.write("5");
}

void playOnTheClock(benchmark::State& state)
{
    const int rate = int(state.range(0));
    const QString path = gif(rate);
    if (path.isEmpty())
        return state.SkipWithError("ffmpeg could not make the GIF");
    for (auto _ : state) {
        auto loaded = ImageWallpaper::load(path);
        if (!std::holds_alternative<DecodedImage>(loaded))
            return state.SkipWithError("the GIF did not load");
        const DecodedImage image = std::get<DecodedImage>(std::move(loaded));
        resetPeak();
        auto stream = std::make_unique<FrameStream>(image);
        stream->setTarget(FrameTarget{QSize(1920, 1080), {}});
        QList<double> starts;
        double total = 0;
        for (double d : image.delays) {
            starts.append(total);
            total += d;
        }
        using Clock = std::chrono::steady_clock;
        const auto begin = Clock::now();
        QSet<int> shown;
        int last = -1;
        double lastChange = 0;
        double longestHold = 0;
        for (;;) {
            const double now = std::chrono::duration<double>(Clock::now() - begin).count();
            if (now >= total)
                break;
            // The frame due, and how long it has left, as the item's clock tells them.
            int due = 0;
            while (due + 1 < starts.size() && starts[due + 1] <= now)
                ++due;
            const double left = (due + 1 < starts.size() ? starts[due + 1] : total) - now;
            const int index = stream->frame(due, left).index;
            if (index != last) {
                longestHold = std::max(longestHold, now - lastChange);
                lastChange = now;
                last = index;
                shown.insert(index);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(4));
        }
        longestHold = std::max(longestHold, total - lastChange);
        stream.reset();
        state.counters["frames_due"] = double(image.frameCount());
        state.counters["frames_shown"] = double(shown.size());
        state.counters["shown_pct"] = 100.0 * shown.size() / std::max(1, image.frameCount());
        state.counters["longest_hold_s"] = longestHold;
        state.counters["peak_MB"] = statusKilobytes("VmHWM:") / 1024.0;
    }
}

}

BENCHMARK(playOnTheClock)->Arg(10)->Arg(30)->Iterations(1)->Unit(benchmark::kSecond);

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
