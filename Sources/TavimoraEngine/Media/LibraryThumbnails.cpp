#include "Media/LibraryThumbnails.h"

#include "Media/DirectDecode.h"
#include "Media/ImageWallpaper.h"
#include "Media/MediaTools.h"

#include "Support/AtomicFile.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QMutex>
#include <QPainter>
#include <QPointer>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>

namespace tavimora::LibraryThumbnails {

namespace {

constexpr int kFrameLimitMs = 20000;
constexpr int kJpegQuality = 85;

// Thumbnails of a large import queue up here, not in the shared pool, so a wallpaper that opens meanwhile
// is not kept waiting behind them; ffmpeg decodes with several threads of its own.
QThreadPool* framePool()
{
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool(QCoreApplication::instance());
        p->setMaxThreadCount(2);
        return p;
    }();
    return pool;
}

// Set by the quit; a thumbnail is written only under writeLock while it is not, so none lands after.
std::atomic<bool> ended{false};
QMutex writeLock;

// Writes a background thumbnail unless the quit came first; whether it was written.
bool writeUnlessEnded(const QImage& image, const QString& destination)
{
    QMutexLocker locker(&writeLock);
    if (ended)
        return false;
    write(image, destination);
    return true;
}

void runOnMainThread(std::function<void()> work)
{
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, std::move(work), Qt::QueuedConnection);
}

// The size reader and staged thumbnail writer that attach installs: named, so that ownReadersIn can tell
// them from any installed later.
std::optional<QSize> uprightSize(QImageReader& reader)
{
    QSize size = ImageWallpaper::storedSize(reader);
    if (!size.isValid())
        return std::nullopt;
    // Orientations 5 to 8 are a quarter turn: the upright picture has its sides swapped.
    if (reader.transformation().testFlag(QImageIOHandler::TransformationRotate90))
        size.transpose();
    if (size.width() < 1 || size.height() < 1)
        return std::nullopt;
    return size;
}

// The size with the header for the picture ceilings, which the import judges by.
WallpaperLibrary::SizeAnswer readImageSizeOf(const QString& path)
{
    QImageReader reader(path);
    WallpaperLibrary::SizeAnswer answer = uprightSize(reader);
    if (answer.size)
        answer.picture = ImageWallpaper::header(reader);
    answer.cutShort = ImageWallpaper::cutShort(path);
    return answer;
}

// Staged beside an import's copy, which the import flushes to disk with the rest of its batch.
void writeStagedThumbnail(const QString& picture, const QString& destination)
{
    if (const std::optional<QImage> frame = ImageWallpaper::upright(picture, QSize(kWidth, kHeight)))
        writeStaged(*frame, destination);
}

}

void attach(WallpaperLibrary& library, std::function<void()> whenLate)
{
    // The library owns these callbacks, so the pointer to it lives exactly as long as they do.
    WallpaperLibrary* owner = &library;
    library.makeThumbnail = [owner, whenLate](const LibraryItem& item, const QString& destination) {
        makeThumbnail(item, owner->path(item), destination, whenLate);
    };
    library.readImageSize = &readImageSizeOf;
    library.readVideoSize = [](const QString& path) { return measureVideo(path); };
    library.writeImageThumbnail = &writeStagedThumbnail;
}

std::optional<ImageWallpaper::UprightLook> lookAtPicture(const QString& path)
{
    return ImageWallpaper::lookUpright(path, QSize(kWidth, kHeight));
}

bool ownReadersIn(const WallpaperLibrary& library)
{
    using Reader = WallpaperLibrary::SizeAnswer (*)(const QString&);
    using Writer = void (*)(const QString&, const QString&);
    const Reader* reader = library.readImageSize.target<Reader>();
    const Writer* writer = library.writeImageThumbnail.target<Writer>();
    return reader && *reader == &readImageSizeOf && writer && *writer == &writeStagedThumbnail;
}

namespace {

// One JPEG writer a thread, kept for the thread's life: making a writer looks its format up in Qt's
// shared list of image plugins under one lock, which an import making thumbnails on every core would
// otherwise queue on once a picture.
class JpegEncoder
{
public:
    static JpegEncoder& here()
    {
        thread_local JpegEncoder encoder;
        return encoder;
    }

    std::optional<QByteArray> encode(const QImage& image)
    {
        m_buffer.buffer().clear();
        m_buffer.seek(0);
        if (!m_writer.write(image))
            return std::nullopt;
        return m_buffer.data();
    }

private:
    JpegEncoder()
    {
        m_buffer.open(QIODevice::WriteOnly);
        m_writer.setDevice(&m_buffer);
        m_writer.setFormat("jpeg");
        m_writer.setQuality(kJpegQuality);
    }

