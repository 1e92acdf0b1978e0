/*
 * Checks WallpaperLibrary against real files: each test builds a library folder under its own
 * TempFolder, constructs a library on it, calls its methods and then compares the items in memory,
 * lastError and the bytes on disk. The index, library.json, is written before the library is
 * constructed, because loading happens in the constructor and again only on reload. Several tests
 * share one theme: an index or row that cannot be understood must survive untouched, and nothing
 * outside the library may be read as an item or deleted. LibraryStore tests cover loading, saving
 * and path resolution, and LibraryUpkeep tests cover update, remove, verify and the thumbnail
 * sweep.
 */
#include "Library/WallpaperLibrary.h"

#include "Support/Json.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUrl>

#include <sys/stat.h>

using namespace tavimora;
using tavimora::test::readAll;
using tavimora::test::TempFolder;

namespace {

// Has no closing full stop, because the tests add either "." when no copy could be kept or ". A
// copy is at <name>." when one was. The comparison is exact, so a change of wording in the library
// has to be made here too.
const QString kFrozen =
    "Your library list (library.json) could not be read, so nothing will be added to it or "
    "changed until it is fixed or moved aside and Tavimora is started again";

// Builds a row by serialising a real LibraryItem, so the tests follow the format the library
// itself writes. Without a sha the hash is derived from the id, "ABC" giving "ABC-sha", so rows
// with different ids never share content by accident.
QJsonObject rowFor(const QString& id, const QString& file = "clip.mp4", const QString& sha = QString())
{
    return LibraryItem(id, WallpaperKind::video, "items/" + id + "/" + file, "Title " + id,
                       sha.isEmpty() ? QString(id + "-sha") : sha)
        .toJson();
}

// Reads the file afresh rather than asking the library, which shows what was really saved. Qt
// gives an empty array for anything that does not parse as one, so a size of 0 alone does not
// prove a good file.
QJsonArray indexOnDisk(const QString& root)
{
    return QJsonDocument::fromJson(readAll(root + "/library.json")).array();
}

// A library folder as a user's disk may hold it: an index and item files.
struct LibraryFolder
{
    // Must stay declared before root, whose initialiser calls temp.path(); members are initialised
    // in order of declaration.
    TempFolder temp;
    QString root = temp.path() + "/Library";

    void writeIndex(const QByteArray& bytes) const { temp.write("Library/library.json", bytes); }
    void writeIndex(const QJsonArray& rows) const { writeIndex(QJsonDocument(rows).toJson()); }
    // The defaults match those of rowFor, so addFile(id) creates exactly the file that the row
    // rowFor(id) names.
    QString addFile(const QString& id, const QString& name = "clip.mp4",
                    const QByteArray& bytes = "video") const
    {
        return temp.write("Library/items/" + id + "/" + name, bytes);
    }
    QString thumb(const QString& name) const { return temp.write("Library/thumbs/" + name, "jpeg"); }
};

}

// An absent index is a normal first start and not damage. Loading makes the two folders but writes
// no library.json.
TEST(LibraryStore, StartsEmptyWithoutAnIndexAndMakesItsFolders)
{
    LibraryFolder f;
    WallpaperLibrary library(f.root);
    EXPECT_TRUE(library.items().isEmpty());
    EXPECT_FALSE(library.indexUnreadable());
    EXPECT_EQ(library.loadProblem(), std::nullopt);
    EXPECT_EQ(library.lastError(), std::nullopt);
    EXPECT_TRUE(QFileInfo(f.root + "/items").isDir());
    EXPECT_TRUE(QFileInfo(f.root + "/thumbs").isDir());
    EXPECT_FALSE(QFileInfo::exists(library.indexPath()));
    EXPECT_EQ(library.indexPath(), f.root + "/library.json");
}

TEST(LibraryStore, WorksOnWhenItsFoldersCannotBeMade)
{
    // Files stand where the items and thumbs folders belong: creation fails quietly, imports fail on their
    // own.
    LibraryFolder f;
    f.temp.write("Library/items", "not a folder");
    f.temp.write("Library/thumbs", "not a folder either");
    const QString source = f.temp.write("clip.mp4", "video");
    WallpaperLibrary library(f.root);
    EXPECT_FALSE(library.indexUnreadable());
    EXPECT_EQ(library.lastError(), std::nullopt);

    // A failed import reports through nullopt and lastError, adds no row and leaves the source
    // file in place.
    EXPECT_EQ(library.importItem(source), std::nullopt);
    EXPECT_TRUE(library.lastError()->startsWith("a folder could not be made in the library: "))
        << library.lastError()->toStdString();
    EXPECT_TRUE(library.items().isEmpty());
    EXPECT_EQ(readAll(f.root + "/items"), "not a folder");
    library.forgetOrphanThumbnails();
    EXPECT_EQ(readAll(f.root + "/thumbs"), "not a folder either");
    EXPECT_EQ(readAll(source), "video");
}

