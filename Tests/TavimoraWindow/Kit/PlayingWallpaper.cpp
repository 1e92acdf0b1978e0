/*
 * Makes a three-second test clip with ffmpeg, shows a surface on each screen and plays the clip
 * through one VideoWallpaper that gives each surface its own layer. start() runs the steps in a
 * fixed order, because fitting a layer needs both a surface and the clip size that loading
 * reports. The first step that fails ends it and leaves a sentence in m_problem.
 */
#include "PlayingWallpaper.h"

#include "Media/PlayerLayer.h"
#include "Media/VideoWallpaper.h"
#include "Surfaces/ScreenSurface.h"

#include <QGuiApplication>
#include <QScreen>

namespace tavimora::test {

PlayingWallpaper::PlayingWallpaper() = default;

PlayingWallpaper::~PlayingWallpaper()
{
    // m_video is still null when start() never ran or stopped before creating it.
    if (m_video)
        m_video->stop();
    // The list holds plain pointers that start() made with new, so this object has to delete them
    // itself.
    qDeleteAll(m_surfaces);
    m_video.reset();
    pump(50);
}

bool PlayingWallpaper::start()
{
    const QString clip = m_folder.file(QStringLiteral("pattern.mp4"));
    if (!makeMedia(clip, {"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=30", "-t", "3", "-c:v", "libx264",
                          "-pix_fmt", "yuv420p"})) {
        m_problem = QStringLiteral("ffmpeg could not make the clip");
        return false;
    }
    for (QScreen* screen : QGuiApplication::screens()) {
        auto* surface = new ScreenSurface(screen);
        surface->show();
        m_surfaces << surface;
    }
    m_video = std::make_unique<VideoWallpaper>(clip);
    bool done = false;
    QSize size;
    m_video->load([&](const Result<QSize>& result) {
        done = true;
        if (result.ok())
            size = *result;
        else
            m_problem = result.error();
    });
    if (!waitUntil([&] { return done; }, 15000) || size.isEmpty()) {
        // An error the load callback reported is kept; a timeout or an empty size gets this
        // general sentence.
        if (m_problem.isEmpty())
            m_problem = QStringLiteral("the clip did not load");
        return false;
    }
    for (ScreenSurface* surface : m_surfaces) {
        PlayerLayer* layer = m_video->makeLayer();
        layer->setParentItem(surface->contentItem());
        surface->apply(size.width(), size.height(), FitMode::fill, std::nullopt);
        surface->applyCropToSublayer(layer);
    }
    m_video->play();
    // At least six frames must be counted, so a player that merely reports playing does not pass.
    if (!waitUntil([&] { return m_video->isPlaying() && m_video->frameCount() > 5; }, 15000)) {
        m_problem = QStringLiteral("the clip did not play");
        return false;
    }
    return true;
}

int PlayingWallpaper::frames() const
{
    return m_video ? m_video->frameCount() : 0;
}

QList<ScreenSurface*> PlayingWallpaper::surfaces() const
{
    return m_surfaces;
}

}
