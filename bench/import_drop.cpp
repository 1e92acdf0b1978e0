// Drops every file of a folder on the main window of a delegate with a fresh library, through the window's
// own drop handler, and prints how long the import took until every file was in the library and the
// longest stretch in which the main thread did not answer (a zero-time timer that notes the gap between
// its turns), for bench/import_drop.sh.
//
//   import_drop <folder>
#include "AppDelegate.h"
#include "AppLog.h"
#include "ImportRoad.h"

#include "Shell/MainWindow.h"
#include "Shell/RootView.h"

#include <QApplication>
#include <QDir>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <cstdio>

using namespace tavimora;

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: import_drop <folder>\n");
        return 2;
    }
    QList<QUrl> urls;
    const QDir source(args.at(1));
    for (const QString& name : source.entryList(QDir::Files, QDir::Name))
        urls.append(QUrl::fromLocalFile(source.absoluteFilePath(name)));

    QTemporaryDir home;
    AppLog::setWritesTranscript(false);
    AppDelegate::Setup setup;
    setup.libraryRoot = home.filePath("Library");
    setup.settingsPath = home.filePath("settings.json");
    setup.settingsWritable = false;
    AppDelegate delegate(setup);
    if (!delegate.openWindow())
        return 1;
    MainWindow* window = delegate.window();
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 1000)
        app.processEvents(QEventLoop::AllEvents, 50);

    qint64 longest = 0;
    qint64 longestAt = 0;
    // Every stretch over 50 ms: where they fall says which step holds the thread.
    QList<std::pair<qint64, qint64>> stalls; // (started, length)
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        if (now - last > longest) {
            longest = now - last;
            longestAt = last;
        }
        if (now - last > 50)
            stalls.append({last, now - last});
        last = now;
    });
    ticker.start(0);

    QMimeData data;
    data.setUrls(urls);
    QWidget* target = window->rootView()->currentPage();
    const QPoint at = target->rect().center();
    // The drop handler's own time counts: the first stretch runs from the drop.
    const qint64 dropped = clock.elapsed();
    last = dropped;
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &enter);
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &drop);
    const qint64 handled = clock.elapsed() - dropped;
    bool started = false;
    while (clock.elapsed() < 30 * 60 * 1000) {
        app.processEvents(QEventLoop::AllEvents, 5);
        started = started || delegate.importRoad().preparing() > 0;
        if (started && delegate.importRoad().preparing() == 0 && delegate.library().items().size() >= urls.size())
            break;
    }
    const qint64 importMs = clock.elapsed() - dropped;
    // The window draws the library page that now holds every item.
    const qint64 until = clock.elapsed() + 1000;
    while (clock.elapsed() < until)
        app.processEvents(QEventLoop::AllEvents, 5);
    ticker.stop();
    std::printf("files %lld, imported %lld, index writes %d\n", qint64(urls.size()),
                qint64(delegate.library().items().size()), delegate.library().indexWrites());
    std::printf("import %lld ms; longest main-thread stall %lld ms, %lld ms after the drop\n", importMs, longest,
                longestAt - dropped);
    std::printf("drop handler %lld ms\n", handled);
    std::printf("stalls over 50 ms: %lld", qint64(stalls.size()));
    for (qsizetype i = 0; i < stalls.size(); ++i)
        std::printf("%s%lld ms at %lld ms", i == 0 ? ": " : ", ", stalls[i].second, stalls[i].first - dropped);
    std::printf("\n");
    window->close();
    QElapsedTimer quitting;
    quitting.start();
    delegate.quit();
    std::printf("quit %lld ms\n", quitting.elapsed());
    return delegate.library().items().size() == urls.size() ? 0 : 1;
}
