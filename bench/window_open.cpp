// Opens the main window on a running delegate the way the tray's "Open Tavimora…" and a second launch's
// request do (AppDelegate::openWindow), and measures the time to the window's first paint, cold (the
// window made) and warm (the same window shown again), and the resident memory the shown window adds.
// bench/window_open.sh runs it under Xvfb.
//
//   window_open <picture> [--items N] [--warm-runs N]
#include "AppDelegate.h"
#include "AppLog.h"
#include "Shell/MainWindow.h"

#include "Surfaces/RenderPath.h"
#include "Web/WebWallpaper.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QtWebEngineQuick>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace tavimora;

namespace {

// The resident set of this process in kB, from /proc.
long residentKB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

// Notes the first paint of any widget of one window.
class FirstPaint : public QObject
{
public:
    QWidget* window = nullptr;
    bool painted = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (!painted && event->type() == QEvent::Paint && window) {
            auto* widget = qobject_cast<QWidget*>(watched);
            if (widget && widget->window() == window)
                painted = true;
        }
        return false;
    }
};

void pump(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

double openAndWaitForPaint(AppDelegate& delegate, FirstPaint& paint)
{
    paint.painted = false;
    QElapsedTimer timer;
    timer.start();
    delegate.openWindow();
    paint.window = delegate.window();
    while (!paint.painted && timer.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

}

int main(int argc, char** argv)
{
    RenderPath::choose();
    WebWallpaper::prepareEngine();
    QtWebEngineQuick::initialize();
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: window_open <picture> [--items N] [--warm-runs N]\n");
        return 2;
    }
    int items = 40;
    int warmRuns = 7;
    for (int i = 2; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("--items"))
            items = args[++i].toInt();
        else if (args[i] == QLatin1String("--warm-runs"))
            warmRuns = args[++i].toInt();
    }

    QTemporaryDir home;
    AppLog::setWritesTranscript(false);
    AppDelegate::Setup setup;
    setup.content = args.at(1);
    setup.libraryRoot = home.filePath(QStringLiteral("Library"));
    setup.settingsPath = home.filePath(QStringLiteral("settings.json"));
    setup.settingsWritable = false;
    setup.soundMuted = true;
    AppDelegate delegate(setup);
    delegate.applicationDidFinishLaunching();
    // A library of copies of the picture, as a user's would be.
    QList<QString> copies;
    for (int i = 0; i < items; ++i) {
        const QString copy = home.filePath(QStringLiteral("picture-%1.png").arg(i));
        QFile::copy(args.at(1), copy);
        // Every copy must differ, or the import keeps one.
        QFile file(copy);
        if (file.open(QIODevice::Append))
            file.write(QByteArray::number(i));
        copies << copy;
    }
    delegate.importFiles(copies);
    pump(3000);

    FirstPaint paint;
    app.installEventFilter(&paint);
    const long before = residentKB();
    const double cold = openAndWaitForPaint(delegate, paint);
    pump(1500);
    const long shown = residentKB();

    std::vector<double> warm;
    for (int i = 0; i < warmRuns; ++i) {
        delegate.window()->close();
        pump(300);
        warm.push_back(openAndWaitForPaint(delegate, paint));
        pump(300);
    }
    std::sort(warm.begin(), warm.end());
    std::printf("library items              %d\n", static_cast<int>(delegate.model().items().size()));
    std::printf("first paint, cold          %8.1f ms\n", cold);
    std::printf("first paint, warm (median) %8.1f ms  (min %.1f, max %.1f, %d runs)\n", warm[warm.size() / 2],
                warm.front(), warm.back(), warmRuns);
    std::printf("resident before opening    %8.1f MB\n", before / 1024.0);
    std::printf("resident with window shown %8.1f MB  (+%.1f MB)\n", shown / 1024.0, (shown - before) / 1024.0);
    delegate.window()->close();
    delegate.quit();
    return 0;
}
