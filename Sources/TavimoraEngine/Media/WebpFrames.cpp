#include "Media/WebpFrames.h"

#include "Media/BandPainting.h"
#include "Media/FramePool.h"
#include "Media/LargeBlocks.h"

#include <webp/decode.h>

#include <QPainter>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>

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

// Premultiplied `source` over `target`, by Qt's vectorised blending (a plain loop over a 4K frame takes
// about as long as its decode).
void blend(const QImage& source, QImage& target, QPoint at)
{
    QPainter painter(&target);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.drawImage(at, source);
}

// Paints `place` of `canvas` with `paint` in `mode`, its edges between pixels covered in part.
void paintOver(QImage& canvas, const QRectF& place, QPainter::CompositionMode mode,
               const std::function<void(QPainter&)>& paint)
{
    paintInBands(
        canvas, place.toAlignedRect(),
        [&](QPainter& painter) {
            painter.setCompositionMode(mode);
            painter.setRenderHint(QPainter::Antialiasing, true);
            painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        },
        paint);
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

WebpFrames::WebpFrames(const QString& path, QSize shown, Drawing drawing)
    : m_shown(shown), m_drawing(drawing), m_file(path), m_canvases(FramePool::make())
{
}

WebpFrames::~WebpFrames() = default;

namespace {

// The place of each frame from where the file stands on, its ANMF headers alone read; none where a chunk
// cannot be read.
std::optional<QList<QRect>> framePlaces(QFile& file, qint64 end)
{
    QList<QRect> places;
    for (qint64 at = file.pos(); at + 8 <= end;) {
        if (!file.seek(at))
            return std::nullopt;
        const QByteArray chunk = file.read(8 + 12);
        if (chunk.size() < 8)
            return std::nullopt;
        if (chunk.startsWith("ANMF")) {
            if (chunk.size() < 20)
                return std::nullopt;
            const char* frame = chunk.constData() + 8;
            places.append(QRect(int(little(frame, 3)) * 2, int(little(frame + 3, 3)) * 2,
                                int(little(frame + 6, 3)) + 1, int(little(frame + 9, 3)) + 1));
        }
        at += 8 + ((qint64(little(chunk.constData() + 4, 4)) + 1) & ~qint64(1));
    }
    return places;
}

// Whether `place` on a canvas of `stored` lands on whole pixels of one of `drawn`.
bool scalesWhole(const QRect& place, QSize stored, QSize drawn)
{
    const auto whole = [](qint64 value, int to, int from) { return value * to % from == 0; };
    return whole(place.x(), drawn.width(), stored.width()) &&
           whole(place.y(), drawn.height(), stored.height()) &&
           whole(place.width(), drawn.width(), stored.width()) &&
           whole(place.height(), drawn.height(), stored.height());
}

// `place` at the size drawn, its edges rounded out to whole pixels where they fall between two.
QRect scaledPlace(const QRect& place, QSize stored, QSize drawn)
{
    const auto down = [](qint64 value, int to, int from) { return int(value * to / from); };
    const auto up = [](qint64 value, int to, int from) { return int((value * to + from - 1) / from); };
    const int left = down(place.x(), drawn.width(), stored.width());
    const int top = down(place.y(), drawn.height(), stored.height());
    const int right = up(qint64(place.x()) + place.width(), drawn.width(), stored.width());
    const int bottom = up(qint64(place.y()) + place.height(), drawn.height(), stored.height());
    return QRect(left, top, std::max(1, right - left), std::max(1, bottom - top))
        .intersected(QRect(QPoint(0, 0), drawn));
}

// Decodes a frame's bitstream at `size` into `out` (premultiplied BGRA rows of `stride` bytes).
bool decode(const QByteArray& frame, QSize size, bool quick, uchar* out, int stride, size_t bytes)
{
    const auto* bits = reinterpret_cast<const uint8_t*>(frame.constData() + 16);
    const size_t length = size_t(frame.size() - 16);
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config) || WebPGetFeatures(bits, length, &config.input) != VP8_STATUS_OK)
        return false;
    config.output.colorspace = MODE_bgrA;
    // A lossy frame's filtering runs beside its decoding.
    config.options.use_threads = 1;
    if (size != QSize(config.input.width, config.input.height)) {
        config.options.use_scaling = 1;
        config.options.scaled_width = size.width();
        config.options.scaled_height = size.height();
    }
    if (quick) {
        config.options.bypass_filtering = 1;
        config.options.no_fancy_upsampling = 1;
    }
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = out;
    config.output.u.RGBA.stride = stride;
    config.output.u.RGBA.size = bytes;
    const bool decoded = WebPDecode(bits, length, &config) == VP8_STATUS_OK;
    WebPFreeDecBuffer(&config.output);
    return decoded;
}

