// The library's own folders (the staging folder, items/, thumbs/) are worked in only as folders of its
// own: a link or a file planted in their place is refused, never followed, and the user's files it
// points at survive. Real links and real files throughout.
#include "Library/LibraryRules.h"
#include "Library/WallpaperLibrary.h"
#include "Support/NoReplaceRename.h"
#include "Support/OwnFolder.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <thread>

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

using namespace tavimora;
using tavimora::test::readAll;
using tavimora::test::TempFolder;

namespace {

// Sets a file's or folder's modification time two hours back, as an earlier run's leftovers would be.
void age(const QString& path)
{
    const timeval old[2] = {{::time(nullptr) - 7200, 0}, {::time(nullptr) - 7200, 0}};
    ASSERT_EQ(::lutimes(QFile::encodeName(path).constData(), old), 0) << path.toStdString();
}

void link(const QString& target, const QString& at)
{
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(at).constData()), 0)
        << at.toStdString();
}

// Every entry below a folder, as relative paths, links not followed.
QStringList everything(const QString& folder)
{
    QStringList out;
    QDir dir(folder);
    for (const QFileInfo& entry : dir.entryInfoList(
             QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name)) {
        out.append(entry.fileName());
        if (entry.isDir() && !entry.isSymLink())
            for (const QString& inner : everything(entry.filePath()))
                out.append(entry.fileName() + u'/' + inner);
    }
    return out;
}

// The user's folder that a planted link points at: a sub-folder an hour old with a file in it, and a
// folder named like an item.
struct Documents
{
    explicit Documents(const TempFolder& t) : path(t.file("Documents"))
    {
        t.write("Documents/keep/file.txt", "the user's words");
        t.write("Documents/0123456789abcdef/notes.txt", "named like a staging folder");
        t.write("Documents/abcdefabcdef/page.txt", "named like an item");
        age(path + "/keep/file.txt");
        age(path + "/keep");
        age(path + "/0123456789abcdef");
        before = everything(path);
    }
    void expectUntouched() const
    {
        EXPECT_EQ(everything(path), before);
        EXPECT_EQ(readAll(path + "/keep/file.txt"), "the user's words");
    }
    QString path;
    QStringList before;
};

}

