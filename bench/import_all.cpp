// Imports every file of a folder into a fresh library through the delegate's importAll, waits until
// every thumbnail is written, and prints where the time went, for bench/import_all.sh to run under
// /usr/bin/time -v.
//
//   import_all <folder>
#include "AppDelegate.h"
#include "AppLog.h"

#include "Library/WallpaperLibrary.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>

using namespace tavimora;

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: import_all <folder>\n");
        return 2;
    }
    QList<QString> paths;
    const QDir source(args.at(1));
    for (const QString& name : source.entryList(QDir::Files, QDir::Name))
        paths.append(source.filePath(name));

    QTemporaryDir home;
    AppLog::setWritesTranscript(false);
    AppDelegate::Setup setup;
    setup.libraryRoot = home.filePath("Library");
    setup.settingsPath = home.filePath("settings.json");
    setup.settingsWritable = false;
    AppDelegate delegate(setup);

    // Picture thumbnails are staged by the import itself; the hook only queues what it did not stage.
    WallpaperLibrary& library = delegate.library();
    qint64 thumbnailNs = 0;
    const auto maker = library.makeThumbnail;
    library.makeThumbnail = [&](const LibraryItem& item, const QString& destination) {
        QElapsedTimer timer;
        timer.start();
        maker(item, destination);
        thumbnailNs += timer.nsecsElapsed();
    };

    QElapsedTimer total;
    total.start();
    const auto first = delegate.importAll(paths, false);
    const qint64 importMs = total.elapsed();
    int waiting = 0;
    for (;;) {
        waiting = 0;
        for (const LibraryItem& item : library.items())
            if (!QFileInfo::exists(library.thumbnailPath(item)))
                ++waiting;
        if (waiting == 0 || total.elapsed() > 30 * 60 * 1000)
            break;
        app.processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(20);
    }
    const qint64 allMs = total.elapsed();
    std::printf("files %lld, imported %lld%s\n", qint64(paths.size()), qint64(library.items().size()),
                first ? "" : " (none)");
    std::printf("importAll %lld ms: thumbnail hook %lld ms (queued), hash, copy and "
                "index %lld ms\n",
                importMs, thumbnailNs / 1000000, importMs - thumbnailNs / 1000000);
    std::printf("thumbnails after importAll returned %lld ms; total %lld ms%s\n", allMs - importMs, allMs,
                waiting ? " (some thumbnails never came)" : "");
    return waiting ? 1 : 0;
}
