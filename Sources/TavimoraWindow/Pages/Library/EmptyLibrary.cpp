#include "Pages/Library/EmptyLibrary.h"

#include "Controls/ButtonStyles.h"
#include "Controls/Theme.h"

#include <QImageReader>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace tavimora {

namespace {

// The picture scaled to fit at most 520 wide, its corners rounded.
QPixmap roundedPicture(const QImage& image)
{
    const QSize size = image.size().boundedTo(QSize(520, 520 * image.height() / std::max(1, image.width())));
    QPixmap rounded(size);
    rounded.fill(Qt::transparent);
    QPainter painter(&rounded);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(QPointF(0, 0), size), 14, 14);
    painter.setClipPath(clip);
    painter.drawImage(QRect(QPoint(0, 0), size), image);
    return rounded;
}

}

EmptyLibrary::EmptyLibrary(const std::optional<QString>& picture, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("library.empty"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 40);
    column->setSpacing(14);
    column->addStretch(1);

    // Read each time the panel is made; a missing or unreadable picture is simply left out.
    QImage image;
    if (picture) {
        QImageReader reader(*picture);
        reader.setAutoTransform(true);
        image = reader.read();
    }
    if (!image.isNull()) {
        auto* picture = new QLabel(this);
        picture->setObjectName(QStringLiteral("library.empty.picture"));
        picture->setPixmap(roundedPicture(image));
        picture->setAlignment(Qt::AlignCenter);
        column->addWidget(picture, 0, Qt::AlignHCenter);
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

}