// Each kind of damage must lead to the same state: no items, a byte-for-byte copy beside the
// index, and every changing call refused.
TEST(LibraryStore, FreezesOnAnUnreadableIndexAndKeepsACopy)
{
    struct Case
    {
        const char* what;
        QByteArray bytes;
    };
    // The object and the bare text are valid JSON but not an array at the top level. The bytes
    // 0xFF and 0xFE can never occur in UTF-8, and 1e400 is beyond the largest double, about
    // 1.8e308.
    const Case cases[] = {
        {"zero bytes", ""},
        {"an object", R"({"id":"3f9a0c1b2d4e"})"},
        {"not JSON", "[{\"id\": "},
        {"a bare text", "\"items\""},
        {"invalid UTF-8", "[\"\xff\xfe\"]"},
        {"an out-of-range number", "[1e400]"},
    };
    for (const Case& c : cases) {
        LibraryFolder f;
        f.writeIndex(c.bytes);
        f.addFile("3f9a0c1b2d4e");
        const QString source = f.temp.write("new.mp4", "new video");
        // No item owns this thumbnail, so a working library would sweep it away. Here an empty
        // item list means unknown items, not none, and the sweep must not act on it.
        f.thumb("stray.jpg");

        WallpaperLibrary library(f.root);
        const QString sentence = kFrozen + ". A copy is at library.json.broken.";
        EXPECT_TRUE(library.indexUnreadable()) << c.what;
        EXPECT_TRUE(library.items().isEmpty());
        EXPECT_EQ(library.loadProblem(), sentence) << c.what;
        EXPECT_EQ(library.lastError(), sentence);
        EXPECT_EQ(readAll(f.root + "/library.json.broken"), c.bytes);

        // Nothing anywhere writes while frozen.
        EXPECT_EQ(library.importItem(source), std::nullopt);
        // The refused import leaves the freeze sentence in place instead of an error of its own,
        // so the user still sees the real cause.
        EXPECT_EQ(library.lastError(), sentence);
        EXPECT_FALSE(library.update(LibraryItem("3f9a0c1b2d4e", WallpaperKind::video, "x", "t", "s")));
        EXPECT_FALSE(library.remove("3f9a0c1b2d4e"));
        // A default result means no missing items and no index write.
        EXPECT_EQ(library.verify(), WallpaperLibrary::VerifyResult{});
        library.forgetOrphanThumbnails();
        EXPECT_EQ(readAll(f.root + "/library.json"), c.bytes) << c.what;
        EXPECT_EQ(QDir(f.root + "/items").entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
                  QStringList{"3f9a0c1b2d4e"});
        EXPECT_TRUE(QFileInfo::exists(f.root + "/thumbs/stray.jpg"));
        // A leftover temporary file would show that a save had been started.
        EXPECT_FALSE(QFileInfo::exists(f.root + "/library.json.tmp"));
    }
}

// Copies are told apart by content: equal bytes reuse the existing copy, while different bytes get
// a new name, so an earlier copy is never overwritten.
TEST(LibraryStore, KeepsOneCopyPerDistinctDamage)
{
    LibraryFolder f;
    f.writeIndex("not json");
    WallpaperLibrary library(f.root);
    ASSERT_TRUE(library.indexUnreadable());

    // The same damage at the next start finds its copy and makes no other.
    library.reload();
    EXPECT_EQ(library.loadProblem(), kFrozen + ". A copy is at library.json.broken.");
    EXPECT_EQ(QDir(f.root).entryList({"library.json.broken*"}), QStringList{"library.json.broken"});

    // Other damage gets a stamped copy beside the first.
    f.writeIndex("{}");
    library.reload();
    const QStringList copies = QDir(f.root).entryList({"library.json.broken-*"});
    ASSERT_EQ(copies.size(), 1);
    // The stamp has the shape 2024-05-01T12-34-56Z, with hyphens in the time as well.
    EXPECT_TRUE(QRegularExpression("^library\\.json\\.broken-\\d{4}-\\d{2}-\\d{2}T\\d{2}-\\d{2}-\\d{2}Z$")
                    .match(copies.first())
                    .hasMatch())
        << copies.first().toStdString();
    EXPECT_EQ(library.loadProblem(), kFrozen + ". A copy is at " + copies.first() + ".");
    EXPECT_EQ(readAll(f.root + "/" + copies.first()), "{}");
    EXPECT_EQ(readAll(f.root + "/library.json.broken"), "not json");

    // Repaired by hand: the next load works again.
    f.writeIndex(QJsonArray{rowFor("3f9a0c1b2d4e")});
    library.reload();
    EXPECT_FALSE(library.indexUnreadable());
    EXPECT_EQ(library.items().size(), 1);
    EXPECT_EQ(library.lastError(), std::nullopt);
}

