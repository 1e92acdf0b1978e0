// The playlist editor with a 2,000-item library: how long the first paint of the page takes and how long
// one page of scrolling through the wallpaper tiles takes, thumbnails read from disk as in the
// application. Run under a display (xvfb-run) or with QT_QPA_PLATFORM=offscreen.
#include "Controls/LazyGrid.h"
#include "Model/AppModel.h"
#include "Pages/Playlists/PlaylistEditor.h"
#include "Pages/Playlists/PlaylistsPage.h"
#include "Shell/WindowServices.h"

#include <QApplication>
#include <QImage>
#include <QScrollBar>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>

using namespace tavimora;

namespace {

struct Library
{
    QTemporaryDir folder;
    AppModel model;

    explicit Library(int count)
    {
        // One small JPEG per item, as the library's thumbnails are.
        QList<LibraryItem> items;
        for (int i = 0; i < count; ++i) {
            const QString id = QStringLiteral("item%1").arg(i, 4, 10, QLatin1Char('0'));
            QImage picture(320, 180, QImage::Format_RGB32);
            picture.fill(QColor::fromHsv((i * 37) % 360, 160, 200));
            picture.save(folder.filePath(id + QStringLiteral(".jpg")), "JPEG", 80);
            items.append(LibraryItem(id, WallpaperKind::image, id + QStringLiteral(".png"),
                                     QStringLiteral("Wallpaper %1").arg(i), QString()));
        }
        model.setItems(items);
        const QString root = folder.path();
        model.resolveThumbnail = [root](const LibraryItem& item) {
            return QString(root + QLatin1Char('/') + item.id + QStringLiteral(".jpg"));
        };
    }
};

Library& library()
{
    static Library shared(2000);
    return shared;
}

void BM_PlaylistEditorFirstPaint(benchmark::State& state)
{
    WindowServices services;
    for (auto _ : state) {
        PlaylistsPage page(library().model, services);
        page.resize(1200, 900);
        page.startNew();
        const QPixmap frame = page.grab();
        benchmark::DoNotOptimize(frame.cacheKey());
    }
}
BENCHMARK(BM_PlaylistEditorFirstPaint)->Unit(benchmark::kMillisecond);

void BM_PlaylistEditorScrollOnePage(benchmark::State& state)
{
    WindowServices services;
    PlaylistsPage page(library().model, services);
    page.resize(1200, 900);
    page.startNew();
    page.grab();
    LazyGrid* grid = page.editor()->wallpaperGrid();
    // The tiles scroll with the editor's page.
    QScrollBar* bar = grid->scrollBar();
    QWidget* view = grid->scrollView();
    for (auto _ : state) {
        const int next = bar->value() + view->height();
        bar->setValue(next > bar->maximum() ? 0 : next);
        const QPixmap frame = view->grab();
        benchmark::DoNotOptimize(frame.cacheKey());
    }
}
BENCHMARK(BM_PlaylistEditorScrollOnePage)->Unit(benchmark::kMillisecond);

}

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
