// The library's index as the one writer keeps it: a user's change reaches library.json when it is made,
// even while a batch moves in; folders no row names are taken back at the next start, and none is
// deleted; and a library another process holds is read, never written.
#include "Library/LibraryLock.h"
#include "Library/WallpaperLibrary.h"

#include "LockHolder.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <linux/fs.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tavimora;
using tavimora::test::filesUnder;
using tavimora::test::LockHolder;
using tavimora::test::readAll;
using tavimora::test::TempFolder;
using tavimora::test::waitUntil;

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

// A library of three items as users have them: one of an earlier version, its id drawn at random; a
// picture imported since, its folder named after its content's hash; and a web page whose folder held a
// program the copy left out. Then library.json is gone (moved aside after it could not be read, or never
// written), or an older copy of it comes back: the next start deletes nothing in items/ and lists every
// folder again, with its kind, size and title.
TEST(LibraryWriter, FoldersNoRowNamesAreTakenBackAndNoneIsDeleted)
{
    enum class Index { absent, movedAsideAfterDamage, olderCopy };
    for (const Index index : {Index::absent, Index::movedAsideAfterDamage, Index::olderCopy}) {
        SCOPED_TRACE(int(index));
        TempFolder t;
        const QString root = t.file("Library");
        const QString random = QStringLiteral("0123456789ab");
        LibraryItem old(random, WallpaperKind::image, "items/" + random + "/a.png", "a",
                        sha256("old picture"));
        old.sizeBytes = QByteArray("old picture").size();
        t.write("Library/items/" + random + "/a.png", "old picture");
        t.write("Library/library.json", QJsonDocument(QJsonArray{old.toJson()}).toJson());
        const QByteArray olderIndex = readAll(root + "/library.json");
        t.write("site/index.html", "<html><head><title> Night &amp; Day </title></head></html>");
        t.write("site/run.sh", "#!/bin/sh\necho hi\n");
        t.write("site/style.css", "body {}");
        QString picture;
        QString web;
        {
            WallpaperLibrary library(root);
            ASSERT_EQ(library.items().size(), 1);
            picture = library.importItem(t.write("in/sunrise.png", "sunrise")).value().id;
            web = library.importItem(t.file("site")).value().id;
        }
        const QMap<QString, QByteArray> before = filesUnder(root + "/items");
        ASSERT_EQ(before.size(), 4) << QStringList(before.keys()).join(' ').toStdString();

        switch (index) {
        case Index::absent:
            ASSERT_TRUE(QFile::remove(root + "/library.json"));
            break;
        case Index::movedAsideAfterDamage: {
            t.write("Library/library.json", "[{ cut short");
            WallpaperLibrary frozen(root);
            EXPECT_TRUE(frozen.indexUnreadable());
            EXPECT_TRUE(frozen.takeBackOrphans().isEmpty());
            // As its notice says: moved aside, and Tavimora started again.
            ASSERT_TRUE(QFile::rename(root + "/library.json", root + "/library.json.mine"));
            break;
        }
        case Index::olderCopy:
            t.write("Library/library.json", olderIndex);
            break;
        }

        WallpaperLibrary library(root);
        const QStringList lines = library.takeBackOrphans();
        EXPECT_EQ(filesUnder(root + "/items"), before) << lines.join('\n').toStdString();
        EXPECT_TRUE(lines.filter("removed").isEmpty()) << lines.join('\n').toStdString();
        ASSERT_EQ(library.items().size(), 3) << lines.join('\n').toStdString();
        const std::optional<LibraryItem> a = library.find(random);
        ASSERT_TRUE(a);
        EXPECT_EQ(a->relativePath, "items/" + random + "/a.png");
        EXPECT_EQ(a->kind, WallpaperKind::image);
        EXPECT_EQ(a->title, "a");
        EXPECT_EQ(a->sizeBytes, QByteArray("old picture").size());
        EXPECT_EQ(library.find(picture).value().title, "sunrise");
        const std::optional<LibraryItem> page = library.find(web);
        ASSERT_TRUE(page);
        EXPECT_EQ(page->kind, WallpaperKind::web);
        EXPECT_EQ(page->relativePath, "items/" + web + "/index.html");
        EXPECT_EQ(page->title, "Night & Day") << "from the page's own title";
        EXPECT_EQ(page->sha256, WallpaperLibrary::hashFolder(root + "/items/" + web).value());

        // Listed on the disk: the next start finds the same, with nothing left to take back.
        WallpaperLibrary again(root);
        EXPECT_EQ(again.items().size(), 3);
        EXPECT_TRUE(again.takeBackOrphans().isEmpty());
        EXPECT_EQ(filesUnder(root + "/items"), before);
    }
}

// Folders that hold no one wallpaper, or whose name no row can have, stay as they are and are named once in
// the log; only an import's own second copy of content held elsewhere (named after that content's hash)
// goes.
TEST(LibraryWriter, FoldersThatAreNoWallpaperStayAndAreNamed)
{
    TempFolder t;
    const QString root = t.file("Library");
    struct Left
    {
        const char* what;
        QString name;
        QStringList files;
        const char* line;
    };
    const char* kStagedAlone = "it holds only a thumbnail an earlier import staged";
    const Left kept[] = {
        {"two wallpapers", "00000000000a", {"one.png", "other.png"}, "it does not hold one wallpaper"},
        {"no kind", "00000000000b", {"notes.txt"}, "it holds no kind of wallpaper"},
        {"empty", "00000000000c", {}, "it does not hold one wallpaper"},
        {"a picture in a subfolder", "00000000000d", {"sub/deep.png"}, "it does not hold one wallpaper"},
        {"not an id", "Holiday", {"beach.png"}, "its name is not an item's"},
        {"another copy of held content", "00000000000e", {"held.png"}, "its content is in the library as "},
        // Left when a picture went back into its row without them.
        {"a staged thumbnail alone", "0000000000a1", {".thumbnail.jpg"}, kStagedAlone},
        {"the other staged name alone", "0000000000a2", {".thumbnail-2.jpg"}, kStagedAlone},
    };
    const LibraryItem held("0123456789ab", WallpaperKind::image, "items/0123456789ab/held.png", "Held",
                           sha256("held"));
    t.write("Library/items/0123456789ab/held.png", "held");
    t.write("Library/library.json", QJsonDocument(QJsonArray{held.toJson()}).toJson());
    for (const Left& left : kept) {
        QDir().mkpath(root + "/items/" + left.name);
        for (const QString& file : left.files)
            t.write("Library/items/" + left.name + "/" + file, file == "held.png" ? "held" : file.toUtf8());
    }
    t.write("Library/items/00000000000f", "a file, not a folder");
    // The import's own second copy: named after the hash of what it holds.
    const QString copy = sha256("held").left(12);
    t.write("Library/items/" + copy + "/held.png", "held");

    const QMap<QString, QByteArray> before = filesUnder(root + "/items");
    WallpaperLibrary library(root);
    const QStringList lines = library.takeBackOrphans();
    EXPECT_EQ(library.items().size(), 1) << lines.join('\n').toStdString();
    for (const Left& left : kept) {
        const QStringList named = lines.filter("items/" + left.name + " ");
        ASSERT_EQ(named.size(), 1) << left.what << "\n" << lines.join('\n').toStdString();
        EXPECT_TRUE(named.first().startsWith("library: left items/" + left.name + " as it is"))
            << named.first().toStdString();
        EXPECT_TRUE(named.first().contains(left.line)) << named.first().toStdString();
        EXPECT_TRUE(QFileInfo(root + "/items/" + left.name).isDir()) << left.what;
    }
    EXPECT_EQ(lines.filter("items/00000000000f ").size(), 1);
    EXPECT_EQ(lines.filter("library: removed items/" + copy + ",").size(), 1)
        << lines.join('\n').toStdString();
    QMap<QString, QByteArray> after = before;
    after.remove(copy + "/held.png");
    EXPECT_EQ(filesUnder(root + "/items"), after);
}

