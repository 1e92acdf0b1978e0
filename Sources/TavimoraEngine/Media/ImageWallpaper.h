#pragma once

#include "Media/DecodedImage.h"

#include <QString>

#include <optional>
#include <variant>

class QImageReader;

namespace tavimora {

// Decoding still and animated image files for the screens, the flash guard and the upscaler.
namespace ImageWallpaper {

// Limits that keep a hostile file from taking the machine's memory. One picture may not need more than
// `kFrameAllocationLimitMB`. An animation is decoded a whole canvas at a time, frame after frame, each
// time it is shown; a canvas holding more pixels than an 8K screen (7680 x 4320, the largest sold) shows
// nothing a screen could and only costs memory (4 bytes a pixel, 133 MB a frame at the ceiling, with
// the decoder's own canvas beside it), so it is refused before any frame is decoded. What an animation
// keeps for its whole life grows with its frames (a delay and a 32 x 32 sample each), so one of more
// than `kMaxFrames` is refused too.
inline constexpr int kFrameAllocationLimitMB = 256;
inline constexpr qint64 kMaxCanvasPixels = 7680LL * 4320;
inline constexpr int kMaxFrames = 10000;

struct LoadError
{
    enum class Kind { unreadable, noFrames, tooLarge };
    Kind kind = Kind::unreadable;
    QString path;
    // What makes the file too large to show (for `tooLarge`).
    QString reason;

    bool operator==(const LoadError&) const = default;
    // Names only the file, never its folder.
    QString description() const;
};

// Reads the file now: a still decoded upright with one 0.1 s frame; an animation frame by frame for its
// delays and samples, keeping only its first frame (a `FrameStream` decodes the rest as they are shown).
std::variant<DecodedImage, LoadError> load(const QString& path);
// A reader of an animation's frames as the loader reads them: as stored, within the allocation limit.
void prepareFrameReader(QImageReader& reader);
// The next frame an animation's reader gives, in the colours the screens show; a frame that cannot be
// decoded is passed over as the loader passes it over. Null at the end.
QImage readFrame(QImageReader& reader);
// `image` (32 bits a pixel) drawn at `size` a few rows at a time, safe on a pool thread of ours.
QImage scaledInBands(const QImage& image, QSize size);
// The first image with its orientation applied; none when it cannot be decoded. Given `covering`, a
// picture much larger than that size is decoded scaled down to the smallest size that still covers it
// (upright), which for a JPEG skips most of the decoding.
std::optional<QImage> upright(const QString& path, QSize covering = {});
// The picture's upright size, as the size reader measures it, and, with the same reader, the picture
// decoded upright at about `covering` (a null image when its header reads but its pixels do not). None
// when not even the size can be read.
struct UprightLook
{
    QSize size;
    QImage picture;
};
std::optional<UprightLook> lookUpright(const QString& path, QSize covering);
// The reader's next image, at its scaled size when one is set, in the colours the screens show. Every
// picture the window and the thumbnails decode goes through here: Qt scales a one-bit picture within its
// own depth, which dithers its palette to black and white, so such a picture is read whole, brought to
// 32 bits and scaled here. A result of fewer than 8 bits a pixel is always brought to 32 bits, so that a
// later scaling keeps its colours too. Null when nothing can be read.
QImage readImage(QImageReader& reader);
// Whether image `index` of the file carries an animation delay.
bool hasTiming(QImageReader& reader, int index);
// The display time of the image just read, with the 0.1 s default and floor.
double delay(QImageReader& reader);
// A delay in milliseconds as the loader keeps it: not above 0 gives 0.1 s, below 0.05 s gives 0.1 s.
double delayFromMilliseconds(int milliseconds);

}

}