// Covers an index path that is occupied by something without readable content. The library must
// freeze rather than treat it as absent, and since there are no bytes to copy the sentence ends
// without naming a copy.
TEST(LibraryStore, FreezesWithoutACopyWhenTheIndexCannotBeRead)
{
    LibraryFolder f;
    QDir().mkpath(f.root + "/library.json");
    WallpaperLibrary library(f.root);
    EXPECT_TRUE(library.indexUnreadable());
    EXPECT_EQ(library.loadProblem(), kFrozen + ".");
    EXPECT_TRUE(QFileInfo(f.root + "/library.json").isDir());

    LibraryFolder dangling;
    QDir().mkpath(dangling.root);
    // A plain existence test follows links and answers false for this one, which would look like a
    // first start. The library must notice the link itself, or a later save would replace it.
    QFile::link(dangling.root + "/nowhere.json", dangling.root + "/library.json");
    WallpaperLibrary linked(dangling.root);
    EXPECT_TRUE(linked.indexUnreadable());
    EXPECT_TRUE(QFileInfo(dangling.root + "/library.json").isSymLink());

    // A pipe or an endless device where the index (or a kept copy) should be is never read.
    LibraryFolder devices;
    QDir().mkpath(devices.root);
    // Reading this device never reaches an end, and opening a pipe for reading normally blocks
    // until a writer appears. A library that tried either would hang, so the constructor returning
    // at all is part of the check.
    QFile::link("/dev/zero", devices.root + "/library.json");
    ASSERT_EQ(::mkfifo(QFile::encodeName(devices.root + "/library.json.broken").constData(), 0600), 0);
    WallpaperLibrary endless(devices.root);
    EXPECT_TRUE(endless.indexUnreadable());
    // Only the beginning is compared, which leaves open what the sentence says about a copy.
    EXPECT_TRUE(endless.loadProblem()->startsWith(kFrozen));
}

// One bad row does not freeze the library. It is held aside as raw JSON, left out of items(), and
// written back with every save.
TEST(LibraryStore, HoldsUnreadableRowsAndWritesThemBack)
{
    LibraryFolder f;
    // The missing hash makes this row unreadable. The nested unknown key proves that the whole
    // object is kept and not just the fields the library knows.
    QJsonObject noHash = rowFor("000000000002");
    noHash.remove("sha256");
    noHash.insert("futureKey", QJsonObject{{"z", 1}, {"a", "x/y"}});
    f.writeIndex(QJsonArray{rowFor("000000000001"), noHash, rowFor("000000000003")});
    f.addFile("000000000001");

    WallpaperLibrary library(f.root);
    const QString note = "1 wallpaper in library.json could not be read here, and is kept in it as it was.";
    EXPECT_FALSE(library.indexUnreadable());
    ASSERT_EQ(library.items().size(), 2);
    EXPECT_EQ(library.items()[0].id, "000000000001");
    EXPECT_EQ(library.items()[1].id, "000000000003");
    EXPECT_EQ(library.loadProblem(), note);
    EXPECT_EQ(library.lastError(), note);

    LibraryItem edited = library.items()[0];
    edited.title = "Edited";
    ASSERT_TRUE(library.update(edited));
    const QJsonArray saved = indexOnDisk(f.root);
    ASSERT_EQ(saved.size(), 3);
    EXPECT_EQ(saved[0].toObject().value("title"), "Edited");
    EXPECT_EQ(saved[1].toObject().value("id"), "000000000003");
    // Held rows are written after the readable ones, so the order 1, 2, 3 on disk becomes 1, 3, 2
    // after the first save.
    EXPECT_EQ(saved[2].toObject(), noHash);

    // The row survives any number of saves and reloads.
    library.reload();
    ASSERT_TRUE(library.update(library.items()[1]));
    EXPECT_EQ(indexOnDisk(f.root)[2].toObject(), noHash);

    LibraryFolder g;
    // Of these five entries only the fourth is readable. The third has a date without the T, the
    // seconds and the Z, and the others are not objects. The save puts the good row at index 0 and
    // the four held ones at 1 to 4 in their old order.
    g.writeIndex(R"([7, "text", {"id":"000000000001","kind":"video","relativePath":"items/000000000001/a.mp4",
        "title":"t","sha256":"s","addedUtc":"2024-05-01 12:34"},
        {"id":"000000000004","kind":"image","relativePath":"items/000000000004/a.png","title":"t","sha256":"s4",
        "addedUtc":"2024-05-01T12:34:56.789Z"}, null])");
    WallpaperLibrary many(g.root);
    ASSERT_EQ(many.items().size(), 1);
    EXPECT_EQ(many.items()[0].addedUTC, QDateTime(QDate(2024, 5, 1), QTime(12, 34, 56, 789), Qt::UTC));
    EXPECT_EQ(many.loadProblem(),
              "4 wallpapers in library.json could not be read here, and are kept in it as they "
              "were.");
    ASSERT_TRUE(many.update(many.items()[0]));
    const QJsonArray back = indexOnDisk(g.root);
    ASSERT_EQ(back.size(), 5);
    EXPECT_EQ(back[1], QJsonValue(7));
    EXPECT_EQ(back[2], QJsonValue("text"));
    EXPECT_EQ(back[3].toObject().value("addedUtc"), "2024-05-01 12:34");
    // Even a null entry is kept, so the count of rows never shrinks through a save.
    EXPECT_TRUE(back[4].isNull());
    // Thumbnails of held rows are not known, so none may be cleaned up.
    g.thumb("stray.jpg");
    many.forgetOrphanThumbnails();
    EXPECT_TRUE(QFileInfo::exists(g.root + "/thumbs/stray.jpg"));
}

