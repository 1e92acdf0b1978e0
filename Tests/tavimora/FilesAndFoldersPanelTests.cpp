/*
 * Checks the import panel made by forMedia against real temporary folders: which entries it
 * offers, and whether its detail columns are wide enough. Both tests fill a folder, point the
 * panel at it, show it and then wait, since Qt's file model lists a folder in the background. They
 * reach into the dialog through the object names “listView” and “treeView”. The helper listed
 * reads the names now shown, and wanted works out the width a column needs.
 */
#include "FilesAndFoldersPanel.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QListView>
#include <QSet>
#include <QStyleOptionViewItem>
#include <QTest>
#include <QTreeView>

#include <gtest/gtest.h>

#include <memory>

namespace tavimora {
namespace {

using test::TempFolder;

// The names the panel's list shows in its folder.
QSet<QString> listed(FilesAndFoldersPanel& panel)
{
    // An empty set stands for a missing view or model too, so a caller can poll this before the
    // panel is ready.
    QSet<QString> names;
    auto* list = panel.findChild<QListView*>(QStringLiteral("listView"));
    if (!list || !list->model())
        return names;
    // The view's root is the folder being shown; rows have to be counted and fetched under it, not
    // at the top of the model.
    const QModelIndex root = list->rootIndex();
    for (int row = 0; row < list->model()->rowCount(root); ++row)
        names.insert(list->model()->index(row, 0, root).data().toString());
    return names;
}

// The width the list's column needs to show its title and every entry of the shown folder whole.
int wanted(const QTreeView& view, int column)
{
    // Starts from the title's width, so an empty folder still asks for room for the header.
    int most = view.header()->sectionSizeHint(column);
    QStyleOptionViewItem option;
    option.initFrom(&view);
    // initFrom brings the font metrics but not the font, so the font is set by hand for the
    // delegate to measure with.
    option.font = view.font();
    const QModelIndex root = view.rootIndex();
    for (int row = 0; row < view.model()->rowCount(root); ++row) {
        const QModelIndex index = view.model()->index(row, column, root);
        most = std::max(most, view.itemDelegateForIndex(index)->sizeHint(option, index).width());
    }
    return most;
}

}

TEST(FilesAndFoldersPanel, TheImportPanelOffersPicturesMoviesAndFoldersOnly)
{
    TempFolder folder;
    // The files stay empty, so the names alone decide here. The capital JPG checks that case
    // doesn't matter. Of eight files, five are expected, and the folder makes the sixth entry.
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

// Over the smallest main window, the list of a folder shows every file's size, type and date whole.
TEST(FilesAndFoldersPanel, TheImportPanelShowsSizesTypesAndDatesWhole)
{
    TempFolder folder;
    // Sizes of different magnitude, 24 KB to 3 MB, put texts of different length in the size
    // column.
    const QList<QPair<QString, int>> files{
        {"Mountain sunrise clip.mp4", 150 * 1024}, {"dunes.png", 24 * 1024}, {"loop.webm", 3 * 1024 * 1024}};
    for (const auto& [name, bytes] : files) {
        QFile file(folder.file(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(bytes, 'x'));
    }
    ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("site")));

    QWidget window;
    window.resize(860, 600);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    std::unique_ptr<FilesAndFoldersPanel> panel(FilesAndFoldersPanel::forMedia(&window));
    panel->setDirectory(folder.path());
    panel->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
    auto* details = panel->findChild<QTreeView*>(QStringLiteral("treeView"));
    ASSERT_NE(details, nullptr);
    // Three files and one folder. Measuring sooner could miss the widest entry.
    ASSERT_TRUE(test::waitUntil([&] { return listed(*panel).size() == 4; }));
    QCoreApplication::processEvents();

    const QHeaderView* header = details->header();
    // Column 0, the name, is left out: it isn't held to showing its text whole.
    for (int column = 1; column < header->count(); ++column) {
        const QString title = details->model()->headerData(column, Qt::Horizontal).toString();
        // Both sides are read again at each look, as the header may still be fitting its columns.
        EXPECT_TRUE(test::waitUntil([&] { return header->sectionSize(column) >= wanted(*details, column); }))
            << title.toStdString() << ": " << header->sectionSize(column) << " of "
            << wanted(*details, column);
        // The columns stay inside the panel's list: nothing is pushed out of sight.
        EXPECT_LE(header->sectionViewportPosition(column) + header->sectionSize(column),
                  details->viewport()->width())
            << title.toStdString();
    }
}

}
