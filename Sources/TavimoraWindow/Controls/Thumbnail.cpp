/*
 * Draws one library item's thumbnail and keeps its file reading off the GUI thread. Showing the
 * view, or a changed key while it is visible, starts load(), which takes a new serial and queues a
 * read on the global thread pool; finish() takes the result only if that serial is still the
 * latest. paintEvent() then derives the cropped, mirrored and scaled forms from the stored picture
 * and caches them. Only m_wanted and the read counter are shared with pool threads; the other
 * state belongs to the GUI thread.
 */
#include "Controls/Thumbnail.h"

#include "Controls/ItemTexts.h"
#include "Controls/Theme.h"
#include "Media/ImageWallpaper.h"
#include "Model/AppModel.h"

#include <QFutureWatcher>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QPromise>
#include <QThreadPool>

#include <cmath>
#include <memory>

namespace tavimora {

namespace {

// Atomic because pool threads of every view raise it while the GUI thread may read it.
std::atomic<qint64> readCount{0};

// The part of the picture the desktop shows and how it turns it: a crop of the unmirrored frame, then
// the flips. Only pictures and videos are cropped and mirrored there.
QImage asShown(const QImage& image, const LibraryItem& item)
{
    if (item.kind != WallpaperKind::image && item.kind != WallpaperKind::video)
        return image;
    QImage shown = image;
    if (item.crop) {
        const CropRect crop = item.crop->sanitised();
        // Fractions become pixels, at least one each way. Position and size round separately and
        // can overshoot by a pixel: x 0.5 and width 0.5 of a 5-pixel picture give left 3 and width
        // 3, so the intersection trims the width to 2. Without it copy() would add pixels from
        // outside the picture.
        const QRect part(int(std::lround(crop.x * image.width())), int(std::lround(crop.y * image.height())),
                         std::max(1, int(std::lround(crop.width * image.width()))),
                         std::max(1, int(std::lround(crop.height * image.height()))));
        shown = image.copy(part.intersected(image.rect()));
    }
    if (item.mirrorHorizontal || item.mirrorVertical)
        shown = shown.mirrored(item.mirrorHorizontal, item.mirrorVertical);
    return shown;
}

// Identifies crop and flips, so that a cached picture can be told from one made for other
// settings. No crop gives the same text as an explicit whole-frame crop. The kind is not part of
// it; setItem() compares that itself.
QString shownKey(const LibraryItem& item)
{
    const CropRect crop = item.crop.value_or(CropRect::wholeFrame());
    return QStringLiteral("%1,%2,%3,%4|%5%6")
        .arg(crop.x)
        .arg(crop.y)
        .arg(crop.width)
        .arg(crop.height)
        .arg(int(item.mirrorHorizontal))
        .arg(int(item.mirrorVertical));
}

}

qint64 Thumbnail::filesRead()
{
    return readCount.load();
}

Thumbnail::Thumbnail(AppModel& model, const LibraryItem& item, QWidget* parent)
    : QWidget(parent), m_model(model), m_item(item)
{
    setAccessibleName(item.title);
    // A hidden view ignores the change, since showEvent() loads afresh anyway.
    connect(&m_model, &AppModel::thumbnailGenerationChanged, this, [this] {
        if (isVisible() && key() != m_loadedKey)
            load();
    });
}

QString Thumbnail::key() const
{
    return m_model.resolveThumbnail(m_item) + QLatin1Char('#') +
           QString::number(m_model.thumbnailGeneration());
}

void Thumbnail::setItem(const LibraryItem& item)
{
    // Taken before m_item is replaced, because key() reads m_item. With an unchanged key the
    // decoded picture stays and a repaint is enough; a hidden view with a new key waits for
    // showEvent() to read it.
    const QString before = key();
    const bool sameKind = item.kind == m_item.kind && item.relativePath == m_item.relativePath;
    const bool sameLook = shownKey(item) == shownKey(m_item);
    m_item = item;
    setAccessibleName(item.title);
    if (key() != before && isVisible())
        load();
    else if (!sameKind || !sameLook)
        update();
}

void Thumbnail::setCornerRadius(qreal radius)
{
    m_cornerRadius = radius;
    update();
}

void Thumbnail::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    load();
}

void Thumbnail::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // Reads still queued for this view are skipped; showing it again starts a fresh one.
    m_wanted->store(++m_serial);
    // With no loaded key, a thumbnail change that arrives before the next load() counts as new.
    // m_image stays, so the old picture can be drawn until the fresh read ends.
    m_loadedKey.clear();
}

