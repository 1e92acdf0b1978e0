#include "Media/WebpFrames.h"

#include <webp/decode.h>

#include <algorithm>
#include <cstring>

namespace tavimora {

namespace {

quint32 little(const char* at, int bytes)
{
    quint32 value = 0;
    for (int i = bytes - 1; i >= 0; --i)
        value = value << 8 | quint32(uchar(at[i]));
    return value;
}

// The RIFF header and the extended header that says the file animates: the canvas, and where the chunks
// after it end.
struct Head
{
    QSize canvas;
    qint64 end = 0;
};

constexpr quint8 kAnimationFlag = 0x02;
constexpr qint64 kHeadBytes = 12 + 8 + 10;

std::optional<Head> readHead(QFile& file)
{
    const QByteArray head = file.read(kHeadBytes);
    if (head.size() < kHeadBytes || !head.startsWith("RIFF") || head.mid(8, 4) != "WEBP" ||
        head.mid(12, 4) != "VP8X" || little(head.constData() + 16, 4) < 10 ||
        !(quint8(head[20]) & kAnimationFlag))
        return std::nullopt;
    Head told;
    told.canvas = QSize(int(little(head.constData() + 24, 3)) + 1, int(little(head.constData() + 27, 3)) + 1);
    told.end = std::min<qint64>(file.size(), qint64(little(head.constData() + 4, 4)) + 8);
    // The chunk after the extended header: its payload is padded to an even length.
    file.seek(12 + 8 + ((little(head.constData() + 16, 4) + 1) & ~1u));
    return told;
}

// Premultiplied `source` over `target`, a row at a time.
void blend(const QImage& source, QImage& target, QPoint at)
{
    for (int y = 0; y < source.height(); ++y) {
        const auto* from = reinterpret_cast<const quint32*>(source.constScanLine(y));
        auto* to = reinterpret_cast<quint32*>(target.scanLine(at.y() + y)) + at.x();
        for (int x = 0; x < source.width(); ++x) {
            const quint32 s = from[x];
            const quint32 alpha = s >> 24;
            if (alpha == 255) {
                to[x] = s;
            } else if (alpha != 0) {
                const quint32 d = to[x];
                const quint32 keep = 255 - alpha;
                const quint32 rb = ((d & 0x00ff00ff) * keep + 0x00800080) >> 8 & 0x00ff00ff;
                const quint32 ag = ((d >> 8 & 0x00ff00ff) * keep + 0x00800080) & 0xff00ff00;
                to[x] = s + (rb | ag);
            }
        }
    }
}

}

std::optional<WebpFrames::Survey> WebpFrames::survey(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return std::nullopt;
    const std::optional<Head> head = readHead(file);
    if (!head)
        return std::nullopt;
    Survey found;
    found.canvas = head->canvas;
    // Only the chunks' headers are read: a frame's bytes are skipped over.
    for (qint64 at = file.pos(); at + 8 <= head->end;) {
        if (!file.seek(at))
            break;
        const QByteArray chunk = file.read(8);
        if (chunk.size() < 8)
            break;
        if (chunk.startsWith("ANMF"))
            ++found.frames;
        at += 8 + ((qint64(little(chunk.constData() + 4, 4)) + 1) & ~qint64(1));
    }
    return found;
}

bool WebpFrames::animates(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly | QIODevice::Unbuffered) && readHead(file).has_value();
}

WebpFrames::WebpFrames(const QString& path) : m_file(path) {}

bool WebpFrames::open()
{
    m_opened = true;
    if (!m_file.open(QIODevice::ReadOnly))
        return false;
    const std::optional<Head> head = readHead(m_file);
    if (!head)
        return false;
    m_end = head->end;
    m_canvas = QImage(head->canvas, QImage::Format_ARGB32_Premultiplied);
    if (m_canvas.isNull())
        return false;
    m_canvas.fill(Qt::transparent);
    return true;
}

QImage WebpFrames::next()
{
    if (!m_opened && !open())
        m_failed = true;
    if (m_failed)
        return {};
    for (;;) {
        const QByteArray chunk = m_file.pos() + 8 <= m_end ? m_file.read(8) : QByteArray();
        if (chunk.size() < 8)
            return {};
        const qint64 size = little(chunk.constData() + 4, 4);
        const qint64 padded = (size + 1) & ~qint64(1);
        // A chunk that says it is longer than what is left of the file is a file cut short.
        if (size > m_end - m_file.pos()) {
            m_failed = true;
            return {};
        }
        if (!chunk.startsWith("ANMF")) {
            if (!m_file.seek(m_file.pos() + padded))
                return {};
            continue;
        }
        // The frame's place and timing, then its bitstream (an alpha chunk and the picture's), read now
        // and let go once drawn.
        const QByteArray frame = m_file.read(padded);
        if (size < 16 || frame.size() < size) {
            m_failed = true;
            return {};
        }
        const char* at = frame.constData();
        const QRect place(int(little(at, 3)) * 2, int(little(at + 3, 3)) * 2, int(little(at + 6, 3)) + 1,
                          int(little(at + 9, 3)) + 1);
        m_delayMs = int(little(at + 12, 3));
        const bool replaces = at[15] & 0x02;
        const bool disposes = at[15] & 0x01;
        const auto* bits = reinterpret_cast<const uint8_t*>(at + 16);
        const size_t length = size_t(size - 16);

        WebPDecoderConfig config;
        if (!WebPInitDecoderConfig(&config) ||
            WebPGetFeatures(bits, length, &config.input) != VP8_STATUS_OK ||
            config.input.width != place.width() || config.input.height != place.height() ||
            !m_canvas.rect().contains(place)) {
            m_failed = true;
            return {};
        }
        // Drawing on the canvas copies it when the last frame given is still held.
        uchar* canvas = m_canvas.bits();
        if (!m_dispose.isEmpty()) {
            for (int y = m_dispose.top(); y <= m_dispose.bottom(); ++y)
                std::memset(canvas + qsizetype(y) * m_canvas.bytesPerLine() + m_dispose.left() * 4, 0,
                            size_t(m_dispose.width()) * 4);
        }
        m_dispose = disposes ? place : QRect();
        config.output.colorspace = MODE_bgrA;
        // A lossy frame's filtering runs beside its decoding: an 8K frame takes a fraction of a second.
        config.options.use_threads = 1;
        config.output.is_external_memory = 1;
        QImage drawn;
        if (replaces || !config.input.has_alpha) {
            // Straight onto the canvas.
            config.output.u.RGBA.rgba =
                canvas + qsizetype(place.top()) * m_canvas.bytesPerLine() + qsizetype(place.left()) * 4;
            config.output.u.RGBA.stride = int(m_canvas.bytesPerLine());
            config.output.u.RGBA.size =
                size_t(m_canvas.bytesPerLine()) * size_t(place.height() - 1) + size_t(place.width()) * 4;
        } else {
            drawn = QImage(place.size(), QImage::Format_ARGB32_Premultiplied);
            if (drawn.isNull()) {
                m_failed = true;
                return {};
            }
            config.output.u.RGBA.rgba = drawn.bits();
            config.output.u.RGBA.stride = int(drawn.bytesPerLine());
            config.output.u.RGBA.size = size_t(drawn.sizeInBytes());
        }
        const bool decoded = WebPDecode(bits, length, &config) == VP8_STATUS_OK;
        WebPFreeDecBuffer(&config.output);
        if (!decoded) {
            m_failed = true;
            return {};
        }
        if (!drawn.isNull())
            blend(drawn, m_canvas, place.topLeft());
        return m_canvas;
    }
}

}
