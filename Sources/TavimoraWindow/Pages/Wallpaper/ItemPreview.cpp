#include "ItemPreview.h"

#include "Controls/ItemTexts.h"
#include "Controls/Theme.h"
#include "Controls/Thumbnail.h"
#include "Media/ImageWallpaper.h"
#include "Media/LibraryThumbnails.h"
#include "Model/AppModel.h"
#include "Rendering/VideoFit.h"

#include <QCoreApplication>
#include <QFutureWatcher>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QPromise>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace tavimora {

namespace {

// Past a video's first instants, where many clips are still black (as the library's thumbnails do).
constexpr double kFrameLead = 0.5;
// No read beyond this, however deep the crop.
constexpr int kLargestSide = 4096;

// Reads here may wait on ffmpeg for a second or more: a pool of their own keeps them from holding up the
// thumbnails' reads on the global pool.
QThreadPool* previewPool()
{
    static QThreadPool* pool = [] {
        auto* made = new QThreadPool;
        made->setMaxThreadCount(2);
        // A read still going when the application ends would run on into the teardown of what it uses.
        qAddPostRoutine([] {
            previewPool()->clear();
            previewPool()->waitForDone();
        });
        return made;
    }();
    return pool;
}

bool showsOwnPicture(const LibraryItem& item)
{
    return !item.missing && (item.kind == WallpaperKind::image || item.kind == WallpaperKind::video);
}

// A still or an animation's first frame, upright, no larger than `bound`; `whole` says no size was lost.
QImage readPicture(const QString& path, QSize bound, bool& whole)
{
    QImageReader reader(path);
    reader.setAutoTransform(true);
    QSize size = ImageWallpaper::storedSize(reader);
    whole = true;
    if (size.isValid()) {
        const bool turned = reader.transformation().testFlag(QImageIOHandler::TransformationRotate90);
        if (turned)
            size.transpose();
        if (size.width() > bound.width() || size.height() > bound.height()) {
            QSize scaled = size.scaled(bound, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
            // The reader scales before it turns the picture upright.
            if (turned)
                scaled.transpose();
            reader.setScaledSize(scaled);
            whole = false;
        }
    }
    return ImageWallpaper::readImage(reader);
}

}

ItemPreview::ItemPreview(AppModel& model, const LibraryItem& item, QWidget* parent)
    : QWidget(parent), m_model(model), m_item(item)
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setAccessibleName(item.title);
    m_grown = new QTimer(this);
    m_grown->setSingleShot(true);
    m_grown->setInterval(150);
    connect(m_grown, &QTimer::timeout, this, &ItemPreview::load);
    connect(&m_model, &AppModel::thumbnailGenerationChanged, this, &ItemPreview::considerLoading);
    // The box stands for the main screen: another one may show the picture at another size (center).
    connect(&m_model, &AppModel::screensChanged, this, [this] {
        update();
        considerLoading();
    });
}

void ItemPreview::setItem(const LibraryItem& item)
{
    const bool looksOther = item.crop != m_item.crop || item.fit != m_item.fit ||
                            item.mirrorHorizontal != m_item.mirrorHorizontal ||
                            item.mirrorVertical != m_item.mirrorVertical || item.kind != m_item.kind ||
                            item.width != m_item.width || item.height != m_item.height;
    // Other content, or a file back in its place: worth reading again.
    if (item.sha256 != m_item.sha256 || item.missing != m_item.missing)
        m_ownUnread.clear();
    m_item = item;
    setAccessibleName(item.title);
    considerLoading();
    if (looksOther)
        update();
}

QString ItemPreview::ownKey() const
{
    if (!showsOwnPicture(m_item))
        return {};
    QString key = m_model.resolvePath(m_item);
    if (m_item.kind == WallpaperKind::video)
        key += QStringLiteral("@") + QString::number(m_item.trimStart.value_or(0.0));
    return key;
}

QString ItemPreview::sourceKey() const
{
    const QString own = ownKey();
    if (!own.isEmpty() && own != m_ownUnread)
        return own;
    // No picture of its own, or none could be read from it: the library's thumbnail, read again whenever
    // thumbnails are written, so one written after the page opened shows.
    return own + QLatin1Char('|') + m_model.resolveThumbnail(m_item) + QLatin1Char('#') +
           QString::number(m_model.thumbnailGeneration());
}

QSize ItemPreview::standInScreen() const
{
    qint64 width = 0;
    for (const AppModel::ScreenInfo& screen : m_model.screens())
        if (screen.isMain || width == 0)
            width = screen.width > 0 ? screen.width : width;
    if (width < 16)
        width = 1920;
    return QSize(int(width), int(std::lround(double(width) * 9 / 16)));
}

