/*
 * Turns video frames into upright 32-bit pictures, one for each target's size and look, on a
 * single worker thread. A submitted job waits in one slot, where a newer job replaces it if the
 * worker has not begun it; the results return to the object's own thread through a queued call.
 * Dim and saturation ride on libswscale's YUV matrix where that is possible and otherwise take a
 * pass over the pixels, with sharpening after them. One mutex guards the waiting job, the range
 * flag and the stop flag. The same colour and sharpening steps also serve still images.
 */
#include "Media/FrameConverter.h"

#include "Rendering/Appearance.h"

#include <QMetaObject>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace tavimora {

namespace {

// A format left at AV_PIX_FMT_NONE sends the frame to Qt's own conversion. `yuv` marks the formats
// whose range, dim and saturation are set on the scaler; the RGB ones get their colour change
// afterwards.
struct SwsFormat
{
    AVPixelFormat format = AV_PIX_FMT_NONE;
    bool yuv = false;
    bool swapChroma = false; // YV12 keeps V before U
};

SwsFormat swsFormat(QVideoFrameFormat::PixelFormat format)
{
    switch (format) {
    case QVideoFrameFormat::Format_YUV420P:
        return {AV_PIX_FMT_YUV420P, true};
    case QVideoFrameFormat::Format_YV12:
        return {AV_PIX_FMT_YUV420P, true, true};
    case QVideoFrameFormat::Format_YUV422P:
        return {AV_PIX_FMT_YUV422P, true};
    case QVideoFrameFormat::Format_YUV420P10:
        return {AV_PIX_FMT_YUV420P10LE, true};
    case QVideoFrameFormat::Format_NV12:
        return {AV_PIX_FMT_NV12, true};
    case QVideoFrameFormat::Format_NV21:
        return {AV_PIX_FMT_NV21, true};
    case QVideoFrameFormat::Format_P010:
        return {AV_PIX_FMT_P010LE, true};
    case QVideoFrameFormat::Format_P016:
        return {AV_PIX_FMT_P016LE, true};
    case QVideoFrameFormat::Format_UYVY:
        return {AV_PIX_FMT_UYVY422, true};
    case QVideoFrameFormat::Format_YUYV:
        return {AV_PIX_FMT_YUYV422, true};
    case QVideoFrameFormat::Format_Y8:
        return {AV_PIX_FMT_GRAY8, true};
    case QVideoFrameFormat::Format_Y16:
        return {AV_PIX_FMT_GRAY16LE, true};
    // Qt names these in byte order, as libswscale does.
    case QVideoFrameFormat::Format_ARGB8888:
    case QVideoFrameFormat::Format_ARGB8888_Premultiplied:
        return {AV_PIX_FMT_ARGB};
    case QVideoFrameFormat::Format_XRGB8888:
        return {AV_PIX_FMT_0RGB};
    case QVideoFrameFormat::Format_BGRA8888:
    case QVideoFrameFormat::Format_BGRA8888_Premultiplied:
        return {AV_PIX_FMT_BGRA};
    case QVideoFrameFormat::Format_BGRX8888:
        return {AV_PIX_FMT_BGR0};
    case QVideoFrameFormat::Format_ABGR8888:
        return {AV_PIX_FMT_ABGR};
    case QVideoFrameFormat::Format_XBGR8888:
        return {AV_PIX_FMT_0BGR};
    case QVideoFrameFormat::Format_RGBA8888:
        return {AV_PIX_FMT_RGBA};
    case QVideoFrameFormat::Format_RGBX8888:
        return {AV_PIX_FMT_RGB0};
    default:
        return {};
    }
}

// Undefined matrices follow the usual rule of players: high definition is BT.709, the rest BT.601.
int swsColourSpace(const QVideoFrameFormat& format)
{
    switch (format.colorSpace()) {
    case QVideoFrameFormat::ColorSpace_BT601:
        return SWS_CS_ITU601;
    case QVideoFrameFormat::ColorSpace_BT709:
        return SWS_CS_ITU709;
    case QVideoFrameFormat::ColorSpace_BT2020:
        return SWS_CS_BT2020;
    default:
        // Only the height decides: 1280x720 is taken as BT.709, 1024x576 as BT.601.
        return format.frameHeight() >= 720 ? SWS_CS_ITU709 : SWS_CS_ITU601;
    }
}

// A few scaler contexts per converting thread: one per distinct source and destination.
class ScalerCache
{
public:
    ~ScalerCache()
    {
        for (Entry& e : m_entries)
            sws_freeContext(e.context);
    }
    // Finds or makes the context for this source, format and destination. The colour settings are
    // not part of the key, because they can be changed on an existing context. The cache keeps
    // ownership: the pointer is good until a later call evicts it. `colourSet` tells the caller
    // whether dim and saturation are already in the matrix; it stays false for RGB.
    SwsContext* get(QSize source, AVPixelFormat format, QSize destination, int colourSpace, int fullRange,
                    int contrast, int saturation, bool yuv, bool* colourSet)
    {
        Entry* entry = nullptr;
        for (Entry& e : m_entries)
            if (e.source == source && e.format == format && e.destination == destination)
                entry = &e;
        if (!entry) {
            SwsContext* context = sws_getContext(source.width(), source.height(), format, destination.width(),
                                                 destination.height(), AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr,
                                                 nullptr, nullptr);
            if (!context)
                return nullptr;
            // The oldest made goes first, however recently it was used. This comes after the new
            // context exists, so a failure to make one costs no cached one, and `entry` is taken
            // only after the vector has stopped moving its elements.
            if (m_entries.size() >= 4) {
                sws_freeContext(m_entries.front().context);
                m_entries.erase(m_entries.begin());
            }
            m_entries.push_back({source, format, destination, context});
            entry = &m_entries.back();
        }
        *colourSet = false;
        if (yuv) {
            // Setting the details is skipped when they are unchanged since the last frame. A new
            // entry holds -1 four times, which equals no real set (the range is 0 or 1), so its
            // first use sets them. A refusal leaves the old values, and the next frame tries
            // again.
            const std::array<int, 4> wanted{colourSpace, fullRange, contrast, saturation};
            if (entry->details == wanted) {
                *colourSet = true;
            } else if (sws_setColorspaceDetails(entry->context, sws_getCoefficients(colourSpace), fullRange,
                                                sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, contrast,
                                                saturation) >= 0) {
                entry->details = wanted;
                *colourSet = true;
            }
        }
        return entry->context;
    }

private:
    struct Entry
    {
        QSize source;
        AVPixelFormat format;
        QSize destination;
        SwsContext* context = nullptr;
        std::array<int, 4> details{-1, -1, -1, -1};
    };
    std::vector<Entry> m_entries;
};

// One output row of the unsharp mask: c + strength / 256 * (c - blur), blur the 1-2-1 x 1-2-1 kernel over
// 16, every byte on its own. The rows are padded by four bytes on both sides; plain loops over restrict
// pointers, so the compiler turns them into vector code.
void sharpenRow(const uchar* __restrict up, const uchar* __restrict mid, const uchar* __restrict down,
                quint16* __restrict column, uchar* __restrict out, int rowBytes, int strength)
{
    const int padded = rowBytes + 8;
    // Covers the padding too, since the loop below reads four bytes, one pixel, to either side.
    // The largest sum is 4 * 255 = 1020, well within 16 bits.
    for (int i = 0; i < padded; ++i)
        column[i] = quint16(up[i] + 2 * mid[i] + down[i]);
    const uchar* m = mid + 4;
    const quint16* c = column + 4;
    for (int i = 0; i < rowBytes; ++i) {
        const int centre = m[i];
        const int blur = c[i - 4] + 2 * c[i] + c[i + 4];
        // `16 * centre - blur` is sixteen times the difference and `strength` is in 256ths, hence
        // the shift by 12 (16 * 256 = 4096). With a centre of 100, neighbours of 80 and a strength
        // of 256, blur is 320 + 720 + 320 = 1360, so 240 * 256 >> 12 adds 15 and gives 115.
        const int v = centre + (((16 * centre - blur) * strength) >> 12);
        out[i] = uchar(v < 0 ? 0 : (v > 255 ? 255 : v));
    }
}

bool isQuarterTurn(const QTransform& t)
{
    // A turn by 90 or 270 degrees has its cosine, zero, in both places; the tolerance absorbs
    // rounding.
    return std::abs(t.m11()) < 1e-6 && std::abs(t.m22()) < 1e-6;
}

}

