#include "Media/ImageWallpaper.h"

#include "Diagnostics/Redact.h"
#include "Media/BandPainting.h"
#include "Media/DecodeBudget.h"
#include "Media/ScaledJpeg.h"
#include "Media/WebpFrames.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QLocale>
#include <QPainter>
#include <QTransform>

#include <algorithm>
#include <cmath>

namespace tavimora::ImageWallpaper {

namespace {

void limit(QImageReader& reader)
{
    reader.setAllocationLimit(kFrameAllocationLimitMB);
}

// In place when `image` is the only reference to its pixels.
QImage forScreen(QImage image)
{
    if (image.format() != QImage::Format_ARGB32_Premultiplied)
        image.convertTo(QImage::Format_ARGB32_Premultiplied);
    return image;
}

bool fewerThanEightBits(QImage::Format format)
{
    return format == QImage::Format_Mono || format == QImage::Format_MonoLSB;
}

// As Qt's reader turns a picture upright: mirrored or flipped first, then a quarter turn clockwise.
QImage turnedUpright(QImage image, QImageIOHandler::Transformations turn)
{
    const bool mirror = turn.testFlag(QImageIOHandler::TransformationMirror);
    const bool flip = turn.testFlag(QImageIOHandler::TransformationFlip);
    if (mirror || flip)
        image = image.mirrored(mirror, flip);
    if (turn.testFlag(QImageIOHandler::TransformationRotate90))
        image = image.transformed(QTransform().rotate(90));
    return image;
}

QImage thirtyTwoBits(const QImage& image)
{
    return image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                         : QImage::Format_RGB32);
}

}

QImage scaledInBands(const QImage& image, QSize size)
{
    QImage scaled(size, image.format());
    if (scaled.isNull())
        return {};
    scaled.fill(Qt::transparent);
    paintInBands(
        scaled, scaled.rect(),
        [](QPainter& painter) { painter.setRenderHint(QPainter::SmoothPixmapTransform, true); },
        [&](QPainter& painter) { painter.drawImage(QRectF(QPointF(0, 0), QSizeF(size)), image); });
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
    if (!reader.fileName().isEmpty())
        if (const std::optional<WebpFrames::Survey> webp = WebpFrames::survey(reader.fileName());
            webp && webp->frames > 1) {
            LibraryRules::PictureHeader header;
            header.canvas = webp->canvas;
            header.frames = webp->frames;
            header.animated = true;
            return header;
        }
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
    // A progressive photo's coefficients are held whole whatever the size.
    if (!header.animated && reader.format() == "jpeg") {
        header.shrinksBy = 8;
        if (!reader.fileName().isEmpty())
            header.heldBytes = ScaledJpeg::heldBytes(reader.fileName());
    }
    return header;
}

