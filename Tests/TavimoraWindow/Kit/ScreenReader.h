#pragma once

#include <QImage>
#include <QRect>
#include <QString>

class QWidget;

namespace tavimora::test {

// The screen read three ways, to check that what a person sees, what other programs capture and what a
// widget paints agree:
//   - `framebuffer`: the picture the X server shows, read from the test display's framebuffer files
//     (tools/test runs Xvfb with -fbdir and names the folder in TAVIMORA_TEST_FBDIR);
//   - `rootCapture`: the X server's answer to an image request on the root window, which is what
//     screenshot and screen-sharing programs (xwd -root, import, scrot) get without a compositor;
//   - `QWidget::grab`: the widget's own painting.
// Typical use, once a window is on screen and painted:
//   const ScreenShot shot = ScreenShot::of(dialog);
//   EXPECT_TRUE(shot.ok()) << shot.describe();
// Areas are in the pixels of one X screen, relative to its root window: a window scaled by a ratio other
// than 1 (QT_SCALE_FACTOR, Xft.dpi) is read in its device pixels, as is its grab.
namespace ScreenReader {

// `area`, in the points of `widget`'s window, in that window's device pixels.
QRect inDevicePixels(const QWidget* widget, const QRect& area);

// Where a window is on the display: which X screen (0, 1, …) and the window's area (without the window
// manager's frame) on that screen's root. An empty area when the widget has no window on screen.
struct Place
{
    int screen = -1;
    QRect area;
};
Place placeOf(const QWidget* widget);
// The window manager's frame around a widget's window (title bar and borders included), as the X server
// has it on the root: the outermost window below the root that holds the window. The window's own area
// while no window manager has framed it yet.
Place frameOf(const QWidget* widget);
// The work area the window manager gives windows on X screen `screen` (_NET_WORKAREA of the current
// desktop, which leaves out panels), in device pixels; empty when the window manager names none.
QRect workArea(int screen);

// The framebuffer folder of this run, empty when the display has none (outside tools/test).
QString framebufferFolder();
// The part `area` of X screen `screen` as the framebuffer holds it; null when there is no framebuffer file.
QImage framebuffer(int screen, const QRect& area);
// The part `area` of X screen `screen` as a capture of its root window answers (GetImage on the root,
// inferior windows included); null when the request fails.
QImage rootCapture(int screen, const QRect& area);

// The mean level of a picture's colour channels, 0 (black) to 1 (white).
double meanLevel(const QImage& image);

// How far two pictures of the same size differ: the share of pixels whose any channel differs by more than
// `tolerance` (small differences from antialiasing and blending pass), and the mean channel difference
// (0..1). Pictures of different sizes differ everywhere.
struct Difference
{
    double differingShare = 1;
    double meanDifference = 1;
};
Difference compare(const QImage& a, const QImage& b, int tolerance = 24);
// Same within `allowedShare` of differing pixels (a text cursor, a hover, the edge of a video frame).
bool same(const QImage& a, const QImage& b, double allowedShare = 0.02, int tolerance = 24);

// A key pressed and released through the X server (xdotool): `key` is an X key name ("Escape", "Return",
// "Tab", "space"). It goes to whichever window holds the X input focus, as a person's key press would;
// answers false when xdotool is missing or failed. The event loop still has to run for it to arrive.
bool pressKey(const QString& key);
// The X window that holds the input focus (xdotool getwindowfocus answers the same), 0 when none.
quint32 focusedXWindow();

}

// One moment of a window read the three ways. `of` lets the event loop run until the window has painted
// and the framebuffer and the grab agree (or 3 s have passed), so a test needs no waits of its own.
struct ScreenShot
{
    ScreenReader::Place place;
    QImage framebuffer;
    QImage rootCapture;
    QImage grab;

    static ScreenShot of(QWidget* window, int settleMs = 3000);

    // Every view present and equal to the screen, and the screen not black.
    bool ok(double allowedShare = 0.02) const;
    // One line per view: its mean level and how it differs from the framebuffer, and where the three
    // pictures were kept for a look (a folder of this process's own under the temporary folder). Meant
    // for a failed check's message: it writes the pictures each time it is called.
    QString describe() const;
};

}
