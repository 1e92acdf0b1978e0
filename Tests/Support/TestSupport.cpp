/*
 * Gives tests their inputs and their waiting: temporary files, readings from /proc, event-loop
 * spinning, and pictures made by libjpeg, by ffmpeg or byte by byte. The byte-level builders share
 * small helpers for each format's integer order: PNG chunks are big-endian with a CRC, RIFF chunks
 * little-endian and padded to an even size. Both public GIF makers go through onePixelFrames().
 * The token and key makers use the same seeded generator step, so equal arguments give equal
 * strings on each run.
 */
#include "TestSupport.h"

#include "RepeatedFrames.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRect>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

extern "C" {
#include <jpeglib.h>
}

namespace tavimora::test {

TempFolder::TempFolder() : m_dir(QDir::tempPath() + "/tavimora-test-XXXXXX") {}

// Makes missing parent folders first, so a name such as "a/b.txt" works. The path comes back even
// when the file could not be opened.
QString TempFolder::write(const QString& name, const QByteArray& bytes) const
{
    const QString path = file(name);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(bytes);
    return path;
}

// A file that cannot be opened and an empty file both give an empty array.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

long peakKilobytesOf(qint64 pid)
{
    return statusKilobytesOf(pid, "VmHWM");
}

long statusKilobytesOf(qint64 pid, const QByteArray& field)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    // The colon keeps a field from matching a longer name that starts the same way. A line "VmHWM:
    // 5120 kB" is trimmed to "5120 kB" and gives 5120; a process that is gone or a field that is
    // not there gives 0.
    const QByteArray name = field + ':';
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(name))
            return line.mid(name.size()).trimmed().split(' ').value(0).toLong();
    return 0;
}

QMap<QString, QByteArray> filesUnder(const QString& folder)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files.insert(QDir(folder).relativeFilePath(path), readAll(path));
    }
    return files;
}

static void spinOnce()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // Outside a running event loop, objects given to deleteLater() wait for this.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // processEvents() returns at once when nothing is pending, so this pause keeps the waiting
    // loops from taking a whole core.
    QThread::msleep(5);
}

bool waitUntil(const std::function<bool()>& condition, int milliseconds)
{
    QDeadlineTimer deadline(milliseconds);
    // The condition is tried before the deadline is looked at, so it runs at least once even with
    // zero milliseconds, and once more after the last spin.
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        spinOnce();
    }
    return true;
}

void pump(int milliseconds)
{
    QDeadlineTimer deadline(milliseconds);
    while (!deadline.hasExpired())
        spinOnce();
}

QByteArray progressiveJpeg(QSize size, quint32 rgb, QSize lumaSampling, QSize claimed)
{
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long length = 0;
    jpeg_mem_dest(&info, &buffer, &length);
    info.image_width = JDIMENSION(size.width());
    info.image_height = JDIMENSION(size.height());
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 90, TRUE);
    // These follow jpeg_set_defaults(), which would overwrite them. Luma at 2x2 against chroma at
    // 1x1 gives 4:2:0; luma at 1x1 gives 4:4:4.
    info.comp_info[0].h_samp_factor = lumaSampling.width();
    info.comp_info[0].v_samp_factor = lumaSampling.height();
    for (int c = 1; c < 3; ++c)
        info.comp_info[c].h_samp_factor = info.comp_info[c].v_samp_factor = 1;
    jpeg_simple_progression(&info);
    jpeg_start_compress(&info, TRUE);
    std::vector<JSAMPLE> row(size_t(size.width()) * 3);
    for (size_t x = 0; x < row.size(); x += 3) {
        row[x] = JSAMPLE((rgb >> 16) & 0xff);
        row[x + 1] = JSAMPLE((rgb >> 8) & 0xff);
        row[x + 2] = JSAMPLE(rgb & 0xff);
    }
    // The same row serves for each scanline, so the input takes one row of memory whatever the
    // height.
    while (info.next_scanline < info.image_height) {
        JSAMPROW rows = row.data();
        jpeg_write_scanlines(&info, &rows, 1);
    }
    jpeg_finish_compress(&info);
    // The bytes are copied before free(), since jpeg_mem_dest() allocates the buffer and leaves it
    // to the caller.
    QByteArray out(reinterpret_cast<const char*>(buffer), qsizetype(length));
    std::free(buffer);
    jpeg_destroy_compress(&info);
    // The frame header (SOF2): its length, precision, then the height and width, big-endian.
    if (claimed.isValid()) {
        // Only the header's size changes; the scans still hold the real picture. The marker takes
        // two bytes, the length two and the precision one, so the height starts at offset 5. A
        // claimed height of 300 is written as 1 and 44.
        const qsizetype at = out.indexOf(QByteArray("\xff\xc2", 2));
        if (at >= 0 && at + 9 <= out.size()) {
            out[at + 5] = char(claimed.height() >> 8);
            out[at + 6] = char(claimed.height() & 0xff);
            out[at + 7] = char(claimed.width() >> 8);
            out[at + 8] = char(claimed.width() & 0xff);
        }
    }
    return out;
}

