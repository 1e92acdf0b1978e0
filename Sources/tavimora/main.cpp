#include "AppDelegate.h"
#include "AppLog.h"
#include "DiagnosticLog.h"
#include "InstanceChannel.h"
#include "Signing.h"
#include "SingleInstance.h"
#include "Startup.h"
#include "TavimoraApplication.h"

#include "App/Settings.h"
#include "Library/WallpaperLibrary.h"
#include "Media/FirstFrames.h"
#include "Media/FirstPicture.h"
#include "Media/LargeBlocks.h"
#include "Media/LibavMemory.h"
#include "Support/Json.h"
#include "Surfaces/RenderPath.h"
#include "Surfaces/ScreenColormap.h"
#include "Web/WebWallpaper.h"

#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QtWebEngineQuick>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include <unistd.h>

using namespace tavimora;

namespace {

// The file this process runs, by its name; /proc/self/exe where that file is gone (an update replaced it).
QByteArray ownProgram()
{
    const QString path = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    return path.isEmpty() ? QByteArrayLiteral("/proc/self/exe") : QFile::encodeName(path);
}

}

int main(int argc, char** argv)
{
    // Kept as given, for a launch that must begin again (below).
    std::vector<char*> launchArguments(argv, argv + argc + 1);
    // Taken before the application object, which removes the toolkit's own options from argv.
    QStringList processArguments;
    for (int i = 1; i < argc; ++i)
        processArguments.append(QFile::decodeName(argv[i]));

    DiagnosticLog::catchExceptions();
    // Before any thread runs the ffmpeg libraries (the launch's first picture, the players' decoders).
    LibavMemory::bound();
    LargeBlocks::giveBackWhenFreed();
    LargeBlocks::oneHeapForThreads();

    // Which settings document this launch belongs to is settled before anything of the GUI: a launch that
    // only hands over to the running instance needs no scene graph, no GL context and no window system.
    const QString programFolder =
        QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath()).absolutePath();
    const QStringList baked = Startup::bakedArguments(programFolder);
    QStringList arguments = processArguments + baked;
    const QString defaultSettings = Settings::defaultPath();
    const QString settingsPath = Startup::takeSettingsPath(arguments).value_or(defaultSettings);
    // A run on other settings logs beside them and keeps a transcript.
    if (Startup::sameDocument(settingsPath, defaultSettings))
        AppLog::setWritesTranscript(false);
    else
        DiagnosticLog::setDirectory(QFileInfo(settingsPath).absolutePath() + QStringLiteral("/logs"));

    if (!SingleInstance::claim(settingsPath)) {
        QCoreApplication handingOver(argc, argv);
        Startup::Values scratch;
        Startup::readOptions(scratch, arguments);
        if (InstanceChannel::handOverOrClaim(settingsPath, scratch.fileArguments))
            return 0;
        // The instance that held the settings has ended. The toolkit is not made a second time in one
        // process, so the launch begins again as a fresh program, which finds the lock free. By its own
        // file's name: begun through /proc/self/exe, the process would be listed as "exe".
        const QByteArray program = ownProgram();
        SingleInstance::release();
        std::fflush(nullptr);
        ::execv(program.constData(), launchArguments.data());
        log(QStringLiteral("startup: could not start again: ") +
            QString::fromLocal8Bit(std::strerror(errno)));
        return 1;
    }

    // The renderer is read (in a child, or from the memo of the last read) while the settings are read,
    // which needs no window system.
    RenderPath::startReading();
    const Settings::Loaded loaded = Settings::load(settingsPath);
    const std::optional<QString> text =
        loaded.problem.isEmpty() && loaded.bytes ? Json::decodeUtf8(*loaded.bytes) : std::nullopt;
    Startup::Values values =
        Startup::fromSettings(settingsPath, loaded, text, WallpaperLibrary::defaultRoot());
    Startup::readOptions(values, arguments);
    Startup::restoreRemembered(values);
    std::optional<QString> shown;
    if (values.contentPath && !values.contentPath->isEmpty()) {
        shown = Startup::absolutePath(Startup::expandTilde(*values.contentPath));
        // A video's first picture decodes meanwhile (the ffmpeg libraries need nothing of Qt's); it is
        // sized once the screens are known.
        FirstFrames::instance().startAtLaunch(*shown);
    }

    const RenderPathChoice renderPath = RenderPath::choose();
    WebWallpaper::prepareEngine();
    QtWebEngineQuick::initialize();
    TavimoraApplication application(argc, argv);
    TavimoraApplication::endWhenTheDisplayGoes();
    QSize largest;
    for (const QScreen* screen : QGuiApplication::screens())
        largest = largest.expandedTo(screen->geometry().size() * screen->devicePixelRatio());
    FirstFrames::setScreens(largest.isValid() ? largest : QSize(0, 0));
    // A still only now: Qt's plugin paths, which a picture's reader looks up, change while the application
    // object is made, and must not be read from another thread meanwhile.
    if (shown)
        FirstPicture::start(*shown, largest);
    // Before any window: screenshots and screen sharing then read our windows as the screen shows them.
    ScreenColormap::install();
    // The wallpaper windows come and go with the screens; none of them ends the run.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    log(renderPath.logLine());

    // The autostart entry's marker does not count as an argument: a login launch is told apart by it.
    QStringList given = processArguments;
    given.removeAll(AppDelegate::loginLaunchArgument());
    values.startedByAPerson = given.isEmpty() && baked.isEmpty();
    Startup::releaseCheck(values, Signing::isDeveloperIDRelease());

    AppDelegate delegate(Startup::setup(values));
    Startup::handOver(values, delegate);
    delegate.launchArguments = Startup::startAgainArguments(processArguments);
    application.onQuitStarts = [&delegate] { delegate.stopAnswering(); };
    application.onTerminate = [&delegate] { delegate.applicationWillTerminate(); };
    QObject::connect(&application, &QGuiApplication::applicationStateChanged, &delegate,
                     [&delegate](Qt::ApplicationState state) {
                         if (state == Qt::ApplicationActive)
                             delegate.refreshLaunchAtLogin();
                     });
    const QList<QString> files = values.fileArguments;
    QTimer::singleShot(0, &delegate, [&delegate, files] { delegate.applicationDidFinishLaunching(files); });
    application.exec();
    // The event loop ended some other way: the run still ends as every quit does, never waiting for threads.
    application.terminate();
    return 0;
}
