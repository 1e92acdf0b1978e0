#pragma once

#include <QFileDialog>
#include <QList>
#include <QString>

#include <functional>

namespace tavimora {

// A file panel (never the desktop's native one) that also takes folders: "Open" on a selected folder
// chooses it instead of entering it (a double click still enters it).
class FilesAndFoldersPanel : public QFileDialog
{
    Q_OBJECT
public:
    explicit FilesAndFoldersPanel(QWidget* parent = nullptr, const QString& message = QString());
    void accept() override;

    // A panel titled "Import" that offers only pictures, movies and folders: the files of every type the
    // system knows as an image or a video.
    static FilesAndFoldersPanel* forMedia(QWidget* parent = nullptr);
    // The name filter of such a panel: one entry listing every picture and movie pattern.
    static QString mediaNameFilter();

    // Opens a panel over `parent` without blocking; `done` hears the chosen paths once, and nothing when
    // the panel is cancelled or nothing was chosen.
    static void ask(QWidget* parent, const QString& message, std::function<void(const QList<QString>&)> done);
    // The same for pictures, movies and folders.
    static void askForMedia(QWidget* parent, std::function<void(const QList<QString>&)> done);
};

}