// What libwebp holds while it decodes a frame stored at `stored`: its transparency whole and its rows,
// about three bytes a pixel whatever the size drawn.
qint64 libwebpShare(QSize stored)
{
    return qint64(stored.width()) * stored.height() * 3;
}

// The share of `WebpFrames::kAheadTogetherBytes` a decode ahead holds while it runs; one holding a share
// waits on nothing, so no decode waits for ever.
class AheadGate
{
public:
    explicit AheadGate(qint64 bytes) : m_bytes(bytes)
    {
        std::unique_lock lock(mutex());
        freed().wait(lock, [&] {
            return inFlight() == 0 || inFlight() + m_bytes <= WebpFrames::kAheadTogetherBytes;
        });
        inFlight() += m_bytes;
        most() = std::max(most(), inFlight());
    }
    ~AheadGate()
    {
        {
            std::lock_guard lock(mutex());
            inFlight() -= m_bytes;
        }
        freed().notify_all();
    }
    AheadGate(const AheadGate&) = delete;
    AheadGate& operator=(const AheadGate&) = delete;

    static qint64 mostHeld()
    {
        std::lock_guard lock(mutex());
        return most();
    }

private:
    // Never destroyed: a reader on a thread the quit does not wait for (the first picture's) may still
    // decode ahead as the process ends.
    static std::mutex& mutex()
    {
        static auto* m = new std::mutex;
        return *m;
    }
    static std::condition_variable& freed()
    {
        static auto* c = new std::condition_variable;
        return *c;
    }
    static qint64& inFlight()
    {
        static qint64 bytes = 0;
        return bytes;
    }
    static qint64& most()
    {
        static qint64 bytes = 0;
        return bytes;
    }
    const qint64 m_bytes;
};

bool decodeAhead(const QByteArray& frame, QSize size, bool quick, uchar* out, int stride, size_t bytes,
                 qint64 share)
{
    const AheadGate gate(share);
    return decode(frame, size, quick, out, stride, bytes);
}

// The bytes of `memory` a frame at `place` is decoded into, from its first row.
size_t memoryFor(const QImage& memory, const QRect& place)
{
    return size_t(memory.bytesPerLine()) * size_t(place.height() - 1) + size_t(place.width()) * 4;
}

}

bool WebpFrames::open()
{
    m_opened = true;
    if (!m_file.open(QIODevice::ReadOnly))
        return false;
    const std::optional<Head> head = readHead(m_file);
    if (!head)
        return false;
    m_end = head->end;
    m_stored = head->canvas;
    QSize drawn = head->canvas;
    // Drawn at the size shown only where every frame lands on whole pixels of it: a frame's edge between
    // two pixels would blur into what lies beside it.
    if (m_shown.isValid() && !m_shown.isEmpty() && m_shown.width() <= drawn.width() &&
        m_shown.height() <= drawn.height() && m_shown != drawn) {
        const qint64 first = m_file.pos();
        // Only sampled, a frame's edge a pixel out is lost in the sample: the places are not read.
        const std::optional<QList<QRect>> places = m_drawing == Drawing::sampled
                                                       ? std::optional<QList<QRect>>(QList<QRect>{})
                                                       : framePlaces(m_file, m_end);
        if (!m_file.seek(first))
            return false;
        if (places && std::all_of(places->cbegin(), places->cend(), [&](const QRect& place) {
                return scalesWhole(place, head->canvas, m_shown);
            })) {
            drawn = m_shown;
        } else if (places && m_shown.width() * 2 <= drawn.width() && m_shown.height() * 2 <= drawn.height()) {
            // Shown at half or less, a whole canvas of its own for each screen is most of what an animation
            // holds (an 8K one 133 MB): each frame is drawn scaled over its exact place instead, its edges
            // blended with what lies beside them as the canvas scaled down would show them.
            drawn = m_shown;
            m_between = true;
        }
        // Shown at a third or less, the loop filter and the finer chroma upsampling are lost in the
        // shrinking.
        if (drawn == m_shown)
            m_quick =
                drawn.width() * 3 <= head->canvas.width() && drawn.height() * 3 <= head->canvas.height();
    }
    m_canvas = m_canvases->take(drawn);
    if (m_canvas.isNull())
        return false;
    m_canvas.fill(Qt::transparent);
    // A frame decoded ahead holds its canvas's share of memory, and libwebp its own of the frame as stored
    // (a frame's transparency is decoded whole, a byte a pixel, whatever the size drawn): an 8K animation
    // drawn small on two screens and sampled by the learning pass, each decoding three frames ahead, went
    // past 400 MB.
    const qint64 frameBytes =
        std::max<qint64>({1, m_canvas.sizeInBytes(), qint64(m_stored.width()) * m_stored.height() * 2});
    const qint64 ahead =
        std::min(kAheadBytes / frameBytes, kAheadCanvasBytes / std::max<qint64>(1, m_canvas.sizeInBytes()));
    m_ahead = int(std::clamp<qint64>(ahead, 0, std::min(kMostAhead, QThread::idealThreadCount() - 1)));
    return true;
}

