#include "Pages/Library/EmptyLibrary.h"

#include "Controls/ButtonStyles.h"
#include "Controls/Theme.h"
#include "Media/ImageWallpaper.h"

#include <QCoreApplication>
#include <QHash>
#include <QImageReader>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QSet>
#include <QThreadPool>
#include <QVBoxLayout>

#include <algorithm>

namespace tavimora {

namespace {

// The picture scaled to fit at most 520 wide; made on any thread.
QImage boundedPicture(const QImage& image)
{
    const QSize size = image.size().boundedTo(QSize(520, 520 * image.height() / std::max(1, image.width())));
    return size == image.size() ? image : image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// The picture at its own size where there is room, and scaled down whole, its shape kept, where the
// window is too low for it; its corners are rounded at the size it is drawn.
class FittedPicture : public QLabel
{
public:
    using QLabel::QLabel;

    QSize minimumSizeHint() const override
    {
        return pixmap().isNull() ? QLabel::minimumSizeHint() : sizeHint() / 4;
    }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        const QPixmap source = pixmap();
        if (source.isNull()) {
            QLabel::paintEvent(event);
            return;
        }
        const QSize full = source.deviceIndependentSize().toSize();
        QRect target(QPoint(), full.scaled(full.boundedTo(contentsRect().size()), Qt::KeepAspectRatio));
        target.moveCenter(contentsRect().center());
        if (target.isEmpty())
            return;
        const qreal ratio = devicePixelRatioF();
        if (m_drawn.deviceIndependentSize().toSize() != target.size() ||
            m_drawn.devicePixelRatio() != ratio) {
            m_drawn = source.scaled(target.size() * ratio, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            m_drawn.setDevicePixelRatio(ratio);
        }
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        QBrush brush(m_drawn);
        brush.setTransform(QTransform::fromTranslate(target.x(), target.y()));
        painter.setBrush(brush);
        painter.drawRoundedRect(QRectF(target), 14, 14);
    }

private:
    QPixmap m_drawn;
};

// The pictures read so far, by path, kept for the run: a null image for one that could not be read.
// Touched on the window's thread only; the reading itself runs on the pool.
class PictureCache : public QObject
{
    Q_OBJECT
public:
    static PictureCache& instance()
    {
        static PictureCache* cache = new PictureCache(QCoreApplication::instance());
        return *cache;
    }

    std::optional<QImage> ready(const QString& path) const
    {
        const auto found = m_done.constFind(path);
        return found == m_done.constEnd() ? std::nullopt : std::optional<QImage>(*found);
    }

    void request(const QString& path)
    {
        if (m_done.contains(path) || m_reading.contains(path))
            return;
        m_reading.insert(path);
        QPointer<PictureCache> self = this;
        QThreadPool::globalInstance()->start([self, path] {
            QImageReader reader(path);
            reader.setAutoTransform(true);
            const QImage image = ImageWallpaper::readImage(reader);
            const QImage bounded = image.isNull() ? QImage() : boundedPicture(image);
            if (!self)
                return;
            QMetaObject::invokeMethod(self.data(), [self, path, bounded] {
                self->m_reading.remove(path);
                self->m_done.insert(path, bounded);
                Q_EMIT self->finished(path);
            });
        });
    }

Q_SIGNALS:
    void finished(const QString& path);

private:
    using QObject::QObject;
    QHash<QString, QImage> m_done;
    QSet<QString> m_reading;
};

}

EmptyLibrary::EmptyLibrary(const std::optional<QString>& picture, QWidget* parent)
    : QWidget(parent), m_path(picture)
{
    setObjectName(QStringLiteral("library.empty"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 40);
    column->setSpacing(14);
    column->addStretch(1);

    // Left out until it has been read, and for good when it is missing or unreadable.
    m_picture = new FittedPicture(this);
    m_picture->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Maximum);
    m_picture->setObjectName(QStringLiteral("library.empty.picture"));
    m_picture->setAlignment(Qt::AlignCenter);
    m_picture->hide();
    column->addWidget(m_picture, 0, Qt::AlignHCenter);
    if (m_path) {
        connect(&PictureCache::instance(), &PictureCache::finished, this, [this](const QString& path) {
            if (path == m_path)
                showPicture();
        });
        showPicture();
    }

    auto* title = Theme::plainLabel(QStringLiteral("Your library is ready for its first fold"), this);
    title->setFont(Theme::title2Font());
    title->setAlignment(Qt::AlignCenter);
    column->addWidget(title);

    auto* hint = Theme::plainLabel(
        QStringLiteral("Drop pictures, clips or a web folder anywhere in this window, or import them."),
        this);
    Theme::makeSecondary(hint);
    hint->setAlignment(Qt::AlignCenter);
    hint->setWordWrap(true);
    column->addWidget(hint);

    auto* import = new QPushButton(QStringLiteral("Import files…"), this);
    import->setObjectName(QStringLiteral("library.empty.import"));
    makeProminent(import);
    import->setMinimumHeight(import->sizeHint().height() + 8);
    connect(import, &QPushButton::clicked, this, &EmptyLibrary::importRequested);
    column->addWidget(import, 0, Qt::AlignHCenter);
    column->addStretch(1);
}

void EmptyLibrary::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_path && m_picture->isHidden())
        PictureCache::instance().request(*m_path);
}

void EmptyLibrary::showPicture()
{
    const std::optional<QImage> image = PictureCache::instance().ready(*m_path);
    if (!image || image->isNull())
        return;
    m_picture->setPixmap(QPixmap::fromImage(*image));
    m_picture->show();
}

}

#include "EmptyLibrary.moc"
