#pragma once

#include "TestSupport.h"

#include <QList>
#include <QString>

#include <memory>

namespace tavimora {
class ScreenSurface;
class VideoWallpaper;
}

namespace tavimora::test {

// A video wallpaper playing on every screen behind the window under test, as the application shows one:
// a desktop-level surface per screen and one decoder, on the scene graph the suite chose (the software
// one on this machine). The clip (a moving test pattern) is made with ffmpeg in a folder of its own.
//   PlayingWallpaper wallpaper;
//   ASSERT_TRUE(wallpaper.start()) << wallpaper.problem().toStdString();
class PlayingWallpaper
{
public:
    PlayingWallpaper();
    ~PlayingWallpaper();

    // Makes the clip, shows the surfaces and waits until frames reach the screen; false with a problem
    // sentence when any step fails.
    bool start();
    QString problem() const { return m_problem; }
    int frames() const;
    QList<ScreenSurface*> surfaces() const;

private:
    TempFolder m_folder;
    QString m_problem;
    std::unique_ptr<VideoWallpaper> m_video;
    QList<ScreenSurface*> m_surfaces;
};

}