qint64 WebpFrames::aheadTogetherMost()
{
    return AheadGate::mostHeld();
}

QSize WebpFrames::drawnSize()
{
    if (!m_opened && !open())
        m_failed = true;
    return m_failed ? QSize() : m_canvas.size();
}

std::optional<WebpFrames::Frame> WebpFrames::readFrame()
{
    for (;;) {
        const QByteArray chunk = m_file.pos() + 8 <= m_end ? m_file.read(8) : QByteArray();
        if (chunk.size() < 8)
            return std::nullopt;
        const qint64 size = little(chunk.constData() + 4, 4);
        const qint64 padded = (size + 1) & ~qint64(1);
        // A chunk that says it is longer than what is left of the file is a file cut short.
        if (size > m_end - m_file.pos()) {
            m_cut = true;
            return std::nullopt;
        }
        if (!chunk.startsWith("ANMF")) {
            if (!m_file.seek(m_file.pos() + padded))
                return std::nullopt;
            continue;
        }
        // The frame's place and timing, then its bitstream (an alpha chunk and the picture's), read now
        // and let go once drawn.
        Frame frame;
        frame.bytes = m_file.read(padded);
        if (size < 16 || frame.bytes.size() < size) {
            m_cut = true;
            return std::nullopt;
        }
        frame.bytes.truncate(size);
        const char* at = frame.bytes.constData();
        const QRect place(int(little(at, 3)) * 2, int(little(at + 3, 3)) * 2, int(little(at + 6, 3)) + 1,
                          int(little(at + 9, 3)) + 1);
        frame.delayMs = int(little(at + 12, 3));
        frame.replaces = at[15] & 0x02;
        frame.disposes = at[15] & 0x01;
        WebPBitstreamFeatures features;
        if (WebPGetFeatures(reinterpret_cast<const uint8_t*>(at + 16), size_t(size - 16), &features) !=
                VP8_STATUS_OK ||
            features.width != place.width() || features.height != place.height() ||
            !QRect(QPoint(0, 0), m_stored).contains(place)) {
            m_cut = true;
            return std::nullopt;
        }
        frame.hasAlpha = features.has_alpha;
        frame.place = m_canvas.size() == m_stored ? place : scaledPlace(place, m_stored, m_canvas.size());
        if (m_between) {
            const double x = double(m_canvas.width()) / m_stored.width();
            const double y = double(m_canvas.height()) / m_stored.height();
            frame.over = QRectF(place.x() * x, place.y() * y, place.width() * x, place.height() * y);
        }
        return frame;
    }
}

void WebpFrames::readAhead()
{
    while (!m_cut && int(m_pending.size()) < m_ahead) {
        std::optional<Frame> frame = readFrame();
        if (!frame)
            return;
        frame->memory = takeMemory(frame->place.size());
        if (frame->memory.isNull())
            return;
        // Taken here, on the reader's thread: the decode's thread writes through it alone until it is done.
        uchar* out = frame->memory.bits();
        frame->decoded =
            std::async(std::launch::async, decodeAhead, frame->bytes, frame->place.size(), m_quick, out,
                       int(frame->memory.bytesPerLine()), memoryFor(frame->memory, frame->place),
                       libwebpShare(m_stored));
        m_pending.push_back(std::move(*frame));
    }
}

std::optional<WebpFrames::Frame> WebpFrames::take()
{
    if (!m_opened && !open())
        m_failed = true;
    if (m_failed)
        return std::nullopt;
    std::optional<Frame> frame;
    if (!m_pending.empty()) {
        frame = std::move(m_pending.front());
        m_pending.pop_front();
    } else if (!m_cut) {
        frame = readFrame();
    }
    // The frames read before a chunk that could not be read are still given.
    return frame;
}

bool WebpFrames::covers(const Frame& frame) const
{
    return frame.place == m_canvas.rect() && (frame.replaces || !frame.hasAlpha);
}

