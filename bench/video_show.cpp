// Shows one video through the engine for a fixed time, for bench/video_cpu.sh to measure with
// /usr/bin/time: on one screen, on two screens sharing one decoder, or decoding only (no window), with
// an optional look. The scene graph is chosen as the application chooses it (QT_QUICK_BACKEND forces one).
//
//   video_show <clip> [--screens N] [--seconds S] [--decode-only] [--look DIM,SATURATION,SHARPEN]
#include "Media/VideoWallpaper.h"
#include "Surfaces/RenderPath.h"
#include "Surfaces/ScreenSurface.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

#include <array>
#include <atomic>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

using namespace tavimora;

// Loads one clip, puts it in windows unless only decoding is wanted, and runs the event loop until
// a one-shot timer ends the measurement. The load callback builds the surfaces, and the timer
// callback prints the totals and then tears everything down. Both work on locals of main by
// reference, so those have to outlive the event loop.
int main(int argc, char** argv)
{
    // Comes before any window exists, because Qt Quick settles its scene graph backend with the
    // first one.
    const RenderPathChoice path = RenderPath::choose();
    std::fprintf(stderr, "video_show: %s\n", qPrintable(path.logLine()));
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
    std::optional<std::array<double, 3>> look;
    for (int i = 2; i < args.size(); ++i) {
        if (args[i] == "--screens" && i + 1 < args.size())
            screens = args[++i].toInt();
        else if (args[i] == "--seconds" && i + 1 < args.size())
            seconds = args[++i].toDouble();
        else if (args[i] == "--decode-only")
            decodeOnly = true;
        else if (args[i] == "--look" && i + 1 < args.size()) {
            // Exactly three numbers are needed: "0.2,1,0.5" sets the look, while "0.2,1" leaves it
            // unset and the surfaces unstyled.
            const QStringList parts = args[++i].split(',');
            if (parts.size() == 3)
                look = std::array<double, 3>{parts[0].toDouble(), parts[1].toDouble(), parts[2].toDouble()};
        }
    }

    VideoWallpaper video(clip);
    std::vector<std::unique_ptr<ScreenSurface>> surfaces;
    int failures = 0;
    // Atomic because Qt Quick's threaded render loop emits frameSwapped on a render thread while
    // main reads the total.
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
        // Capped by the screens present: --screens 3 on two monitors makes two surfaces, and the
        // report says 2.
        for (int i = 0; i < screens && i < all.size(); ++i) {
            auto surface = std::make_unique<ScreenSurface>(all[i]);
            surface->show();
            PlayerLayer* layer = video.makeLayer();
            layer->setParentItem(surface->contentItem());
            surface->apply(result->width(), result->height(), FitMode::fill, std::nullopt);
            surface->applyCropToSublayer(layer);
            if (look)
                surface->applyAppearance((*look)[0], (*look)[1], (*look)[2]);
            // The direct connection counts on the emitting thread; queued calls would wait for the
            // main event loop and could miss the report.
            QObject::connect(
                surface->window(), &QQuickWindow::frameSwapped, &app, [&swaps] { ++swaps; },
                Qt::DirectConnection);
            surfaces.push_back(std::move(surface));
        }
    });
    // The time runs from here, not from the first frame, so loading is part of it; 2.5 seconds
    // becomes 2500 ms.
    QTimer::singleShot(int(seconds * 1000), &app, [&] {
        std::printf("video_show: %d frames decoded, %d converted and %d window frames drawn in %.0f s on %d "
                    "screen(s)%s\n",
                    video.frameCount(), video.converter() ? video.converter()->converted() : 0, swaps.load(),
                    seconds, decodeOnly ? 0 : int(surfaces.size()), decodeOnly ? " (decode only)" : "");
        // Must follow the report, which reads surfaces.size(): after clear() it would print 0
        // screens.
        video.stop();
        surfaces.clear();
        app.quit();
    });
    const int status = app.exec();
    return failures ? 1 : status;
}
