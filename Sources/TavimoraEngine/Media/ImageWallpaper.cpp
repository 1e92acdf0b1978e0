#include "Media/ImageWallpaper.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QLocale>
#include <QPainter>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <mutex>

namespace tavimora::ImageWallpaper {

namespace {

void limit(QImageReader& reader)
{
    reader.setAllocationLimit(kFrameAllocationLimitMB);
}

QImage forScreen(const QImage& image)
{
    return image.format() == QImage::Format_ARGB32_Premultiplied
               ? image
               : image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

bool fewerThanEightBits(QImage::Format format)
{
    return format == QImage::Format_Mono || format == QImage::Format_MonoLSB;
}

QImage thirtyTwoBits(const QImage& image)
{
    return image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                         : QImage::Format_RGB32);
}

}

// A few rows at a time: a painter given a hundred rows or more hands them to Qt's own threads and waits,
// and these reads run on pools of ours.
QImage scaledInBands(const QImage& image, QSize size)
{
    QImage scaled(size, image.format());
    if (scaled.isNull())
        return {};
    scaled.fill(Qt::transparent);
    QPainter painter(&scaled);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    constexpr int kRows = 48;
    for (int top = 0; top < size.height(); top += kRows) {
        painter.setClipRect(QRect(0, top, size.width(), std::min(kRows, size.height() - top)));
        painter.drawImage(QRectF(QPointF(0, 0), QSizeF(size)), image);
    }
    painter.end();
    return scaled;
}

namespace {

// The canvas every frame is decoded onto. Qt's GIF reader tells the size of a frame, yet draws each frame
// onto the whole logical screen of the file's header, so a GIF's is read from there.
QSize canvasOf(const QString& path, const QImageReader& reader)
{
    QSize canvas = reader.size();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return canvas;
    const QByteArray head = file.read(10);
    if (head.size() == 10 && (head.startsWith("GIF87a") || head.startsWith("GIF89a"))) {
        const auto word = [&](int at) { return int(uchar(head[at])) | int(uchar(head[at + 1])) << 8; };
        canvas = canvas.expandedTo(QSize(word(6), word(8)));
    }
    return canvas;
}

std::optional<LoadError> refusedCanvas(const QString& path, QSize canvas)
{
    LibraryRules::PictureHeader animation;
    animation.canvas = canvas;
    animation.animated = true;
    if (const std::optional<QString> why = LibraryRules::pictureRefusal(animation))
        return LoadError{LoadError::Kind::tooLarge, path, *why};
    return std::nullopt;
}

QString pixelsText(QSize size)
{
    return QStringLiteral("%1\u00d7%2").arg(size.width()).arg(size.height());
}

// Every frame of a loop is decoded onto the whole canvas, when it is learned and each time it plays.
std::optional<LoadError> refusedWork(const QString& path, QSize canvas, int frames)
{
    if (!canvas.isValid() || qint64(canvas.width()) * canvas.height() * frames <= kMaxAnimationPixels)
        return std::nullopt;
    const QLocale english(QLocale::English);
    return LoadError{LoadError::Kind::tooLarge, path,
                     QStringLiteral("its ") + english.toString(frames) + QStringLiteral(" frames of ") +
                         pixelsText(canvas) +
                         QStringLiteral(" pixels are more than an animation may hold (") +
                         english.toString(kMaxAnimationPixels / kMaxCanvasPixels) +
                         QStringLiteral(" frames of ") + pixelsText(QSize(7680, 4320)) + QStringLiteral(")")};
}

}

std::optional<LibraryRules::PictureHeader> header(QImageReader& reader)
{
    const QSize size = reader.size();
    if (!size.isValid())
        return std::nullopt;
    LibraryRules::PictureHeader header;
    header.canvas = reader.fileName().isEmpty() ? size : canvasOf(reader.fileName(), reader);
    // Only a format that animates is counted: a GIF's count walks its blocks, decoding nothing.
    if (reader.supportsAnimation()) {
        header.frames = std::max(1, reader.imageCount());
        header.animated = header.frames > 1;
    }
    // libjpeg decodes straight to an eighth of a side; every other reader here decodes the whole canvas.
    if (!header.animated && reader.format() == "jpeg")
        header.shrinksBy = 8;
    return header;
}

namespace {

// Large decodes under way at once share one decode limit's worth of memory: an import of many large GIFs
// would otherwise hold a whole canvas on every core at the same moment. The window's thread is never
// held back here; what it decodes is counted all the same.
class DecodeBudget
{
public:
    static constexpr qint64 kBudget = qint64(LibraryRules::kDecodeLimitMB) * 1024 * 1024;
    // Below this a decode neither waits nor counts.
    static constexpr qint64 kLarge = 32LL * 1024 * 1024;