// No item files are created here, so resolving a path and finding an item by it must work without
// the file being on disk.
TEST(LibraryStore, ResolvesPathsAndFindsItems)
{
    LibraryFolder f;
    QJsonObject back = rowFor("3f9a0c1b2d4e");
    // Backslashes and doubled slashes in a stored path are accepted and come out as single forward
    // slashes.
    back.insert("relativePath", "items\\3f9a0c1b2d4e\\clip.mp4");
    QJsonObject doubled = rowFor("00000000000a", "Clip.MP4");
    doubled.insert("relativePath", "items/00000000000a//Clip.MP4");
    f.writeIndex(QJsonArray{back, doubled});
    WallpaperLibrary library(f.root);
    ASSERT_EQ(library.items().size(), 2);
    EXPECT_EQ(library.path(library.items()[0]), f.root + "/items/3f9a0c1b2d4e/clip.mp4");
    EXPECT_EQ(library.path(library.items()[1]), f.root + "/items/00000000000a/Clip.MP4");
    EXPECT_EQ(library.thumbnailPath(library.items()[0]), f.root + "/thumbs/3f9a0c1b2d4e.jpg");

    EXPECT_EQ(library.find("3f9a0c1b2d4e")->id, "3f9a0c1b2d4e");
    // Ids are matched exactly, in contrast to the path lookups below, which ignore case.
    EXPECT_EQ(library.find("3F9A0C1B2D4E"), std::nullopt);

    const QString file = f.root + "/items/00000000000a/Clip.MP4";
    const QString found = "00000000000a";
    EXPECT_EQ(library.findByAbsolutePath(file)->id, found);
    // The whole path is changed to upper case, temporary folder included, so the comparison cannot
    // rely on the root keeping its spelling.
    EXPECT_EQ(library.findByAbsolutePath(file.toUpper())->id, found);
    EXPECT_EQ(library.findByAbsolutePath(QUrl::fromLocalFile(file).toString())->id, found);
    // The dot segments must be resolved before comparing; this path also differs from the stored
    // one in the case of the file name.
    EXPECT_EQ(library.findByAbsolutePath(f.root + "/items/./00000000000a/../00000000000a/clip.mp4")->id,
              found);
    EXPECT_EQ(library.findByAbsolutePath(QString("  \n")), std::nullopt);
    EXPECT_EQ(library.findByAbsolutePath(std::nullopt), std::nullopt);
    EXPECT_EQ(library.findByAbsolutePath(f.root + "/items/00000000000a/other.mp4"), std::nullopt);
}