// A folder is taken back only as the import would let it in: a clip whose reader measured no video track,
// a picture whose header cannot be read, a video this computer cannot play, and a page holding what the
// library's copy of a page leaves out (a program, a link out) stay as they are and are named with the
// reason. A clip the reader could not look at (no ffprobe) comes in unmeasured, as the import lets it in.
TEST(LibraryWriter, FoldersTheImportWouldRefuseStayAndAreNamedWithTheReason)
{
    TempFolder t;
    const QString root = t.file("Library");
    QByteArray noise(64 * 1024, Qt::Uninitialized);
    for (qsizetype i = 0; i < noise.size(); ++i)
        noise[i] = char((i * 7919 + 13) % 251);
    struct Refused
    {
        const char* what;
        QString name;
        QMap<QString, QByteArray> files;
        const char* reason;
    };
    const Refused refused[] = {
        {"random bytes named as a clip",
         "0000000000a1",
         {{"clip.mp4", noise}},
         "the import refuses it: not a video: it has no video track"},
        {"a picture that does not read",
         "0000000000a2",
         {{"photo.png", noise}},
         "the import refuses it: not a picture: its header cannot be read"},
        {"a clip this computer cannot play",
         "0000000000a3",
         {{"film.mkv", noise}},
         "the import refuses it: this computer cannot play .mkv"},
        {"a page with a program",
         "0000000000a4",
         {{"index.html", "<html></html>"}, {"js/run.sh", "#!/bin/sh\nrm -rf ~\n"}},
         "leaves out: js/run.sh"},
        {"a page with a link out", "0000000000a5", {{"index.html", "<html></html>"}}, "leaves out: out"},
    };
    for (const Refused& one : refused)
        for (auto it = one.files.cbegin(); it != one.files.cend(); ++it)
            t.write("Library/items/" + one.name + "/" + it.key(), it.value());
    ASSERT_TRUE(QFile::link("/etc", root + "/items/0000000000a5/out"));
    const QMap<QString, QByteArray> before = filesUnder(root + "/items");

    {
        WallpaperLibrary library(root);
        // As ffprobe and the picture reader answer for these bytes.
        library.readVideoSize = [](const QString&) { return WallpaperLibrary::SizeAnswer(std::nullopt); };
        library.readImageSize = [](const QString&) { return WallpaperLibrary::SizeAnswer(std::nullopt); };
        const QStringList lines = library.takeBackOrphans();
        EXPECT_TRUE(library.items().isEmpty()) << lines.join('\n').toStdString();
        for (const Refused& one : refused) {
            const QStringList named = lines.filter("library: left items/" + one.name + " as it is");
            ASSERT_EQ(named.size(), 1) << one.what << "\n" << lines.join('\n').toStdString();
            EXPECT_TRUE(named.first().contains(one.reason))
                << one.what << ": " << named.first().toStdString();
        }
        EXPECT_EQ(filesUnder(root + "/items"), before);
        EXPECT_TRUE(QFileInfo(root + "/items/0000000000a5/out").isSymLink());
    }

    // No answer at all says nothing against the clip.
    TempFolder u;
    u.write("Library/items/0000000000a1/clip.mp4", noise);
    WallpaperLibrary library(u.file("Library"));
    library.readVideoSize = [](const QString&) { return WallpaperLibrary::SizeAnswer::noAnswer(); };
    const QStringList lines = library.takeBackOrphans();
    const std::optional<LibraryItem> clip = library.find("0000000000a1");
    ASSERT_TRUE(clip) << lines.join('\n').toStdString();
    EXPECT_EQ(clip->kind, WallpaperKind::video);
    EXPECT_EQ(clip->width, 0);
    EXPECT_EQ(clip->fit, FitMode::fill);
}

// A folder left as it is is remembered by its size and time, in a note of the library's own: the next
// start does not read it again (no reader is asked, one line counts it), until it changes. A folder left
// because its content is held by another item is looked at again once that item is gone.
TEST(LibraryWriter, AFolderLeftAsItIsIsNotReadAgainUntilItChanges)
{
    TempFolder t;
    const QString root = t.file("Library");
    t.write("Library/items/0000000000c1/clip.mp4", "not a clip");
    t.write("Library/items/0000000000c2/one.png", "one");
    t.write("Library/items/0000000000c2/two.png", "two");
    const QString heldID = sha256("held").left(12);
    const LibraryItem held(heldID, WallpaperKind::image, "items/" + heldID + "/held.png", "Held",
                           sha256("held"));
    t.write("Library/items/" + heldID + "/held.png", "held");
    t.write("Library/items/0000000000c3/again.png", "held");
    t.write("Library/library.json", QJsonDocument(QJsonArray{held.toJson()}).toJson());

    int asked = 0;
    const auto launch = [&] {
        WallpaperLibrary library(root);
        library.readVideoSize = [&](const QString&) {
            ++asked;
            return WallpaperLibrary::SizeAnswer(std::nullopt);
        };
        return library.takeBackOrphans();
    };
    QStringList lines = launch();
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(lines.filter("library: left items/").size(), 3) << lines.join('\n').toStdString();
    EXPECT_TRUE(QFileInfo(root + "/" + WallpaperLibrary::leftFoldersName()).isFile());

    lines = launch();
    EXPECT_EQ(asked, 1) << "an unchanged folder is not read again";
    EXPECT_EQ(lines, QStringList{WallpaperLibrary::leftBeforeLine(3)});

    t.write("Library/items/0000000000c1/clip.mp4", "still not a clip, and longer");
    lines = launch();
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(lines.filter("library: left items/0000000000c1 ").size(), 1) << lines.join('\n').toStdString();
    EXPECT_EQ(lines.filter("library: left items/").size(), 1) << lines.join('\n').toStdString();

    {
        WallpaperLibrary library(root);
        ASSERT_TRUE(library.remove(heldID));
    }
    lines = launch();
    EXPECT_EQ(lines.filter("library: took back items/0000000000c3 (again)").size(), 1)
        << lines.join('\n').toStdString();
    EXPECT_EQ(readAll(root + "/items/0000000000c3/again.png"), "held");
    EXPECT_EQ(asked, 2);
}