namespace {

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

// A GIF's first frame is drawn onto a cleared canvas. Where the frame covers less than half of it (a few
// pixels on an 8K canvas, as small files claim), Qt's reader would still decode the whole canvas (133 MB at
// 7680 x 4320) to be scaled down: the frame alone is read instead, from a GIF made of it, and drawn scaled
// where it stands. None where the file reads otherwise, or the frame covers most of the canvas.
std::optional<QImage> gifFrameScaled(const QString& path, QSize canvas, QSize wanted)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const auto word = [](const QByteArray& bytes, int at) {
        return int(uchar(bytes[at])) | int(uchar(bytes[at + 1])) << 8;
    };
    const auto table = [](uchar packed) { return (packed & 0x80) ? 3 * (2 << (packed & 7)) : 0; };
    const QByteArray head = file.read(13);
    if (head.size() != 13 || !head.startsWith("GIF8"))
        return std::nullopt;
    const QByteArray global = file.read(table(uchar(head[10])));
    QByteArray control;
    // A frame's data past this is no small frame's.
    constexpr qint64 kMostData = 16LL * 1024 * 1024;
    for (;;) {
        char introducer = 0;
        if (!file.getChar(&introducer))
            return std::nullopt;
        if (introducer == 0x21) {
            char label = 0;
            if (!file.getChar(&label))
                return std::nullopt;
            QByteArray blocks;
            for (char size = 1; size != 0;) {
                if (!file.getChar(&size))
                    return std::nullopt;
                const QByteArray block = file.read(uchar(size));
                if (block.size() != uchar(size))
                    return std::nullopt;
                if (uchar(label) == 0xf9 && blocks.size() < 256)
                    blocks += char(size) + block;
            }
            // The control extension before the frame says its transparent colour.
            if (uchar(label) == 0xf9)
                control = QByteArray("\x21\xf9", 2) + blocks;
            continue;
        }
        if (introducer != 0x2c)
            return std::nullopt;
        const QByteArray descriptor = file.read(9);
        if (descriptor.size() != 9)
            return std::nullopt;
        const QRect frame(word(descriptor, 0), word(descriptor, 2), word(descriptor, 4), word(descriptor, 6));
        const QRect shown = frame.intersected(QRect(QPoint(0, 0), canvas));
        if (frame.isEmpty() || frame.width() >= 0xffff ||
            qint64(frame.width()) * frame.height() * 2 > qint64(canvas.width()) * canvas.height())
            return std::nullopt;
        // One column wider than the frame: that column is the canvas as the reader clears it (the
        // background colour, or transparent), whatever rule it follows.
        QByteArray small("GIF89a");
        small += char((frame.width() + 1) & 0xff) + QByteArray(1, char((frame.width() + 1) >> 8)) +
                 descriptor.mid(6, 2) + head.mid(10, 3) + global + control;
        small += char(0x2c) + QByteArray(4, 0) + descriptor.mid(4);
        small += file.read(table(uchar(descriptor[8])));
        char minimum = 0;
        if (!file.getChar(&minimum))
            return std::nullopt;
        small += minimum;
        for (char size = 1; size != 0;) {
            if (!file.getChar(&size) || small.size() > kMostData)
                return std::nullopt;
            const QByteArray block = file.read(uchar(size));
            if (block.size() != uchar(size))
                return std::nullopt;
            small += char(size) + block;
        }
        small += char(0x3b);
        const DecodeBudget share(qint64(frame.width()) * frame.height() * 4 +
                                 qint64(wanted.width()) * wanted.height() * 4);
        QBuffer buffer(&small);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer, "gif");
        limit(reader);
        QImage picture;
        if (!reader.read(&picture) || picture.isNull())
            return std::nullopt;
        if (picture.width() != frame.width() + 1 || picture.height() != frame.height())
            return std::nullopt;
        picture = thirtyTwoBits(picture);
        QImage scaled(wanted, picture.format());
        scaled.fill(QColor::fromRgba(picture.pixel(frame.width(), 0)));
        picture = picture.copy(0, 0, frame.width(), frame.height());
        if (!shown.isEmpty()) {
            // Averaged down to the pixels it covers, as the whole canvas would be, then placed.
            const double across = double(wanted.width()) / canvas.width();
            const double down = double(wanted.height()) / canvas.height();
            const QPoint from(int(std::lround(frame.x() * across)), int(std::lround(frame.y() * down)));
            const QPoint to(int(std::lround((frame.x() + frame.width()) * across)),
                            int(std::lround((frame.y() + frame.height()) * down)));
            const QSize size(std::max(1, to.x() - from.x()), std::max(1, to.y() - from.y()));
            QPainter painter(&scaled);
            painter.drawImage(from, picture.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        }
        return scaled;
    }
}

}