// An item's path must lie in the folder named after its own id, both as written and once links are
// followed. Otherwise path() is empty, and the item stays listed but counts as missing.
TEST(LibraryStore, NeverFollowsIndexPathsOutOfTheItemFolder)
{
    LibraryFolder f;
    const QString outside = f.temp.write("outside/secret.mp4", "secret");
    const QString outsideFolder = f.temp.path() + "/outside";

    QJsonObject dotted = rowFor("000000000001");
    // Three steps up from items/000000000001 pass items and Library and end in the temporary
    // folder, so this names the real outside file and fails only because it leaves the item
    // folder.
    dotted.insert("relativePath", "items/000000000001/../../../outside/secret.mp4");
    QJsonObject absolute = rowFor("000000000002");
    absolute.insert("relativePath", outside);
    // The id itself climbs here: items/../../outside leads to the outside folder, and a thumbnail
    // path built from it would leave the library in the same way.
    QJsonObject foreignID = rowFor("../../outside");
    QJsonObject otherItem = rowFor("000000000004");
    // Stays inside the library and names a file that exists, yet is refused because the folder
    // belongs to another id.
    otherItem.insert("relativePath", "items/000000000005/clip.mp4");
    f.addFile("000000000005");
    // A link inside the item folder that leads out, and an item folder that is itself such a link.
    QDir().mkpath(f.root + "/items/000000000006");
    QFile::link(outside, f.root + "/items/000000000006/clip.mp4");
    QFile::link(outsideFolder, f.root + "/items/000000000007");
    // The text of this path is faultless; only following the link at items/000000000007 shows that
    // it leads out.
    QJsonObject linkedFolder = rowFor("000000000007", "secret.mp4", "secret-sha");
    f.writeIndex(QJsonArray{dotted, absolute, foreignID, otherItem, rowFor("000000000006"), linkedFolder});

    WallpaperLibrary library(f.root);
    ASSERT_EQ(library.items().size(), 6);
    for (const LibraryItem& item : library.items())
        EXPECT_TRUE(library.path(item).isEmpty()) << item.id.toStdString();
    EXPECT_TRUE(library.thumbnailPath(library.items()[2]).isEmpty());
    EXPECT_EQ(library.findByAbsolutePath(outside), std::nullopt);

    const auto result = library.verify();
    EXPECT_EQ(result.missing.size(), 6);
    EXPECT_TRUE(result.indexWritten);
    for (const LibraryItem& item : library.items())
        EXPECT_TRUE(item.missing);

    // Removing them deletes nothing they point at.
    for (const char* id : {"000000000001", "000000000002", "../../outside", "000000000006", "000000000007"})
        EXPECT_TRUE(library.remove(id));
    EXPECT_EQ(readAll(outside), "secret");
    // Matters for the next check as well: an existence test follows links, so with the target
    // still there a false answer can only mean that the link is gone.
    EXPECT_TRUE(QFileInfo(outsideFolder).isDir());
    EXPECT_FALSE(QFileInfo::exists(f.root + "/items/000000000007")); // only the link went
    EXPECT_TRUE(QFileInfo::exists(f.root + "/items/000000000005/clip.mp4"));
}

// A failed update keeps the edit in memory, unlike a failed remove, which is refused as a whole.
TEST(LibraryStore, ReportsAFailedSaveAndKeepsTheChangeInMemory)
{
    LibraryFolder f;
    f.writeIndex(QJsonArray{rowFor("000000000001")});
    WallpaperLibrary library(f.root);
    ASSERT_EQ(library.items().size(), 1);

    // Something took the index's place after it was read.
    QFile::remove(f.root + "/library.json");
    // The inner folder keeps library.json from being empty, so a save can neither rename a file
    // over it nor clear it away as an empty folder.
    QDir().mkpath(f.root + "/library.json/inside");
    LibraryItem edited = library.items()[0];
    edited.title = "Edited";
    EXPECT_FALSE(library.update(edited));
    ASSERT_TRUE(library.lastError().has_value());
    EXPECT_TRUE(library.lastError()->startsWith("library index could not be written ("))
        << library.lastError()->toStdString();
    EXPECT_TRUE(library.lastError()->endsWith(")"));
    EXPECT_EQ(library.items()[0].title, "Edited");
    EXPECT_FALSE(QFileInfo::exists(f.root + "/library.json.tmp"));

    // A failed save still counts as written, so the changed flag is shown; the failure is in lastError.
    const auto result = library.verify();
    EXPECT_EQ(result.missing.size(), 1);
    EXPECT_TRUE(result.indexWritten);
    EXPECT_TRUE(library.items()[0].missing);
    EXPECT_TRUE(library.lastError()->startsWith("library index could not be written ("));
    // The first verify already set the flag in memory. With nothing left to change, no save is
    // tried again, even though the disk never received the first one.
    EXPECT_FALSE(library.verify().indexWritten) << "nothing changed the second time";
}