QSize ItemPreview::contentSize() const
{
    QSize own(int(m_item.width), int(m_item.height));
    if (!showsOwnPicture(m_item) || own.width() < 1 || own.height() < 1)
        return m_picture.size();
    // The item's size is as its file says; a picture turned upright by its orientation tag reads turned.
    if (!m_picture.isNull() && (own.width() > own.height()) != (m_picture.width() > m_picture.height()) &&
        m_picture.width() != m_picture.height())
        own.transpose();
    return own;
}

VideoPlacement ItemPreview::placementIn(QSizeF box) const
{
    const QSize content = contentSize();
    // The library's thumbnail of a web page or an unreadable file is not what the desktop shows: it is
    // only fitted.
    if (!showsOwnPicture(m_item) || content.isEmpty())
        return VideoFit::compute(m_picture.width(), m_picture.height(), std::llround(box.width()),
                                 std::llround(box.height()), FitMode::fit);
    // The desktop's own rule on the screen the box stands for, scaled down to the box.
    const QSize screen = standInScreen();
    VideoPlacement placement = VideoFit::compute(content.width(), content.height(), screen.width(),
                                                 screen.height(), m_item.fit, m_item.crop);
    const double sx = box.width() / screen.width();
    const double sy = box.height() / screen.height();
    placement.destination = {placement.destination.x * sx, placement.destination.y * sy,
                             placement.destination.width * sx, placement.destination.height * sy};
    return placement;
}

QSize ItemPreview::wantedSize() const
{
    const qreal ratio = devicePixelRatioF();
    QSizeF box = QSizeF(size()) * ratio;
    if (box.width() < 16 || box.height() < 9)
        box = QSizeF(640, 360) * ratio;
    const QSize content = contentSize();
    if (content.isEmpty() || !showsOwnPicture(m_item)) {
        // Nothing known of the picture's size yet: a crop shows part of the frame at the whole box, so
        // read the frame as much larger.
        if (m_item.crop && showsOwnPicture(m_item)) {
            const CropRect crop = m_item.crop->sanitised();
            box =
                QSizeF(box.width() / std::max(crop.width, 0.01), box.height() / std::max(crop.height, 0.01));
        }
        return QSize(std::min(kLargestSide, int(std::ceil(box.width()))),
                     std::min(kLargestSide, int(std::ceil(box.height()))));
    }
    // The whole frame at the scale that gives the shown part a pixel for every pixel of its place in the
    // box (the larger of the two, when stretching changes its shape).
    const VideoPlacement placement = placementIn(box);
    const double across =
        placement.destination.width / std::max(1e-6, placement.sourceCrop.width * content.width());
    const double down =
        placement.destination.height / std::max(1e-6, placement.sourceCrop.height * content.height());
    const double scale = std::max(across, down);
    return QSize(std::clamp(int(std::ceil(content.width() * scale)), 1, kLargestSide),
                 std::clamp(int(std::ceil(content.height() * scale)), 1, kLargestSide));
}

void ItemPreview::considerLoading()
{
    if (!isVisible())
        return;
    if (sourceKey() != m_loadedKey) {
        m_grown->stop();
        load();
        return;
    }
    // The same source: read it again only when the box has grown well past what was read.
    const QSize wanted = wantedSize();
    if (!m_whole &&
        (wanted.width() > m_loadedFor.width() * 1.1 || wanted.height() > m_loadedFor.height() * 1.1))
        m_grown->start();
}