bool makeMedia(const QString& path, const QStringList& ffmpegInputAndOptions)
{
    QProcess p;
    // With -y ffmpeg overwrites an existing file instead of asking first.
    QStringList args{"-hide_banner", "-loglevel", "error", "-y"};
    args << ffmpegInputAndOptions << path;
    p.start("ffmpeg", args);
    if (!p.waitForFinished(120000))
        return false;
    // An exit code of 0 with an empty or absent output file still counts as failure.
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0 && QFileInfo(path).size() > 0;
}

}

namespace tavimora::test {

namespace {

// The term 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the
// polynomial is xored in without a branch.
quint32 crc32(const QByteArray& bytes)
{
    quint32 crc = 0xFFFFFFFFu;
    for (const char byte : bytes) {
        crc ^= quint8(byte);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

void bigEndian(QByteArray& out, quint32 value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.append(char((value >> shift) & 0xFF));
}

// The length counts the data alone, while the CRC covers the four type bytes and the data, which
// is why the two are joined first.
void chunk(QByteArray& png, const char* type, const QByteArray& data)
{
    bigEndian(png, quint32(data.size()));
    const QByteArray typed = QByteArray(type, 4) + data;
    png.append(typed);
    bigEndian(png, crc32(typed));
}

QByteArray littleEndian(quint32 value, int bytes)
{
    QByteArray out;
    for (int i = 0; i < bytes; ++i)
        out.append(char((value >> (8 * i)) & 0xff));
    return out;
}

// The size field holds the length without the pad byte, so a reader must add it: a payload of 5
// bytes makes a chunk of 8 + 5 + 1 = 14.
QByteArray chunk(const QByteArray& fourcc, const QByteArray& payload)
{
    QByteArray out = fourcc + littleEndian(quint32(payload.size()), 4) + payload;
    if (payload.size() % 2)
        out.append('\0');
    return out;
}

// A looping GIF on `canvas` of four colours (0 red, 1 blue, 2 lime, 3 white), a frame of 0.1 s for each
// place: its descriptor claims the place's size, yet it holds one pixel's data of its colour.
QByteArray onePixelFrames(QSize canvas, const QList<std::pair<QRect, int>>& frames)
{
    const auto word = [](int value) { return littleEndian(quint32(value), 2); };
    QByteArray gif("GIF89a");
    gif += word(canvas.width()) + word(canvas.height());
    gif.append("\x81\x00\x00", 3); // global table of four colours
    gif.append("\xff\x00\x00\x00\x00\xff\x00\xff\x00\xff\xff\xff", 12);
    gif.append("\x21\xff\x0bNETSCAPE2.0\x03\x01\x00\x00\x00", 19); // loop for ever
    for (const auto& [place, colour] : frames) {
        gif.append("\x21\xf9\x04\x04\x0a\x00\x00\x00", 8); // 10 hundredths, kept
        gif.append('\x2c');
        gif += word(place.x()) + word(place.y()) + word(place.width()) + word(place.height());
        gif.append('\x00');
        // LZW, minimum code size 2: clear (4), the pixel's index in three bits, end (5).
        gif.append('\x02');
        gif.append('\x02');
        // Three-bit codes are packed from the low end: clear in bits 0 to 2, the index in bits 3
        // to 5, and the low two bits of end (5) in bits 6 and 7. Its high bit is the 1 in the next
        // byte. Blue (1) gives 4 | 8 | 64 = 76.
        gif.append(char(4 | ((colour & 3) << 3) | (1 << 6)));
        gif.append('\x01');
        gif.append('\x00');
    }
    gif.append(';');
    return gif;
}

}

// A token of the characters sites use, of any length, made the same way each run.
QString longToken(qsizetype length, quint32 seed)
{
    static const QString chars =
        QStringLiteral("ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz0123456789-_.~");
    QString out(length, Qt::Uninitialized);
    for (qsizetype i = 0; i < length; ++i) {
        // Unsigned overflow wraps, which serves as the generator's modulus. The low eight bits are
        // shifted out because in such a generator they repeat after short periods.
        seed = seed * 1664525u + 1013904223u;
        out[i] = chars.at((seed >> 8) % chars.size());
    }
    return out;
}

QByteArray palettePng(int width, int height, int bitDepth, const QList<quint32>& palette,
                      const std::function<int(int x, int y)>& index)
{
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    QByteArray header;
    bigEndian(header, quint32(width));
    bigEndian(header, quint32(height));
    // Bit depth, colour type 3 (palette), deflate, adaptive filtering, no interlace.
    header.append(char(bitDepth)).append(char(3)).append(char(0)).append(char(0)).append(char(0));
    chunk(png, "IHDR", header);
    QByteArray colours;
    for (const quint32 colour : palette)
        colours.append(char((colour >> 16) & 0xFF))
            .append(char((colour >> 8) & 0xFF))
            .append(char(colour & 0xFF));
    chunk(png, "PLTE", colours);
    QByteArray rows;
    // The depth must be 1, 2, 4 or 8, so that whole pixels fill a byte.
    const int perByte = 8 / bitDepth;
    for (int y = 0; y < height; ++y) {
        rows.append(char(0)); // no filter
        for (int x = 0; x < width; x += perByte) {
            quint8 byte = 0;
            for (int k = 0; k < perByte; ++k) {
                const int value = x + k < width ? index(x + k, y) : 0;
                // The leftmost pixel takes the highest bits: at depth 2 the indexes 1, 2, 3, 0
                // give 64 | 32 | 12 = 108. An index must stay below 1 << bitDepth, or its bits
                // spill into a neighbour. Places past the width are filled with 0 without calling
                // index().
                byte |= quint8(value << (8 - bitDepth * (k + 1)));
            }
            rows.append(char(byte));
        }
    }
    // qCompress puts the length in front of the zlib stream.
    chunk(png, "IDAT", qCompress(rows, 9).mid(4));
    chunk(png, "IEND", {});
    return png;
}

QByteArray pixelFramesOnCanvas(QSize canvas, const QList<int>& colours)
{
    QList<std::pair<QRect, int>> frames;
    // The pixel moves along the top row and wraps at the width: on a canvas 3 wide, frames 0 to 3
    // sit at x 0, 1, 2, 0. The max() keeps an empty canvas from dividing by zero.
    for (int i = 0; i < colours.size(); ++i)
        frames.append({QRect(i % std::max(1, canvas.width()), 0, 1, 1), colours[i]});
    return onePixelFrames(canvas, frames);
}

QByteArray framesClaiming(QSize canvas, QSize claimed, int frames)
{
    QList<std::pair<QRect, int>> places;
    // Red and blue alternate, so neighbouring frames differ.
    for (int i = 0; i < frames; ++i)
        places.append({QRect(QPoint(0, 0), claimed), i % 2});
    return onePixelFrames(canvas, places);
}

QByteArray animatedWebp(const QByteArray& still, QSize size, QSize canvas, int frames, int milliseconds)
{
    // The still's own chunks after its RIFF header, less an extended header: its alpha and bitstream.
    QByteArray bitstream;
    for (qsizetype at = 12; at + 8 <= still.size();) {
        const QByteArray tag = still.mid(at, 4);
        const qsizetype length = qsizetype(uchar(still[at + 4])) | qsizetype(uchar(still[at + 5])) << 8 |
                                 qsizetype(uchar(still[at + 6])) << 16 |
                                 qsizetype(uchar(still[at + 7])) << 24;
        const qsizetype padded = 8 + length + (length % 2);
        if (tag != "VP8X")
            bitstream += still.mid(at, padded);
        at += padded;
    }
    QByteArray body("WEBP");
    // The flag byte marks animation and alpha. Widths and heights are stored less one in three
    // bytes, so 100 is written as 99.
    body += chunk("VP8X", QByteArray(1, char(0x12)) + QByteArray(3, '\0') +
                              littleEndian(canvas.width() - 1, 3) + littleEndian(canvas.height() - 1, 3));
    body += chunk("ANIM", littleEndian(0, 4) + littleEndian(0, 2));
    const QByteArray frame = littleEndian(0, 3) + littleEndian(0, 3) + littleEndian(size.width() - 1, 3) +
                             littleEndian(size.height() - 1, 3) + littleEndian(milliseconds, 3) +
                             QByteArray(1, '\0') + bitstream;
    const QByteArray anmf = chunk("ANMF", frame);
    for (int i = 0; i < frames; ++i)
        body += anmf;
    // The RIFF size counts from "WEBP" onwards, not the eight bytes in front of it.
    return "RIFF" + littleEndian(quint32(body.size()), 4) + body;
}

namespace {

// The VP8L or VP8 chunk of a still WebP file, whole.
QByteArray imageChunk(const QByteArray& still)
{
    for (qsizetype at = 12; at + 8 <= still.size();) {
        const QByteArray fourcc = still.mid(at, 4);
        const quint32 size = quint32(uchar(still[at + 4])) | quint32(uchar(still[at + 5])) << 8 |
                             quint32(uchar(still[at + 6])) << 16 | quint32(uchar(still[at + 7])) << 24;
        const qsizetype whole = 8 + qsizetype(size) + (size % 2);
        if (fourcc == "VP8L" || fourcc == "VP8 ")
            return still.mid(at, whole);
        at += whole;
    }
    // Reached when the file is too short or has neither chunk; the frame built from it then
    // carries its header alone.
    return {};
}

}

QByteArray animatedWebp(QSize canvas, const QList<WebpFrame>& frames)
{
    QByteArray vp8x;
    vp8x.append(char(0x02)); // animated
    vp8x.append(3, '\0');
    vp8x += littleEndian(quint32(canvas.width() - 1), 3) + littleEndian(quint32(canvas.height() - 1), 3);
    QByteArray body =
        "WEBP" + chunk("VP8X", vp8x) + chunk("ANIM", littleEndian(0xff000000u, 4) + littleEndian(0, 2));
    for (const WebpFrame& frame : frames) {
        // Offsets are stored halved, so an odd one moves down to the even place before it: x 7 is
        // written as 3 and shown at 6.
        QByteArray anmf =
            littleEndian(quint32(frame.at.x() / 2), 3) + littleEndian(quint32(frame.at.y() / 2), 3) +
            littleEndian(quint32(frame.size.width() - 1), 3) +
            littleEndian(quint32(frame.size.height() - 1), 3) + littleEndian(quint32(frame.milliseconds), 3);
        // The format's blending bit means "do not blend", hence the inversion. A frame that
        // neither blends nor disposes gives 2, and one that does both gives 1.
        anmf.append(char((frame.blends ? 0 : 0x02) | (frame.disposes ? 0x01 : 0)));
        anmf += imageChunk(frame.still);
        body += chunk("ANMF", anmf);
    }
    return "RIFF" + littleEndian(quint32(body.size()), 4) + body;
}

QByteArray repeatedFrames(const QByteArray& webp, int times)
{
    if (webp.size() < 12 || !webp.startsWith("RIFF"))
        return {};
    QByteArray head;
    QByteArray frames;
    for (qsizetype at = 12; at + 8 <= webp.size();) {
        const auto* size = reinterpret_cast<const uchar*>(webp.constData() + at + 4);
        const qsizetype length = qsizetype(size[0]) | qsizetype(size[1]) << 8 | qsizetype(size[2]) << 16 |
                                 qsizetype(size[3]) << 24;
        // Chunks keep their order within each pile, but one that stood after the frames now comes
        // before them. Frames A, B with `times` 2 become A, B, A, B.
        const QByteArray chunk = webp.mid(at, 8 + length + (length % 2));
        (chunk.startsWith("ANMF") ? frames : head) += chunk;
        // mid() stops at the end of the data, so a last chunk that is cut short still ends the
        // loop.
        at += chunk.size();
    }
    QByteArray body = "WEBP" + head + frames.repeated(times);
    const quint32 length = quint32(body.size());
    QByteArray riff("RIFF");
    for (int i = 0; i < 4; ++i)
        riff.append(char(length >> (8 * i) & 0xff));
    return riff + body;
}

// Each form has one place for the key. A single arg() replaces the lowest-numbered marker, %1, and
// leaves the escapes %61, %5F and %2F alone; a second arg() on the result would replace part of
// such an escape.
QStringList keySegmentForms()
{
    return {
        "https://e.invalid/v1/%61pi_key/%1",  "https://e.invalid/v1/api%5Fkey/%1",
        "https://e.invalid/v1/api_key%2F/%1", "https://e.invalid/v1/api_key//%1",
        "https://e.invalid/v1/api_key/./%1",  "https://e.invalid/v1/token;v=1/%1",
    };
}

// Gives `count` keys for each alphabet, grouped in the alphabets' order, so a count of 10 gives
// 40.
QStringList randomKeys(int count, quint32 seed)
{
    const QStringList alphabets{
        QStringLiteral("0123456789abcdef"),
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
        QStringLiteral("abcdefghijklmnopqrstuvwxyz0123456789"),
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"),
    };
    // The seed is captured by reference, so each draw carries on from the last one, across keys
    // and alphabets. Changing the number or order of draws changes all later keys.
    const auto next = [&seed](int bound) {
        seed = seed * 1664525u + 1013904223u;
        return int((seed >> 8) % quint32(bound));
    };
    QStringList keys;
    for (const QString& alphabet : alphabets) {
        for (int k = 0; k < count; ++k) {
            // next(49) gives 0 to 48, so keys are 16 to 64 characters long.
            QString key(16 + next(49), Qt::Uninitialized);
            for (QChar& c : key)
                c = alphabet.at(next(alphabet.size()));
            keys << key;
        }
    }
    return keys;
}

}
