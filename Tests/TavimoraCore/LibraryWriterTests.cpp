// The library's index as the one writer keeps it: a user's change reaches library.json when it is made,
// even while a batch moves in; folders a run moved in but never listed are taken back or removed at the
// next start; and a library another process holds is read, never written.
#include "Library/LibraryLock.h"
#include "Library/WallpaperLibrary.h"

#include "LockHolder.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tavimora;
using tavimora::test::LockHolder;
using tavimora::test::readAll;
using tavimora::test::TempFolder;

namespace {

QJsonArray rowsOnDisk(const WallpaperLibrary& library)
{
    return QJsonDocument::fromJson(readAll(library.indexPath())).array();
}

QJsonObject rowOnDisk(const WallpaperLibrary& library, const QString& id)
{
    for (const QJsonValue& row : rowsOnDisk(library))
        if (row.toObject().value("id").toString() == id)
            return row.toObject();
    return {};
}

QStringList idsOnDisk(const WallpaperLibrary& library)
{
    QStringList ids;
    for (const QJsonValue& row : rowsOnDisk(library))
        ids.append(row.toObject().value("id").toString());
    return ids;
}

QStringList itemFolders(const QString& root)
{
    return QDir(root + "/items").entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

QString sha256(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

}

// A crop, a removal and a link's import made while a batch is moving in reach library.json at once; the
// batch's own rows (their bytes not yet on the disk) wait for its release, and then all are there.
TEST(LibraryWriter, AChangeMadeWhileABatchMovesInIsWrittenWhenMade)
{
    TempFolder t;
    WallpaperLibrary library(t.file("Library"));
    const auto cropped = library.importItem(t.write("in/cropped.png", "cropped"));
    const auto removed = library.importItem(t.write("in/removed.png", "removed"));
    ASSERT_TRUE(cropped && removed);

    const WallpaperLibrary::SaveHold hold = library.holdSaves();
    QStringList batch;
    for (int i = 0; i < 3; ++i) {
        const QString file = t.write(QStringLiteral("drop/%1.png").arg(i), QByteArray::number(i));
        const auto item =
            library.importPrepared(WallpaperLibrary::prepareImport(file, library.root(), {}, QSize(2, 2)),
                                   WallpaperLibrary::StagingAfter::removed, hold);
        ASSERT_TRUE(item);
        batch.append(item->id);
    }

    LibraryItem crop = *cropped;
    crop.crop = CropRect{0.1, 0.2, 0.5, 0.5};
    ASSERT_TRUE(library.update(crop));
    EXPECT_EQ(idsOnDisk(library), (QStringList{cropped->id, removed->id}));
    EXPECT_TRUE(rowOnDisk(library, cropped->id).contains("crop"));

    ASSERT_TRUE(library.remove(removed->id));
    EXPECT_EQ(idsOnDisk(library), QStringList{cropped->id});
    EXPECT_FALSE(QFileInfo::exists(library.root() + "/items/" + removed->id));

    WallpaperLibrary::Origin link;
    link.source = "link";
    const QString download = t.write("link/clip.png", "downloaded");
    const auto linked = library.importPrepared(
        WallpaperLibrary::prepareImport(download, library.root(), {}, QSize(2, 2)), link);
    ASSERT_TRUE(linked);
    EXPECT_EQ(idsOnDisk(library), (QStringList{cropped->id, linked->id}));

    // A held row changed meanwhile still waits for its batch.
    LibraryItem renamed = library.find(batch[0]).value();
    renamed.title = "Renamed";
    ASSERT_TRUE(library.update(renamed));
    EXPECT_FALSE(idsOnDisk(library).contains(batch[0]));

    library.releaseSaves(hold);
    EXPECT_EQ(idsOnDisk(library), (QStringList{cropped->id} + batch + QStringList{linked->id}));
    EXPECT_EQ(rowOnDisk(library, batch[0]).value("title").toString(), "Renamed");
}

// Two batches at once: the first to finish writes its own rows, not the other's.
TEST(LibraryWriter, EachBatchWritesItsOwnRowsWhenItEnds)
{
    TempFolder t;
    WallpaperLibrary library(t.file("Library"));
    const auto importUnder = [&](const QString& name, WallpaperLibrary::SaveHold hold) {
        const QString file = t.write("in/" + name, name.toUtf8());
        return library
            .importPrepared(WallpaperLibrary::prepareImport(file, library.root(), {}, QSize(2, 2)),
                            WallpaperLibrary::StagingAfter::removed, hold)
            .value()
            .id;
    };
    const WallpaperLibrary::SaveHold first = library.holdSaves();
    const WallpaperLibrary::SaveHold second = library.holdSaves();
    const QString a = importUnder("a.png", first);
    const QString b = importUnder("b.png", second);
    library.releaseSaves(first);
    EXPECT_EQ(idsOnDisk(library), QStringList{a});
    library.releaseSaves(second);
    EXPECT_EQ(idsOnDisk(library), (QStringList{a, b}));
}

// An item's folder is named after its content's hash, so that one moved in but never listed can be told
// whole: taken back as an item (its staged thumbnail moved out beside the others), or removed when its
// bytes are not what its name says or it holds no one wallpaper. Each is logged; the next start finds
// the library as it was left, and importing the same files again copies nothing anew.
TEST(LibraryWriter, FoldersNoRowNamesAreTakenBackWhenWholeAndRemovedWhenNot)
{
    TempFolder t;
    const QString root = t.file("Library");
    {
        WallpaperLibrary library(root);
        const auto listed = library.importItem(t.write("in/listed.png", "listed"));
        ASSERT_TRUE(listed);
        EXPECT_EQ(listed->id, sha256("listed").left(12)) << "an id made from the content's hash";
        ASSERT_TRUE(library.importItem(t.write("in/held.png", "held")));
    }
    const QByteArray picture = "a picture moved in";
    const QString whole = sha256(picture).left(12);
    t.write("Library/items/" + whole + "/sunrise.png", picture);
    t.write("Library/items/" + whole + "/.thumbnail.jpg", "its thumbnail");
    const QByteArray page = "<html></html>";
    t.write("web/index.html", page);
    // Named by the hash of the page's tree, as the import names it.
    const QString webID = WallpaperLibrary::hashFolder(t.file("web")).value().left(12);
    t.write("Library/items/" + webID + "/index.html", page);
    struct Left
    {
        const char* what;
        QString id;
        QString file;
        QByteArray bytes;
    };
    const QString cut = sha256("the whole clip").left(12);
    const QString two = sha256("one").left(12);
    const Left removedOnes[] = {
        {"cut short", cut, "clip.mp4", "the whole"},
        {"two wallpapers", two, "one.png", "one"},
        {"no kind", sha256("notes").left(12), "notes.txt", "notes"},
    };
    for (const Left& left : removedOnes)
        t.write("Library/items/" + left.id + "/" + left.file, left.bytes);
    t.write("Library/items/" + two + "/other.png", "other");
    t.write("Library/items/not-an-id/keep.png", "left alone");

    WallpaperLibrary library(root);
    const QStringList lines = library.takeBackOrphans();
    ASSERT_TRUE(library.find(whole)) << lines.join('\n').toStdString();
    const LibraryItem taken = *library.find(whole);
    EXPECT_EQ(taken.relativePath, "items/" + whole + "/sunrise.png");
    EXPECT_EQ(taken.kind, WallpaperKind::image);
    EXPECT_EQ(taken.sha256, sha256(picture));
    EXPECT_EQ(taken.sizeBytes, picture.size());
    EXPECT_EQ(readAll(root + "/thumbs/" + whole + ".jpg"), "its thumbnail");
    EXPECT_FALSE(QFileInfo::exists(root + "/items/" + whole + "/.thumbnail.jpg"));
    ASSERT_TRUE(library.find(webID));
    EXPECT_EQ(library.find(webID)->kind, WallpaperKind::web);
    for (const Left& left : removedOnes) {
        EXPECT_FALSE(QFileInfo::exists(root + "/items/" + left.id)) << left.what;
        EXPECT_TRUE(lines.filter("removed items/" + left.id).size() == 1) << left.what;
    }
    EXPECT_TRUE(QFileInfo::exists(root + "/items/not-an-id/keep.png"));
    EXPECT_EQ(lines.filter("took back").size(), 2) << lines.join('\n').toStdString();

    // Listed on the disk: the next start finds the same, with nothing left to take back.
    WallpaperLibrary again(root);
    EXPECT_EQ(again.items().size(), 4);
    EXPECT_TRUE(again.takeBackOrphans().isEmpty());
    const QStringList folders = itemFolders(root);
    const auto before = folders.size();
    EXPECT_EQ(again.importItem(t.write("in/sunrise.png", picture)).value().id, whole);
    EXPECT_EQ(itemFolders(root).size(), before) << "nothing copied anew";
}

// A folder whose content the library holds already, in a file that is there, is a second copy: removed.
// Nothing is taken back while the index cannot be read or holds rows this version cannot read.
TEST(LibraryWriter, NoFolderIsTakenBackOverContentHeldOrRowsUnread)
{
    TempFolder t;
    const QString root = t.file("Library");
    // An item of an earlier version, its id drawn at random.
    const QJsonObject held = LibraryItem("0123456789ab", WallpaperKind::image, "items/0123456789ab/held.png",
                                         "Held", sha256("held"))
                                 .toJson();
    t.write("Library/items/0123456789ab/held.png", "held");
    const QString copy = sha256("held").left(12);
    t.write("Library/items/" + copy + "/held.png", "held");
    const QString orphan = sha256("orphan").left(12);
    t.write("Library/items/" + orphan + "/orphan.png", "orphan");

    const QJsonObject unread{{"id", "future"}, {"kind", "hologram"}};
    t.write("Library/library.json", QJsonDocument(QJsonArray{held, unread}).toJson());
    EXPECT_TRUE(WallpaperLibrary(root).takeBackOrphans().isEmpty());
    t.write("Library/library.json", "not json");
    EXPECT_TRUE(WallpaperLibrary(root).takeBackOrphans().isEmpty());
    EXPECT_EQ(itemFolders(root).size(), 3);

    t.write("Library/library.json", QJsonDocument(QJsonArray{held}).toJson());
    WallpaperLibrary library(root);
    const QStringList lines = library.takeBackOrphans();
    EXPECT_FALSE(QFileInfo::exists(root + "/items/" + copy));
    EXPECT_EQ(lines.filter("removed items/" + copy).size(), 1) << lines.join('\n').toStdString();
    EXPECT_TRUE(library.find(orphan));
    EXPECT_TRUE(QFileInfo::exists(root + "/items/0123456789ab/held.png"));
}

// Another process holds the library: this store reads it and shows it, says which library is in use,
// and writes nothing to it at all; once that process lets go, a new store writes again. A store of the
// same process on the same folder shares the lock.
TEST(LibraryWriter, ALibraryAnotherProcessHoldsIsReadButNeverWritten)
{
    TempFolder t;
    const QString root = t.file("Library");
    QString id;
    {
        WallpaperLibrary library(root);
        id = library.importItem(t.write("in/mine.png", "mine")).value().id;
        ASSERT_TRUE(QFile::link(root, t.file("link")));
        WallpaperLibrary second(t.file("link"));
        EXPECT_TRUE(second.writable()) << "the same process shares its lock";
        EXPECT_TRUE(second.importItem(t.write("in/also.png", "also")));
    }
    t.write("Library/items/" + sha256("stray").left(12) + "/stray.png", "stray");
    const QByteArray index = readAll(root + "/library.json");
    const QStringList folders = itemFolders(root);

    LockHolder other(root + "/" + LibraryLock::fileName());
    ASSERT_TRUE(other.holding());
    WallpaperLibrary library(root);
    EXPECT_TRUE(library.inUseElsewhere());
    EXPECT_FALSE(library.writable());
    EXPECT_EQ(library.items().size(), 2);
    const QString sentence = "The library at " + library.root() +
                             " is in use by another Tavimora, so nothing will be added to it or changed from "
                             "here; quit the other one and start Tavimora again to change it.";
    EXPECT_EQ(library.loadProblem(), sentence);

    EXPECT_FALSE(library.importItem(t.write("in/new.png", "new")));
    EXPECT_EQ(library.lastError(), sentence);
    LibraryItem changed = *library.find(id);
    changed.title = "Changed";
    EXPECT_FALSE(library.update(changed));
    EXPECT_FALSE(library.remove(id));
    ASSERT_TRUE(QFile::remove(library.path(*library.find(id))));
    EXPECT_FALSE(library.verify().indexWritten);
    EXPECT_TRUE(library.takeBackOrphans().isEmpty());
    library.forgetOrphanThumbnails();
    EXPECT_EQ(library.sweepStaging(), "");
    EXPECT_EQ(readAll(root + "/library.json"), index);
    EXPECT_EQ(itemFolders(root), folders);

    other.letGo();
    WallpaperLibrary free(root);
    EXPECT_TRUE(free.writable());
    EXPECT_EQ(free.loadProblem(), std::nullopt);
}

// A store that finds the lock taken waits, when asked to, for the other process to let it go.
TEST(LibraryWriter, AStoreMayWaitForTheOtherProcessToLetGo)
{
    TempFolder t;
    const QString root = t.file("Library");
    QDir().mkpath(root);
    LockHolder quitting(root + "/" + LibraryLock::fileName(), 300);
    ASSERT_TRUE(quitting.holding());
    EXPECT_FALSE(WallpaperLibrary(root).writable());
    EXPECT_TRUE(WallpaperLibrary(root, 10000).writable());
}
