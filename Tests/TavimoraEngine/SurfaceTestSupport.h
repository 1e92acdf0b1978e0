#pragma once

#include "TestSupport.h"

#include <QColor>
#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QQuickWindow;
class QWindow;

namespace tavimora::surfacetest {

using test::pump;
using test::waitUntil;
// Waits until the window is exposed and has drawn, then grabs what it shows.
QImage grabShown(QQuickWindow* window);
// The names of the atoms in a window's atom-list property.
QStringList atomNames(quint32 window, const char* property);
// The first number of a window's cardinal property; none when it is absent.
std::optional<quint32> cardinal(quint32 window, const char* property);
// The top-level windows of the window's X screen, bottom to top.
QList<quint32> stackingOrder(quint32 anyWindow);
// The child of the root that holds `window` (its frame under a window manager, else itself).
quint32 topLevelOf(quint32 window);
// The rectangles of a window's input shape (SHAPE extension, kind Input); -1 when it cannot be read.
int inputShapeRectangles(quint32 window);
// True when each channel is within `tolerance`.
bool near(QColor actual, QColor expected, int tolerance = 12);
QString describe(QColor colour);
// A GIF of 1 x 1 frames over a two-colour palette (0: red, 1: blue); each frame is (palette index,
// delay in hundredths of a second). With `truncateLastFrame` the file ends inside the last frame's data.
QByteArray tinyGif(const QList<QPair<int, int>>& frames, bool truncateLastFrame = false);
// A PNG whose header claims the given size, with one empty data chunk: decoders must refuse it by size.
QByteArray pngHeaderOnly(quint32 width, quint32 height);
// A JPEG of the image with an EXIF orientation tag.
QByteArray jpegWithOrientation(const QImage& image, int orientation);
// Runs a program and waits for it; true when it exits with 0.
bool run(const QString& program, const QStringList& arguments, int milliseconds = 20000);

}
