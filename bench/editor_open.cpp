// Opens the crop and trim editor on one file and reports, in milliseconds:
//   picture <ms>       from building the editor to its first picture on screen (the still for a picture,
//                      the preview player's first frame for a clip);
//   drag-last <ms>     (clips, with --drag) from the last target of a fast trim drag to its frame.
// Used by bench/editor_open.sh under Xvfb, which also reads the peak memory from /usr/bin/time.
// editor_open <file> <image|video> [--drag]
#include "Model/AppModel.h"
#include "Pages/Wallpaper/CropCanvas.h"
#include "Pages/Wallpaper/CropTrimEditor.h"
#include "Pages/Wallpaper/PreviewPlayer.h"
#include "Pages/Wallpaper/Scrubber.h"
#include "Shell/WindowServices.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QSlider>
#include <QTimer>

#include <cstdio>

using namespace tavimora;

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "editor_open <file> <image|video> [--drag]\n");
        return 2;
    }
    const QString path = QString::fromLocal8Bit(argv[1]);
    const bool video = QString::fromLatin1(argv[2]) == QLatin1String("video");
    const bool drag = argc > 3 && QString::fromLatin1(argv[3]) == QLatin1String("--drag");

    AppModel model;
    model.resolvePath = [path](const LibraryItem&) { return path; };
    WindowServices services;
    LibraryItem item(QStringLiteral("000000000001"), video ? WallpaperKind::video : WallpaperKind::image,
                     QStringLiteral("items/000000000001/file"), QStringLiteral("Bench"), QStringLiteral("x"));

    QElapsedTimer clock;
    clock.start();
    CropTrimEditor editor(item, model, services, [](std::optional<LibraryItem>) {});
    editor.show();

    auto finish = [&](int code) { QTimer::singleShot(0, &app, [&app, code] { app.exit(code); }); };
    bool reported = false;
    auto pictureShown = [&] {
        if (reported)
            return;
        reported = true;
        std::printf("picture %.1f\n", clock.nsecsElapsed() / 1e6);
        std::fflush(stdout);
        if (!drag)
            return finish(0);
        // A fast drag of the end: a target every 16 ms (a 60 Hz hand) across the clip.
        auto* end = editor.findChild<QSlider*>(QStringLiteral("trim.end"));
        end->setSliderDown(true);
        const int top = end->maximum();
        auto* step = new QTimer(&editor);
        auto position = std::make_shared<int>(0);
        QObject::connect(step, &QTimer::timeout, &editor, [&, step, end, top, position] {
            *position += top / 40;
            if (*position < top * 9 / 10) {
                end->setValue(*position);
                return;
            }
            step->stop();
            end->setValue(*position);
            clock.restart();
            // The last target's frame is there once no seek runs and a picture came after it.
            auto* player = editor.previewPlayer();
            auto* watch = new QTimer(&editor);
            auto pictures = std::make_shared<int>(0);
            QObject::connect(player, &PreviewPlayer::pictureChanged, &editor, [pictures] { ++*pictures; });
            QObject::connect(watch, &QTimer::timeout, &editor, [&, watch, pictures] {
                if (*pictures > 0 && !editor.scrubber()->seeking() && !editor.scrubber()->wanted()) {
                    watch->stop();
                    std::printf("drag-last %.1f\n", clock.nsecsElapsed() / 1e6);
                    finish(0);
                }
            });
            watch->start(1);
        });
        step->start(16);
    };

    if (video) {
        // The player's first frame is shown once its seek has completed with a picture.
        auto* poll = new QTimer(&editor);
        QObject::connect(poll, &QTimer::timeout, &editor, [&, poll] {
            PreviewPlayer* player = editor.previewPlayer();
            if (!player || player->picture().isNull() || editor.scrubber()->seeking())
                return;
            poll->stop();
            editor.canvas()->repaint();
            pictureShown();
        });
        poll->start(1);
    } else {
        QObject::connect(&editor, &CropTrimEditor::loaded, &editor, [&] {
            editor.canvas()->repaint();
            pictureShown();
        });
    }
    QTimer::singleShot(60000, &app, [&app] { app.exit(3); });
    return app.exec();
}