QImage readImage(QImageReader& reader)
{
    const std::optional<LibraryRules::PictureHeader> told = header(reader);
    if (told && LibraryRules::pictureRefusal(*told))
        return {};
    const QSize wanted = reader.scaledSize();
    // An animated WebP's first frame from its own reader: Qt's would read the whole file first.
    if (told && told->animated && !reader.fileName().isEmpty() && WebpFrames::animates(reader.fileName())) {
        const qint64 canvasBytes = qint64(told->canvas.width()) * told->canvas.height() * 4;
        const DecodeBudget share(canvasBytes +
                                 (wanted.isValid() ? qint64(wanted.width()) * wanted.height() * 4 : 0));
        QImage frame = FrameReader(reader.fileName()).next();
        if (frame.isNull() || !wanted.isValid() || wanted == frame.size())
            return frame;
        return scaledInBands(frame, wanted);
    }
    // A photo asked smaller is decoded a band at a time: Qt's reader would hold it decoded at the nearest
    // eighth and its scaled copy at once, and refuse it past the allocation limit.
    if (told && wanted.isValid() && reader.format() == "jpeg" && !reader.fileName().isEmpty() &&
        wanted.width() <= told->canvas.width() && wanted.height() <= told->canvas.height()) {
        const DecodeBudget share(ScaledJpeg::peakBytes(told->canvas, wanted) + told->heldBytes);
        if (std::optional<QImage> photo = ScaledJpeg::read(reader.fileName(), wanted)) {
            if (!photo->isNull() && reader.autoTransform())
                *photo = turnedUpright(std::move(*photo), reader.transformation());
            return *photo;
        }
    }
    if (told && wanted.isValid() && reader.format() == "gif" && !reader.fileName().isEmpty() &&
        wanted.width() < told->canvas.width() && wanted.height() < told->canvas.height())
        if (std::optional<QImage> frame = gifFrameScaled(reader.fileName(), told->canvas, wanted))
            return *frame;
    // A format the handler cannot tell before decoding may be one bit deep as well.
    const QImage::Format stored = reader.imageFormat();
    // Qt scales what its handler cannot decode smaller with a smooth scale of its own, while the handler
    // keeps the whole picture and a format it does not scale in is converted first: a third copy. Such a
    // picture is read whole, the reader's own reference let go, and scaled here.
    const bool ownScaling =
        wanted.isValid() && (!reader.supportsOption(QImageIOHandler::ScaledSize) ||
                             stored == QImage::Format_Invalid || fewerThanEightBits(stored));
    qint64 scaledBytes = ownScaling ? qint64(wanted.width()) * wanted.height() * 4 : 0;
    // A picture many times the size asked for is halved first (below): the first half, a quarter of the
    // whole, is the largest copy held beside it.
    if (ownScaling && told && told->canvas.width() >= 4 * wanted.width() &&
        told->canvas.height() >= 4 * wanted.height())
        scaledBytes = std::max(scaledBytes, decodeBytes(*told, QSize()) / 4);
    const DecodeBudget share(
        told ? decodeBytes(*told, ownScaling ? QSize() : wanted) + scaledBytes + told->heldBytes : 0);
    // The scaled size is of the picture as stored, before the reader turns it upright.
    QSize upright = wanted;
    if (reader.autoTransform() && reader.transformation().testFlag(QImageIOHandler::TransformationRotate90))
        upright.transpose();
    if (ownScaling)
        reader.setScaledSize(QSize());
    QImage image;
    const bool read = reader.read(&image);
    if (ownScaling)
        reader.setDevice(nullptr);
    if (!read || image.isNull())
        return {};
    if (image.depth() < 8)
        image = thirtyTwoBits(image);
    if (ownScaling && upright != image.size()) {
        if (image.format() != QImage::Format_RGB32 && image.format() != QImage::Format_ARGB32_Premultiplied)
            image.convertTo(image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                    : QImage::Format_RGB32);
        // A smooth draw samples two pixels a side: a picture many times the size asked for is halved
        // first, each halving averaging its pixels, so the result does not alias.
        while (image.width() >= 4 * upright.width() && image.height() >= 4 * upright.height())
            image = scaledInBands(image, image.size() / 2);
        image = scaledInBands(image, upright);
    }
    return image;
}

