#include "Media/ImageWallpaper.h"

#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QLocale>
#include <QPainter>

#include <algorithm>
#include <cmath>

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

QString pixelsText(QSize size)
{
    return QStringLiteral("%1\u00d7%2").arg(size.width()).arg(size.height());
}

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
    if (!canvas.isValid() || qint64(canvas.width()) * canvas.height() <= kMaxCanvasPixels)
        return std::nullopt;
    return LoadError{LoadError::Kind::tooLarge, path,
                     QStringLiteral("its frames of ") + pixelsText(canvas) +
                         QStringLiteral(" pixels are larger than any screen shows (") +
                         pixelsText(QSize(7680, 4320)) + QStringLiteral(" at most)")};
}

}

QImage readImage(QImageReader& reader)
{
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
    look.picture = readImage(reader);
    return look;
}

void prepareFrameReader(QImageReader& reader)
{
    limit(reader);
    reader.setAutoTransform(false);
}

QImage readFrame(QImageReader& reader)
{
    for (;;) {
        QImage image;
        if (reader.read(&image) && !image.isNull())
            return forScreen(image);
        if (!reader.canRead())
            return {};
    }
}

std::variant<DecodedImage, LoadError> load(const QString& path)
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

    DecodedImage decoded;
    decoded.path = file.absoluteFilePath();
    decoded.fileSize = file.size();
    decoded.modified = file.lastModified();
    if (still) {
        if (std::optional<QImage> image = upright(path)) {
            decoded.first = forScreen(*image);
            decoded.delays = {0.1};
            decoded.samples = {DecodedImage::sampleOf(decoded.first)};
            decoded.width = image->width();
            decoded.height = image->height();
            return decoded;
        }
    }

    // An animation is refused from its header, before a canvas is decoded.
    const auto tooLong = [&] {
        return LoadError{LoadError::Kind::tooLarge, path,
                         QStringLiteral("it has more than ") +
                             QLocale(QLocale::English).toString(kMaxFrames) + QStringLiteral(" frames")};
    };
    if (!still) {
        if (auto refused = refusedCanvas(path, canvasOf(path, reader)))
            return *refused;
        if (count > kMaxFrames)
            return tooLong();
    }

    // Frame by frame, as stored (no orientation): each frame's delay and sample, and the first frame.
    QImageReader frames(path);
    prepareFrameReader(frames);
    for (int i = 0; i < count; ++i) {
        const QImage image = readFrame(frames);
        if (image.isNull())
            break;
        if (decoded.delays.size() == kMaxFrames)
            return tooLong();
        if (decoded.first.isNull()) {
            // A header that did not tell its size.
            if (auto refused = refusedCanvas(path, image.size()); refused && !still)
                return *refused;
            decoded.first = image;
        }
        decoded.delays.append(delay(frames));
        decoded.samples.append(DecodedImage::sampleOf(image));
    }
    if (decoded.first.isNull())
        return LoadError{LoadError::Kind::noFrames, path};
    decoded.width = decoded.first.width();
    decoded.height = decoded.first.height();
    return decoded;
}

}
