// Shows one video through the engine for a fixed time, for bench/video_cpu.sh to measure with
// /usr/bin/time: on one screen, on two screens sharing one decoder, or decoding only (no window).
//
//   video_show <clip> [--screens N] [--seconds S] [--decode-only]
#include "Surfaces/ScreenSurface.h"
#include "Media/VideoWallpaper.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <memory>
#include <vector>

using namespace tavimora;

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: video_show <clip> [--screens N] [--seconds S] [--decode-only]\n");
        return 2;
    }
    const QString clip = args.at(1);
    int screens = 1;
    double seconds = 20;
    bool decodeOnly = false;
    for (int i = 2; i < args.size(); ++i) {
        if (args[i] == "--screens" && i + 1 < args.size())
            screens = args[++i].toInt();
        else if (args[i] == "--seconds" && i + 1 < args.size())
            seconds = args[++i].toDouble();
        else if (args[i] == "--decode-only")
            decodeOnly = true;
    }

    VideoWallpaper video(clip);
    std::vector<std::unique_ptr<ScreenSurface>> surfaces;
    int failures = 0;
    std::atomic<int> swaps = 0;
    video.load([&](const Result<QSize>& result) {
        if (!result.ok()) {
            std::fprintf(stderr, "video_show: %s\n", qPrintable(result.error()));
            ++failures;
            app.exit(1);
            return;
        }
        if (decodeOnly)
            return;
        const QList<QScreen*> all = QGuiApplication::screens();
        for (int i = 0; i < screens && i < all.size(); ++i) {
            auto surface = std::make_unique<ScreenSurface>(all[i]);
            surface->show();
            PlayerLayer* layer = video.makeLayer();
            layer->setParentItem(surface->contentItem());
            surface->apply(result->width(), result->height(), FitMode::fill, std::nullopt);
            surface->applyCropToSublayer(layer);
            QObject::connect(
                surface->window(), &QQuickWindow::frameSwapped, &app, [&swaps] { ++swaps; },
                Qt::DirectConnection);
            surfaces.push_back(std::move(surface));
        }
    });
    QTimer::singleShot(int(seconds * 1000), &app, [&] {
        std::printf("video_show: %d frames decoded and %d window frames drawn in %.0f s on %d screen(s)%s\n",
                    video.frameCount(), swaps.load(), seconds, decodeOnly ? 0 : int(surfaces.size()),
                    decodeOnly ? " (decode only)" : "");
        video.stop();
        surfaces.clear();
        app.quit();
    });
    const int status = app.exec();
    return failures ? 1 : status;
}