QString LoadError::description() const
{
    // Named as the log names a file, where the sentence goes.
    const QString name = Redact::fileName(path);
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

bool cutShort(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray head = file.read(12);
    if (head.size() < 12 || !head.startsWith("RIFF") || head.mid(8, 4) != "WEBP")
        return false;
    const auto byte = [&](int at) { return qint64(uchar(head[at])); };
    const qint64 told = byte(4) | byte(5) << 8 | byte(6) << 16 | byte(7) << 24;
    return file.size() < told + 8;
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
    const QSize stored = storedSize(reader);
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
    // A photo is decoded to the size it needs whatever the scale, a band at a time; other formats are
    // decoded whole and scaled only where that saves most of the memory, or where the whole is a large
    // block that would be held for as long as it shows (a 14406 x 4320 canvas on a 4K screen: 237 MB).
    const bool large = qint64(stored.width()) * stored.height() * 4 >= DecodeBudget::kLarge;
    if (scale < 0.5 || (scale < 1 && (large || reader.format() == "jpeg")))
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

FrameReader::FrameReader(const QString& path, QSize shown, bool sampled)
{
    if (WebpFrames::animates(path)) {
        m_webp = std::make_unique<WebpFrames>(
            path, shown, sampled ? WebpFrames::Drawing::sampled : WebpFrames::Drawing::exact);
    } else {
        m_qt = std::make_unique<QImageReader>(path);
        prepareFrameReader(*m_qt);
    }
}

FrameReader::~FrameReader() = default;

QImage FrameReader::next()
{
    return m_webp ? m_webp->next() : nextRawFrame(*m_qt);
}

bool FrameReader::pass()
{
    return m_webp ? m_webp->pass() : !nextRawFrame(*m_qt).isNull();
}

int FrameReader::decodedLast() const
{
    return m_webp ? std::max(1, m_webp->decodedLast()) : 1;
}

QSize FrameReader::drawnSize()
{
    return m_webp ? m_webp->drawnSize() : QSize();
}

double FrameReader::delay()
{
    return m_webp ? delayFromMilliseconds(m_webp->delayMs()) : ImageWallpaper::delay(*m_qt);
}

QSize storedSize(QImageReader& reader)
{
    if (reader.fileName().isEmpty())
        return reader.size();
    if (const std::optional<WebpFrames::Survey> webp = WebpFrames::survey(reader.fileName()))
        return webp->canvas;
    // A GIF decodes onto its whole canvas, whatever its first frame's size.
    return canvasOf(reader.fileName(), reader);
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
    return scale < 1 && decoded.width() + 1 >= scale * image.width &&
           decoded.height() + 1 >= scale * image.height;
}

std::variant<DecodedImage, LoadError> loadFirst(const QString& path, QSize covering)
{
    const QFileInfo file(path);
    int count = 0;
    bool still = true;
    std::optional<LibraryRules::PictureHeader> told;
    {
        // Let go before anything is decoded: a reader keeps what it read.
        QImageReader reader(path);
        limit(reader);
        if (!file.isFile() || !reader.canRead())
            return LoadError{LoadError::Kind::unreadable, path};
        told = header(reader);
        if (told && told->animated && WebpFrames::animates(path)) {
            // Qt's reader would read the whole file to count its frames.
            count = told->frames;
            still = false;
        } else {
            count = reader.imageCount();
            if (count < 1)
                return LoadError{LoadError::Kind::noFrames, path};
            if (count > 1)
                for (int i = 0; i < count && still; ++i)
                    still = !hasTiming(reader, i);
        }
    }

    // Refused from the header, before anything is decoded.
    if (told)
        if (const std::optional<QString> why = LibraryRules::pictureRefusal(*told))
            return LoadError{LoadError::Kind::tooLarge, path, *why};

    DecodedImage decoded;
    decoded.path = file.absoluteFilePath();
    decoded.fileSize = file.size();
    decoded.modified = file.lastModified();
    if (still) {
        // As large as the screens need: a camera's photo decoded whole would pass the decode limit.
        if (std::optional<UprightLook> look = lookUpright(path, covering); look && !look->picture.isNull()) {
            decoded.first = forScreen(std::move(look->picture));
            decoded.delays = {0.1};
            decoded.samples = {DecodedImage::sampleOf(decoded.first)};
            decoded.width = look->size.width();
            decoded.height = look->size.height();
            return decoded;
        }
    }

    // Canvas times frames is refused from the header too, before a canvas is decoded.
    const QSize canvas = told ? told->canvas : QSize();
    if (!still)
        if (auto refused = refusedWork(path, canvas, count))
            return *refused;

    // The first frame as stored (no orientation); the others' delays and samples come from `learnFrames`.
    const DecodeBudget share(canvas.isValid() ? qint64(canvas.width()) * canvas.height() * 4 : 0);
    // An animated WebP's first frame is drawn no larger than what covers the screens, where its reader can:
    // an 8K canvas drawn whole took 133 MB for a frame kept at a sixteenth of that.
    QSize shown;
    if (!still && canvas.isValid() && !canvas.isEmpty() && covering.isValid() && !covering.isEmpty()) {
        const double cover =
            std::max(double(covering.width()) / canvas.width(), double(covering.height()) / canvas.height());
        if (cover < 1)
            shown = QSize(std::max(1, int(std::ceil(canvas.width() * cover))),
                          std::max(1, int(std::ceil(canvas.height() * cover))));
    }
    FrameReader frames(path, shown);
    QImage image = frames.next();
    if (image.isNull())
        return LoadError{LoadError::Kind::noFrames, path};
    // The picture's own size: the canvas its header tells where the reader drew it smaller.
    const QSize full = frames.drawnSize().isValid() && canvas.isValid() ? canvas : image.size();
    // A header that did not tell its size.
    if (!still) {
        if (auto refused = refusedCanvas(path, full))
            return *refused;
        if (auto refused = refusedWork(path, canvas.isValid() ? canvas : full, count))
            return *refused;
    }
    decoded.delays = {frames.delay()};
    decoded.samples = {DecodedImage::sampleOf(image)};
    decoded.framesToLearn = still ? 0 : count;
    decoded.width = full.width();
    decoded.height = full.height();
    // The frame stays on screen until the stream has the next at the screen's size; a canvas larger than
    // the screens is kept at what covers them.
    double scale = 1;
    if (covering.isValid() && !covering.isEmpty())
        scale =
            std::max(double(covering.width()) / image.width(), double(covering.height()) / image.height());
    if (scale < 1)
        decoded.first = scaledInBands(image, QSize(std::max(1, int(std::ceil(image.width() * scale))),
                                                   std::max(1, int(std::ceil(image.height() * scale)))));
    else
        decoded.first = image;
    image = QImage();
    decoded.first = forScreen(std::move(decoded.first));
    return decoded;
}

// The least side of the frames the learning pass samples, where the reader can draw them smaller.
constexpr int kLearnedSide = 256;

std::optional<LoadError> learnFrames(DecodedImage& image, const std::function<bool()>& stopped,
                                     LearnedFrames* progress)
{
    if (image.framesToLearn < 2)
        return std::nullopt;
    const QFileInfo file(image.path);
    if (file.size() != image.fileSize || file.lastModified() != image.modified)
        return LoadError{LoadError::Kind::unreadable, image.path};
    // Each frame is only sampled: a reader that can draws them a few times larger than the sample, at a
    // fraction of the memory, and an animated WebP's small enough to be decoded several at a time.
    const QSize canvas(image.width, image.height);
    int shrink = 1;
    while (std::min(canvas.width(), canvas.height()) / (shrink * 2) >= kLearnedSide)
        shrink *= 2;
    FrameReader reader(image.path, canvas / shrink, true);
    const QSize drawn = reader.drawnSize().isValid() ? reader.drawnSize() : canvas;
    QList<double> delays;
    QList<QImage> samples;
    for (int i = 0; i < image.framesToLearn; ++i) {
        if (stopped && stopped())
            return LoadError{LoadError::Kind::unreadable, image.path};
        // Each frame is a decode of its own: a pass over a long animation does not hold the budget
        // between frames.
        const DecodeBudget share(qint64(drawn.width()) * drawn.height() * 4);
        // Held only for its sample: a frame kept past the next read would have the reader copy its
        // canvas for that read.
        const QImage frame = reader.next();
        if (frame.isNull())
            break;
        delays.append(reader.delay());
        samples.append(DecodedImage::sampleOf(frame));
        if (progress)
            progress->add(delays.constLast(), samples.constLast());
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