TEST(LibraryStore, SavesThroughATemporaryFileAndNeverThroughALink)
{
    LibraryFolder f;
    f.writeIndex(QJsonArray{rowFor("000000000001")});
    const QString elsewhere = f.temp.write("elsewhere.txt", "keep me");
    // Opening the temporary name for writing without removing the link first would overwrite
    // elsewhere.txt, and renaming it would turn the index itself into a link.
    QFile::link(elsewhere, f.root + "/library.json.tmp");
    WallpaperLibrary library(f.root);
    ASSERT_TRUE(library.update(library.items()[0]));
    EXPECT_EQ(readAll(elsewhere), "keep me");
    EXPECT_FALSE(QFileInfo::exists(f.root + "/library.json.tmp"));
    EXPECT_EQ(indexOnDisk(f.root).size(), 1);
    EXPECT_FALSE(QFileInfo(f.root + "/library.json").isSymLink());
}

TEST(LibraryUpkeep, UpdatesWholeRecordsOnly)
{
    LibraryFolder f;
    f.writeIndex(QJsonArray{rowFor("000000000001"), rowFor("000000000002")});
    f.addFile("000000000001");
    WallpaperLibrary library(f.root);

    LibraryItem changed = library.items()[0];
    changed.title = "New";
    changed.fit = FitMode::center;
    changed.missing = true;
    changed.trimEnd = 3.5;
    EXPECT_TRUE(library.update(changed));
    EXPECT_TRUE(library.items()[0].sameFieldsAs(changed));
    EXPECT_EQ(readAll(f.root + "/items/000000000001/clip.mp4"), "video");
    library.reload();
    EXPECT_TRUE(library.items()[0].sameFieldsAs(changed));

    // Taken after a good save, so the two refused updates and the remove below can be shown to
    // leave every byte as it was.
    const QByteArray before = readAll(f.root + "/library.json");
    library.remove("nothing"); // leaves lastError alone, as does an update of an unknown id
    LibraryItem stranger("00000000000f", WallpaperKind::image, "items/00000000000f/a.png", "t", "s");
    EXPECT_FALSE(library.update(stranger));
    EXPECT_EQ(library.lastError(), std::nullopt);
    EXPECT_EQ(readAll(f.root + "/library.json"), before);

    // A record that cannot be written (a number JSON has no form for) fails the save, not the file.
    changed.trimEnd = std::numeric_limits<double>::infinity();
    EXPECT_FALSE(library.update(changed));
    EXPECT_EQ(library.lastError(), "library index could not be written (a number in it is not finite)");
    EXPECT_EQ(readAll(f.root + "/library.json"), before);
}

// Files are deleted only for an id of the library's own form. For other ids the row goes, but the
// folder and the thumbnail stay.
TEST(LibraryUpkeep, RemovesItemsWithTheirFiles)
{
    LibraryFolder f;
    QJsonObject upper = rowFor("3F9A0C1B2D4E");
    QJsonArray rows{rowFor("3f9a0c1b2d4e"), rowFor("ABC"), upper, rowFor("000000000009"),
                    rowFor("000000000009")};
    f.writeIndex(rows);
    f.addFile("3f9a0c1b2d4e");
    f.addFile("3f9a0c1b2d4e", "sub/deeper.css", "css");
    f.thumb("3f9a0c1b2d4e.jpg");
    f.addFile("ABC");
    // Differs from the first id only in case, so its folder is a separate one only where the file
    // system tells case apart. Removing the lower-case item must leave this row and folder alone.
    f.addFile("3F9A0C1B2D4E");
    f.thumb("ABC.jpg");
    WallpaperLibrary library(f.root);
    ASSERT_EQ(library.items().size(), 5);

    EXPECT_TRUE(library.remove("3f9a0c1b2d4e"));
    EXPECT_FALSE(QFileInfo::exists(f.root + "/items/3f9a0c1b2d4e"));
    EXPECT_FALSE(QFileInfo::exists(f.root + "/thumbs/3f9a0c1b2d4e.jpg"));
    EXPECT_EQ(library.find("3f9a0c1b2d4e"), std::nullopt);
    EXPECT_EQ(library.lastError(), std::nullopt);

    for (const QString& id : {QString("ABC"), QString("3F9A0C1B2D4E")}) {
        // The result is true because the row is gone; lastError only explains why the files
        // remain.
        EXPECT_TRUE(library.remove(id));
        EXPECT_EQ(library.lastError(),
                  id + " is not a library id; its row is removed and nothing is deleted");
        EXPECT_TRUE(QFileInfo::exists(f.root + "/items/" + id + "/clip.mp4"));
    }
    EXPECT_TRUE(QFileInfo::exists(f.root + "/thumbs/ABC.jpg"));

    // A repeated id goes with all its rows.
    EXPECT_TRUE(library.remove("000000000009"));
    EXPECT_TRUE(library.items().isEmpty());
    EXPECT_EQ(indexOnDisk(f.root), QJsonArray());
    EXPECT_FALSE(library.remove("000000000009"));
}

