#include "Media/ScaledJpeg.h"

#include "Library/LibraryRules.h"

#include <QFile>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>

extern "C" {
#include <jpeglib.h>
}

namespace tavimora::ScaledJpeg {

namespace {

struct Failure
{
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

[[noreturn]] void fail(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<Failure*>(info->err)->jump, 1);
}

void quiet(j_common_ptr) {}

// The smallest number of eighths a side libjpeg decodes to that still covers `size`.
int eighthsFor(QSize stored, QSize size)
{
    for (int m = 1; m < 8; ++m)
        if ((qint64(stored.width()) * m + 7) / 8 >= size.width() &&
            (qint64(stored.height()) * m + 7) / 8 >= size.height())
            return m;
    return 8;
}

// Rows of the result scaled at a time: below the hundred rows at which a painter hands its work to Qt's
// own threads and waits.
constexpr int kBandRows = 32;

int bufferRows(int decodedHeight, int resultHeight)
{
    const double step = double(decodedHeight) / std::max(1, resultHeight);
    return int(std::ceil(kBandRows * step)) + 4;
}

}

qint64 peakBytes(QSize stored, QSize size)
{
    const int m = eighthsFor(stored, size);
    const qint64 width = (qint64(stored.width()) * m + 7) / 8;
    const qint64 height = (qint64(stored.height()) * m + 7) / 8;
    return qint64(size.width()) * size.height() * 4 + width * 4 * bufferRows(int(height), size.height());
}

qint64 heldBytes(const QString& path)
{
    std::FILE* file = std::fopen(QFile::encodeName(path).constData(), "rbe");
    if (!file)
        return 0;
    jpeg_decompress_struct info{};
    Failure failure{};
    info.err = jpeg_std_error(&failure.manager);
    failure.manager.error_exit = fail;
    failure.manager.output_message = quiet;
    if (setjmp(failure.jump)) {
        jpeg_destroy_decompress(&info);
        std::fclose(file);
        return 0;
    }
    jpeg_create_decompress(&info);
    jpeg_stdio_src(&info, file);
    // Reads the markers up to the first scan, which sizes the components in blocks.
    jpeg_read_header(&info, TRUE);
    qint64 bytes = 0;
    // As libjpeg decides: a file whose first scan holds fewer than all its components has more scans.
    if (info.progressive_mode || info.comps_in_scan < info.num_components) {
        for (int c = 0; c < info.num_components; ++c) {
            const jpeg_component_info& component = info.comp_info[c];
            const auto roundUp = [](qint64 value, qint64 step) { return (value + step - 1) / step * step; };
            bytes += roundUp(component.width_in_blocks, component.h_samp_factor) *
                     roundUp(component.height_in_blocks, component.v_samp_factor) * DCTSIZE2 *
                     qint64(sizeof(JCOEF));
        }
    }
    jpeg_destroy_decompress(&info);
    std::fclose(file);
    return bytes;
}

std::optional<QImage> read(const QString& path, QSize size)
{
    if (size.width() < 1 || size.height() < 1)
        return std::nullopt;
    std::FILE* file = std::fopen(QFile::encodeName(path).constData(), "rbe");
    if (!file)
        return std::nullopt;
    jpeg_decompress_struct info{};
    Failure failure{};
    info.err = jpeg_std_error(&failure.manager);
    failure.manager.error_exit = fail;
    failure.manager.output_message = quiet;
    // Made before the jump point, so a failure that lands there leaves nothing behind.
    QImage result;
    QImage buffer;
    QPainter painter;
    if (setjmp(failure.jump)) {
        if (painter.isActive())
            painter.end();
        jpeg_destroy_decompress(&info);
        std::fclose(file);
        return QImage();
    }
    jpeg_create_decompress(&info);
    // A file of several scans keeps all its coefficients: past the decode limit libjpeg fails instead of
    // allocating them (the picture rule refuses such a file first, from the same header).
    info.mem->max_memory_to_use = long(LibraryRules::kDecodeLimitMB) * 1024 * 1024;
    jpeg_stdio_src(&info, file);
    jpeg_read_header(&info, TRUE);
    const QSize stored(int(info.image_width), int(info.image_height));
    // A colour space libjpeg does not turn into RGB is read by Qt's reader instead.
    if (info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK ||
        size.width() > stored.width() || size.height() > stored.height()) {
        jpeg_destroy_decompress(&info);
        std::fclose(file);
        return std::nullopt;
    }
    info.scale_num = unsigned(eighthsFor(stored, size));
    info.scale_denom = 8;
    info.out_color_space = JCS_EXT_BGRA;
    jpeg_start_decompress(&info);
    const int width = int(info.output_width);
    const int height = int(info.output_height);
    const int rows = bufferRows(height, size.height());
    result = QImage(size, QImage::Format_RGB32);
    buffer = QImage(width, rows, QImage::Format_RGB32);
    if (result.isNull() || buffer.isNull())
        std::longjmp(failure.jump, 1);
    const double step = double(height) / size.height();
    int top = 0; // the decoded row that is the buffer's first
    painter.begin(&result);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    for (int band = 0; band < size.height(); band += kBandRows) {
        const int bandEnd = std::min(size.height(), band + kBandRows);
        // The decoded rows a smooth scale of these result rows samples, with a row to spare each side.
        const int first = std::clamp(int(std::floor((band + 0.5) * step - 0.5)) - 1, 0, height - 1);
        const int last = std::clamp(int(std::floor((bandEnd - 0.5) * step - 0.5)) + 2, first + 1, height);
        const int read = int(info.output_scanline);
        if (first > top) {
            const int kept = std::max(0, read - first);
            if (kept > 0)
                std::memmove(buffer.bits(), buffer.constScanLine(first - top),
                             size_t(kept) * size_t(buffer.bytesPerLine()));
            top = first;
        }
        while (int(info.output_scanline) < last) {
            // Rows between two bands' needs are decoded into the buffer's first row, which the next kept
            // row then takes.
            JSAMPROW row = buffer.scanLine(std::max(0, int(info.output_scanline) - top));
            if (jpeg_read_scanlines(&info, &row, 1) != 1)
                std::longjmp(failure.jump, 1);
        }
        const QImage rowsRead(buffer.constBits(), width, last - top, buffer.bytesPerLine(),
                              QImage::Format_RGB32);
        painter.setClipRect(QRect(0, band, size.width(), bandEnd - band));
        painter.drawImage(QRectF(0, top / step, size.width(), (last - top) / step), rowsRead);
    }
    painter.end();
    jpeg_destroy_decompress(&info);
    std::fclose(file);
    return result;
}

}