bool FrameLook::hasColour() const
{
    return !Appearance::isIdentity(dim, saturation);
}

namespace FrameConversion {

// Gives the size to convert to: the one asked for, or the source's own when that is empty or out
// of proportion.
QSize destinationSize(const QSize& pixels, const QSize& screenPixels, const QSize& source)
{
    if (pixels.width() < 1 || pixels.height() < 1)
        return source;
    const double area = double(pixels.width()) * pixels.height();
    const double screenArea = double(std::max(1, screenPixels.width())) * std::max(1, screenPixels.height());
    const double sourceArea = double(std::max(1, source.width())) * std::max(1, source.height());
    // The limit is four times the larger of the screen's and the source's area. For a 1920x1080
    // screen and a 1280x720 source that is 8294400 pixels: 3840x2160 just passes, 3840x2400 falls
    // back to the source size. The areas are doubles, so large sides cannot overflow an int.
    if (pixels.width() > 8192 || pixels.height() > 8192 || area > 4 * std::max(screenArea, sourceArea))
        return source;
    return pixels;
}

// Scales in the stored orientation first and turns the result after. An empty target size means
// the upright frame's own size; a null image comes back when the frame is invalid or neither path
// can convert it.
QImage convert(const QVideoFrame& input, const QTransform& upright, const FrameTarget& target,
               bool fullRangeStream)
{
    thread_local ScalerCache scalers;
    // map() is not const, so it needs a frame of its own; the copy shares the buffer.
    QVideoFrame frame(input);
    if (!frame.isValid() || frame.width() < 1 || frame.height() < 1)
        return {};
    const QSize stored(frame.width(), frame.height());
    const bool quarter = isQuarterTurn(upright);
    const QSize uprightSize = quarter ? stored.transposed() : stored;
    const QSize wanted = target.size.isEmpty() ? uprightSize : target.size;
    // The sides are swapped because the turn comes later: a stored 1920x1080 frame wanted as
    // 540x960 is scaled to 960x540 and then turned.
    const QSize destination = quarter ? wanted.transposed() : wanted;
    const FrameLook& look = target.look;

    QImage image;
    bool colourDone = false;
    const SwsFormat format = swsFormat(frame.pixelFormat());
    if (format.format != AV_PIX_FMT_NONE && frame.map(QVideoFrame::ReadOnly)) {
        const uint8_t* planes[4] = {};
        int strides[4] = {};
        for (int i = 0; i < frame.planeCount() && i < 4; ++i) {
            planes[i] = frame.bits(i);
            strides[i] = frame.bytesPerLine(i);
        }
        if (format.swapChroma) {
            std::swap(planes[1], planes[2]);
            std::swap(strides[1], strides[2]);
        }
        const QVideoFrameFormat surface = frame.surfaceFormat();
        // Grey frames count as full range whatever their surface says.
        const int fullRange = fullRangeStream || surface.colorRange() == QVideoFrameFormat::ColorRange_Full ||
                                      frame.pixelFormat() == QVideoFrameFormat::Format_Y8 ||
                                      frame.pixelFormat() == QVideoFrameFormat::Format_Y16
                                  ? 1
                                  : 0;
        // Dim scales the matrix (contrast), saturation its chroma part: both in 16.16 fixed point.
        const double k = 1 - std::clamp(look.dim, 0.0, 0.95);
        const double s = std::clamp(look.saturation, 0.0, 1.0);
        // 65536 stands for 1, no change. A dim of 0.25 gives a contrast of 49152, a saturation of
        // 0.5 gives 32768. The clamp on dim keeps at least a twentieth of the brightness.
        const int contrast = look.hasColour() ? int(std::lround(k * 65536)) : 65536;
        const int saturation = look.hasColour() ? int(std::lround(s * 65536)) : 65536;
        bool colourSet = false;
        SwsContext* scaler = planes[0]
                                 ? scalers.get(stored, format.format, destination, swsColourSpace(surface),
                                               fullRange, contrast, saturation, format.yuv, &colourSet)
                                 : nullptr;
        if (scaler) {
            image = QImage(destination, QImage::Format_RGB32);
            uint8_t* out[4] = {image.bits(), nullptr, nullptr, nullptr};
            int outStrides[4] = {int(image.bytesPerLine()), 0, 0, 0};
            // The call returns the number of rows written; none, or an error, drops the picture so
            // that Qt's conversion below takes over.
            if (sws_scale(scaler, planes, strides, 0, stored.height(), out, outStrides) <= 0)
                image = QImage();
            colourDone = colourSet;
        }
        frame.unmap();
    }
    if (image.isNull()) {
        // Formats the scaler is not given (rare here: GStreamer hands YUV): Qt's own conversion, which
        // turns frames that carry their rotation.
        image = frame.toImage().convertToFormat(QImage::Format_RGB32);
        if (image.isNull())
            return {};
        if (image.size() == stored && quarter)
            image = image.transformed(upright);
        if (image.size() != wanted)
            image = image.scaled(wanted, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    } else if (!upright.isIdentity()) {
        // The scaler's output still lies as stored. Half turns are made here as well as quarter
        // turns, and a quarter turn brings the sides back to `wanted`.
        image = image.transformed(upright);
    }
    if (!colourDone && look.hasColour())
        applyColour(image, look.dim, look.saturation);
    // Last, so that it works on pixels at their final size.
    if (look.sharpen > 0)
        sharpen(image, look.sharpen);
    return image;
}

void applyColour(QImage& image, double dim, double saturation)
{
    if (Appearance::isIdentity(dim, saturation) || image.isNull())
        return;
    if (image.depth() != 32)
        image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const Appearance::ColorMatrix cm = Appearance::colorMatrix(dim, saturation);
    // 16.16 weights: out[j] = sum over i of in[i] * m[i][j]. Bytes in memory are B, G, R, A; the matrix
    // has no bias, so it applies to premultiplied pixels as they are, each channel clamped to alpha.
    int w[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            w[i][j] = int(std::lround(cm[i][j] * 65536));
    const bool opaque = !image.hasAlphaChannel();
    for (int y = 0; y < image.height(); ++y) {
        uchar* p = image.scanLine(y);
        for (int x = 0; x < image.width(); ++x, p += 4) {
            const int b = p[0];
            const int g = p[1];
            const int r = p[2];
            // The fourth byte of an opaque format carries no alpha, so its channels are limited by
            // 255 instead.
            const int a = opaque ? 255 : p[3];
            // Adding 32768, one half, rounds to the nearest: 101 at a weight of 0.5 is 50.5 and
            // becomes 51.
            const int nr = (r * w[0][0] + g * w[1][0] + b * w[2][0] + 32768) >> 16;
            const int ng = (r * w[0][1] + g * w[1][1] + b * w[2][1] + 32768) >> 16;
            const int nb = (r * w[0][2] + g * w[1][2] + b * w[2][2] + 32768) >> 16;
            p[2] = uchar(std::clamp(nr, 0, a));
            p[1] = uchar(std::clamp(ng, 0, a));
            p[0] = uchar(std::clamp(nb, 0, a));
        }
    }
}

void sharpen(QImage& image, double amount)
{
    // Written as a negation so that a NaN amount is turned away too.
    if (!(amount > 0) || image.isNull() || image.width() < 1 || image.height() < 1)
        return;
    if (image.depth() != 32)
        image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const int w = image.width();
    const int h = image.height();
    const int rowBytes = w * 4;
    // An amount of 0.5 becomes 128. The cap of 16 holds the strength to 4096, which keeps the
    // products in sharpenRow far inside an int.
    const int strength = int(std::lround(std::min(amount, 16.0) * 256));
    const bool opaque = !image.hasAlphaChannel();
    // Three source rows, each padded by one pixel on both sides with its edge pixel, and the vertical
    // 1-2-1 sums of the middle one.
    const size_t padded = size_t(rowBytes) + 8;
    std::vector<uchar> rows(3 * padded);
    std::vector<quint16> column(padded);
    // Copies a row out of the image before it is overwritten. Rows past the edges repeat the edge
    // row: -1 reads row 0, and h reads row h - 1.
    auto load = [&](int slot, int y) {
        uchar* row = rows.data() + size_t(slot) * padded;
        const uchar* src = image.constScanLine(std::clamp(y, 0, h - 1));
        std::memcpy(row + 4, src, size_t(rowBytes));
        std::memcpy(row, src, 4);
        std::memcpy(row + 4 + rowBytes, src + rowBytes - 4, 4);
    };
    load(0, -1);
    load(1, 0);
    load(2, 1);
    int above = 0;
    int middle = 1;
    int below = 2;
    for (int y = 0; y < h; ++y) {
        const uchar* u = rows.data() + size_t(above) * padded;
        const uchar* m = rows.data() + size_t(middle) * padded;
        const uchar* d = rows.data() + size_t(below) * padded;
        // Writes straight over row y. The next row still needs the unsharpened y, which survives
        // as a copy in the middle slot.
        sharpenRow(u, m, d, column.data(), image.scanLine(y), rowBytes, strength);
        uchar* out = image.scanLine(y);
        // sharpenRow treats alpha like any other byte. An opaque image gets 255 back; otherwise
        // the colours are held to the new alpha, as premultiplied pixels require.
        if (opaque) {
            for (int x = 0; x < w; ++x)
                out[x * 4 + 3] = 255;
        } else {
            for (int x = 0; x < w; ++x) {
                uchar* p = out + x * 4;
                p[0] = std::min(p[0], p[3]);
                p[1] = std::min(p[1], p[3]);
                p[2] = std::min(p[2], p[3]);
            }
        }
        // Roll the rows: the old top slot takes the row below the next one.
        const int freed = above;
        // The slots begin with rows -1, 0 and 1. After the first row, slots 1 and 2 serve as above
        // and middle, and slot 0 is reloaded with row 2.
        above = middle;
        middle = below;
        below = freed;
        // The last load happens at y = h - 2, when row h - 1, standing in for row h, has not been
        // sharpened yet. After the final row nothing more is needed.
        if (y + 2 <= h)
            load(below, y + 2);
    }
}

QImage applyLook(const QImage& source, const FrameLook& look)
{
    if (look.isPlain() || source.isNull())
        return source;
    // A deep copy, because the steps below change the image in place and the caller's must stay as
    // it was.
    QImage image =
        source.depth() == 32 ? source.copy() : source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    applyColour(image, look.dim, look.saturation);
    sharpen(image, look.sharpen);
    return image;
}

}

FrameConverter::FrameConverter(QObject* parent) : QObject(parent)
{
    // Started in the body, when the members that run() uses are already constructed.
    m_thread = std::thread([this] { run(); });
}

// Drops the waiting job but lets a conversion in progress finish: the join waits for it, so the
// worker never outlives the members it uses.
FrameConverter::~FrameConverter()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        m_pending.reset();
    }
    m_wake.notify_all();
    m_thread.join();
}

