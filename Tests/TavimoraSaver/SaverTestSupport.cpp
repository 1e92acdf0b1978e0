/*
 * Captures the log lines of one logging category and makes the stills, plans and animated WebPs
 * that the tests feed to a view. A Qt message handler is a plain function, so the lines and the
 * handler it replaced are file-wide state, which allows one SaverLines at a time. An animated WebP
 * is assembled by hand: encodedFrame lifts the image chunk out of a file made by ffmpeg, frame
 * wraps it with its place on the canvas, and longWebP strings the frames together.
 */
#include "SaverTestSupport.h"

#include "TestSupport.h"

#include <QColor>
#include <QMutex>
#include <QMutexLocker>

#include <cstdlib>

namespace tavimora::test {

namespace {

// Guards collected, because Qt calls the handler on whichever thread logs.
QMutex linesLock;
QStringList collected;
QtMessageHandler previous = nullptr;

void collect(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (context.category && QByteArray(context.category) == "com.pelno.tavimora.screensaver") {
        QMutexLocker lock(&linesLock);
        collected.append(message);
    }
    // Passed on whatever its category, so that the test's normal output keeps its messages.
    if (previous)
        previous(type, context, message);
}

}

SaverLines::SaverLines()
{
    // The list outlives the object, so lines left by an earlier test are dropped before the
    // handler goes in.
    clear();
    previous = qInstallMessageHandler(collect);
}

SaverLines::~SaverLines()
{
    qInstallMessageHandler(previous);
    previous = nullptr;
}

QStringList SaverLines::lines() const
{
    QMutexLocker lock(&linesLock);
    return collected;
}

int SaverLines::count(const QString& part) const
{
    int n = 0;
    // Counts lines, not occurrences. The search runs on a copy, so logging threads are not held up
    // by it.
    for (const QString& line : lines())
        n += line.contains(part) ? 1 : 0;
    return n;
}

void SaverLines::clear()
{
    QMutexLocker lock(&linesLock);
    collected.clear();
}

QString writeStill(const TempFolder& folder, const QString& name, const QColor& colour, QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    const QString path = folder.file(name);
    // The format follows the suffix of the name, so callers choose PNG or JPEG by what they call
    // the file.
    image.save(path);
    return path;
}

SaverContent stillContent(const QString& path)
{
    return SaverContent(WallpaperKind::image, path, std::nullopt, FitMode::fill);
}

SaverPlan planAt(int secondsAfter)
{
    SaverPlan plan;
    plan.written = QDateTime(QDate(2026, 1, 1), QTime(12, 0), Qt::UTC).addSecs(secondsAfter);
    return plan;
}

bool near(const QColor& actual, const QColor& expected, int tolerance)
{
    return std::abs(actual.red() - expected.red()) <= tolerance &&
           std::abs(actual.green() - expected.green()) <= tolerance &&
           std::abs(actual.blue() - expected.blue()) <= tolerance;
}

namespace {

void put24(QByteArray& bytes, quint32 value)
{
    // Lowest byte first, as RIFF stores numbers: 300 is written as 2c 01 00.
    for (int i = 0; i < 3; ++i)
        bytes.append(char((value >> (8 * i)) & 0xff));
}

void put32(QByteArray& bytes, quint32 value)
{
    for (int i = 0; i < 4; ++i)
        bytes.append(char((value >> (8 * i)) & 0xff));
}

QByteArray chunk(const char* fourcc, const QByteArray& payload)
{
    QByteArray bytes(fourcc, 4);
    put32(bytes, quint32(payload.size()));
    bytes += payload;
    // Chunks start at even offsets. The padding byte is not counted in the size field: a payload
    // of 5 bytes says 5 and takes 8 + 5 + 1 = 14.
    if (payload.size() % 2)
        bytes.append('\0');
    return bytes;
}

// The image chunk of a one-frame WebP that ffmpeg made, header included.
QByteArray encodedFrame(const TempFolder& folder, const QString& name, const QColor& colour, QSize size)
{
    const QString path = folder.file(name);
    if (!makeMedia(
            path,
            {"-f", "lavfi", "-i",
             QStringLiteral("color=c=%1:s=%2x%3").arg(colour.name()).arg(size.width()).arg(size.height()),
             "-frames:v", "1", "-c:v", "libwebp", "-pix_fmt", "yuv420p", "-q:v", "10"}))
        return {};
    const QByteArray file = readAll(path);
    // Starts past the 12 bytes of "RIFF", size and "WEBP", then steps from chunk to chunk, padding
    // included, until it meets the picture data.
    for (qsizetype at = 12; at + 8 <= file.size();) {
        const QByteArray fourcc = file.mid(at, 4);
        const quint32 size = quint8(file[at + 4]) | quint8(file[at + 5]) << 8 | quint8(file[at + 6]) << 16 |
                             quint32(quint8(file[at + 7])) << 24;
        const qsizetype whole = 8 + size + (size % 2);
        if (fourcc == "VP8 " || fourcc == "VP8L")
            return file.mid(at, whole);
        at += whole;
    }
    return {};
}

QByteArray frame(QPoint at, QSize size, const QByteArray& image)
{
    QByteArray payload;
    // The format stores offsets halved and sizes less one, so a tile at x = 16 writes 8 and its
    // width of 16 writes 15. Odd offsets cannot be expressed.
    put24(payload, quint32(at.x() / 2));
    put24(payload, quint32(at.y() / 2));
    put24(payload, quint32(size.width() - 1));
    put24(payload, quint32(size.height() - 1));
    put24(payload, 100);
    payload.append(char(0)); // blended over the canvas, kept
    return chunk("ANMF", payload + image);
}

}

QString longWebP(const TempFolder& folder, const QString& name, QSize canvas, int frames, const QColor& first)
{
    const QSize tile(16, 16);
    const QByteArray whole = encodedFrame(folder, name + ".first.webp", first, canvas);
    const QList<QByteArray> squares{encodedFrame(folder, name + ".a.webp", Qt::white, tile),
                                    encodedFrame(folder, name + ".b.webp", Qt::darkGray, tile)};
    if (whole.isEmpty() || squares[0].isEmpty() || squares[1].isEmpty())
        return {};
    QByteArray header;
    header.append(char(0x02)); // animated
    header.append(3, '\0');
    put24(header, quint32(canvas.width() - 1));
    put24(header, quint32(canvas.height() - 1));
    QByteArray loop;
    put32(loop, 0xff000000);
    loop.append(2, '\0'); // for ever
    QByteArray body =
        QByteArray("WEBP") + chunk("VP8X", header) + chunk("ANIM", loop) + frame({0, 0}, canvas, whole);
    // On a 3840 x 2160 canvas there are 240 columns and 135 rows, so frame 241 lands at (16, 16).
    // The canvas must be at least one tile wide, as the column is a remainder by this count.
    const int across = canvas.width() / tile.width();
    const int down = std::max(1, canvas.height() / tile.height());
    for (int i = 1; i < frames; ++i)
        body +=
            frame({(i % across) * tile.width(), (i / across % down) * tile.height()}, tile, squares[i % 2]);
    QByteArray file("RIFF");
    // The RIFF size leaves out its own 8 bytes of header, and body already begins with "WEBP", so
    // its length is the right value.
    put32(file, quint32(body.size()));
    return folder.write(name, file + body);
}

}