// A run that ended between moving a picture's folder in and moving its thumbnail out left the thumbnail
// beside it, under the name an earlier import staged it with, which a picture may have too. The picture
// is the file whose content names the folder; when that cannot be told, both stay as they are.
TEST(LibraryWriter, APictureNamedAsAStagedThumbnailKeepsItsBytes)
{
    struct Left
    {
        QString picture;
        QString thumbnail;
        bool namedByContent;
    };
    const Left cases[] = {
        {".thumbnail-2.jpg", ".thumbnail.jpg", true},
        {".thumbnail.jpg", ".thumbnail-2.jpg", true},
        {"sea.jpg", ".thumbnail.jpg", true},
        {".thumbnail-2.jpg", ".thumbnail.jpg", false},
    };
    for (const Left& left : cases) {
        SCOPED_TRACE(left.picture.toStdString() +
                     (left.namedByContent ? "" : " in a folder of another name"));
        TempFolder t;
        const QString root = t.file("Library");
        const QByteArray picture = "the picture, 1920 x 1080";
        const QString id = left.namedByContent ? sha256(picture).left(12) : QStringLiteral("0000000000d1");
        t.write("Library/items/" + id + "/" + left.picture, picture);
        t.write("Library/items/" + id + "/" + left.thumbnail, "its thumbnail, 320 x 180");
        WallpaperLibrary library(root);
        const QStringList lines = library.takeBackOrphans();
        EXPECT_EQ(readAll(root + "/items/" + id + "/" + left.picture), picture)
            << lines.join('\n').toStdString();
        if (!left.namedByContent) {
            EXPECT_TRUE(library.items().isEmpty());
            EXPECT_EQ(readAll(root + "/items/" + id + "/" + left.thumbnail), "its thumbnail, 320 x 180");
            EXPECT_EQ(lines.filter("library: left items/" + id + " as it is").size(), 1)
                << lines.join('\n').toStdString();
            continue;
        }
        const std::optional<LibraryItem> item = library.find(id);
        ASSERT_TRUE(item) << lines.join('\n').toStdString();
        EXPECT_EQ(item->relativePath, "items/" + id + "/" + left.picture);
        EXPECT_EQ(item->sha256, sha256(picture));
        EXPECT_EQ(readAll(library.thumbnailPath(*item)), "its thumbnail, 320 x 180");
        EXPECT_EQ(QDir(root + "/items/" + id).entryList(QDir::Files | QDir::Hidden),
                  QStringList{left.picture});
    }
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
    // The missing file is shown, though nothing is written.
    EXPECT_TRUE(library.verify().indexWritten);
    EXPECT_TRUE(library.find(id)->missing);
    EXPECT_EQ(library.lastError(), sentence);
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

namespace {

const char* const kLockChildLibrary = "TAVIMORA_TEST_LOCK_LIBRARY";
const char* const kLockChildFiles = "TAVIMORA_TEST_LOCK_FILES";
const char* const kLockChildGo = "TAVIMORA_TEST_LOCK_GO";

// A second Tavimora on the same library: this test executable again, running only the child's test below.
class LockChild
{
public:
    LockChild(const QString& root, const QStringList& files, const QString& go)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(kLockChildLibrary, root);
        environment.insert(kLockChildFiles, files.join(u'\n'));
        environment.insert(kLockChildGo, go);
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        QObject::connect(&m_process, &QProcess::readyRead, [this] { m_output += m_process.readAll(); });
        m_process.start(QCoreApplication::applicationFilePath(),
                        {QStringLiteral("--gtest_filter=LibraryLockChild.*")});
    }
    ~LockChild()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(10000);
        }
    }
    QString output() const { return QString::fromUtf8(m_output); }
    bool ready() { return output().contains("child: ready"); }
    bool finish()
    {
        return waitUntil([&] { return m_process.state() == QProcess::NotRunning; }, 60000);
    }
    // What the child said after "prefix: ".
    QString said(const QString& prefix) const
    {
        for (const QString& line : output().split(u'\n'))
            if (line.startsWith("child: " + prefix + ": "))
                return line.mid(prefix.size() + 9);
        return {};
    }

private:
    QProcess m_process;
    QByteArray m_output;
};

// Sets or clears the immutable flag, which keeps even root from opening a file for writing.
bool setImmutable(const QString& path, bool on)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return ok;
}

}

// The child's side, run only when the test below starts this executable for it: takes the library, says
// so, waits for the word, then imports its files.
TEST(LibraryLockChild, ImportsItsFiles)
{
    const QString root = qEnvironmentVariable(kLockChildLibrary);
    if (root.isEmpty())
        GTEST_SKIP() << "the child of LibraryWriter.ALockThatCannotBeTakenKeepsBothProcessesFromWriting";
    const QStringList files = qEnvironmentVariable(kLockChildFiles).split(u'\n');
    const QString go = qEnvironmentVariable(kLockChildGo);
    WallpaperLibrary library(root);
    std::printf("child: ready\n");
    std::fflush(stdout);
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(go); }, 30000));
    int imported = 0;
    for (const QString& file : files)
        imported += library.importItem(file) ? 1 : 0;
    std::printf("child: imported: %d\nchild: problem: %s\n", imported,
                qPrintable(library.loadProblem().value_or(QString())));
    std::fflush(stdout);
}

