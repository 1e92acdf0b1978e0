#include "FilesAndFoldersPanel.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QListView>
#include <QSet>

#include <gtest/gtest.h>

#include <memory>

namespace tavimora {
namespace {

using test::TempFolder;

// The names the panel's list shows in its folder.
QSet<QString> listed(FilesAndFoldersPanel& panel)
{
    QSet<QString> names;
    auto* list = panel.findChild<QListView*>(QStringLiteral("listView"));
    if (!list || !list->model())
        return names;
    const QModelIndex root = list->rootIndex();
    for (int row = 0; row < list->model()->rowCount(root); ++row)
        names.insert(list->model()->index(row, 0, root).data().toString());
    return names;
}

}

TEST(FilesAndFoldersPanel, TheImportPanelOffersPicturesMoviesAndFoldersOnly)
{
    TempFolder folder;
    for (const char* name : {"dunes.JPG", "clip.mp4", "loop.webm", "drift.mov", "anim.gif", "notes.txt",
                             "index.html", "setup.sh"}) {
        QFile file(folder.file(QString::fromLatin1(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("site")));

    std::unique_ptr<FilesAndFoldersPanel> panel(FilesAndFoldersPanel::forMedia());
    EXPECT_EQ(panel->windowTitle(), "Import");
    EXPECT_EQ(panel->fileMode(), QFileDialog::ExistingFiles);
    panel->setDirectory(folder.path());
    panel->show();
    const QSet<QString> expected{"dunes.JPG", "clip.mp4", "loop.webm", "drift.mov", "anim.gif", "site"};
    EXPECT_TRUE(test::waitUntil([&] { return listed(*panel) == expected; }))
        << QStringList(listed(*panel).values()).join(", ").toStdString();
}

}