// Fixes the order inside remove: the index has to be saved before a file is touched. Deleting
// first would leave a row whose wallpaper is lost whenever the save fails.
TEST(LibraryUpkeep, ARemovalWhoseIndexCannotBeWrittenIsRefusedAndDeletesNothing)
{
    LibraryFolder f;
    f.writeIndex(QJsonArray{rowFor("3f9a0c1b2d4e")});
    f.addFile("3f9a0c1b2d4e");
    f.thumb("3f9a0c1b2d4e.jpg");
    WallpaperLibrary library(f.root);
    // A folder where the index's temporary file goes stops the write, even for root.
    ASSERT_TRUE(QDir().mkpath(f.root + "/library.json.tmp"));

    EXPECT_FALSE(library.remove("3f9a0c1b2d4e"));
    ASSERT_TRUE(library.lastError());
    EXPECT_TRUE(library.lastError()->startsWith("library index could not be written"));
    // The row is still in memory too, which lets the caller simply try again.
    EXPECT_TRUE(library.find("3f9a0c1b2d4e"));
    EXPECT_TRUE(QFileInfo::exists(f.root + "/items/3f9a0c1b2d4e/clip.mp4"));
    EXPECT_TRUE(QFileInfo::exists(f.root + "/thumbs/3f9a0c1b2d4e.jpg"));
    EXPECT_EQ(indexOnDisk(f.root).size(), 1);

    // Once the index can be written the same removal goes through.
    ASSERT_TRUE(QDir(f.root + "/library.json.tmp").removeRecursively());
    EXPECT_TRUE(library.remove("3f9a0c1b2d4e"));
    EXPECT_FALSE(QFileInfo::exists(f.root + "/items/3f9a0c1b2d4e"));
    EXPECT_EQ(indexOnDisk(f.root), QJsonArray());
}

// Derived caches belong to content, not to an item, so the callback runs only when no remaining
// row has the same hash. Hashes are compared without regard to case: removing item 1 is silent
// because "SAME" still matches "same", and removing item 2 reports its own spelling.
TEST(LibraryUpkeep, ForgetsDerivedCachesWithTheLastCopyOfTheContent)
{
    LibraryFolder f;
    f.writeIndex(QJsonArray{rowFor("000000000001", "a.mp4", "same"), rowFor("000000000002", "b.mp4", "SAME"),
                            rowFor("000000000003", "c.mp4", "other")});
    WallpaperLibrary library(f.root);
    QStringList forgotten;
    library.forgetDerivedCache = [&](const QString& sha) { forgotten.append(sha); };

    EXPECT_TRUE(library.remove("000000000001"));
    EXPECT_TRUE(forgotten.isEmpty());
    EXPECT_TRUE(library.remove("000000000002"));
    EXPECT_EQ(forgotten, QStringList{"SAME"});

    library.forgetDerivedCache = nullptr;
    EXPECT_TRUE(library.remove("000000000003")); // no callback installed: skipped
}

// The missing list describes the current state at each call, while indexWritten tells only whether
// a flag changed in that call. The file here goes from present to missing, still missing and back,
// which gives false, true, false and true.
TEST(LibraryUpkeep, VerifyFlagsAndClearsMissingFiles)
{
    LibraryFolder f;
    f.writeIndex(QJsonArray{rowFor("000000000001"), rowFor("000000000002", "index.html")});
    const QString file = f.addFile("000000000001");
    f.addFile("000000000002", "index.html", "<html>");
    WallpaperLibrary library(f.root);

    EXPECT_EQ(library.verify(), WallpaperLibrary::VerifyResult{});
    QFile::remove(file);
    auto result = library.verify();
    ASSERT_EQ(result.missing.size(), 1);
    EXPECT_EQ(result.missing[0].id, "000000000001");
    EXPECT_TRUE(result.missing[0].missing);
    EXPECT_TRUE(result.indexWritten);
    EXPECT_EQ(indexOnDisk(f.root)[0].toObject().value("missing"), true);

    result = library.verify();
    EXPECT_EQ(result.missing.size(), 1);
    EXPECT_FALSE(result.indexWritten);

    f.addFile("000000000001");
    result = library.verify();
    EXPECT_TRUE(result.missing.isEmpty());
    EXPECT_TRUE(result.indexWritten);
    EXPECT_FALSE(library.items()[0].missing);
    EXPECT_EQ(indexOnDisk(f.root)[0].toObject().value("missing"), false);
}

