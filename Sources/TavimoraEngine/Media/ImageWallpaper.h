#pragma once

#include "Library/LibraryRules.h"
#include "Media/DecodedImage.h"
#include "Media/LearnedFrames.h"

#include <QSize>

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <variant>

class QImageReader;

namespace tavimora {

class WebpFrames;

// Decoding still and animated image files for the screens, the flash guard and the upscaler.
namespace ImageWallpaper {

// Limits that keep a hostile file from taking the machine's memory: the picture ceilings every road
// that reads a picture holds to (`LibraryRules::pictureRefusal`), one decode within
// `kFrameAllocationLimitMB`.
inline constexpr int kFrameAllocationLimitMB = LibraryRules::kDecodeLimitMB;
inline constexpr qint64 kMaxCanvasPixels = LibraryRules::kMaxCanvasPixels;
inline constexpr int kMaxFrames = LibraryRules::kMaxFrames;
// Every frame is decoded onto the whole canvas when its sample is taken and again each time it plays, so
// the canvas's pixels times the frames are bounded too: a thousand frames of an 8K screen's pixels.
inline constexpr qint64 kMaxAnimationPixels = kMaxCanvasPixels * 1000;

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

// Reads the file now: a still decoded upright with one 0.1 s frame, scaled down to cover `covering` (the
// largest screen that shows it; the whole picture when invalid), its size the picture's own; an animation
// frame by frame for its delays and samples, keeping only its first frame (a `FrameStream` decodes the
// rest as they are shown). A picture past the ceilings is refused as `tooLarge` before it is decoded.
// `loadFirst` then `learnFrames`.
std::variant<DecodedImage, LoadError> load(const QString& path, QSize covering = {});
// What showing the picture needs first: a still as `load` reads it, an animation refused from its header
// or its first frame alone, with its frame count in `framesToLearn`: one frame's work whatever the length.
// An animation's first frame much larger than `covering` is kept scaled down to cover it.
std::variant<DecodedImage, LoadError> loadFirst(const QString& path, QSize covering = {});
// Reads every frame of an animation `loadFirst` gave for its delay and sample, keeping no frame, and
// completes `image`. Asks `stopped` before each frame, and adds each frame to `progress` as it is read.
// An error when stopped, or when the file changed or gave no frame at all.
std::optional<LoadError> learnFrames(DecodedImage& image, const std::function<bool()>& stopped,
                                     LearnedFrames* progress = nullptr);
// The pixels a still must have to cover `screen` (device pixels) when only `crop` of it is shown.
QSize coverFor(QSize screen, const std::optional<CropRect>& crop);
// Whether `image` as loaded has the pixels to cover `covering`: an animation or a whole still always.
bool covers(const DecodedImage& image, QSize covering);
// What the reader's header tells of the picture for the ceilings: its canvas (a GIF's logical screen),
// frames, whether it animates and how small the reader decodes it. None when no size reads.
std::optional<LibraryRules::PictureHeader> header(QImageReader& reader);
// An animation's frames in file order as the loader and the frame stream read them, as stored: an animated
// WebP by a reader of its own that reads each frame's bytes as it decodes it (Qt's holds the whole file
// while it is open), any other picture through Qt's reader within the allocation limit.
class FrameReader
{
public:
    // `shown`: the size the frames will be shown at, which an animated WebP's frames may be drawn at;
    // `sampled`: the frames are only sampled, and an animated WebP's are drawn at that size whatever their
    // places.
    explicit FrameReader(const QString& path, QSize shown = {}, bool sampled = false);
    ~FrameReader();
    FrameReader(const FrameReader&) = delete;
    FrameReader& operator=(const FrameReader&) = delete;

    // The next frame as the reader gives it, not converted: let it go before the next read, or the
    // reader copies its canvas to draw that one. Null at the end, also for a reader that fails without
    // moving on.
    QImage next();
    // Moves past the next frame, which is not wanted: an animated WebP's frame is decoded only once a frame
    // wanted after it needs it. False at the end, as for `next`.
    bool pass();
    // The display time of the frame just read, with the 0.1 s default and floor.
    double delay();
    // The frames the last `next` decoded: its own, and those passed over before it that it needed (an
    // animated WebP's passed frames are decoded only then).
    int decodedLast() const;
    // The size of the frames it gives where the reader knows it before decoding; invalid otherwise.
    QSize drawnSize();

private:
    std::unique_ptr<QImageReader> m_qt;
    std::unique_ptr<WebpFrames> m_webp;
};
// The picture's size as stored, as the reader's header tells it; an animated WebP's canvas from its own
// chunks, so that Qt's reader does not read the whole file to tell it, and a GIF's canvas from its header,
// since Qt's reader tells the size of its first frame. Invalid when none reads.
QSize storedSize(QImageReader& reader);
// A reader of an animation's frames as the loader reads them: as stored, within the allocation limit.
void prepareFrameReader(QImageReader& reader);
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
    // Not decoded when the header is past the ceilings.
    std::optional<LibraryRules::PictureHeader> header;
};
std::optional<UprightLook> lookUpright(const QString& path, QSize covering);
// The reader's next image, at its scaled size when one is set, in the colours the screens show. Every
// picture the window and the thumbnails decode goes through here: Qt scales a one-bit picture within its
// own depth, which dithers its palette to black and white, so such a picture is read whole, brought to
// 32 bits and scaled here. A result of fewer than 8 bits a pixel is always brought to 32 bits, so that a
// later scaling keeps its colours too. Null when nothing can be read, or when the header is past the
// picture ceilings (nothing is decoded then). A picture the reader's handler cannot decode smaller is
// decoded whole and scaled here, holding the whole picture once; the reader is spent after that.
QImage readImage(QImageReader& reader);
// Whether the file ends before its container says it does: a WebP whose RIFF length is past its end.
bool cutShort(const QString& path);
// Whether image `index` of the file carries an animation delay.
bool hasTiming(QImageReader& reader, int index);
// The display time of the image just read, with the 0.1 s default and floor.
double delay(QImageReader& reader);
// A delay in milliseconds as the loader keeps it: not above 0 gives 0.1 s, below 0.05 s gives 0.1 s.
double delayFromMilliseconds(int milliseconds);

}

}
