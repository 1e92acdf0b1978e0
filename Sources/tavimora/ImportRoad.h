#pragma once

#include "Library/LibraryItem.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <memory>
#include <optional>

namespace tavimora {

class AppDelegate;
class Repackaging;

// Bringing local files into the library and showing an item on every screen. Every way in (a drop, the
// import commands, "Add Wallpaper…", opened files, repackaged copies) ends in `importAll`, which imports
// synchronously, tells the user the outcome in one notice and hands Matroska and WebM files to the
// repackaging. Main thread only.
class ImportRoad : public QObject
{
    Q_OBJECT
public:
    explicit ImportRoad(AppDelegate& delegate);
    ~ImportRoad() override;

    // The containers repackaged into MP4 before import, while our ffmpeg is there.
    static const QSet<QString>& repackagedExtensions();

    void importFiles(const QList<QString>& paths);
    // Imports every file it can; the first item imported, if any. `showFirst` only decides what the
    // repackaging may show later: this never shows anything itself.
    std::optional<LibraryItem> importAll(const QList<QString>& paths, bool showFirst);
    // Files opened with the application: imported, and the first new item shown on every screen.
    void openFiles(const QList<QString>& paths);

    void show(const QString& itemID);
    void show(const LibraryItem& item);

    Repackaging& repackaging() { return *m_repackaging; }

private:
    void stopPlaylistsForApply();
    bool canRepackage() const;

    AppDelegate& m_delegate;
    std::unique_ptr<Repackaging> m_repackaging;
};

}