    explicit DecodeBudget(qint64 bytes) : m_bytes(bytes >= kLarge ? std::min(bytes, kBudget) : 0)
    {
        if (m_bytes == 0)
            return;
        const QCoreApplication* app = QCoreApplication::instance();
        const bool windowThread = app && QThread::currentThread() == app->thread();
        std::unique_lock lock(mutex());
        if (!windowThread)
            freed().wait(lock, [&] { return inFlight() == 0 || inFlight() + m_bytes <= kBudget; });
        inFlight() += m_bytes;
    }
    ~DecodeBudget()
    {
        if (m_bytes == 0)
            return;
        {
            std::lock_guard lock(mutex());
            inFlight() -= m_bytes;
        }
        freed().notify_all();
    }
    DecodeBudget(const DecodeBudget&) = delete;
    DecodeBudget& operator=(const DecodeBudget&) = delete;

private:
    static std::mutex& mutex()
    {
        static std::mutex m;
        return m;
    }
    static std::condition_variable& freed()
    {
        static std::condition_variable c;
        return c;
    }
    static qint64& inFlight()
    {
        static qint64 bytes = 0;
        return bytes;
    }

    qint64 m_bytes;
};

// What the reader allocates for the picture, four bytes a pixel: a JPEG read scaled is decoded at up to
// twice the asked size a side, anything else onto its whole canvas.
qint64 decodeBytes(const LibraryRules::PictureHeader& told, QSize scaled)
{
    const qint64 whole = qint64(told.canvas.width()) * told.canvas.height() * 4;
    if (told.shrinksBy > 1 && scaled.isValid())
        return std::max(whole / (qint64(told.shrinksBy) * told.shrinksBy),
                        std::min(whole, qint64(scaled.width()) * scaled.height() * 16));
    return whole;
}

}

QImage readImage(QImageReader& reader)
{
    const std::optional<LibraryRules::PictureHeader> told = header(reader);
    if (told && LibraryRules::pictureRefusal(*told))
        return {};
    const DecodeBudget share(told ? decodeBytes(*told, reader.scaledSize()) : 0);
    const QSize wanted = reader.scaledSize();
    // A format the handler cannot tell before decoding may be one bit deep as well.
    const QImage::Format stored = reader.imageFormat();
    const bool ownScaling =
        wanted.isValid() && (stored == QImage::Format_Invalid || fewerThanEightBits(stored));
    if (ownScaling)
        reader.setScaledSize(QSize());
    QImage image;
    const bool read = reader.read(&image);
    if (ownScaling)
        reader.setScaledSize(wanted);
    if (!read || image.isNull())
        return {};
    if (image.depth() < 8)
        image = thirtyTwoBits(image);
    if (ownScaling) {
        // The scaled size is of the picture as stored, before the reader turned it upright.
        QSize upright = wanted;
        if (reader.autoTransform() &&
            reader.transformation().testFlag(QImageIOHandler::TransformationRotate90))
            upright.transpose();
        if (upright != image.size())
            image = scaledInBands(image.depth() == 32 ? image : thirtyTwoBits(image), upright);
    }
    return image;
}

QString LoadError::description() const
{
    const QString name = QFileInfo(path).fileName();
    switch (kind) {
    case Kind::unreadable:
        return QStringLiteral("cannot read an image from ") + name;
    case Kind::noFrames:
        return name + QStringLiteral(" decoded to no frames at all");
    case Kind::tooLarge:
        break;
    }
    return name + QStringLiteral(" is not shown: ") + reason;
}

double delayFromMilliseconds(int milliseconds)
{
    if (milliseconds <= 0)
        return 0.1;
    const double seconds = milliseconds / 1000.0;
    return seconds < 0.05 ? 0.1 : seconds;
}

bool hasTiming(QImageReader& reader, int index)
{
    // Qt tells animation per format, not per image: a format that animates times all its images.
    return index >= 0 && reader.supportsAnimation();
}

double delay(QImageReader& reader)
{
    return delayFromMilliseconds(reader.nextImageDelay());
}

namespace {

// Asks `reader` for no more pixels than cover `covering` once the picture is at least twice that. The
// scaled size is of the picture as stored, before its orientation turns it; orientations 5 to 8 are a
// quarter turn, so the upright picture has its sides swapped. The upright size, or none when no size reads.
std::optional<QSize> decodeToCover(QImageReader& reader, QSize covering)
{
    const QSize stored = reader.size();
    if (!stored.isValid() || stored.width() < 1 || stored.height() < 1)
        return std::nullopt;
    QSize upright = stored;
    if (reader.transformation().testFlag(QImageIOHandler::TransformationRotate90)) {
        upright.transpose();
        covering.transpose();
    }
    if (covering.width() < 1 || covering.height() < 1)
        return upright;
    const double scale =
        std::max(double(covering.width()) / stored.width(), double(covering.height()) / stored.height());
    if (scale < 0.5)
        reader.setScaledSize(QSize(std::max(1, int(std::ceil(stored.width() * scale))),
                                   std::max(1, int(std::ceil(stored.height() * scale)))));
    return upright;
}

}

std::optional<QImage> upright(const QString& path, QSize covering)
{
    QImageReader reader(path);
    limit(reader);
    reader.setAutoTransform(true);
    if (covering.isValid())
        (void)decodeToCover(reader, covering);
    QImage image = readImage(reader);
    if (image.isNull())
        return std::nullopt;
    return image;
}

std::optional<UprightLook> lookUpright(const QString& path, QSize covering)
{
    QImageReader reader(path);
    limit(reader);
    reader.setAutoTransform(true);
    const std::optional<QSize> size = decodeToCover(reader, covering);
    if (!size)
        return std::nullopt;
    UprightLook look;
    look.size = *size;
    look.header = header(reader);
    look.picture = readImage(reader);
    return look;
}

QSize coverFor(QSize screen, const std::optional<CropRect>& crop)
{
    if (screen.width() < 1 || screen.height() < 1)
        return {};
    if (!crop)
        return screen;
    // A crop shows a part of the picture over the whole screen: the part needs the screen's pixels.
    const CropRect shown = crop->sanitised();
    const auto side = [](int pixels, double part) {
        return part > 0 && part < 1 ? int(std::min(std::ceil(pixels / part), 1e6)) : pixels;
    };
    return QSize(side(screen.width(), shown.width), side(screen.height(), shown.height));
}

void prepareFrameReader(QImageReader& reader)
{
    limit(reader);
    reader.setAutoTransform(false);
}

namespace {

// Where a reader stands in its file: a failed read that leaves both where they were will fail again.
std::pair<int, qint64> placeOf(QImageReader& reader)
{
    return {reader.currentImageNumber(), reader.device() ? reader.device()->pos() : -1};
}

// The reader's next frame as it gives it, without turning it into the screens' colours. A frame that
// cannot be decoded is passed over while the reader moves on through its file; a reader that fails
// without moving, or keeps failing, is at its end whatever `canRead` says (a cut WebP says it can read
// for ever).
QImage nextRawFrame(QImageReader& reader)
{
    constexpr int kFailuresInARow = 8;
    for (int failures = 0; failures < kFailuresInARow; ++failures) {
        const auto before = placeOf(reader);
        QImage image;
        if (reader.read(&image) && !image.isNull())
            return image;
        if (!reader.canRead() || placeOf(reader) == before)
            return {};
    }
    return {};
}

}

QImage readRawFrame(QImageReader& reader)
{
    return nextRawFrame(reader);
}

QImage readFrame(QImageReader& reader)
{
    const QImage image = nextRawFrame(reader);
    return image.isNull() ? image : forScreen(image);
}

bool covers(const DecodedImage& image, QSize covering)
{
    const QSize decoded = image.first.size();
    if (image.isAnimated() || image.framesToLearn > 1 || decoded == QSize(image.width, image.height))
        return true;
    if (covering.width() < 1 || covering.height() < 1 || image.width < 1 || image.height < 1)
        return false;
    const double scale =
        std::max(double(covering.width()) / image.width, double(covering.height()) / image.height);
    // A load decodes whole from half the size up.
    return scale < 0.5 && decoded.width() + 1 >= scale * image.width &&
           decoded.height() + 1 >= scale * image.height;
}

std::variant<DecodedImage, LoadError> loadFirst(const QString& path, QSize covering)
{
    QImageReader reader(path);
    limit(reader);
    const QFileInfo file(path);
    if (!file.isFile() || !reader.canRead())
        return LoadError{LoadError::Kind::unreadable, path};
    const int count = reader.imageCount();
    if (count < 1)
        return LoadError{LoadError::Kind::noFrames, path};

    bool still = true;
    if (count > 1)
        for (int i = 0; i < count && still; ++i)
            still = !hasTiming(reader, i);

    // Refused from the header, before anything is decoded.
    if (const std::optional<LibraryRules::PictureHeader> told = header(reader))
        if (const std::optional<QString> why = LibraryRules::pictureRefusal(*told))
            return LoadError{LoadError::Kind::tooLarge, path, *why};

    DecodedImage decoded;
    decoded.path = file.absoluteFilePath();
    decoded.fileSize = file.size();
    decoded.modified = file.lastModified();
    if (still) {
        // As large as the screens need: a camera's photo decoded whole would pass the decode limit.
        if (std::optional<UprightLook> look = lookUpright(path, covering); look && !look->picture.isNull()) {
            decoded.first = forScreen(look->picture);
            decoded.delays = {0.1};
            decoded.samples = {DecodedImage::sampleOf(decoded.first)};
            decoded.width = look->size.width();
            decoded.height = look->size.height();
            return decoded;
        }
    }

    // Canvas times frames is refused from the header too, before a canvas is decoded.
    QSize canvas;
    if (!still) {
        canvas = canvasOf(path, reader);
        if (auto refused = refusedWork(path, canvas, count))
            return *refused;
    }

    // The first frame as stored (no orientation); the others' delays and samples come from `learnFrames`.
    QImageReader frames(path);
    prepareFrameReader(frames);
    const QImage image = readFrame(frames);
    if (image.isNull())
        return LoadError{LoadError::Kind::noFrames, path};
    // A header that did not tell its size.
    if (!still) {
        if (auto refused = refusedCanvas(path, image.size()))
            return *refused;
        if (auto refused = refusedWork(path, canvas.isValid() ? canvas : image.size(), count))
            return *refused;
    }
    decoded.delays = {delay(frames)};
    decoded.samples = {DecodedImage::sampleOf(image)};
    decoded.framesToLearn = still ? 0 : count;
    decoded.width = image.width();
    decoded.height = image.height();
    // The frame stays on screen until the stream has the next at the screen's size; a canvas far larger
    // than the screens is kept at what covers them.
    decoded.first = image;
    if (covering.isValid() && !covering.isEmpty()) {
        const double scale =
            std::max(double(covering.width()) / image.width(), double(covering.height()) / image.height());
        if (scale < 0.5)
            decoded.first = scaledInBands(image, QSize(std::max(1, int(std::ceil(image.width() * scale))),
                                                       std::max(1, int(std::ceil(image.height() * scale)))));
    }
    return decoded;
}

std::optional<LoadError> learnFrames(DecodedImage& image, const std::function<bool()>& stopped)
{
    if (image.framesToLearn < 2)
        return std::nullopt;
    const QFileInfo file(image.path);
    if (file.size() != image.fileSize || file.lastModified() != image.modified)
        return LoadError{LoadError::Kind::unreadable, image.path};
    QImageReader reader(image.path);
    prepareFrameReader(reader);
    QList<double> delays;
    QList<QImage> samples;
    for (int i = 0; i < image.framesToLearn; ++i) {
        if (stopped && stopped())
            return LoadError{LoadError::Kind::unreadable, image.path};
        // Held only for its sample: a frame kept past the next read would have the reader copy its
        // canvas for that read.
        const QImage frame = nextRawFrame(reader);
        if (frame.isNull())
            break;
        delays.append(delay(reader));
        samples.append(DecodedImage::sampleOf(frame));
    }
    if (delays.isEmpty())
        return LoadError{LoadError::Kind::noFrames, image.path};
    image.delays = delays;
    image.samples = samples;
    image.framesToLearn = 0;
    return std::nullopt;
}

std::variant<DecodedImage, LoadError> load(const QString& path, QSize covering)
{
    auto loaded = loadFirst(path, covering);
    if (auto* image = std::get_if<DecodedImage>(&loaded))
        if (auto failed = learnFrames(*image, {}))
            return *failed;
    return loaded;
}

}
