// tavimora-saver: runs the installed Tavimora screen-saver module, started directly or by xscreensaver.
#include "SaverHost.h"

#include "Media/LargeBlocks.h"
#include "Surfaces/RenderPath.h"

#include <QGuiApplication>
#include <QStringList>

#include <cstdio>

#include <unistd.h>

namespace {

// How long the end waits for a picture's read to reach its next frame.
constexpr int kReadsEndMs = 1000;

// Ends with `code` once the views are gone and the module's reads have stopped. A read that has not
// stopped in time still draws with Qt, which the exit handlers would tear down under it: the process then
// ends without them.
int endWith(tavimora::SaverHost& host, int code)
{
    if (host.end(kReadsEndMs))
        return code;
    std::fprintf(stderr, "tavimora-saver: a picture was still being read; ending without tearing Qt down\n");
    std::fflush(nullptr);
    ::_exit(code);
}

}

int main(int argc, char** argv)
{
    tavimora::LargeBlocks::giveBackWhenFreed();
    tavimora::LargeBlocks::oneHeapForThreads();
    qputenv("QT_QPA_PLATFORM", "xcb");
    // The scene graph is chosen before the application object, as in the application. The module
    // carries its own copy of the engine: the variable hands it the same choice.
    const tavimora::RenderPathChoice path = tavimora::RenderPath::choose();
    if (path.software)
        qputenv("QT_QUICK_BACKEND", "software");
    QGuiApplication app(argc, argv);
    qSetMessagePattern(QStringLiteral("%{category}: %{message}"));
    QString folder;
    const QStringList arguments = app.arguments();
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        if (arguments[i] == QLatin1String("--screen-savers") && i + 1 < arguments.size())
            folder = arguments[++i];
        else if (arguments[i].startsWith(QLatin1String("--screen-savers=")))
            folder = arguments[i].mid(16);
    }
    std::fprintf(stderr, "tavimora-saver: %s\n", path.logLine().toUtf8().constData());
    tavimora::SaverHost host;
    const quint32 hackWindow = tavimora::SaverHost::parseWindowID(qgetenv("XSCREENSAVER_WINDOW"));
    // A second start, as a double-click gives, leaves the saver that shows as it is.
    if (const QString holder = hackWindow == 0 ? host.claimDisplay() : QString(); !holder.isEmpty()) {
        std::fprintf(stderr, "tavimora-saver: %s; leaving it to show alone\n", holder.toUtf8().constData());
        return 0;
    }
    const QString module = tavimora::SaverHost::modulePath(folder);
    QString problem = host.load(module);
    if (problem.isEmpty())
        problem = host.start(hackWindow);
    if (!problem.isEmpty()) {
        std::fprintf(stderr, "tavimora-saver: %s\n", problem.toUtf8().constData());
        return endWith(host, 1);
    }
    QObject::connect(&host, &tavimora::SaverHost::finished, &app, [](int code) {
        std::fprintf(stderr, "tavimora-saver: stopped\n");
        QCoreApplication::exit(code);
    });
    return endWith(host, app.exec());
}
