// The library page over a generated library of 2,000 items with their thumbnails, on a real X display:
// the time from choosing the page to its first paint, the frame times while scrolling from the top to the
// bottom and while typing a search word, and the resident memory above the empty library's page.
//
//   library_page [items, default 2000]   (bench/library_page.sh runs it under Xvfb)
#include "Controls/LazyGrid.h"
#include "Model/AppModel.h"
#include "Pages/Library/LibraryPage.h"
#include "Shell/WindowServices.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

#include <algorithm>
#include <cstdio>
#include <numeric>

using namespace tavimora;

namespace {

double residentMB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024;
    return 0;
}

// Counts paints of the page's widgets and keeps the time of the first one.
class PaintWatch : public QObject
{
public:
    QElapsedTimer clock;
    qint64 firstPaintNs = -1;
    int paints = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            ++paints;
            if (firstPaintNs < 0)
                firstPaintNs = clock.nsecsElapsed();
        }
        return QObject::eventFilter(watched, event);
    }
};

struct Frames
{
    QList<double> ms;
    void add(qint64 ns) { ms << ns / 1e6; }
    QString line(const char* name) const
    {
        QList<double> sorted = ms;
        std::sort(sorted.begin(), sorted.end());
        const double mean =
            std::accumulate(sorted.begin(), sorted.end(), 0.0) / std::max<qsizetype>(1, sorted.size());
        const double p95 = sorted.isEmpty() ? 0 : sorted[qsizetype(0.95 * (sorted.size() - 1))];
        return QStringLiteral("%1: %2 frames, mean %3 ms, p95 %4 ms, max %5 ms")
            .arg(QString::fromLatin1(name))
            .arg(sorted.size())
            .arg(mean, 0, 'f', 2)
            .arg(p95, 0, 'f', 2)
            .arg(sorted.isEmpty() ? 0 : sorted.last(), 0, 'f', 2);
    }
};

// One frame: the change, the events it queued, the paint of what it made dirty and the flush to the X
// server, as the event loop would do it.
template <typename Change> qint64 frame(QWidget& window, Change change)
{
    Q_UNUSED(window);
    QElapsedTimer clock;
    clock.start();
    change();
    QApplication::sendPostedEvents();
    QApplication::processEvents();
    QApplication::sync();
    return clock.nsecsElapsed();
}

}

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const int count = argc > 1 ? std::max(1, atoi(argv[1])) : 2000;

    QTemporaryDir folder;
    const QString thumbs = folder.path() + QStringLiteral("/thumbs");
    QDir().mkpath(thumbs);
    QList<LibraryItem> items;
    const QStringList words{"harbour", "dunes", "forest", "city", "rain", "aurora", "river", "snow"};
    for (int index = 0; index < count; ++index) {
        const QString id = QStringLiteral("%1").arg(index, 12, 16, QLatin1Char('0'));
        const bool video = index % 3 == 0;
        LibraryItem item(id, video ? WallpaperKind::video : WallpaperKind::image,
                         QStringLiteral("items/%1/%2").arg(id, video ? "clip.mp4" : "still.jpg"),
                         QStringLiteral("%1 %2").arg(words[index % words.size()]).arg(index), QString());
        item.width = 1920;
        item.height = 1080;
        item.sizeBytes = 1000000 + index;
        item.tags = {words[(index / 8) % words.size()]};
        items << item;
        QImage thumbnail(320, 180, QImage::Format_RGB32);
        thumbnail.fill(QColor::fromHsv((index * 37) % 360, 160, 200));
        QPainter painter(&thumbnail);
        painter.drawText(thumbnail.rect(), Qt::AlignCenter, item.title);
        painter.end();
        thumbnail.save(thumbs + u'/' + id + QStringLiteral(".jpg"), "JPEG", 85);
    }

    AppModel model;
    model.resolveThumbnail = [thumbs](const LibraryItem& item) -> QString {
        return thumbs + u'/' + item.id + ".jpg";
    };
    WindowServices services;

    QWidget window;
    window.resize(1120, 740);
    window.show();
    QTest::qWaitForWindowExposed(&window);
    // The empty library's page, for the memory baseline.
    {
        LibraryPage empty(model, services, &window);
        empty.resize(window.size());
        empty.show();
        QApplication::processEvents();
        window.repaint();
    }
    QApplication::processEvents();
    const double emptyMB = residentMB();
    model.setItems(items);

    PaintWatch watch;
    watch.clock.start();
    auto* page = new LibraryPage(model, services, &window);
    page->installEventFilter(&watch);
    page->grid()->viewport()->installEventFilter(&watch);
    page->resize(window.size());
    page->show();
    while (watch.firstPaintNs < 0)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    const double firstPaintMs = watch.firstPaintNs / 1e6;
    QThreadPool::globalInstance()->waitForDone();
    QApplication::processEvents();
    const double thumbnailsMs = watch.clock.nsecsElapsed() / 1e6;

    LazyGrid* grid = page->grid();
    QScrollBar* bar = grid->verticalScrollBar();
    const int paintsBefore = watch.paints;
    Frames scrolling;
    // A wheel notch of 120 px per frame, from the top to the bottom.
    for (int value = 0; value <= bar->maximum(); value += 120)
        scrolling.add(frame(window, [&] { bar->setValue(value); }));
    const int scrollPaints = watch.paints - paintsBefore;
    QThreadPool::globalInstance()->waitForDone();
    QApplication::processEvents();
    const double scrolledMB = residentMB();

    bar->setValue(0);
    Frames typing;
    auto* search = page->findChild<QLineEdit*>(QStringLiteral("library.search"));
    search->setFocus();
    for (QChar letter : QStringLiteral("harbour"))
        typing.add(frame(window, [&] { QTest::keyClick(search, letter.toLatin1()); }));
    for (int index = 0; index < 7; ++index)
        typing.add(frame(window, [&] { QTest::keyClick(search, Qt::Key_Backspace); }));

    std::printf("items: %d, cells made: %d, columns: %d\n", count, grid->madeCells(), grid->columns());
    std::printf("first paint: %.1f ms after choosing the page (thumbnails in view decoded by %.1f ms)\n",
                firstPaintMs, thumbnailsMs);
    std::printf("%s (%d paints of the grid)\n", qPrintable(scrolling.line("scrolling top to bottom")),
                scrollPaints);
    std::printf("%s\n", qPrintable(typing.line("typing and erasing \"harbour\"")));
    std::printf("resident: %.1f MB with the empty library's page, %.1f MB after scrolling all (+%.1f MB)\n",
                emptyMB, scrolledMB, scrolledMB - emptyMB);
    return 0;
}