bool WebpFrames::draw(Frame& frame)
{
    // The last frame given is still held (a screen shows it): the next is drawn over a copy, in memory kept
    // for the canvas rather than taken afresh.
    if (!m_canvas.isDetached()) {
        QImage own = m_canvases->take(m_canvas.size());
        if (own.isNull())
            return false;
        for (int y = 0; y < own.height(); ++y)
            std::memcpy(own.scanLine(y), m_canvas.constScanLine(y), size_t(own.width()) * 4);
        m_canvas = own;
    }
    uchar* canvas = m_canvas.bits();
    const qsizetype line = m_canvas.bytesPerLine();
    if (m_between && !m_disposeOver.isEmpty()) {
        // An edge between two pixels clears its share of them.
        paintOver(m_canvas, m_disposeOver, QPainter::CompositionMode_Clear,
                  [&](QPainter& painter) { painter.fillRect(m_disposeOver, Qt::transparent); });
    } else if (!m_dispose.isEmpty()) {
        for (int y = m_dispose.top(); y <= m_dispose.bottom(); ++y)
            std::memset(canvas + qsizetype(y) * line + m_dispose.left() * 4, 0,
                        size_t(m_dispose.width()) * 4);
    }
    const QRect place = frame.place;
    m_dispose = frame.disposes ? place : QRect();
    m_disposeOver = frame.disposes ? frame.over : QRectF();
    const bool straight = frame.replaces || !frame.hasAlpha;
    QImage drawn;
    // The memory the frame was decoded into, kept for the next frame once it is drawn.
    QImage memory;
    if (frame.decoded.valid()) {
        const bool decoded = frame.decoded.get();
        memory = std::move(frame.memory);
        if (!decoded)
            return false;
    } else if (straight && !m_between) {
        // Straight onto the canvas.
        uchar* at = canvas + qsizetype(place.top()) * line + qsizetype(place.left()) * 4;
        return decode(frame.bytes, place.size(), m_quick, at, int(line),
                      size_t(line) * size_t(place.height() - 1) + size_t(place.width()) * 4);
    } else {
        memory = takeMemory(place.size());
        if (memory.isNull() || !decode(frame.bytes, place.size(), m_quick, memory.bits(),
                                       int(memory.bytesPerLine()), memoryFor(memory, place)))
            return false;
    }
    drawn = QImage(memory.constBits(), place.width(), place.height(), memory.bytesPerLine(),
                   QImage::Format_ARGB32_Premultiplied);
    if (m_between)
        // In place of what was there, or blended over it; an edge between two pixels takes its share.
        paintOver(m_canvas, frame.over,
                  straight ? QPainter::CompositionMode_Source : QPainter::CompositionMode_SourceOver,
                  [&](QPainter& painter) { painter.drawImage(frame.over, drawn); });
    else if (straight)
        for (int y = 0; y < place.height(); ++y)
            std::memcpy(canvas + qsizetype(place.top() + y) * line + qsizetype(place.left()) * 4,
                        drawn.constScanLine(y), size_t(place.width()) * 4);
    else
        blend(drawn, m_canvas, place.topLeft());
    drawn = QImage();
    // One for each frame decoded ahead and one for the frame drawn: as many as are ever in use at once.
    if (m_spare.size() <= m_ahead)
        m_spare.append(std::move(memory));
    return true;
}

QImage WebpFrames::takeMemory(QSize size)
{
    if (!m_spare.isEmpty() && m_spare.constLast().width() >= size.width() &&
        m_spare.constLast().height() >= size.height())
        return m_spare.takeLast();
    m_spare.clear();
    // Where frames are decoded ahead, the canvas's size, which holds any frame's place: an encoder's frames
    // differ in size from one to the next, and memory sized to each was taken afresh as often as not.
    return LargeBlocks::image(m_ahead > 0 ? size.expandedTo(m_canvas.size()) : size);
}

bool WebpFrames::drawPassed()
{
    while (!m_passed.empty()) {
        Frame frame = std::move(m_passed.front());
        m_passed.pop_front();
        if (!draw(frame)) {
            m_failed = true;
            m_passed.clear();
            return false;
        }
    }
    m_passedBytes = 0;
    return true;
}

bool WebpFrames::pass()
{
    std::optional<Frame> frame = take();
    if (!frame)
        return false;
    m_delayMs = frame->delayMs;
    // One decoded ahead costs only its drawing now.
    if (frame->decoded.valid()) {
        if (!drawPassed() || !draw(*frame)) {
            m_failed = true;
            return false;
        }
        return true;
    }
    // Kept undrawn, within bounds, until a frame that needs it is given; a frame that covers the canvas
    // alone leaves nothing of those passed before it.
    if (covers(*frame)) {
        m_passed.clear();
        m_passedBytes = 0;
    }
    m_passedBytes += frame->bytes.size();
    m_passed.push_back(std::move(*frame));
    return m_passedBytes <= kAheadBytes || drawPassed();
}

QImage WebpFrames::next()
{
    std::optional<Frame> frame = take();
    if (!frame)
        return {};
    m_delayMs = frame->delayMs;
    // A frame that covers the canvas alone leaves nothing of those before it: they are never decoded.
    if (covers(*frame)) {
        m_passed.clear();
        m_passedBytes = 0;
    }
    m_decodedLast = int(m_passed.size()) + 1;
    if (!drawPassed() || !draw(*frame)) {
        m_failed = true;
        return {};
    }
    frame.reset();
    // The frames after it decode while this one is shown.
    readAhead();
    return m_canvas;
}

}
