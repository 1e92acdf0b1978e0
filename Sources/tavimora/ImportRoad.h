#pragma once

#include "Library/LibraryItem.h"
#include "Library/WallpaperLibrary.h"

#include <QHash>
#include <QThreadPool>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace tavimora {

class AppDelegate;
class Repackaging;

// Bringing local files into the library and showing an item on every screen. Every way in (a drop, the
// import commands, "Add Wallpaper…", opened files, repackaged copies) ends in `importAll`, which imports
// in the given order, tells the user the outcome in one notice and hands Matroska and WebM files to the
// repackaging. The user's imports first read, hash and copy their bytes on a pool of threads
// (`importInBackground`), so the wallpaper and the window keep moving; `importAll` then only moves the
// copies into place. Main thread only.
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
    // importAll after the files' bytes were read, hashed and copied off the main thread, several files
    // at once; `done` gets importAll's answer. Files that importAll would refuse or repackage are left
    // to it as they are.
    void importInBackground(const QList<QString>& paths, bool showFirst,
                            std::function<void(const std::optional<LibraryItem>&)> done = {});
    // Background imports still reading their files.
    int preparing() const { return m_preparing; }

    void show(const QString& itemID);
    void show(const LibraryItem& item);

    Repackaging& repackaging() { return *m_repackaging; }

    // Whether `path` is a regular file or a folder that can be opened: anything else (a named pipe, a
    // device, a socket) is refused before it reaches the library or ffmpeg.
    static bool firstLook(const QString& path);

private:
    void stopPlaylistsForApply();
    bool canRepackage() const;

    AppDelegate& m_delegate;
    std::unique_ptr<Repackaging> m_repackaging;
    QThreadPool* m_bytes = nullptr;
    // The prepared bytes of the background import whose importAll runs now, by path.
    QHash<QString, WallpaperLibrary::PreparedImport> m_prepared;
    int m_preparing = 0;
};

}
