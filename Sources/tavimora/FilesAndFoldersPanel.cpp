#include "FilesAndFoldersPanel.h"

#include <QFileInfo>
#include <QHeaderView>
#include <QMimeDatabase>
#include <QSet>
#include <QTreeView>

#include <algorithm>

namespace tavimora {

FilesAndFoldersPanel::FilesAndFoldersPanel(QWidget* parent, const QString& message) : QFileDialog(parent)
{
    setOption(QFileDialog::DontUseNativeDialog);
    setFileMode(QFileDialog::ExistingFiles);
    // The panel's own widths fit "128.88 GB" and "mp3Folder": a size in KiB, a type such as "MPEG-4
    // video" and a date with its time would show cut off. Those columns take their contents' width, and
    // the panel starts with room for them beside a name, which takes the rest.
    if (auto* details = findChild<QTreeView*>(QStringLiteral("treeView"))) {
        details->header()->setSectionResizeMode(0, QHeaderView::Stretch);
        for (int column = 1; column < details->header()->count(); ++column)
            details->header()->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    }
    resize(size().expandedTo(QSize(860, 520)));
    if (!message.isEmpty()) {
        setWindowTitle(message);
        setLabelText(QFileDialog::LookIn, message);
    }
}

QString FilesAndFoldersPanel::mediaNameFilter()
{
    QList<QString> patterns;
    QSet<QString> seen;
    for (const QMimeType& type : QMimeDatabase().allMimeTypes()) {
        const QString name = type.name();
        if (!name.startsWith(QLatin1String("image/")) && !name.startsWith(QLatin1String("video/")))
            continue;
        for (const QString& pattern : type.globPatterns()) {
            // Pattern matching is case-blind on this panel, so one spelling of each is enough.
            const QString lower = pattern.toLower();
            if (!seen.contains(lower)) {
                seen.insert(lower);
                patterns.append(lower);
            }
        }
    }
    std::sort(patterns.begin(), patterns.end());
    return QStringLiteral("Pictures and movies (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
}

FilesAndFoldersPanel* FilesAndFoldersPanel::forMedia(QWidget* parent)
{
    auto* panel = new FilesAndFoldersPanel(parent);
    panel->setWindowTitle(QStringLiteral("Import"));
    panel->setNameFilter(mediaNameFilter());
    return panel;
}

void FilesAndFoldersPanel::accept()
{
    const QStringList chosen = selectedFiles();
    if (!chosen.isEmpty() && std::any_of(chosen.cbegin(), chosen.cend(),
                                         [](const QString& path) { return QFileInfo(path).isDir(); })) {
        QDialog::accept();
        return;
    }
    QFileDialog::accept();
}

namespace {

void openPanel(FilesAndFoldersPanel* panel, QWidget* parent, std::function<void(const QList<QString>&)> done)
{
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    QObject::connect(panel, &QDialog::finished, panel, [panel, done = std::move(done)](int result) {
        const QList<QString> chosen = panel->selectedFiles();
        if (result == QDialog::Accepted && !chosen.isEmpty() && done)
            done(chosen);
    });
    panel->open();
}

}

void FilesAndFoldersPanel::ask(QWidget* parent, const QString& message,
                               std::function<void(const QList<QString>&)> done)
{
    openPanel(new FilesAndFoldersPanel(parent, message), parent, std::move(done));
}

void FilesAndFoldersPanel::askForMedia(QWidget* parent, std::function<void(const QList<QString>&)> done)
{
    openPanel(forMedia(parent), parent, std::move(done));
}

}