// Starts a read that replaces any earlier one. The picture on screen stays until finish() runs.
// Without a thumbnail path, finish() runs at once, so loaded() can be emitted before load()
// returns.
void Thumbnail::load()
{
    const qint64 serial = ++m_serial;
    m_wanted->store(serial);
    const QString wanted = key();
    m_loadedKey = wanted;
    const QString path = m_model.resolveThumbnail(m_item);
    // "/" is the model's answer for an item without a thumbnail.
    if (path.isEmpty() || path == QLatin1String("/")) {
        finish(serial, wanted, QImage());
        return;
    }
    // Shared because a QPromise cannot be copied, while the pool's task is held as a copyable
    // function.
    auto promise = std::make_shared<QPromise<QImage>>();
    auto* watcher = new QFutureWatcher<QImage>(this);
    ++m_pending;
    // Connected before setFuture(), so that a quick finish is not missed. The count drops before
    // finish() emits loaded(), so a listener asking isLoading() no longer counts this read. A
    // skipped read has no result, and calling result() on it would be invalid.
    connect(watcher, &QFutureWatcher<QImage>::finished, this, [this, watcher, serial, wanted] {
        --m_pending;
        const QFuture<QImage> future = watcher->future();
        finish(serial, wanted, future.resultCount() > 0 ? future.result() : QImage());
        watcher->deleteLater();
    });
    watcher->setFuture(promise->future());
    promise->start();
    // The task holds no pointer to the view, only shared or copied values, so it can outlive the
    // widget.
    QThreadPool::globalInstance()->start([promise, path, wanted = m_wanted, serial] {
        if (wanted->load() != serial) {
            promise->finish();
            return;
        }
        ++readCount;
        QImageReader reader(path);
        reader.setAutoTransform(true);
        promise->addResult(ImageWallpaper::readImage(reader));
        promise->finish();
    });
}

void Thumbnail::finish(qint64 serial, const QString& key, const QImage& image)
{
    // A newer read was started meanwhile: its result, not this one, belongs on screen.
    if (serial != m_serial || key != m_loadedKey)
        return;
    m_image = image;
    update();
    Q_EMIT loaded();
}

void Thumbnail::paintEvent(QPaintEvent* event)
{
    Q_UNUSED(event);
    QPainter painter(this);
    if (m_cornerRadius > 0) {
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), m_cornerRadius, m_cornerRadius);
        painter.setClipPath(shape);
    } else {
        painter.setClipRect(rect());
    }
    QColor backdrop = palette().color(QPalette::WindowText);
    backdrop.setAlphaF(0.08f);
    painter.fillRect(rect(), backdrop);
    if (!m_image.isNull()) {
        // Scaled once per picture and size, not on every paint: a grid repaints many of these per frame
        // while it scrolls.
        // The item's crop and mirroring, as the desktop applies them.
        const qreal ratio = devicePixelRatioF();
        const QString look = shownKey(m_item);
        // m_scaledFrom still names the previous picture here, so a new one rebuilds both caches.
        // Dropping m_scaled matters for a flip alone, which changes neither the picture's cache
        // key nor its size.
        if (m_shown.isNull() || m_scaledFrom != m_image.cacheKey() || m_shownFor != look) {
            m_shown = asShown(m_image, m_item);
            m_shownFor = look;
            m_scaled = QPixmap();
        }
        // Fills the view and lets the clip cut the excess: a 1920×1080 picture in a 160×120 view
        // becomes 213×120 and starts at x = -26. At a pixel ratio of 2 the pixmap holds 426×240
        // pixels but still draws at 213×120.
        const QSize filled = m_shown.size().scaled(size(), Qt::KeepAspectRatioByExpanding);
        if (m_scaled.isNull() || m_scaledFrom != m_image.cacheKey() || m_scaled.size() != filled * ratio) {
            m_scaled = QPixmap::fromImage(
                m_shown.scaled(filled * ratio, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
            m_scaled.setDevicePixelRatio(ratio);
            m_scaledFrom = m_image.cacheKey();
        }
        const QPoint corner((width() - filled.width()) / 2, (height() - filled.height()) / 2);
        painter.drawPixmap(corner, m_scaled);
        return;
    }
    paintPlaceholder(painter, *this, m_item);
}

// Leaves its opacity, font and pen set on the painter, so a caller that draws on afterwards must
// restore them.
void Thumbnail::paintPlaceholder(QPainter& painter, const QWidget& widget, const LibraryItem& item)
{
    const QFont caption = Theme::captionFont();
    const QFontMetrics metrics(caption);
    // A third of the height, kept within 16 to 32: a 90-pixel-high view gets a 30-pixel icon.
    const int iconSide = std::max(16, std::min(32, widget.height() / 3));
    const int total = iconSide + 6 + metrics.height();
    const int top = (widget.height() - total) / 2;
    painter.setOpacity(0.6);
    const QRect symbolArea((widget.width() - iconSide) / 2, top, iconSide, iconSide);
    // The symbol in the caption's colour, both at the secondary strength.
    Theme::symbol(kindSymbol(item), widget.palette().color(QPalette::WindowText)).paint(&painter, symbolArea);
    painter.setFont(caption);
    painter.setPen(widget.palette().color(QPalette::WindowText));
    painter.drawText(QRect(0, top + iconSide + 6, widget.width(), metrics.height()),
                     Qt::AlignHCenter | Qt::AlignTop, kindLabel(item));
}

}