// Two processes on a library whose lock file is a folder, a link or a file that cannot be opened for
// writing: neither can take the lock, so each reads the library, writes nothing to it, and says why; the
// link is neither followed nor changed.
TEST(LibraryWriter, ALockThatCannotBeTakenKeepsBothProcessesFromWriting)
{
    enum class Lock { folder, link, readOnly };
    for (const Lock kind : {Lock::folder, Lock::link, Lock::readOnly}) {
        SCOPED_TRACE(int(kind));
        TempFolder t;
        const QString root = t.file("Library");
        {
            WallpaperLibrary library(root);
            ASSERT_TRUE(library.importItem(t.write("in/first.png", "first")));
        }
        const QString lock = root + "/" + LibraryLock::fileName();
        ASSERT_TRUE(QFile::remove(lock));
        const QString target = t.write("elsewhere.txt", "not the library's");
        QString reason;
        switch (kind) {
        case Lock::folder:
            ASSERT_TRUE(QDir().mkpath(lock));
            reason = "library.lock is a folder";
            break;
        case Lock::link:
            ASSERT_TRUE(QFile::link(target, lock));
            reason = "library.lock is a symbolic link";
            break;
        case Lock::readOnly:
            t.write("Library/library.lock", "");
            ASSERT_TRUE(QFile(lock).setPermissions(QFileDevice::ReadOwner | QFileDevice::ReadGroup));
            // Root opens a file of any mode for writing; an immutable one it cannot.
            if (::geteuid() == 0 && !setImmutable(lock, true))
                GTEST_SKIP() << "no way here to make library.lock read-only for root";
            reason = "library.lock cannot be opened for writing: ";
            break;
        }
        const QByteArray index = readAll(root + "/library.json");
        const QStringList folders = itemFolders(root);

        const QString go = t.file("go");
        QStringList a;
        QStringList b;
        for (int i = 0; i < 5; ++i) {
            a.append(t.write(QStringLiteral("a/%1.png").arg(i), "a" + QByteArray::number(i)));
            b.append(t.write(QStringLiteral("b/%1.png").arg(i), "b" + QByteArray::number(i)));
        }
        LockChild first(root, a, go);
        LockChild second(root, b, go);
        ASSERT_TRUE(waitUntil([&] { return first.ready() && second.ready(); }, 30000))
            << first.output().toStdString() << second.output().toStdString();
        t.write("go", "");
        ASSERT_TRUE(first.finish() && second.finish());

        const QString sentence = "The library at " + root + " cannot be locked (" + reason;
        for (LockChild* child : {&first, &second}) {
            EXPECT_EQ(child->said("imported"), "0") << child->output().toStdString();
            EXPECT_TRUE(child->said("problem").startsWith(sentence)) << child->output().toStdString();
            EXPECT_TRUE(
                child->said("problem").endsWith("), so nothing will be added to it or changed from here."))
                << child->output().toStdString();
        }
        EXPECT_EQ(readAll(root + "/library.json"), index);
        EXPECT_EQ(itemFolders(root), folders);
        EXPECT_FALSE(QFileInfo::exists(root + "/.incoming"));
        switch (kind) {
        case Lock::folder:
            EXPECT_TRUE(QFileInfo(lock).isDir());
            EXPECT_TRUE(QDir(lock).isEmpty());
            break;
        case Lock::link:
            EXPECT_EQ(QFileInfo(lock).symLinkTarget(), target);
            EXPECT_EQ(readAll(target), "not the library's");
            break;
        case Lock::readOnly:
            if (::geteuid() == 0) {
                EXPECT_TRUE(setImmutable(lock, false));
            }
            EXPECT_EQ(readAll(lock), "");
            break;
        }
    }
}

// A thumbnail named after a folder that no row names yet stays through every sweep: the take-back gives
// it back its row. A row taken back without one has it made in the same run; a thumbnail of neither a row
// nor a folder goes.
TEST(LibraryWriter, FoldersNoRowNamesKeepTheirThumbnailsAndTheRowsTakenBackHaveOne)
{
    TempFolder t;
    const QString root = t.file("Library");
    t.write("Library/items/aaaaaaaaaaa1/red.png", "red");
    t.write("Library/items/aaaaaaaaaaa2/blue.png", "blue");
    t.write("Library/items/aaaaaaaaaaa3/green.png", "green");
    t.write("Library/thumbs/aaaaaaaaaaa1.jpg", "red's thumbnail");
    t.write("Library/thumbs/aaaaaaaaaaa2.jpg", "blue's thumbnail");
    t.write("Library/thumbs/aaaaaaaaaaa9.jpg", "of nothing here");
    // The index moved aside, as the notice of a damaged one says.
    t.write("Library/library.json.mine", "[{ cut short");

    WallpaperLibrary library(root);
    QStringList made;
    library.makeThumbnail = [&](const LibraryItem& item, const QString& destination) {
        made.append(item.id);
        QFile file(destination);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("made");
    };
    // As the launch sweeps before the take-back starts, and as a late thumbnail sweeps while it runs.
    library.forgetOrphanThumbnails();
    EXPECT_EQ(readAll(root + "/thumbs/aaaaaaaaaaa1.jpg"), "red's thumbnail");
    EXPECT_EQ(readAll(root + "/thumbs/aaaaaaaaaaa2.jpg"), "blue's thumbnail");
    EXPECT_FALSE(QFileInfo::exists(root + "/thumbs/aaaaaaaaaaa9.jpg"));

    const QStringList lines = library.takeBackOrphans();
    ASSERT_EQ(library.items().size(), 3) << lines.join('\n').toStdString();
    EXPECT_EQ(made, QStringList{"aaaaaaaaaaa3"});
    library.forgetOrphanThumbnails();
    EXPECT_EQ(readAll(root + "/thumbs/aaaaaaaaaaa1.jpg"), "red's thumbnail");
    EXPECT_EQ(readAll(root + "/thumbs/aaaaaaaaaaa2.jpg"), "blue's thumbnail");
    EXPECT_EQ(readAll(root + "/thumbs/aaaaaaaaaaa3.jpg"), "made");
}

