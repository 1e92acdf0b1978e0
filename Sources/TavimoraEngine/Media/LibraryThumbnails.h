#pragma once

#include "Library/LibraryItem.h"
#include "Library/WallpaperLibrary.h"
#include "Media/ImageWallpaper.h"
#include "Support/AtomicFile.h"

#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>

#include <functional>
#include <optional>

// The library's platform work: thumbnails of items and the pixel sizes of images and videos. Every
// thumbnail is a 320 x 180 JPEG that the picture covers (scaled to fill, centred, the overflow cut off),
// written under a fresh temporary name beside the destination and then moved over it, never through a
// link. Nothing here reports a failure: a file that cannot be read gets no thumbnail and no size.
namespace tavimora::LibraryThumbnails {

constexpr int kWidth = 320;
constexpr int kHeight = 180;
// How long a video's size may take before the answer is "no size".
constexpr int kVideoSizeLimitMs = 5000;

// Installs the library's thumbnail makers and its image and video size readers, replacing any installed
// before. `whenLate` runs on the main thread each time a thumbnail is written after the maker has
// returned; it may be empty.
void attach(WallpaperLibrary& library, std::function<void()> whenLate);

// For an import's first look at a picture and its thumbnail, with one reader instead of two: the upright
// size (as readImageSize gives it) and the picture decoded for the thumbnail. Any thread.
std::optional<ImageWallpaper::UprightLook> lookAtPicture(const QString& path);
// True while the library's picture size reader and staged thumbnail writer are the ones attach
// installed, so that lookAtPicture may stand in for both.
bool ownReadersIn(const WallpaperLibrary& library);

// Writes the thumbnail now as a new file in an import's own staging folder, which nothing reads until
// it moves in: no temporary name, nothing replaced. Any thread.
void writeStaged(const QImage& image, const QString& destination);

// Writes the thumbnail now, on the calling thread; any thread.
void write(const QImage& image, const QString& destination, AtomicFile::Flush flush = AtomicFile::Flush::now);

// Made in the background; once written, `whenLate` runs on the main thread. A video item's thumbnail is
// the frame at max(trim start, 0) + 0.5 s (the first frame when that one cannot be had;
// MediaTools::frameOrFirst, so a clip that gave no frame is not read again while it stays the same); an
// image item's is its first frame, upright. Other kinds get nothing.
void makeThumbnail(const LibraryItem& item, const QString& itemPath, const QString& destination,
                   std::function<void()> whenLate);

// Pixel size of an image, turned as its orientation says; none when unreadable or a side is below 1.
std::optional<QSize> readImageSize(const QString& path);
// Displayed size of a video's first track (a portrait clip stored sideways reports its upright size);
// none when there is no video track, on any failure, or after `timeoutMs`. Blocks its caller.
std::optional<QSize> readVideoSize(const QString& path, int timeoutMs = kVideoSizeLimitMs);
// The same, as DirectDecode::measure answers it: a video without a track told from no answer at all (out
// of time, or no ffprobe for a file left to it).
WallpaperLibrary::SizeAnswer measureVideo(const QString& path, int timeoutMs = kVideoSizeLimitMs);

// A frame for the crop and trim editor: at max(at, 0) + lead seconds exactly, upright, scaled down to fit
// `maximumSize`; the first frame when that fails; none when both fail. Blocks; any thread.
std::optional<QImage> videoFrameNow(const QString& path, double at, double lead, QSize maximumSize);
// Tests: waits until no thumbnail or frame read is queued or running.
void waitForFrames();
// The quit, on the main thread: the queued thumbnails and frame reads are dropped, the running ones have
// their ffmpeg stopped (MediaTools::endRuns; no verdict is kept of them), and no thumbnail is written
// once this returns. For the rest of the process: a frame read asked later gives none.
void endAtQuit();
// The same in the background; `done` runs on the main thread unless `context` is gone by then.
void videoFrame(const QString& path, double at, double lead, QSize maximumSize,
                std::function<void(std::optional<QImage>)> done, QObject* context = nullptr);

}