TEST(OwnFolder, ALinkOrAFileInPlaceOfAFolderIsRefusedAndRemovalNeverFollowsLinks)
{
    TempFolder t;
    t.write("elsewhere/precious.txt", "keep me");
    QDir().mkpath(t.file("base/real"));
    link(t.file("elsewhere"), t.file("base/link"));
    t.write("base/plain", "a file");
    Result<OwnFolder> base = OwnFolder::open(t.file("base"));
    ASSERT_TRUE(base);

    struct Case
    {
        const char* name;
        bool create;
        const char* error; // empty when it opens
    };
    const Case cases[] = {
        {"real", false, ""},
        {"fresh", true, ""},
        {"link", true, "x is a link, not a folder of its own"},
        {"plain", true, "x is a file, not a folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result<OwnFolder> opened = OwnFolder::openInside(base.value(), c.name, c.create, "x");
        EXPECT_EQ(opened.error(), QString::fromUtf8(c.error));
        EXPECT_EQ(opened.ok(), QByteArray(c.error).isEmpty());
    }
    EXPECT_TRUE(QFileInfo(t.file("base/fresh")).isDir());

    // A tree with a link inside: the link goes, what it points at stays.
    t.write("base/real/inner/a.txt", "a");
    link(t.file("elsewhere"), t.file("base/real/inner/out"));
    EXPECT_TRUE(base->remove("real"));
    EXPECT_TRUE(base->remove("link"));
    EXPECT_FALSE(entryExists(t.file("base/real")));
    EXPECT_FALSE(entryExists(t.file("base/link")));
    EXPECT_EQ(readAll(t.file("elsewhere/precious.txt")), "keep me");
    EXPECT_TRUE(entryExists(t.file("base/plain")));
}

// NFS and several FUSE file systems answer EINVAL to the no-replace rename: a move there still goes, and
// still never replaces anything already at the target.
TEST(OwnFolder, AMoveWhereTheNoReplaceRenameIsRefusedStillNeverReplacesAnything)
{
    struct Answer
    {
        ~Answer() { answerNoReplaceRenameWith(0); }
    } reset;
    for (const int refused : {0, EINVAL, ENOSYS, EOPNOTSUPP}) {
        answerNoReplaceRenameWith(refused);
        for (const bool folder : {false, true}) {
            for (const bool taken : {false, true}) {
                SCOPED_TRACE(testing::Message()
                             << "refused " << refused << (folder ? ", a folder" : ", a file")
                             << (taken ? ", target taken" : ", target free"));
                TempFolder t;
                const QString entry =
                    folder ? QStringLiteral("from/entry/inner.txt") : QStringLiteral("from/entry");
                t.write(entry, "moving");
                QDir().mkpath(t.file("to"));
                if (taken)
                    t.write(folder ? "to/there/kept.txt" : "to/there", "already there");
                Result<OwnFolder> from = OwnFolder::open(t.file("from"));
                Result<OwnFolder> to = OwnFolder::open(t.file("to"));
                ASSERT_TRUE(from && to);

                EXPECT_EQ(from->moveTo("entry", to.value(), "there"), taken ? EEXIST : 0);
                const QString moved = folder ? t.file("to/there/inner.txt") : t.file("to/there");
                if (taken) {
                    EXPECT_EQ(readAll(t.file(entry)), "moving");
                    EXPECT_EQ(readAll(folder ? t.file("to/there/kept.txt") : moved), "already there");
                    EXPECT_EQ(everything(t.file("to")),
                              folder ? QStringList({"there", "there/kept.txt"}) : QStringList{"there"});
                } else {
                    EXPECT_EQ(readAll(moved), "moving");
                    EXPECT_FALSE(entryExists(t.file("from/entry")));
                }
            }
        }
    }
}

// The launch sweep once emptied whatever folder a link in place of .incoming led to.
TEST(LibraryOwnFolders, TheSweepNeverFollowsALinkAndRemovesOnlyWhatTheImportMakes)
{
    {
        TempFolder t;
        const Documents documents(t);
        WallpaperLibrary library(t.file("Library"));
        link(documents.path, t.file("Library/.incoming"));
        EXPECT_EQ(
            library.sweepStaging(),
            "the library's staging folder .incoming is a link, not a folder of its own; nothing in it is "
            "swept");
        documents.expectUntouched();
        EXPECT_TRUE(QFileInfo(t.file("Library/.incoming")).isSymLink());
    }
    {
        TempFolder t;
        const Documents documents(t);
        WallpaperLibrary library(t.file("Library"));
        const QString staging = t.file("Library/.incoming");
        t.write("Library/.incoming/00112233aabbccdd/item/old.png", "left by a run that ended");
        t.write("Library/.incoming/8899aabbccddeeff/item/new.png", "being filled now");
        t.write("Library/.incoming/Not-Ours/kept.txt", "not of the import's form");
        link(documents.path, staging + "/0123456789abcdef"); // of the form, but a link
        age(staging + "/00112233aabbccdd");
        age(staging + "/Not-Ours");
        ::lutimes(QFile::encodeName(staging + "/0123456789abcdef").constData(), nullptr);
        EXPECT_EQ(library.sweepStaging(), "");
        EXPECT_EQ(everything(staging), (QStringList{"0123456789abcdef", "8899aabbccddeeff",
                                                    "8899aabbccddeeff/item", "8899aabbccddeeff/item/new.png",
                                                    "Not-Ours", "Not-Ours/kept.txt"}));
        documents.expectUntouched();
    }
}

// A link or a plain file in place of .incoming: nothing is staged, nothing is written where the link
// leads, and the import says why.
TEST(LibraryOwnFolders, StagingRefusesALinkOrAFileInPlaceOfItsFolder)
{
    struct Case
    {
        const char* planted;
        const char* refusal;
    };
    const Case cases[] = {
        {"link", "the library's staging folder .incoming is a link, not a folder of its own"},
        {"file", "the library's staging folder .incoming is a file, not a folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.planted);
        TempFolder t;
        const Documents documents(t);
        const QString still = t.write("in/still.png", "picture bytes");
        WallpaperLibrary library(t.file("Library"));
        if (QByteArray(c.planted) == "link")
            link(documents.path, t.file("Library/.incoming"));
        else
            t.write("Library/.incoming", "a plain file");

        const auto prepared = WallpaperLibrary::prepareImport(still, library.root(), {}, QSize(4, 4));
        EXPECT_EQ(prepared.refusal, QString::fromUtf8(c.refusal));
        EXPECT_TRUE(prepared.staged.isEmpty());
        // Moving in never falls back to copying the bytes itself.
        EXPECT_FALSE(library.importPrepared(prepared));
        EXPECT_EQ(library.lastError(), QString::fromUtf8(c.refusal));
        EXPECT_TRUE(library.items().isEmpty());
        EXPECT_TRUE(everything(t.file("Library/items")).isEmpty());
        documents.expectUntouched();
        if (QByteArray(c.planted) == "file") {
            EXPECT_EQ(readAll(t.file("Library/.incoming")), "a plain file");
        }
    }
}

// items/ and thumbs/ replaced by links to the user's folder: imports are refused, removal and the
// thumbnail sweep delete nothing there.
TEST(LibraryOwnFolders, LinksInPlaceOfItemsAndThumbsAreNeverFollowed)
{
    TempFolder t;
    const QString still = t.write("in/still.png", "picture bytes");
    const QString other = t.write("in/other.png", "other bytes");
    WallpaperLibrary library(t.file("Library"));
    const auto held = library.importItem(still);
    ASSERT_TRUE(held);
    const Documents documents(t);

    ASSERT_TRUE(QDir(t.file("Library/items")).removeRecursively());
    link(documents.path, t.file("Library/items"));
    const auto prepared = WallpaperLibrary::prepareImport(other, library.root(), {}, QSize(4, 4));
    ASSERT_FALSE(prepared.staged.isEmpty());
    EXPECT_FALSE(library.importPrepared(prepared));
    EXPECT_EQ(library.lastError(), "a folder could not be made in the library: the library's folder items is "
                                   "a link, not a folder of its own");
    EXPECT_FALSE(library.importItem(other));
    EXPECT_EQ(library.lastError(), "a folder could not be made in the library: the library's folder items is "
                                   "a link, not a folder of its own");
    EXPECT_EQ(library.items().size(), 1);

    // A row naming a folder the link's target happens to hold.
    LibraryItem planted = *held;
    planted.id = "abcdefabcdef";
    planted.relativePath = "items/abcdefabcdef/page.txt";
    planted.sha256 = QString(64, u'b');
    // Written by hand, as an edited index would be.
    t.write("Library/library.json", QJsonDocument(QJsonArray{held->toJson(), planted.toJson()}).toJson());
    library.reload();
    ASSERT_EQ(library.items().size(), 2);
    EXPECT_TRUE(library.remove("abcdefabcdef"));
    EXPECT_EQ(library.lastError(),
              "the library's folder items is a link, not a folder of its own; nothing was deleted");

    ASSERT_TRUE(QDir(t.file("Library/thumbs")).removeRecursively());
    link(documents.path, t.file("Library/thumbs"));
    library.forgetOrphanThumbnails();
    documents.expectUntouched();
    EXPECT_TRUE(
        QDir(t.file("Library/.incoming")).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
}

// A batch of imports writes the index once, when its hold is released.
TEST(LibraryOwnFolders, HeldSavesWriteTheIndexOnceForABatch)
{
    TempFolder t;
    WallpaperLibrary library(t.file("Library"));
    const WallpaperLibrary::SaveHold hold = library.holdSaves();
    for (int i = 0; i < 5; ++i) {
        const QString file = t.write(QStringLiteral("in/%1.png").arg(i), QByteArray::number(i));
        const auto prepared =
            WallpaperLibrary::prepareImport(file, library.root(), library.heldHashes(), QSize(2, 2));
        ASSERT_TRUE(library.importPrepared(prepared, WallpaperLibrary::StagingAfter::removed, hold))
            << library.lastError().value_or("").toStdString();
    }
    EXPECT_EQ(library.indexWrites(), 0);
    EXPECT_FALSE(QFileInfo::exists(library.indexPath()));
    library.releaseSaves(hold);
    EXPECT_EQ(library.indexWrites(), 1);
    WallpaperLibrary again(t.file("Library"));
    EXPECT_EQ(again.items().size(), 5);
}

namespace {

// The ids in library.json as it is on disk now.
QStringList idsOnDisk(const WallpaperLibrary& library)
{
    QStringList ids;
    for (const QJsonValue& row : QJsonDocument::fromJson(readAll(library.indexPath())).array())
        ids.append(row.toObject().value("id").toString());
    return ids;
}

}

// A batch's index write may run elsewhere, later: until it runs the index is as it was; it writes the rows
// as they were when the hold was released, never lands over a later write, and is never lost, even when
// dropped unrun.
TEST(LibraryOwnFolders, AnIndexWriteRunElsewhereLandsInOrderAndIsNeverLost)
{
    TempFolder t;
    WallpaperLibrary library(t.file("Library"));
    QStringList ids;
    const auto importOne = [&](int i, WallpaperLibrary::SaveHold hold) {
        const QString file = t.write(QStringLiteral("in/%1.png").arg(i), QByteArray::number(i));
        const auto prepared =
            WallpaperLibrary::prepareImport(file, library.root(), library.heldHashes(), QSize(2, 2));
        const auto item = library.importPrepared(prepared, WallpaperLibrary::StagingAfter::removed, hold);
        ASSERT_TRUE(item) << library.lastError().value_or("").toStdString();
        ids.append(item->id);
    };

    // Nothing owed by the hold released, or a hold that is not one: no write.
    EXPECT_FALSE(library.releaseSavesLater(library.holdSaves()));
    const WallpaperLibrary::SaveHold batch = library.holdSaves();
    const WallpaperLibrary::SaveHold other = library.holdSaves();
    importOne(0, batch);
    importOne(1, batch);
    EXPECT_FALSE(library.releaseSavesLater(other));
    EXPECT_FALSE(library.releaseSavesLater(12345));
    std::optional<WallpaperLibrary::IndexWrite> first = library.releaseSavesLater(batch);
    ASSERT_TRUE(first);
    EXPECT_EQ(library.indexWrites(), 1);
    EXPECT_FALSE(QFileInfo::exists(library.indexPath()));

    // Run on another thread, it writes the rows taken at the release, not those added since.
    const WallpaperLibrary::SaveHold second = library.holdSaves();
    importOne(2, second);
    std::thread writer([&] { EXPECT_EQ(first->run(), std::nullopt); });
    writer.join();
    EXPECT_EQ(idsOnDisk(library), ids.mid(0, 2));
    EXPECT_EQ(first->run(), std::nullopt) << "a second run writes nothing";

    // A later write lands first: the earlier one, run after it, leaves it alone.
    std::optional<WallpaperLibrary::IndexWrite> overtaken = library.releaseSavesLater(second);
    ASSERT_TRUE(overtaken);
    ASSERT_TRUE(library.remove(ids[0]));
    EXPECT_EQ(idsOnDisk(library), ids.mid(1, 2));
    EXPECT_EQ(overtaken->run(), std::nullopt);
    EXPECT_EQ(idsOnDisk(library), ids.mid(1, 2));

    // Dropped without running, it writes as it goes.
    const WallpaperLibrary::SaveHold third = library.holdSaves();
    importOne(3, third);
    library.releaseSavesLater(third).reset();
    EXPECT_EQ(idsOnDisk(library), ids.mid(1, 3));
    EXPECT_EQ(WallpaperLibrary(t.file("Library")).items().size(), 3);
}

// A write that cannot land says why, and the library keeps the sentence as its problem.
TEST(LibraryOwnFolders, AnIndexWriteRunElsewhereThatFailsSaysWhy)
{
    TempFolder t;
    WallpaperLibrary library(t.file("Library"));
    const WallpaperLibrary::SaveHold hold = library.holdSaves();
    const QString file = t.write("in/a.png", "a");
    ASSERT_TRUE(library.importPrepared(WallpaperLibrary::prepareImport(file, library.root(), {}, QSize(2, 2)),
                                       WallpaperLibrary::StagingAfter::removed, hold));
    std::optional<WallpaperLibrary::IndexWrite> write = library.releaseSavesLater(hold);
    ASSERT_TRUE(write);
    // A folder in the index's place cannot be replaced by a file.
    ASSERT_TRUE(QDir().mkpath(library.indexPath() + "/in-the-way"));
    const std::optional<QString> failure = write->run();
    ASSERT_TRUE(failure);
    EXPECT_TRUE(failure->startsWith("library index could not be written (")) << failure->toStdString();
    library.indexWriteFailed(*failure);
    EXPECT_EQ(library.lastError(), failure);
}

// A picture named like the staging folder's thumbnail keeps its own bytes.
TEST(LibraryOwnFolders, APictureNamedLikeTheStagedThumbnailKeepsItsBytes)
{
    TempFolder t;
    const QString still = t.write("in/thumb.jpg", "the user's picture");
    WallpaperLibrary library(t.file("Library"));
    const auto writeThumbnail = [](const QString&, const QString& to) {
        QFile out(to);
        if (out.open(QIODevice::WriteOnly))
            out.write("a thumbnail");
    };
    const auto prepared = WallpaperLibrary::prepareImport(still, library.root(), {}, QSize(2, 2), writeThumbnail);
    const auto item = library.importPrepared(prepared);
    ASSERT_TRUE(item);
    EXPECT_EQ(readAll(library.path(*item)), "the user's picture");
    EXPECT_EQ(readAll(library.thumbnailPath(*item)), "a thumbnail");
}

TEST(LibraryRules, WhatAFileIsByItsNameThenByWhatItsFirstLookFound)
{
    using Entry = LibraryRules::FirstLook::Entry;
    const auto look = [](Entry entry, qint64 bytes, std::optional<QSize> measured = std::nullopt,
                         bool index = false) {
        LibraryRules::FirstLook facts;
        facts.entry = entry;
        facts.bytes = bytes;
        facts.measured = measured;
        facts.hasIndexHTML = index;
        return std::optional(facts);
    };
    // The size reader gave no answer: no program to read it, or out of time.
    const auto unmeasured = [&](qint64 bytes) {
        std::optional<LibraryRules::FirstLook> facts = look(Entry::file, bytes);
        facts->unmeasured = true;
        return facts;
    };
    struct Case
    {
        const char* path;
        std::optional<LibraryRules::FirstLook> look;
        WallpaperKind kind;
        bool playsAsIs;
        const char* refusal; // empty for none
    };
    const Case cases[] = {
        {"/a/Clip.MP4", std::nullopt, WallpaperKind::video, true, ""},
        {"/a/clip.webm", std::nullopt, WallpaperKind::video, false,
         "this computer cannot play .webm videos; convert it to MP4 first"},
        {"/a/photo.jpeg/", std::nullopt, WallpaperKind::image, true, ""},
        {"/a/page.HTM", std::nullopt, WallpaperKind::web, true, ""},
        {"/a/notes.txt", std::nullopt, WallpaperKind::none, false, "'.txt' is not a supported wallpaper type"},
        {"/a/.mp4", std::nullopt, WallpaperKind::none, false, "'' is not a supported wallpaper type"},
        {"/a/notes.mp4", look(Entry::file, 31), WallpaperKind::video, true, "not a video: it has no video track"},
        {"/a/empty.mp4", look(Entry::file, 0), WallpaperKind::video, true, "not a video: the file is empty"},
        {"/a/clip.mp4", look(Entry::file, 900, QSize(160, 90)), WallpaperKind::video, true, ""},
        {"/a/clip.mp4", look(Entry::file, 900, QSize(0, 0)), WallpaperKind::video, true,
         "not a video: it has no video track"},
        {"/a/unmeasured.mp4", unmeasured(900), WallpaperKind::video, true, ""},
        {"/a/empty.mp4", unmeasured(0), WallpaperKind::video, true, "not a video: the file is empty"},
        {"/a/unmeasured.webm", unmeasured(900), WallpaperKind::video, false,
         "this computer cannot play .webm videos; convert it to MP4 first"},
        {"/a/empty.png", look(Entry::file, 0), WallpaperKind::image, true,
         "not a picture: the file is empty"},
        {"/a/junk.png", look(Entry::file, 12), WallpaperKind::image, true,
         "not a picture: its header cannot be read"},
        {"/a/red.png", look(Entry::file, 80, QSize(4, 4)), WallpaperKind::image, true, ""},
        {"/a/empty.html", look(Entry::file, 0), WallpaperKind::web, true, ""},
        {"/a/gone.png", look(Entry::missing, 0), WallpaperKind::image, true, "file not found"},
        {"/a/pipe.png", look(Entry::unreadable, 0), WallpaperKind::image, true, "could not be read"},
        {"/a/old.avi", look(Entry::file, 99), WallpaperKind::video, false,
         "this computer cannot play .avi videos; convert it to MP4 first"},
        {"/a/site", look(Entry::folder, 0, std::nullopt, true), WallpaperKind::web, true, ""},
        {"/a/site.png", look(Entry::folder, 0), WallpaperKind::web, true, "folder has no index.html"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const LibraryRules::FileVerdict verdict = LibraryRules::whatItIs(c.path, c.look);
        EXPECT_EQ(verdict.kind, c.kind);
        EXPECT_EQ(verdict.playsAsIs, c.playsAsIs);
        EXPECT_EQ(verdict.refusal.value_or(QString()), QString::fromUtf8(c.refusal));
        if (!c.look) {
            EXPECT_EQ(LibraryRules::kindOf(c.path), c.kind);
        }
    }
}
