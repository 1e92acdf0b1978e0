#pragma once

#include "Media/DecodedImage.h"

#include <QString>

#include <optional>
#include <variant>

class QImageReader;

namespace tavimora {

// Decoding still and animated image files for the screens, the flash guard and the upscaler.
namespace ImageWallpaper {

// Limits that keep a hostile file from taking the machine's memory: one frame may not need more than
// `kFrameAllocationLimitMB`, an animation keeps at most `kMaxFrames` frames and `kMaxDecodedBytes` of
// pixels; frames past either cap are not decoded.
inline constexpr int kFrameAllocationLimitMB = 256;
inline constexpr int kMaxFrames = 1000;
inline constexpr qint64 kMaxDecodedBytes = 768LL * 1024 * 1024;

struct LoadError
{
    enum class Kind { unreadable, noFrames };
    Kind kind = Kind::unreadable;
    QString path;

    bool operator==(const LoadError&) const = default;
    // Names only the file, never its folder.
    QString description() const;
};

// Decodes the whole file now: a still upright with one 0.1 s frame, an animation frame by frame.
std::variant<DecodedImage, LoadError> load(const QString& path);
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
