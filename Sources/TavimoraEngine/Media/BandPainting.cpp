/*
 * Paints the part of the wanted rows that lies inside the image by calling the same paint function
 * once per band, with the clip moved down each time.
 */
#include "Media/BandPainting.h"

#include <algorithm>

namespace tavimora {

void paintInBands(QImage& target, QRect rows, const std::function<void(QPainter&)>& prepare,
                  const std::function<void(QPainter&)>& paint)
{
    rows = rows.intersected(target.rect());
    if (rows.isEmpty())
        return;
    QPainter painter(&target);
    if (prepare)
        prepare(painter);
    constexpr int kRows = 48;
    for (int top = rows.top(); top <= rows.bottom(); top += kRows) {
        // The last band is cut to what is left, so 100 rows go as 48, 48 and 4. This replaces a
        // clip set by prepare.
        painter.setClipRect(QRect(0, top, target.width(), std::min(kRows, rows.bottom() + 1 - top)));
        paint(painter);
    }
}

}
