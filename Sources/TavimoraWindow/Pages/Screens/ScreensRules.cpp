/*
 * Works out what the screens page shows and sends, as functions that only read their arguments and
 * keep no state between calls. For the desk, deskLayout spreads overlapping screens, then scales
 * and centres the result, while editedScreen and highlightedScreen turn a possibly stale selection
 * into a screen. For the editor, derivedSource reads the current assignment as a choice and
 * assignmentFor turns a picked choice back into an assignment. sharedItemID and sharedTitle find
 * what the screens with no choice of their own show.
 */
#include "Pages/Screens/ScreensRules.h"

#include "Diagnostics/Redact.h"
#include "Library/Playable.h"

#include <QFileInfo>

#include <algorithm>
#include <limits>

namespace tavimora::ScreensRules {

namespace {

// Where a screen lies on the desk and how big it is: its pixels where they are known, else its frame.
QRectF deskRect(const AppModel::ScreenInfo& s)
{
    // Both pixel sizes must be known, or the frame gives both, so width and height never mix
    // units.
    const bool pixels = s.pixelWidth > 0 && s.pixelHeight > 0;
    return QRectF(s.x, s.y, double(pixels ? s.pixelWidth : s.width),
                  double(pixels ? s.pixelHeight : s.height));
}

}

// Each screen is tested against those already placed, where they were moved to, so one move can
// push a later screen along too. Three 1920 by 1080 screens all at 0,0 end at x 0, 1920 and 3840.
QList<AppModel::ScreenInfo> spread(const QList<AppModel::ScreenInfo>& screens)
{
    QList<AppModel::ScreenInfo> placed;
    placed.reserve(screens.size());
    const auto overlap = [](const AppModel::ScreenInfo& a, const AppModel::ScreenInfo& b) {
        return deskRect(a).intersects(deskRect(b));
    };
    for (AppModel::ScreenInfo screen : screens) {
        const bool covered = std::any_of(placed.cbegin(), placed.cend(),
                                         [&](const AppModel::ScreenInfo& p) { return overlap(screen, p); });
        if (covered) {
            // The move goes past the right edge of every placed screen, not just the overlapped
            // one, so it cannot land on another. Edges that only touch do not count as an
            // intersection.
            double right = screen.x;
            for (const auto& p : placed)
                right = std::max(right, deskRect(p).right());
            screen.x = right;
        }
        placed.append(screen);
    }
    return placed;
}

QList<QRectF> deskLayout(const QList<AppModel::ScreenInfo>& given, QSizeF size)
{
    QList<QRectF> rects;
    for (const auto& s : spread(given))
        rects.append(deskRect(s));
    // With no screens these bounds stay finite; otherwise the infinities below let the first
    // rectangle set all four.
    double minX = 0, maxX = 1, minY = 0, maxY = 1;
    if (!rects.isEmpty()) {
        minX = minY = std::numeric_limits<double>::infinity();
        maxX = maxY = -std::numeric_limits<double>::infinity();
        for (const QRectF& r : rects) {
            minX = std::min(minX, r.left());
            maxX = std::max(maxX, r.right());
            minY = std::min(minY, r.top());
            maxY = std::max(maxY, r.bottom());
        }
    }
    const double spanX = maxX - minX;
    const double spanY = maxY - minY;
    // The smaller ratio keeps the desk's shape and fits both ways, leaving 10 units or more on
    // each side; a span below 1 counts as 1, so nothing divides by zero. Two 1920 by 1080 screens
    // side by side in 420 by 220 give min(400/3840, 200/1080), about 0.104, and offsets of 10 and
    // 53.75.
    const double scale =
        std::min((size.width() - 20) / std::max(spanX, 1.0), (size.height() - 20) / std::max(spanY, 1.0));
    const double offsetX = (size.width() - spanX * scale) / 2;
    const double offsetY = (size.height() - spanY * scale) / 2;

    QList<QRectF> tiles;
    tiles.reserve(rects.size());
    // The screens' y grows upward, the tiles' downward.
    for (const QRectF& r : rects)
        tiles.append(QRectF(offsetX + scale * (r.left() - minX), offsetY + scale * (maxY - r.bottom()),
                            scale * r.width(), scale * r.height()));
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
    // Unlike editedScreen, this does not fall back once something is selected: after the selected
    // screen is unplugged, the main one is edited but none is highlighted.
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
    // The playlist is asked first, so it wins where both are set.
    if (current.playlistName)
        return Source::playlist;
    if (current.itemID)
        return Source::wallpaper;
    return Source::shared;
}

bool playableHere(const LibraryItem& item)
{
    // The qualified name is needed: unqualified, this would find itself and recurse without end.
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
    // Starting from an empty assignment drops the source not chosen, so a wallpaper and a playlist
    // are never sent together; only the hold is carried over.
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
            // With nothing playable the assignment goes out without an item, which derivedSource
            // reads as shared.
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

std::optional<QString> sharedItemID(const AppModel& model, const QString& editedID)
{
    const auto hasItsOwn = [&](const QString& stableID) {
        const MonitorAssignment assignment = model.assignment(stableID);
        return assignment.itemID.has_value() || assignment.playlistName.has_value();
    };
    QList<QString> without;
    if (!hasItsOwn(editedID))
        without.append(editedID);
    for (const AppModel::ScreenInfo& screen : model.screens())
        if (screen.stableID != editedID && !hasItsOwn(screen.stableID))
            without.append(screen.stableID);
    const AppModel::StringMap& shown = model.showingByScreen();
    for (const QString& stableID : std::as_const(without)) {
        // A screen with no entry, or one whose item the library does not have, is passed over and
        // the next is tried.
        const auto found = shown.constFind(stableID);
        if (found != shown.constEnd() && model.item(*found))
            return *found;
    }
    // The model's shown item is the first screen's: the shared one only where that screen has none of its
    // own.
    const QList<AppModel::ScreenInfo>& screens = model.screens();
    if ((screens.isEmpty() || !hasItsOwn(screens.first().stableID)) && model.item(model.showingItemID()))
        return model.showingItemID();
    return std::nullopt;
}

QString sharedTitle(const AppModel& model, const QString& editedID)
{
    if (const auto item = model.item(sharedItemID(model, editedID)))
        return item->title;
    if (model.showingPath())
        return Redact::fileName(*model.showingPath());
    return QStringLiteral("no wallpaper");
}

QString subtitle(const AppModel::ScreenInfo& screen)
{
    // The pixels the screen really has, as its display settings list them; a screen whose ratio is not
    // known counts one pixel per unit of its frame.
    const qint64 width = screen.pixelWidth > 0 ? screen.pixelWidth : screen.width;
    // Each side falls back by itself here, while deskRect takes the pixels only when both are
    // known.
    const qint64 height = screen.pixelHeight > 0 ? screen.pixelHeight : screen.height;
    QString text =
        QString::number(width) + QStringLiteral(" × ") + QString::number(height) + QStringLiteral(" pixels");
    if (screen.isMain)
        text += QStringLiteral(", the main screen");
    return text;
}

}
