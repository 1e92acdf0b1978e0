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
#include <cmath>

namespace tavimora {

namespace {

constexpr int kWidest = 520;
// The highest scale factor the picture is kept sharp for.
constexpr int kSharpUpTo = 3;
constexpr qreal kCornerRadius = 14;

// The picture scaled to fit at most `width` wide; made on any thread.
QImage boundedPicture(const QImage& image, int width)
{
    const QSize size =
        image.size().boundedTo(QSize(width, width * image.height() / std::max(1, image.width())));
    return size == image.size() ? image : image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// What is kept of a picture: its size in points (`shown`), and the picture itself at up to three times
// that, from which each factor's pixels are scaled once. Null for one that could not be read.
struct ReadPicture
{
    QImage shown;
    QImage source;
};

// The picture at its own size where there is room, and scaled down whole, its shape kept, where the
// window is too low for it; scaled once from the file to the screen's pixels and its corners rounded there.
class FittedPicture : public QLabel
{
public:
    using QLabel::QLabel;

    void setPicture(const ReadPicture& picture)
    {
        m_source = picture.source;
        m_drawn = QImage();
        setPixmap(QPixmap::fromImage(picture.shown));
    }

    QSize minimumSizeHint() const override
    {
        return pixmap().isNull() ? QLabel::minimumSizeHint() : sizeHint() / 4;
    }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        if (pixmap().isNull() || m_source.isNull()) {
            QLabel::paintEvent(event);
            return;
        }
        // Fitted in the screen's pixels: a box of whole points is a fraction of a pixel off at 125 %.
        const qreal ratio = devicePixelRatioF();
        const QRectF box(QPointF(contentsRect().topLeft()) * ratio, QSizeF(contentsRect().size()) * ratio);
        const QSize full = (QSizeF(pixmap().deviceIndependentSize()) * ratio).toSize();
        const QSize size = full.scaled(full.boundedTo(box.size().toSize()), Qt::KeepAspectRatio);
        if (size.isEmpty())
            return;
        if (m_drawn.size() != size) {
            const QImage scaled = m_source.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            m_drawn = QImage(size, QImage::Format_ARGB32_Premultiplied);
            m_drawn.fill(Qt::transparent);
            QPainter rounding(&m_drawn);
            rounding.setRenderHint(QPainter::Antialiasing);
            rounding.setPen(Qt::NoPen);
            rounding.setBrush(scaled);
            rounding.drawRoundedRect(QRectF(QPointF(), QSizeF(size)), kCornerRadius * ratio,
                                     kCornerRadius * ratio);
        }
        const QPointF at(box.left() + (box.width() - size.width()) / 2,
                         box.top() + (box.height() - size.height()) / 2);
        QPainter painter(this);
        painter.scale(1 / ratio, 1 / ratio);
        painter.drawImage(QPointF(std::round(at.x()), std::round(at.y())), m_drawn);
    }

private:
    QImage m_source;
    QImage m_drawn;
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

    std::optional<ReadPicture> ready(const QString& path) const
    {
        const auto found = m_done.constFind(path);
        return found == m_done.constEnd() ? std::nullopt : std::optional<ReadPicture>(*found);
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
            ReadPicture read;
            if (!image.isNull()) {
                read.source = boundedPicture(image, kWidest * kSharpUpTo);
                read.shown = boundedPicture(read.source, kWidest);
            }
            if (!self)
                return;
            QMetaObject::invokeMethod(self.data(), [self, path, read] {
                self->m_reading.remove(path);
                self->m_done.insert(path, read);
                Q_EMIT self->finished(path);
            });
        });
    }

Q_SIGNALS:
    void finished(const QString& path);

private:
    using QObject::QObject;
    QHash<QString, ReadPicture> m_done;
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
    const std::optional<ReadPicture> read = PictureCache::instance().ready(*m_path);
    if (!read || read->shown.isNull())
        return;
    static_cast<FittedPicture*>(m_picture)->setPicture(*read);
    m_picture->show();
}

}

#include "EmptyLibrary.moc"
