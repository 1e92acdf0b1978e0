#include "Pages/Screens/ScreensRules.h"

#include "Library/Playable.h"

#include <QFileInfo>

#include <algorithm>
#include <limits>

namespace tavimora::ScreensRules {

QList<AppModel::ScreenInfo> spread(const QList<AppModel::ScreenInfo>& screens)
{
    QList<AppModel::ScreenInfo> placed;
    placed.reserve(screens.size());
    const auto overlap = [](const AppModel::ScreenInfo& a, const AppModel::ScreenInfo& b) {
        return a.x < b.x + double(b.width) && b.x < a.x + double(a.width) && a.y < b.y + double(b.height) &&
               b.y < a.y + double(a.height);
    };
    for (AppModel::ScreenInfo screen : screens) {
        const bool covered = std::any_of(placed.cbegin(), placed.cend(),
                                         [&](const AppModel::ScreenInfo& p) { return overlap(screen, p); });
        if (covered) {
            double right = screen.x;
            for (const auto& p : placed)
                right = std::max(right, p.x + double(p.width));
            screen.x = right;
        }
        placed.append(screen);
    }
    return placed;
}

QList<QRectF> deskLayout(const QList<AppModel::ScreenInfo>& given, QSizeF size)
{
    const QList<AppModel::ScreenInfo> screens = spread(given);
    double minX = 0, maxX = 1, minY = 0, maxY = 1;
    if (!screens.isEmpty()) {
        minX = minY = std::numeric_limits<double>::infinity();
        maxX = maxY = -std::numeric_limits<double>::infinity();
        for (const auto& s : screens) {
            minX = std::min(minX, s.x);
            maxX = std::max(maxX, s.x + double(s.width));
            minY = std::min(minY, s.y);
            maxY = std::max(maxY, s.y + double(s.height));
        }
    }
    const double spanX = maxX - minX;
    const double spanY = maxY - minY;
    const double scale =
        std::min((size.width() - 20) / std::max(spanX, 1.0), (size.height() - 20) / std::max(spanY, 1.0));
    const double offsetX = (size.width() - spanX * scale) / 2;
    const double offsetY = (size.height() - spanY * scale) / 2;

    QList<QRectF> tiles;
    tiles.reserve(screens.size());
    for (const auto& s : screens)
        tiles.append(QRectF(offsetX + scale * (s.x - minX),
                            offsetY + scale * (maxY - (s.y + double(s.height))), scale * double(s.width),
                            scale * double(s.height)));
    return tiles;
}

std::optional<AppModel::ScreenInfo> editedScreen(const QList<AppModel::ScreenInfo>& screens,
                                                 const std::optional<QString>& selected)
{
    if (selected) {
        for (const auto& s : screens)
            if (s.stableID == *selected)
                return s;
    }
    for (const auto& s : screens)
        if (s.isMain)
            return s;
    if (!screens.isEmpty())
        return screens.first();
    return std::nullopt;
}

std::optional<QString> highlightedScreen(const QList<AppModel::ScreenInfo>& screens,
                                         const std::optional<QString>& selected)
{
    if (selected) {
        for (const auto& s : screens)
            if (s.stableID == *selected)
                return s.stableID;
        return std::nullopt;
    }
    for (const auto& s : screens)
        if (s.isMain)
            return s.stableID;
    return std::nullopt;
}

QString label(Source source)
{
    switch (source) {
    case Source::shared:
        return QStringLiteral("Same as every screen");
    case Source::wallpaper:
        return QStringLiteral("Its own wallpaper");
    case Source::playlist:
        return QStringLiteral("A playlist");
    }
    return {};
}

Source derivedSource(const MonitorAssignment& current)
{
    if (current.playlistName)
        return Source::playlist;
    if (current.itemID)
        return Source::wallpaper;
    return Source::shared;
}

bool playableHere(const LibraryItem& item)
{
    return tavimora::playableHere(item);
}

QList<LibraryItem> playableItems(const QList<LibraryItem>& items)
{
    QList<LibraryItem> playable;
    std::copy_if(items.cbegin(), items.cend(), std::back_inserter(playable), playableHere);
    return playable;
}

std::optional<MonitorAssignment> assignmentFor(Source chosen, const MonitorAssignment& current,
                                               const std::optional<QString>& showingItemID,
                                               const QList<LibraryItem>& items,
                                               const QList<Playlist>& playlists)
{
    MonitorAssignment next;
    next.paused = current.paused;
    switch (chosen) {
    case Source::shared:
        break;
    case Source::wallpaper:
        if (current.itemID) {
            next.itemID = current.itemID;
        } else if (showingItemID) {
            next.itemID = showingItemID;
        } else {
            const auto first = std::find_if(items.cbegin(), items.cend(), playableHere);
            if (first != items.cend())
                next.itemID = first->id;
        }
        break;
    case Source::playlist:
        if (current.playlistName)
            next.playlistName = current.playlistName;
        else if (!playlists.isEmpty())
            next.playlistName = playlists.first().name;
        else
            return std::nullopt;
        break;
    }
    return next;
}

QString subtitle(const AppModel::ScreenInfo& screen)
{
    // The pixels the screen really has, as its display settings list them; a screen whose ratio is not
    // known counts one pixel per unit of its frame.
    const qint64 width = screen.pixelWidth > 0 ? screen.pixelWidth : screen.width;
    const qint64 height = screen.pixelHeight > 0 ? screen.pixelHeight : screen.height;
    QString text =
        QString::number(width) + QStringLiteral(" × ") + QString::number(height) + QStringLiteral(" pixels");
    if (screen.isMain)
        text += QStringLiteral(", the main screen");
    return text;
}

}
