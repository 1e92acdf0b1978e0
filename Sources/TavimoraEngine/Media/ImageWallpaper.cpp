#include "Media/ImageWallpaper.h"

#include <QFileInfo>
#include <QImageReader>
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
    if (kind == Kind::unreadable)
        return QStringLiteral("cannot read an image from ") + name;
    return name + QStringLiteral(" decoded to no frames at all");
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

std::variant<DecodedImage, LoadError> load(const QString& path)
{
    QImageReader reader(path);
    limit(reader);
    if (!QFileInfo(path).isFile() || !reader.canRead())
        return LoadError{LoadError::Kind::unreadable, path};
    const int count = reader.imageCount();
    if (count < 1)
        return LoadError{LoadError::Kind::noFrames, path};

    bool still = true;
    if (count > 1)
        for (int i = 0; i < count && still; ++i)
            still = !hasTiming(reader, i);

    DecodedImage decoded;
    if (still) {
        if (std::optional<QImage> image = upright(path)) {
            decoded.frames = {forScreen(*image)};
            decoded.delays = {0.1};
            decoded.width = image->width();
            decoded.height = image->height();
            return decoded;
        }
    }

    // Frame by frame, as stored (no orientation), within the frame and memory caps.
    QImageReader frames(path);
    limit(frames);
    frames.setAutoTransform(false);
    qint64 bytes = 0;
    for (int i = 0; i < count && decoded.frames.size() < kMaxFrames; ++i) {
        QImage image;
        if (!frames.read(&image) || image.isNull()) {
            if (!frames.canRead())
                break;
            continue;
        }
        image = forScreen(image);
        if (bytes + image.sizeInBytes() > kMaxDecodedBytes)
            break;
        bytes += image.sizeInBytes();
        decoded.frames.append(image);
        decoded.delays.append(delay(frames));
    }
    if (decoded.frames.isEmpty())
        return LoadError{LoadError::Kind::noFrames, path};
    decoded.width = decoded.frames.first().width();
    decoded.height = decoded.frames.first().height();
    return decoded;
}

}
