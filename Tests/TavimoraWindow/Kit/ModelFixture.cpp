/*
 * Builds the model, services and sample values that window tests run on. The constructor connects
 * the model to its actions and points the services at the fixture's own timers and members. After
 * that, item, screen and playlist add to what the model already holds, so chained calls pile up in
 * order.
 */
#include "ModelFixture.h"

#include <QFileInfo>

namespace tavimora::test {

LibraryItem makeItem(const QString& id, WallpaperKind kind, const QString& fileName, const QString& title)
{
    // The last argument is the id padded with zeros to 64 characters: "a1" becomes "a1" and 62
    // zeros. Without a title, the file name up to its last dot is used, so "a.b.png" gives "a.b".
    LibraryItem item(id, kind, QStringLiteral("items/") + id + QLatin1Char('/') + fileName,
                     title.isEmpty() ? QFileInfo(fileName).completeBaseName() : title,
                     QString(64, QLatin1Char('0')).replace(0, id.size(), id));
    return item;
}

AppModel::PickerRow pickerRow(int height)
{
    AppModel::PickerRow row;
    row.option.format.height = height;
    row.option.playable = height <= 2160;
    row.headline = QString::number(height) + QStringLiteral("p  ·  H.264  ·  30 fps");
    row.advice = QStringLiteral("Sharper than your screens");
    row.size = QStringLiteral("about 40 MB");
    if (height > 2160)
        row.warning = QStringLiteral("This computer cannot play AV1 at this size; pick 2160p or lower.");
    return row;
}

ModelFixture::ModelFixture()
{
    model.setActions(&actions);
    timers.install(services);
    // These callbacks capture this, so the fixture must stay at one address while they are in use.
    services.openUrl = [this](const QUrl& url) { openedUrls << url; };
    services.pickFilesAndFolders = [this](QWidget*, std::function<void(const QList<QString>&)> done) {
        ++pickerShown;
        // The answer is given before the call returns; on a cancel, done is never called.
        if (!pickerAnswer.isEmpty())
            done(pickerAnswer);
    };
}

ModelFixture& ModelFixture::item(const LibraryItem& item)
{
    QList<LibraryItem> items = model.items();
    items << item;
    model.setItems(items);
    return *this;
}

ModelFixture& ModelFixture::item(const QString& id, WallpaperKind kind, const QString& fileName,
                                 const QString& title)
{
    return item(makeItem(id, kind, fileName, title));
}

ModelFixture& ModelFixture::screen(const QString& stableID, const QString& name, bool isMain, qint64 width,
                                   qint64 height)
{
    model.editScreens([&](AppModel::ScreenInfoList& screens) {
        double x = 0;
        // Each screen starts where the last one ends: widths of 1920 and 1280 put a third screen
        // at x 3200.
        if (!screens.isEmpty())
            x = screens.last().x + static_cast<double>(screens.last().width);
        screens << AppModel::ScreenInfo{stableID, name, width, height, isMain, x, 0};
    });
    return *this;
}

ModelFixture& ModelFixture::playlist(const QString& name, const QList<QString>& itemIDs)
{
    model.editPlaylists([&](AppModel::PlaylistList& playlists) {
        Playlist playlist;
        playlist.name = name;
        playlist.itemIDs = itemIDs;
        playlists << playlist;
    });
    return *this;
}

ModelFixture& ModelFixture::thumbnailsIn(const QString& folder)
{
    // The folder is captured by value to outlive this call, and the file is looked for on each
    // lookup, so a thumbnail written later is found.
    model.resolveThumbnail = [folder](const LibraryItem& item) {
        const QString path = folder + QLatin1Char('/') + item.id + QStringLiteral(".jpg");
        return QFileInfo::exists(path) ? path : QStringLiteral("/");
    };
    return *this;
}

ModelFixture& ModelFixture::withoutActions()
{
    model.setActions(nullptr);
    return *this;
}

}
