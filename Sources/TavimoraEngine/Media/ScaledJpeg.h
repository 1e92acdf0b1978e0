#pragma once

#include <QImage>
#include <QSize>
#include <QString>

#include <optional>

namespace tavimora::ScaledJpeg {

// A JPEG decoded straight to `size` (as stored, before its orientation): libjpeg decodes at the smallest
// eighth that still covers `size`, a few rows at a time, and each band is scaled into the result as it
// comes, so what the decode holds is the result and a band, however large the photo. The file is read as
// it is decoded. None when the file is no JPEG this can read (a CMYK one, a damaged one); the caller then
// reads it as before.
std::optional<QImage> read(const QString& path, QSize size);
// What `read` holds at most for `size` from a picture of `stored` pixels, in bytes.
qint64 peakBytes(QSize stored, QSize size);
// What libjpeg holds for the file whatever size it decodes to, told by its header: a JPEG stored in several
// scans (progressive) keeps every block's coefficients, 128 bytes each, until the last scan is read (648 MB
// for a 108-megapixel photo sampled 4:4:4). 0 for a JPEG of one scan or a file this cannot read.
qint64 heldBytes(const QString& path);

}