// A row whose file is gone keeps its title, fit and tags; a folder no row names holding the same content is
// moved into that row's place, under the row's own file name, as the import puts content back: one row,
// no longer missing, and no second one. The folder's thumbnail becomes the row's when it has none.
TEST(LibraryWriter, ContentWhoseRowLostItsFileGoesBackIntoThatRow)
{
    enum class Place { gone, empty, holdsAnotherFile };
    struct Case
    {
        const char* what;
        bool web;
        Place place;
        const char* orphan; // the folder no row names
    };
    const Case cases[] = {
        {"a picture, its folder gone", false, Place::gone, "bbbbbbbbbbb1"},
        {"a picture, its folder left empty", false, Place::empty, "bbbbbbbbbbb2"},
        {"a picture beside another file", false, Place::holdsAnotherFile, "bbbbbbbbbbb3"},
        {"a page, its folder gone", true, Place::gone, "bbbbbbbbbbb4"},
        {"a page, its folder left empty", true, Place::empty, "bbbbbbbbbbb5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder t;
        const QString root = t.file("Library");
        const QString own = QStringLiteral("aaaaaaaaaaa1");
        const QString orphan = c.orphan;
        QString hash;
        if (c.web) {
            t.write("Library/items/" + orphan + "/index.html", "<html><title>Waves</title></html>");
            t.write("Library/items/" + orphan + "/css/style.css", "body {}");
            hash = WallpaperLibrary::hashFolder(root + "/items/" + orphan).value();
        } else {
            t.write("Library/items/" + orphan + "/copy of sea.png", "the sea");
            hash = sha256("the sea");
        }
        t.write("Library/thumbs/" + orphan + ".jpg", "the folder's thumbnail");
        LibraryItem sea(own, c.web ? WallpaperKind::web : WallpaperKind::image,
                        "items/" + own + (c.web ? "/index.html" : "/sea.png"), "Sea", hash);
        sea.fit = FitMode::fit;
        sea.tags = {"blue", "calm"};
        sea.missing = true;
        t.write("Library/library.json", QJsonDocument(QJsonArray{sea.toJson()}).toJson());
        if (c.place != Place::gone) {
            ASSERT_TRUE(QDir().mkpath(root + "/items/" + own));
        }
        if (c.place == Place::holdsAnotherFile)
            t.write("Library/items/" + own + "/notes.txt", "the user's");

        {
            WallpaperLibrary library(root);
            const QStringList lines = library.takeBackOrphans();
            ASSERT_EQ(library.items().size(), 1) << lines.join('\n').toStdString();
            EXPECT_EQ(lines.filter("library: put items/" + orphan + " back into " + own + " (Sea)").size(), 1)
                << lines.join('\n').toStdString();
            const Result<LibraryItem> onDisk = LibraryItem::fromJson(rowsOnDisk(library).at(0));
            ASSERT_TRUE(onDisk);
            for (const LibraryItem& back : {library.items().first(), *onDisk}) {
                EXPECT_EQ(back.id, own);
                EXPECT_EQ(back.relativePath, sea.relativePath);
                EXPECT_EQ(back.title, "Sea");
                EXPECT_EQ(back.fit, FitMode::fit);
                EXPECT_EQ(back.tags, sea.tags);
                EXPECT_FALSE(back.missing);
            }
        }
        if (c.web) {
            EXPECT_EQ(readAll(root + "/items/" + own + "/css/style.css"), "body {}");
            EXPECT_EQ(WallpaperLibrary::hashFolder(root + "/items/" + own), hash);
        } else {
            EXPECT_EQ(readAll(root + "/items/" + own + "/sea.png"), "the sea");
        }
        if (c.place == Place::holdsAnotherFile) {
            EXPECT_EQ(readAll(root + "/items/" + own + "/notes.txt"), "the user's");
        }
        EXPECT_FALSE(QFileInfo::exists(root + "/items/" + orphan));
        EXPECT_EQ(readAll(root + "/thumbs/" + own + ".jpg"), "the folder's thumbnail");

        WallpaperLibrary again(root);
        EXPECT_TRUE(again.takeBackOrphans().isEmpty());
        EXPECT_TRUE(again.verify().missing.isEmpty());
    }
}

// A picture put back into its row, whose folder holds an earlier staged thumbnail of its own, takes its
// staged thumbnail out of the folder it came from, which is then gone: the row's thumbnail when it has
// none, else one no item owns, which the sweep of thumbnails removes. The row's folder keeps what it held;
// the next start finds nothing to take back.
TEST(LibraryWriter, APutBackLeavesNoStagedThumbnailBehind)
{
    struct Case
    {
        const char* what;
        bool rowHasAThumbnail;
    };
    const Case cases[] = {
        {"the row without a thumbnail", false},
        {"the row with a thumbnail", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder t;
        const QString root = t.file("Library");
        const QString own = QStringLiteral("aaaaaaaaaaa1");
        const QString orphan = sha256("the sea").left(12);
        t.write("Library/items/" + orphan + "/sea.png", "the sea");
        t.write("Library/items/" + orphan + "/.thumbnail.jpg", "the folder's staged thumbnail");
        t.write("Library/items/" + own + "/.thumbnail.jpg", "the row's staged thumbnail");
        if (c.rowHasAThumbnail)
            t.write("Library/thumbs/" + own + ".jpg", "the row's thumbnail");
        LibraryItem sea(own, WallpaperKind::image, "items/" + own + "/sea.png", "Sea", sha256("the sea"));
        sea.missing = true;
        t.write("Library/library.json", QJsonDocument(QJsonArray{sea.toJson()}).toJson());

        {
            WallpaperLibrary library(root);
            const QStringList lines = library.takeBackOrphans();
            EXPECT_EQ(lines.filter("library: put items/" + orphan + " back into " + own).size(), 1)
                << lines.join('\n').toStdString();
            EXPECT_FALSE(QFileInfo::exists(root + "/items/" + orphan)) << lines.join('\n').toStdString();
            EXPECT_EQ(readAll(root + "/items/" + own + "/sea.png"), "the sea");
            EXPECT_EQ(readAll(root + "/items/" + own + "/.thumbnail.jpg"), "the row's staged thumbnail");
            EXPECT_EQ(readAll(root + "/thumbs/" + own + ".jpg"),
                      c.rowHasAThumbnail ? "the row's thumbnail" : "the folder's staged thumbnail");
            library.forgetOrphanThumbnails();
            EXPECT_EQ(QDir(root + "/thumbs").entryList(QDir::Files | QDir::Hidden),
                      QStringList{own + ".jpg"});
        }
        const QMap<QString, QByteArray> before = filesUnder(root);
        WallpaperLibrary next(root);
        const QStringList lines = next.takeBackOrphans();
        EXPECT_TRUE(lines.isEmpty()) << lines.join('\n').toStdString();
        ASSERT_EQ(next.items().size(), 1);
        EXPECT_FALSE(next.items().first().missing);
        EXPECT_EQ(filesUnder(root), before);
    }
}

// A row whose place holds a link, or a file with other content (a hard link to another row's file), keeps
// it: nothing is moved over it, and a folder holding the row's content is neither removed as a second copy
// nor called held by that row. Both stay, and the log says what is so.
TEST(LibraryWriter, AFolderWhoseRowsPlaceDoesNotHoldItsContentStaysAndIsSaidSo)
{
    enum class Place { danglingLink, linkElsewhere, hardLinkToAnotherRow };
    struct Case
    {
        const char* what;
        Place place;
        const char* why;
    };
    const Case cases[] = {
        {"a link that leads nowhere", Place::danglingLink,
         "its content is that of aaaaaaaaaaa1, whose place holds a link that leads nowhere"},
        {"a link to the content elsewhere", Place::linkElsewhere,
         "its content is that of aaaaaaaaaaa1, whose place holds a link to another place"},
        {"a hard link to another row's file", Place::hardLinkToAnotherRow,
         "its content is that of aaaaaaaaaaa1, whose file holds other content (the same file as "
         "aaaaaaaaaaa2's)"},
    };
    for (const Case& c : cases) {
        for (const bool namedByContent : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (namedByContent ? ", named after its content" : ""));
            TempFolder t;
            const QString root = t.file("Library");
            const QString sea = root + "/items/aaaaaaaaaaa1/sea.png";
            QDir().mkpath(root + "/items/aaaaaaaaaaa1");
            t.write("Library/items/aaaaaaaaaaa2/sky.png", "the sky");
            switch (c.place) {
            case Place::danglingLink:
                ASSERT_TRUE(QFile::link(t.file("nowhere.png"), sea));
                break;
            case Place::linkElsewhere:
                ASSERT_TRUE(QFile::link(t.write("elsewhere/sea.png", "the sea"), sea));
                break;
            case Place::hardLinkToAnotherRow:
                ASSERT_EQ(::link(QFile::encodeName(root + "/items/aaaaaaaaaaa2/sky.png").constData(),
                                 QFile::encodeName(sea).constData()),
                          0);
                break;
            }
            const QString folder =
                namedByContent ? sha256("the sea").left(12) : QStringLiteral("0000000000b1");
            t.write("Library/items/" + folder + "/sea.png", "the sea");
            const LibraryItem seaRow("aaaaaaaaaaa1", WallpaperKind::image, "items/aaaaaaaaaaa1/sea.png",
                                     "Sea", sha256("the sea"));
            const LibraryItem skyRow("aaaaaaaaaaa2", WallpaperKind::image, "items/aaaaaaaaaaa2/sky.png",
                                     "Sky", sha256("the sky"));
            t.write("Library/library.json",
                    QJsonDocument(QJsonArray{seaRow.toJson(), skyRow.toJson()}).toJson());
            const QMap<QString, QByteArray> before = filesUnder(root + "/items");
            const QString target = QFileInfo(sea).symLinkTarget();

            WallpaperLibrary library(root);
            const QStringList lines = library.takeBackOrphans();
            EXPECT_EQ(
                lines.filter("library: left items/" + folder + " as it is: no row names it, and " + c.why)
                    .size(),
                1)
                << lines.join('\n').toStdString();
            EXPECT_EQ(library.items().size(), 2);
            EXPECT_EQ(filesUnder(root + "/items"), before);
            EXPECT_EQ(readAll(root + "/items/" + folder + "/sea.png"), "the sea");
            EXPECT_EQ(QFileInfo(sea).symLinkTarget(), target);
        }
    }
}

namespace {

const QString kSea = QStringLiteral("the sea");

// A library of one row, "Sea" (aaaaaaaaaaa1) at `relative`, and the folder an import names after the sea's
// content, holding sea.png, which no row names. Answers that folder's name.
QString seaAndItsFolder(const TempFolder& t, const QString& relative)
{
    const QString folder = sha256(kSea.toUtf8()).left(12);
    t.write("Library/items/" + folder + "/sea.png", kSea.toUtf8());
    const LibraryItem row("aaaaaaaaaaa1", WallpaperKind::image, relative, "Sea", sha256(kSea.toUtf8()));
    t.write("Library/library.json", QJsonDocument(QJsonArray{row.toJson()}).toJson());
    return folder;
}

bool symlinkAt(const QString& target, const QString& link)
{
    QDir().mkpath(QFileInfo(link).path());
    return ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()) == 0;
}

}

