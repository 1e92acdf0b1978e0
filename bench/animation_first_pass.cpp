// Shows one animation as the wallpaper of the built application and times its first pass from what the
// first screen shows: the time from the launch to the first change of the screen after the first frame,
// and the frames a second the screen showed from then on for the loop's length (its first pass, where it
// plays at its pace) and for the whole watch, each counted as a change of its pixels. The display keeps its
// first screen in a file (TAVIMORA_BENCH_FBDIR, Xvfb's -fbdir).
// Made for bench/animation_first_pass.sh, which gives it a display and a session bus.
//
//   animation_first_pass APPLICATION PICTURE LOOP-SECONDS WATCH-SECONDS
#include "XvfbScreen.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    const QString framebuffer = qEnvironmentVariable("TAVIMORA_BENCH_FBDIR");
    if (arguments.size() < 5 || framebuffer.isEmpty()) {
        std::fprintf(stderr, "usage: TAVIMORA_BENCH_FBDIR=DIR animation_first_pass APPLICATION PICTURE "
                             "LOOP-SECONDS WATCH-SECONDS\n");
        return 2;
    }
    const double loop = arguments.at(3).toDouble();
    const double watch = arguments.at(4).toDouble();
    QTemporaryDir run;
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer clock;
    clock.start();
    process.start(arguments.at(1),
                  {"--settings", run.filePath("settings.json"), "--library", run.filePath("Library"),
                   "--state", run.filePath("state.json"), "--wallpaper", arguments.at(2)});
    process.waitForStarted();
    // The first picture shown, then each change; a change counts once it has held for two looks, so a look
    // in the middle of a frame being drawn is not counted twice.
    const tavimora::test::XvfbScreen screen(framebuffer);
    const quint64 before = screen.digest();
    quint64 first = 0;
    quint64 seen = 0;
    quint64 counted = 0;
    double movedAt = -1;
    int inFirstPass = 0;
    int changes = 0;
    while (clock.elapsed() < qint64(watch * 1000) && process.state() == QProcess::Running) {
        // A look every millisecond or so: waiting on the process for longer between looks missed a third
        // of the frames a 4K animation showed, those that came close after another.
        QThread::msleep(1);
        process.waitForFinished(0);
        const quint64 digest = screen.digest();
        const bool held = digest == seen;
        seen = digest;
        if (!held || digest == counted || digest == before)
            continue;
        counted = digest;
        if (!first) {
            first = digest;
            continue;
        }
        const double now = clock.elapsed() / 1000.0;
        if (movedAt < 0)
            movedAt = now;
        ++changes;
        if (now - movedAt < loop)
            ++inFirstPass;
    }
    const double end = clock.elapsed() / 1000.0;
    process.terminate();
    process.waitForFinished(10000);
    if (process.state() != QProcess::NotRunning)
        process.kill();
    if (movedAt < 0) {
        std::printf("never moved in %.0f s\n", watch);
        return 1;
    }
    std::printf("moves after %.1f s; first %.0f s: %.1f frames a second; until %.0f s: %.1f frames a second, "
                "%d changes\n",
                movedAt, loop, inFirstPass / std::min(loop, end - movedAt), end, changes / (end - movedAt),
                changes);
    return 0;
}