void ItemPreview::load()
{
    const qint64 serial = ++m_serial;
    m_loadedKey = sourceKey();
    m_loadedFor = wantedSize();
    const QSize bound = m_loadedFor;
    const QString own = ownKey();
    // A source already found unreadable is not read again: only the thumbnail is.
    const WallpaperKind kind = !own.isEmpty() && own != m_ownUnread ? m_item.kind : WallpaperKind::none;
    const QString path = kind == WallpaperKind::none ? QString() : m_model.resolvePath(m_item);
    const QString thumbnail = m_model.resolveThumbnail(m_item);
    const double at = m_item.trimStart.value_or(0.0);
    // What is shown when the item's own picture cannot be read: its thumbnail as it is now.
    const QString fallbackKey = own + QLatin1Char('|') + thumbnail + QLatin1Char('#') +
                                QString::number(m_model.thumbnailGeneration());

    struct Read
    {
        QImage image;
        bool whole = false;
        // The item's own picture, not the thumbnail.
        bool own = false;
    };
    auto promise = std::make_shared<QPromise<Read>>();
    auto* watcher = new QFutureWatcher<Read>(this);
    ++m_pending;
    connect(watcher, &QFutureWatcher<Read>::finished, this, [this, watcher, serial, kind, own, fallbackKey] {
        --m_pending;
        const QFuture<Read> future = watcher->future();
        const Read read = future.resultCount() > 0 ? future.result() : Read{};
        watcher->deleteLater();
        if (serial != m_serial)
            return;
        if (kind != WallpaperKind::none && !read.own) {
            m_ownUnread = own;
            m_loadedKey = fallbackKey;
        }
        finish(serial, read.image, read.whole);
        // A thumbnail written while this read ran is read now.
        considerLoading();
    });
    watcher->setFuture(promise->future());
    promise->start();
    previewPool()->start([promise, kind, path, thumbnail, at, bound] {
        Read read;
        if (kind == WallpaperKind::video) {
            if (auto frame = LibraryThumbnails::videoFrameNow(path, at, kFrameLead, bound)) {
                read.image = *frame;
                // Smaller than the bound on both sides: ffmpeg did not scale it down.
                read.whole = frame->width() < bound.width() && frame->height() < bound.height();
            }
        } else if (kind == WallpaperKind::image) {
            read.image = readPicture(path, bound, read.whole);
        }
        read.own = !read.image.isNull();
        // A web page, or a file that cannot be read: the library's thumbnail ("/" when there is none).
        if (read.image.isNull() && !thumbnail.isEmpty() && thumbnail != QLatin1String("/")) {
            QImageReader reader(thumbnail);
            reader.setAutoTransform(true);
            read.image = ImageWallpaper::readImage(reader);
            read.whole = true;
        }
        promise->addResult(read);
        promise->finish();
    });
}

void ItemPreview::finish(qint64 serial, const QImage& image, bool whole)
{
    // A newer read was started meanwhile: its result belongs on screen.
    if (serial != m_serial)
        return;
    m_picture = image;
    m_whole = whole;
    m_scaledKey.clear();
    update();
    Q_EMIT loaded();
}

QRectF ItemPreview::shownRect() const
{
    if (m_picture.isNull())
        return {};
    const FitRect d = placementIn(QSizeF(size())).destination;
    return QRectF(d.x, d.y, d.width, d.height);
}

void ItemPreview::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    considerLoading();
}

void ItemPreview::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    considerLoading();
}

void ItemPreview::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), kCornerRadius, kCornerRadius);
    painter.setClipPath(shape);
    if (!m_picture.isNull()) {
        // The fit's bars are black, as on the desktop.
        painter.fillRect(rect(), Qt::black);
        // The desktop's own placement: crop first, then the item's fit of the cropped part; mirroring
        // flips the result.
        const bool own = showsOwnPicture(m_item);
        const VideoPlacement placement = placementIn(QSizeF(size()));
        const QRectF target(placement.destination.x, placement.destination.y, placement.destination.width,
                            placement.destination.height);
        const qreal ratio = devicePixelRatioF();
        const QSize pixels = (target.size() * ratio).toSize().expandedTo(QSize(1, 1));
        const bool flipX = own && m_item.mirrorHorizontal;
        const bool flipY = own && m_item.mirrorVertical;
        const QRect source(int(std::lround(placement.sourceCrop.x * m_picture.width())),
                           int(std::lround(placement.sourceCrop.y * m_picture.height())),
                           std::max(1, int(std::lround(placement.sourceCrop.width * m_picture.width()))),
                           std::max(1, int(std::lround(placement.sourceCrop.height * m_picture.height()))));
        const QString key = QStringLiteral("%1|%2,%3,%4,%5|%6x%7|%8%9")
                                .arg(m_picture.cacheKey())
                                .arg(source.x())
                                .arg(source.y())
                                .arg(source.width())
                                .arg(source.height())
                                .arg(pixels.width())
                                .arg(pixels.height())
                                .arg(int(flipX))
                                .arg(int(flipY));
        if (key != m_scaledKey) {
            // Scaled once per picture, crop, mirroring and size, not on every paint.
            m_scaled = QPixmap::fromImage(m_picture.copy(source)
                                              .scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                                              .mirrored(flipX, flipY));
            m_scaled.setDevicePixelRatio(ratio);
            m_scaledKey = key;
        }
        painter.drawPixmap(target.topLeft(), m_scaled);
        return;
    }

    QColor backdrop = palette().color(QPalette::WindowText);
    backdrop.setAlphaF(0.08f);
    painter.fillRect(rect(), backdrop);
    Thumbnail::paintPlaceholder(painter, *this, m_item);
}

}