// A row that reaches the folder named after its content through a link (its own folder a link to it, or a
// folder on its path), or whose file is that folder's file by a hard link, keeps it: the take-back reads it
// as the row's, never as a second copy, leaves it and says why, at every start.
TEST(LibraryWriter, AFolderARowReachesThroughALinkIsKeptAndSaidSo)
{
    enum class Reach { ownFolderLink, linkOnPath, hardLink };
    struct Case
    {
        const char* what;
        Reach reach;
        const char* relative;
        const char* why;
    };
    const Case cases[] = {
        {"the row's folder is a link to it", Reach::ownFolderLink, "items/aaaaaaaaaaa1/sea.png",
         "aaaaaaaaaaa1 reaches it through a link"},
        {"a folder on the row's path is a link to it", Reach::linkOnPath, "items/aaaaaaaaaaa1/inner/sea.png",
         "aaaaaaaaaaa1 reaches it through a link"},
        {"the row's file is its file by a hard link", Reach::hardLink, "items/aaaaaaaaaaa1/sea.png",
         "aaaaaaaaaaa1 reaches its sea.png under another name (a mount or a hard link)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder t;
        const QString root = t.file("Library");
        const QString folder = seaAndItsFolder(t, c.relative);
        const QString rowFolder = root + "/items/aaaaaaaaaaa1";
        switch (c.reach) {
        case Reach::ownFolderLink:
            ASSERT_TRUE(symlinkAt(folder, rowFolder));
            break;
        case Reach::linkOnPath:
            ASSERT_TRUE(symlinkAt("../" + folder, rowFolder + "/inner"));
            break;
        case Reach::hardLink:
            ASSERT_TRUE(QDir().mkpath(rowFolder));
            ASSERT_EQ(::link(QFile::encodeName(root + "/items/" + folder + "/sea.png").constData(),
                             QFile::encodeName(rowFolder + "/sea.png").constData()),
                      0);
            break;
        }
        const QString line = "library: left items/" + folder + " as it is: no row names it, and " + c.why;
        for (int start = 1; start <= 2; ++start) {
            SCOPED_TRACE(start);
            WallpaperLibrary library(root);
            const QStringList lines = library.takeBackOrphans();
            EXPECT_EQ(lines.filter(line).size(), 1) << lines.join('\n').toStdString();
            EXPECT_TRUE(lines.filter("removed").isEmpty()) << lines.join('\n').toStdString();
            EXPECT_EQ(library.items().size(), 1);
            EXPECT_EQ(readAll(root + "/" + c.relative), kSea.toUtf8());
            EXPECT_EQ(readAll(root + "/items/" + folder + "/sea.png"), kSea.toUtf8());
        }
    }

    // A page is reached through its whole tree: a folder sharing one of its files is the page's too.
    TempFolder t;
    const QString root = t.file("Library");
    const QString page = t.write("Library/items/aaaaaaaaaaa1/index.html", "<html>waves</html>");
    const QString style = t.write("Library/items/aaaaaaaaaaa1/css/style.css", "body {}");
    const QString hash = WallpaperLibrary::hashFolder(root + "/items/aaaaaaaaaaa1").value();
    const QString folder = hash.left(12);
    t.write("Library/items/" + folder + "/index.html", readAll(page));
    ASSERT_TRUE(QDir().mkpath(root + "/items/" + folder + "/css"));
    ASSERT_EQ(::link(QFile::encodeName(style).constData(),
                     QFile::encodeName(root + "/items/" + folder + "/css/style.css").constData()),
              0);
    const LibraryItem row("aaaaaaaaaaa1", WallpaperKind::web, "items/aaaaaaaaaaa1/index.html", "Waves", hash);
    t.write("Library/library.json", QJsonDocument(QJsonArray{row.toJson()}).toJson());
    WallpaperLibrary library(root);
    const QStringList lines = library.takeBackOrphans();
    EXPECT_EQ(
        lines
            .filter("library: left items/" + folder +
                    " as it is: no row names it, and aaaaaaaaaaa1 reaches its css/style.css under another "
                    "name (a mount or a hard link)")
            .size(),
        1)
        << lines.join('\n').toStdString();
    EXPECT_TRUE(QFileInfo::exists(root + "/items/" + folder + "/index.html"));
}

// A page whose tree holds a link into the folder named after a picture's content, which another row holds
// whole: that folder is the page's, so its file stays over every start and the log names the page.
TEST(LibraryWriter, AFolderAPagesLinkLeadsIntoIsKeptAndSaidSo)
{
    struct Case
    {
        const char* what;
        bool toFolder;
        const char* why;
    };
    const Case cases[] = {
        {"a link to its file", false, "aaaaaaaaaaa1 reaches its sea.png through a link"},
        {"a link to the folder itself", true, "aaaaaaaaaaa1 reaches it through a link"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder t;
        const QString root = t.file("Library");
        const QString folder = sha256(kSea.toUtf8()).left(12);
        t.write("Library/items/" + folder + "/sea.png", kSea.toUtf8());
        t.write("Library/items/bbbbbbbbbbb2/sea.png", kSea.toUtf8());
        const QString page = t.write("Library/items/aaaaaaaaaaa1/index.html", "<img src=\"art/sea.png\">");
        if (c.toFolder)
            ASSERT_TRUE(symlinkAt(root + "/items/" + folder, root + "/items/aaaaaaaaaaa1/art"));
        else
            ASSERT_TRUE(symlinkAt("../../" + folder + "/sea.png", root + "/items/aaaaaaaaaaa1/art/sea.png"));
        const LibraryItem pageRow("aaaaaaaaaaa1", WallpaperKind::web, "items/aaaaaaaaaaa1/index.html",
                                  "Waves", WallpaperLibrary::hashFolder(QFileInfo(page).path()).value());
        const LibraryItem seaRow("bbbbbbbbbbb2", WallpaperKind::image, "items/bbbbbbbbbbb2/sea.png", "Sea",
                                 sha256(kSea.toUtf8()));
        t.write("Library/library.json",
                QJsonDocument(QJsonArray{pageRow.toJson(), seaRow.toJson()}).toJson());
        const QString line = "library: left items/" + folder + " as it is: no row names it, and " + c.why;
        for (int start = 1; start <= 2; ++start) {
            SCOPED_TRACE(start);
            WallpaperLibrary library(root);
            const QStringList lines = library.takeBackOrphans();
            EXPECT_EQ(lines.filter(line).size(), 1) << lines.join('\n').toStdString();
            EXPECT_TRUE(lines.filter("removed").isEmpty()) << lines.join('\n').toStdString();
            EXPECT_EQ(library.items().size(), 2);
            EXPECT_EQ(readAll(root + "/items/aaaaaaaaaaa1/art/sea.png"), kSea.toUtf8());
        }
    }
}

// The same through a bind mount, either way round: the row's folder a mount of the folder named after its
// content, or that folder a mount of the row's. Mounted in a mount namespace of a child's own, which ends
// with it.
TEST(LibraryWriter, AFolderARowReachesThroughAMountIsKeptAndSaidSo)
{
    enum class Mounted { rowFolderShowsIt, itShowsTheRowFolder };
    for (const Mounted mounted : {Mounted::rowFolderShowsIt, Mounted::itShowsTheRowFolder}) {
        SCOPED_TRACE(int(mounted));
        TempFolder t;
        const QString root = t.file("Library");
        const QString folder = seaAndItsFolder(t, "items/aaaaaaaaaaa1/sea.png");
        const QString rowFolder = root + "/items/aaaaaaaaaaa1";
        const QString itsFolder = root + "/items/" + folder;
        ASSERT_TRUE(QDir().mkpath(rowFolder));
        QString source = itsFolder;
        QString target = rowFolder;
        if (mounted == Mounted::itShowsTheRowFolder) {
            ASSERT_TRUE(QFile::rename(itsFolder + "/sea.png", rowFolder + "/sea.png"));
            std::swap(source, target);
        }
        const QString said = t.file("lines.txt");
        const pid_t child = ::fork();
        if (child == 0) {
            if (::unshare(CLONE_NEWNS) != 0 ||
                ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                ::mount(QFile::encodeName(source).constData(), QFile::encodeName(target).constData(), nullptr,
                        MS_BIND, nullptr) != 0)
                ::_exit(77);
            WallpaperLibrary library(root);
            const QStringList lines = library.takeBackOrphans();
            QFile out(said);
            if (!out.open(QIODevice::WriteOnly))
                ::_exit(2);
            out.write(lines.join('\n').toUtf8());
            out.close();
            ::_exit(readAll(rowFolder + "/sea.png") == kSea.toUtf8() ? 0 : 1);
        }
        ASSERT_GT(child, 0);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        if (WEXITSTATUS(status) == 77)
            GTEST_SKIP() << "no mount namespace of its own here; the hard link case holds the same rule";
        const QString lines = QString::fromUtf8(readAll(said));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "the row's file is gone\n" << lines.toStdString();
        EXPECT_TRUE(
            lines.contains("library: left items/" + folder +
                           " as it is: no row names it, and aaaaaaaaaaa1 reaches it under another name "
                           "(a mount or a hard link)"))
            << lines.toStdString();
        EXPECT_FALSE(lines.contains("removed")) << lines.toStdString();
        EXPECT_EQ(readAll(source + "/sea.png"), kSea.toUtf8());
    }
}

// A page's content whose row's folder still holds other files is not merged into it: both stay as they are.
TEST(LibraryWriter, APageIsNotPutBackIntoAFolderThatHoldsOtherFiles)
{
    TempFolder t;
    const QString root = t.file("Library");
    t.write("Library/items/bbbbbbbbbbb1/index.html", "<html></html>");
    const QString hash = WallpaperLibrary::hashFolder(root + "/items/bbbbbbbbbbb1").value();
    LibraryItem page("aaaaaaaaaaa1", WallpaperKind::web, "items/aaaaaaaaaaa1/index.html", "Page", hash);
    t.write("Library/library.json", QJsonDocument(QJsonArray{page.toJson()}).toJson());
    t.write("Library/items/aaaaaaaaaaa1/old.css", "left over");
    const QMap<QString, QByteArray> before = filesUnder(root + "/items");

    WallpaperLibrary library(root);
    const QStringList lines = library.takeBackOrphans();
    EXPECT_EQ(lines
                  .filter("library: left items/bbbbbbbbbbb1 as it is for now: the folder of aaaaaaaaaaa1 "
                          "holds other files")
                  .size(),
              1)
        << lines.join('\n').toStdString();
    EXPECT_EQ(library.items().size(), 1);
    EXPECT_EQ(filesUnder(root + "/items"), before);
}

namespace {

long residentKilobytes()
{
    const QStringList lines = QString::fromLatin1(readAll("/proc/self/status")).split(u'\n');
    for (const QString& line : lines)
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(u' ').first().toLong();
    return 0;
}

}

// The note of folders left as they are is read with a bound: one of 300 MB is not read into memory (the
// survey runs in a child, whose peak is measured). It is set aside, as a damaged index is kept beside the
// library, and the folders are looked at again; the note written then is the library's own.
TEST(LibraryWriter, AnOversizedNoteOfFoldersLeftIsSetAsideUnread)
{
    TempFolder t;
    const QString root = t.file("Library");
    t.write("Library/items/0000000000c1/clip.mp4", "not a clip");
    const auto launch = [&](int* asked) {
        WallpaperLibrary library(root);
        library.readVideoSize = [asked](const QString&) {
            ++*asked;
            return WallpaperLibrary::SizeAnswer(std::nullopt);
        };
        return library.takeBackOrphans();
    };
    int asked = 0;
    launch(&asked);
    ASSERT_EQ(asked, 1);
    const QString note = root + "/" + WallpaperLibrary::leftFoldersName();
    const QByteArray remembered = readAll(note);
    ASSERT_FALSE(remembered.isEmpty());

    // Zeros past the note's end, without using the disk.
    constexpr qint64 kHuge = 300LL * 1024 * 1024;
    {
        QFile file(note);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.resize(kHuge));
    }
    const long before = residentKilobytes();
    const pid_t child = ::fork();
    if (child == 0) {
        WallpaperLibrary library(root);
        const std::optional<WallpaperLibrary::OrphanSurvey> survey = library.surveyOrphans();
        ::_exit(survey && survey->remembered.isEmpty() ? 0 : 1);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    rusage usage = {};
    ASSERT_EQ(::wait4(child, &status, 0, &usage), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_LT(usage.ru_maxrss - before, 64 * 1024) << "peak " << usage.ru_maxrss << " kB, before " << before;

    const QString aside = note + ".broken";
    EXPECT_EQ(QFileInfo(aside).size(), kHuge);
    EXPECT_FALSE(QFileInfo::exists(note));
    const QStringList lines = launch(&asked);
    EXPECT_EQ(asked, 2) << "looked at again\n" << lines.join('\n').toStdString();
    EXPECT_EQ(readAll(note), remembered);

    // The next note that does not read goes beside the first one set aside.
    t.write("Library/" + WallpaperLibrary::leftFoldersName(), "{ cut short");
    const QStringList again = launch(&asked);
    EXPECT_EQ(asked, 3) << "looked at again";
    ASSERT_EQ(again.filter("library: " + WallpaperLibrary::leftFoldersName() + " could not be read").size(),
              1)
        << again.join('\n').toStdString();
    EXPECT_TRUE(again.first().contains("set aside as " + WallpaperLibrary::leftFoldersName() + ".broken-"))
        << again.first().toStdString();
    EXPECT_EQ(QFileInfo(aside).size(), kHuge);
}

// A child forked without a new program shares the lock's descriptor; letting the lock go must free the
// library for another process all the same, both when the last store goes and when the process is about
// to end without running destructors.
TEST(LibraryLock, ALockLetGoIsFreeWhileAForkedChildLives)
{
    for (const bool atEnd : {false, true}) {
        SCOPED_TRACE(atEnd ? "let go of all at the end" : "the last holder gone");
        test::TempFolder t;
        const QString root = t.file("Library");
        ASSERT_TRUE(QDir().mkpath(root));
        std::shared_ptr<LibraryLock> lock = LibraryLock::take(root);
        ASSERT_TRUE(lock);
        int hold[2];
        ASSERT_EQ(::pipe(hold), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            char byte;
            ::close(hold[1]);
            (void)::read(hold[0], &byte, 1);
            ::_exit(0);
        }
        ASSERT_GT(child, 0);
        ::close(hold[0]);
        if (atEnd)
            LibraryLock::releaseAll();
        else
            lock.reset();

        // Another open of the lock file stands for another process.
        const int other =
            ::open(QFile::encodeName(root + "/" + LibraryLock::fileName()).constData(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(other, 0);
        EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0) << "held by the child";
        ::close(other);

        ::close(hold[1]);
        int status = 0;
        ::waitpid(child, &status, 0);
    }
}
