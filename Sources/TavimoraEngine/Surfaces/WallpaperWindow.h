#pragma once

#include <QQuickWindow>

class QScreen;

namespace tavimora {

// One screen's wallpaper window: the whole screen, below every ordinary window, on every desktop,
// never focused and never hit by the pointer, black where nothing is drawn.
class WallpaperWindow : public QQuickWindow
{
    Q_OBJECT
public:
    explicit WallpaperWindow(QScreen* screen);

    // The root of the surface's item tree.
    QQuickItem* rootItem() const { return contentItem(); }

    // Maps the window with its desktop type and states already in place, then lowers it.
    void show();

    // The X11 window id, 0 before the native window exists.
    quint32 windowNumber() const;

    // True when a window manager announces itself on the display.
    static bool windowManagerRunning();

protected:
    void exposeEvent(QExposeEvent* event) override;

private:
    void setDesktopProperties();
};

}