    QBuffer m_buffer;
    QImageWriter m_writer;
};

// The picture scaled to cover the thumbnail and centred, the overflow cut off; RGB32, opaque, transparent
// parts black.
QImage frame(const QImage& image)
{
    const int width = image.width();
    const int height = image.height();
    if (width <= 0 || height <= 0)
        return {};
    const double scale = std::max(double(kWidth) / width, double(kHeight) / height);

    QImage bitmap(kWidth, kHeight, QImage::Format_RGB32);
    if (bitmap.isNull())
        return {};
    bitmap.fill(Qt::black);
    QPainter painter(&bitmap);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const double drawnWidth = scale * width;
    const double drawnHeight = scale * height;
    const QRectF target((kWidth - drawnWidth) / 2, (kHeight - drawnHeight) / 2, drawnWidth, drawnHeight);
    // The painter samples only the pixels it needs, growing or shrinking. It is given a few rows at a
    // time: with a hundred rows or more it hands them to its own threads and waits, and an import making
    // thumbnails on every core then spends its time queueing there.
    constexpr int kRows = 48;
    for (int top = 0; top < kHeight; top += kRows) {
        painter.setClipRect(QRect(0, top, kWidth, std::min(kRows, kHeight - top)));
        painter.drawImage(target, image);
    }
    painter.end();
    return bitmap;
}

}

namespace {

std::optional<QByteArray> encoded(const QImage& image)
{
    const QImage pixels = frame(image);
    if (pixels.isNull())
        return std::nullopt;
    // The same pixels without the picture's colour space and texts, which the encoder would copy into the
    // file: a thumbnail carries no profile, as one drawn afresh.
    const QImage bare(pixels.constBits(), pixels.width(), pixels.height(), pixels.bytesPerLine(),
                      pixels.format());
    return JpegEncoder::here().encode(bare);
}

}

void writeStaged(const QImage& image, const QString& destination)
{
    if (destination.isEmpty())
        return;
    if (const std::optional<QByteArray> bytes = encoded(image))
        AtomicFile::writeNew(destination, *bytes);
}

void write(const QImage& image, const QString& destination, AtomicFile::Flush flush)
{
    if (destination.isEmpty())
        return;
    const std::optional<QByteArray> encoded = LibraryThumbnails::encoded(image);
    if (!encoded)
        return;
    // Never into a link left in place of the thumbnails' folder; then a fresh temporary name and a
    // rename: never written through a link someone left in the library, and a reader never sees half a
    // file.
    const QFileInfo folder(QFileInfo(destination).path());
    if (folder.isSymLink() || !folder.isDir())
        return;
    AtomicFile::writeNoFollow(destination, *encoded, flush);
}

void makeThumbnail(const LibraryItem& item, const QString& itemPath, const QString& destination,
                   std::function<void()> whenLate)
{
    switch (item.kind) {
    case WallpaperKind::video: {
        const double at = std::max(item.trimStart.value_or(0.0), 0.0) + 0.5;
        framePool()->start([itemPath, destination, at, whenLate = std::move(whenLate)] {
            if (ended)
                return;
            const std::optional<QImage> frame = MediaTools::frameOrFirst(
                itemPath, std::isfinite(at) ? at : 0.5, QSize(640, 360), kFrameLimitMs);
            if (!frame || !writeUnlessEnded(*frame, destination))
                return;
            if (whenLate)
                runOnMainThread(whenLate);
        });
        return;
    }
    case WallpaperKind::image:
        // Off the caller's thread as well: a launch missing hundreds of large pictures' thumbnails would
        // otherwise hold the window for the whole pass.
        framePool()->start([itemPath, destination, whenLate = std::move(whenLate)] {
            if (ended)
                return;
            const std::optional<QImage> frame = ImageWallpaper::upright(itemPath, QSize(kWidth, kHeight));
            if (!frame || !writeUnlessEnded(*frame, destination))
                return;
            if (whenLate)
                runOnMainThread(whenLate);
        });
        return;
    default:
        return;
    }
}

std::optional<QSize> readImageSize(const QString& path)
{
    QImageReader reader(path);
    return uprightSize(reader);
}

std::optional<QSize> readVideoSize(const QString& path, int timeoutMs)
{
    return measureVideo(path, timeoutMs).size;
}

WallpaperLibrary::SizeAnswer measureVideo(const QString& path, int timeoutMs)
{
    const MediaTools::VideoProbe probe = DirectDecode::measure(path, timeoutMs);
    if (!probe.answered)
        return WallpaperLibrary::SizeAnswer::noAnswer();
    const std::optional<MediaTools::VideoTrack>& track = probe.track;
    if (!track || track->displaySize.width() < 1 || track->displaySize.height() < 1)
        return std::nullopt;
    return track->displaySize;
}

std::optional<QImage> videoFrameNow(const QString& path, double at, double lead, QSize maximumSize)
{
    double seconds = std::max(at, 0.0) + lead;
    if (!std::isfinite(seconds) || seconds < 0)
        seconds = 0;
    return MediaTools::frameOrFirst(path, seconds, maximumSize, kFrameLimitMs);
}

void waitForFrames()
{
    framePool()->waitForDone();
}

void endAtQuit()
{
    {
        QMutexLocker locker(&writeLock);
        ended = true;
    }
    framePool()->clear();
    MediaTools::endRuns();
}

void videoFrame(const QString& path, double at, double lead, QSize maximumSize,
                std::function<void(std::optional<QImage>)> done, QObject* context)
{
    QPointer<QObject> guard(context);
    const bool hasContext = context != nullptr;
    framePool()->start([=, done = std::move(done)]() mutable {
        std::optional<QImage> frame = ended ? std::nullopt : videoFrameNow(path, at, lead, maximumSize);
        runOnMainThread([guard, hasContext, frame = std::move(frame), done = std::move(done)]() mutable {
            if (done && (!hasContext || guard))
                done(std::move(frame));
        });
    });
}

}