// Never waits for a conversion, as the worker releases the mutex while it converts. The range flag
// is copied into the job, so a later setFullRange() affects only frames submitted after it. An
// invalid frame or an empty target list leaves a waiting job in place.
void FrameConverter::submit(const QVideoFrame& frame, const QTransform& upright,
                            const QList<FrameTarget>& targets, int serial)
{
    if (!frame.isValid() || targets.isEmpty())
        return;
    {
        std::lock_guard lock(m_mutex);
        m_pending = Job{frame, upright, targets, serial, m_fullRange};
    }
    m_wake.notify_one();
}

void FrameConverter::setFullRange(bool fullRange)
{
    std::lock_guard lock(m_mutex);
    m_fullRange = fullRange;
}

void FrameConverter::run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stopping || m_pending.has_value(); });
        if (m_stopping)
            return;
        Job job = std::move(*m_pending);
        // A moved-from optional still holds a value; without the reset the loop would take the
        // emptied job again.
        m_pending.reset();
        lock.unlock();
        QList<QImage> images;
        images.reserve(job.targets.size());
        for (const FrameTarget& target : job.targets)
            images.append(FrameConversion::convert(job.frame, job.upright, target, job.fullRange));
        // The decoder's buffer goes back from here, not from the main thread.
        job.frame = QVideoFrame();
        QMetaObject::invokeMethod(
            this,
            [this, serial = job.serial, targets = job.targets, images = std::move(images)] {
                // Runs on the object's own thread. The images stand in the order of the targets,
                // and one that could not be converted is null in its place.
                ++m_convertedCount;
                Q_EMIT framesReady(serial, targets, images);
            },
            Qt::QueuedConnection);
        // A job submitted during the conversion woke no one, but the wait checks its condition
        // first and picks it up at once.
        lock.lock();
    }
}

}