// Only an entry named exactly id.jpg for a listed id stays. The rest goes, folders and other file
// types included, and the upper-case .JPG too, since the match respects case.
TEST(LibraryUpkeep, ForgetsOrphanThumbnails)
{
    LibraryFolder f;
    f.writeIndex(QJsonArray{rowFor("000000000001"), rowFor("ABC")});
    f.thumb("000000000001.jpg");
    // Kept, because the sweep asks only whether a row has this id, not whether the id has the
    // library's own form.
    f.thumb("ABC.jpg");
    f.thumb("old.jpg");
    f.thumb("notes.txt");
    f.thumb("000000000001.JPG");
    f.thumb("folder/inside.jpg");
    const QString outside = f.temp.write("outside/keep.jpg", "x");
    // The sweep has to delete the link itself and not descend into the folder behind it.
    QFile::link(f.temp.path() + "/outside", f.root + "/thumbs/link");
    WallpaperLibrary library(f.root);
    library.forgetOrphanThumbnails();
    QStringList left =
        QDir(f.root + "/thumbs").entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System);
    left.sort();
    EXPECT_EQ(left, (QStringList{"000000000001.jpg", "ABC.jpg"}));
    EXPECT_EQ(readAll(outside), "x");
}

// A thumbnail is written under a temporary name and renamed; a sweep that runs meanwhile (a video's
// thumbnail finished on another thread) leaves it to finish, and still takes what interrupted writes left.
TEST(LibraryUpkeep, LeavesAThumbnailBeingWrittenToFinish)
{
    LibraryFolder f;
    f.writeIndex(QJsonArray{rowFor("000000000001"), rowFor("000000000002")});
    f.thumb("000000000001.jpg");
    const QString writing = f.thumb("000000000002.jpg.Ab12Cd");
    const QString abandoned = f.thumb("000000000001.jpg.Zx98Qw");
    // Qt can set a file's time only while the file is open. Moving it back by 3600 seconds makes
    // this look like an interrupted write; it differs from the spared file in age, since both
    // belong to existing items.
    QFile old(abandoned);
    ASSERT_TRUE(old.open(QIODevice::ReadWrite));
    ASSERT_TRUE(
        old.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
    old.close();
    f.thumb("000000000009.jpg.Ab12Cd");  // of an item that is gone
    // Seven characters follow the dot here, and in the next name an X stands where the dot should
    // be; both are swept despite being new.
    f.thumb("000000000002.jpg.Ab12Cd7"); // not the name of a write
    f.thumb("000000000002.jpgXAb12Cd");

    WallpaperLibrary library(f.root);
    library.forgetOrphanThumbnails();
    QStringList left = QDir(f.root + "/thumbs").entryList(QDir::NoDotAndDotDot | QDir::AllEntries);
    left.sort();
    EXPECT_EQ(left, (QStringList{"000000000001.jpg", "000000000002.jpg.Ab12Cd"}));
    // Finishes the write as the other thread would, by renaming, which works only if the sweep
    // left the temporary file in place.
    EXPECT_TRUE(QFile::rename(writing, f.root + "/thumbs/000000000002.jpg"));
}

TEST(LibraryUpkeep, NeverEmptiesAThumbnailFolderThatLeadsOutOfTheLibrary)
{
    // thumbs is a link to a folder of the user's own pictures: none of them is a thumbnail of an item.
    LibraryFolder f;
    const QString pictures = f.temp.path() + "/Pictures";
    const QString photo = f.temp.write("Pictures/holiday.jpg", "photo");
    f.temp.write("Pictures/000000000001.jpg", "thumb");
    QDir().mkpath(f.root);
    // Has to happen before the library is constructed, because the constructor would otherwise
    // make a real thumbs folder at this path. The root is made first, since creating a link does
    // not create its parent folder.
    ASSERT_TRUE(QFile::link(pictures, f.root + "/thumbs"));
    f.writeIndex(QJsonArray{rowFor("000000000001")});
    WallpaperLibrary library(f.root);
    library.forgetOrphanThumbnails();
    EXPECT_EQ(readAll(photo), "photo");

    // A library reached through a link of its own is still cleaned.
    LibraryFolder real;
    real.writeIndex(QJsonArray{rowFor("000000000001")});
    real.thumb("000000000001.jpg");
    real.thumb("old.jpg");
    const QString linkedRoot = real.temp.path() + "/Linked";
    ASSERT_TRUE(QFile::link(real.root, linkedRoot));
    // The thumbs folder resolves to a place under the real root and not under the text of
    // linkedRoot. The check for leading out must therefore resolve the root as well, or this
    // library would never be cleaned.
    WallpaperLibrary throughLink(linkedRoot);
    throughLink.forgetOrphanThumbnails();
    EXPECT_FALSE(QFileInfo::exists(real.root + "/thumbs/old.jpg"));
    EXPECT_TRUE(QFileInfo::exists(real.root + "/thumbs/000000000001.jpg"));
}
