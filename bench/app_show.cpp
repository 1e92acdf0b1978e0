// Starts the application's delegate with one file as the shared wallpaper on every screen, lets it play
// for a fixed time and quits, for bench/app_cpu.sh to measure with /usr/bin/time against the engine alone.
//
//   app_show <file> [--seconds S]
#include "AppDelegate.h"
#include "AppLog.h"
#include "PlacementController.h"

#include "Surfaces/RenderPath.h"
#include "Web/WebWallpaper.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QTimer>
#include <QtWebEngineQuick>

#include <cstdio>

using namespace tavimora;

int main(int argc, char** argv)
{
    // As the application's own main does: the same scene graph as the engine's run it is compared with.
    RenderPath::choose();
    WebWallpaper::prepareEngine();
    QtWebEngineQuick::initialize();
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: app_show <file> [--seconds S]\n");
        return 2;
    }
    double seconds = 20;
    for (int i = 2; i + 1 < args.size(); ++i)
        if (args[i] == "--seconds")
            seconds = args[++i].toDouble();

    QTemporaryDir home;
    AppLog::setWritesTranscript(false);
    AppDelegate::Setup setup;
    setup.content = args.at(1);
    setup.libraryRoot = home.filePath("Library");
    setup.settingsPath = home.filePath("settings.json");
    setup.settingsWritable = false;
    setup.soundMuted = true;
    AppDelegate delegate(setup);
    // The policy's first decision: everything runs.
    PlaybackDecision decision;
    delegate.applicationDidFinishLaunching();
    QTimer::singleShot(0, &app, [&] { delegate.applyDecision(decision); });
    QTimer::singleShot(int(seconds * 1000), &app, [&] {
        delegate.quit();
        app.quit();
    });
    return app.exec();
}
