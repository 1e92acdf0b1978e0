/*
 * Walks an ordered folder list afresh on each call, takes the first match and scales it into a
 * square icon; a list set by a caller lives in one process-wide static, and a missing file and an
 * undecodable one both end as an empty optional.
 */
#include "StatusItemImage.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QPixmap>

namespace tavimora::StatusItemImage {

namespace {

QStringList& overrideFolders()
{
    static QStringList folders;
    return folders;
}

}

QStringList searchFolders()
{
    if (!overrideFolders().isEmpty())
        return overrideFolders();
    const QString here = QCoreApplication::applicationDirPath();
    // With the executable in /usr/bin, cleanPath turns the second folder into /usr/share/tavimora.
    return {here, QDir::cleanPath(here + QStringLiteral("/../share/tavimora"))};
}

void setSearchFolders(const QStringList& folders)
{
    overrideFolders() = folders;
}

std::optional<QString> artworkURL()
{
    for (const QString& folder : searchFolders()) {
        const QString path = QDir(folder).filePath(QStringLiteral("tavimora-crane.png"));
        if (QFileInfo(path).isFile())
            return path;
    }
    return std::nullopt;
}

std::optional<QIcon> load()
{
    const auto path = artworkURL();
    if (!path)
        return std::nullopt;
    QImageReader reader(*path);
    const QImage source = reader.read();
    if (source.isNull())
        return std::nullopt;
    QImage canvas(36, 36, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has uninitialised pixels, which would show through the artwork's transparent
    // parts.
    canvas.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the canvas is converted.
        QPainter painter(&canvas);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRectF(0, 0, 36, 36), source);
    }
    QPixmap pixmap = QPixmap::fromImage(canvas);
    pixmap.setDevicePixelRatio(2.0);
    return QIcon(pixmap);
}

}
