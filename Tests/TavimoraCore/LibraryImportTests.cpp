#include "Library/WallpaperLibrary.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>

#include <sys/stat.h>
#include <sys/types.h>

using namespace tavimora;
using tavimora::test::makeMedia;
using tavimora::test::readAll;
using tavimora::test::TempFolder;

namespace {

// The pixel size of a video as ffprobe reports it.
std::optional<QSize> probeVideoSize(const QString& path)
{
    QProcess probe;
    probe.start("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries", "stream=width,height",
                            "-of", "csv=p=0:s=x", path});
    if (!probe.waitForFinished(10000) || probe.exitCode() != 0)
        return std::nullopt;
    const QStringList parts = QString::fromUtf8(probe.readAllStandardOutput()).trimmed().split(u'x');
    if (parts.size() != 2)
        return std::nullopt;
    return QSize(parts[0].toInt(), parts[1].toInt());
}

// The size in a PNG's header, enough for a core test that has no image decoder.
std::optional<QSize> pngSize(const QString& path)
{
    const QByteArray head = readAll(path).left(24);
    if (head.size() < 24 || !head.startsWith("\x89PNG"))
        return std::nullopt;
    auto be32 = [&](int at) {
        return int(quint8(head[at]) << 24 | quint8(head[at + 1]) << 16 | quint8(head[at + 2]) << 8 |
                   quint8(head[at + 3]));
    };
    return QSize(be32(16), be32(20));
}

QString sha256(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

QStringList itemFolders(const WallpaperLibrary& library)
{
    return QDir(library.root() + "/items").entryList(QDir::NoDotAndDotDot | QDir::AllEntries);
}

int permissionsOf(const QString& path)
{
    struct stat st
    {
    };
    ::stat(QFile::encodeName(path).constData(), &st);
    return int(st.st_mode & 07777);
}

struct Thumbnails
{
    QList<std::pair<QString, QString>> calls; // (id, destination)
    void attach(WallpaperLibrary& library)
    {
        library.makeThumbnail = [this](const LibraryItem& item, const QString& destination) {
            calls.append({item.id, destination});
        };
    }
};

}

TEST(LibraryImport, CopiesAFileInAndRecordsIt)
{
    TempFolder t;
    const QString source = t.write("in/clip.MOV", "some video bytes");
    WallpaperLibrary library(t.path() + "/Library");
    Thumbnails thumbs;
    thumbs.attach(library);

    const auto item = library.importItem(source, "link", std::nullopt, QString("https://v.example/1"),
                                         QString("A"), std::nullopt, QString("CC0"), {"sea"}, true);
    ASSERT_TRUE(item.has_value()) << library.lastError().value_or("").toStdString();
    EXPECT_EQ(library.lastError(), std::nullopt);
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{12}$").match(item->id).hasMatch()) << item->id.toStdString();
    EXPECT_EQ(item->kind, WallpaperKind::video);
    EXPECT_EQ(item->relativePath, "items/" + item->id + "/clip.MOV");
    EXPECT_EQ(item->title, "clip");
    EXPECT_EQ(item->sha256, sha256("some video bytes"));
    EXPECT_EQ(item->sizeBytes, 16);
    EXPECT_EQ(item->source, "link");
    EXPECT_EQ(item->sourceURL, "https://v.example/1");
    EXPECT_EQ(item->author, "A");
    EXPECT_EQ(item->authorURL, std::nullopt);
    EXPECT_EQ(item->licence, "CC0");
    EXPECT_EQ(item->tags, QList<QString>{"sea"});
    EXPECT_TRUE(item->aiGenerated);
    EXPECT_LE(qAbs(item->addedUTC.secsTo(QDateTime::currentDateTimeUtc())), 5);
    EXPECT_EQ(item->addedUTC.time().msec(), 0);

    const QString copy = library.path(*item);
    EXPECT_EQ(readAll(copy), "some video bytes");
    EXPECT_EQ(permissionsOf(copy), 0644);
    EXPECT_EQ(readAll(source), "some video bytes");
    EXPECT_EQ(thumbs.calls, (QList<std::pair<QString, QString>>{
                                {item->id, library.root() + "/thumbs/" + item->id + ".jpg"}}));

    // What is in memory is what the index holds.
    WallpaperLibrary again(library.root());
    ASSERT_EQ(again.items().size(), 1);
    EXPECT_TRUE(again.items()[0].sameFieldsAs(*item));
}

TEST(LibraryImport, RecognisesContentAlreadyHeld)
{
    TempFolder t;
    const QString first = t.write("Ocean.mp4", "same bytes");
    const QString second = t.write("other name.webm", "same bytes");
    WallpaperLibrary library(t.path() + "/Library");
    Thumbnails thumbs;
    thumbs.attach(library);

    const auto item = library.importItem(first);
    ASSERT_TRUE(item);
    const QByteArray index = readAll(library.indexPath());
    for (const QString& again : {first, second}) {
        const auto duplicate = library.importItem(again, "local", QString("Ignored title"));
        ASSERT_TRUE(duplicate);
        EXPECT_TRUE(duplicate->sameFieldsAs(*item));
        EXPECT_EQ(library.lastError(), std::nullopt);
    }
    EXPECT_EQ(library.items().size(), 1);
    EXPECT_EQ(itemFolders(library).size(), 1);
    EXPECT_EQ(thumbs.calls.size(), 1);
    EXPECT_EQ(readAll(library.indexPath()), index);
}

TEST(LibraryImport, PutsBackTheFileOfAMissingItem)
{
    TempFolder t;
    const QString source = t.write("Sea.mp4", "sea");
    WallpaperLibrary library(t.path() + "/Library");
    Thumbnails thumbs;
    thumbs.attach(library);
    const auto item = library.importItem(source);
    ASSERT_TRUE(item);
    const QString copy = library.path(*item);

    // Deleted, flagged by verify, then given again under another name.
    QFile::remove(copy);
    ASSERT_EQ(library.verify().missing.size(), 1);
    thumbs.calls.clear();
    const QString renamed = t.write("elsewhere/renamed.mp4", "sea");
    auto back = library.importItem(renamed);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->id, item->id);
    EXPECT_EQ(back->title, "Sea");
    EXPECT_EQ(back->relativePath, item->relativePath);
    EXPECT_FALSE(back->missing);
    EXPECT_EQ(readAll(copy), "sea");
    EXPECT_EQ(permissionsOf(copy), 0644);
    EXPECT_FALSE(library.items()[0].missing);
    EXPECT_EQ(library.items().size(), 1);
    // No thumbnail existed, so one is asked for.
    EXPECT_EQ(thumbs.calls.size(), 1);
    WallpaperLibrary reread(library.root());
    EXPECT_FALSE(reread.items()[0].missing);

    // Flagged missing although the file is there: put back over it, thumbnail only when absent.
    t.write("Library/thumbs/" + item->id + ".jpg", "jpeg");
    LibraryItem flagged = library.items()[0];
    flagged.missing = true;
    ASSERT_TRUE(library.update(flagged));
    thumbs.calls.clear();
    back = library.importItem(source);
    ASSERT_TRUE(back);
    EXPECT_FALSE(back->missing);
    EXPECT_TRUE(thumbs.calls.isEmpty());
}

TEST(LibraryImport, ImportingTheLibrarysOwnCopyKeepsIt)
{
    TempFolder t;
    WallpaperLibrary library(t.path() + "/Library");
    const auto item = library.importItem(t.write("Sea.mp4", "only copy"));
    ASSERT_TRUE(item);
    LibraryItem flagged = *item;
    flagged.missing = true;
    ASSERT_TRUE(library.update(flagged));
    QFile::remove(t.file("Sea.mp4"));

    // The only remaining copy is the library's own; putting it back onto itself must not delete it.
    const auto back = library.importItem(library.path(*item));
    ASSERT_TRUE(back) << library.lastError().value_or("").toStdString();
    EXPECT_FALSE(back->missing);
    EXPECT_EQ(readAll(library.path(*item)), "only copy");
}

TEST(LibraryImport, RefusesWhatIsNotAWallpaper)
{
    TempFolder t;
    WallpaperLibrary library(t.path() + "/Library");
    t.write("notes.txt", "x");
    t.write(".mp4", "x");
    t.write("README", "x");
    t.write("site/page.html", "x");
    QFile::link(t.file("gone.mp4"), t.file("dangling.mp4"));
    struct Case
    {
        QString path;
        QString error;
    };
    const Case cases[] = {
        {t.file("notes.txt"), "'.txt' is not a supported wallpaper type"},
        {t.file(".mp4"), "'' is not a supported wallpaper type"},
        {t.file("README"), "'' is not a supported wallpaper type"},
        {t.file("absent.mp4"), "file not found"},
        {t.file("dangling.mp4"), "file not found"},
        {t.file("site"), "folder has no index.html"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(library.importItem(c.path), std::nullopt) << c.path.toStdString();
        EXPECT_EQ(library.lastError(), c.error) << c.path.toStdString();
    }
    EXPECT_TRUE(itemFolders(library).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(library.indexPath()));

    // A later good import clears the last error.
    EXPECT_TRUE(library.importItem(t.write("ok.png", "png")));
    EXPECT_EQ(library.lastError(), std::nullopt);
}

TEST(LibraryImport, NeverTakesAPartialHashAsTheIdentity)
{
    TempFolder t;
    WallpaperLibrary library(t.path() + "/Library");
    // Reading /proc/self/mem from its start fails with an I/O error after the open succeeded.
    QFile::link("/proc/self/mem", t.file("unreadable.mp4"));
    EXPECT_EQ(WallpaperLibrary::hashFile("/proc/self/mem"), std::nullopt);
    EXPECT_EQ(library.importItem(t.file("unreadable.mp4")), std::nullopt);
    EXPECT_EQ(library.lastError(),
              "could not be read to hash it: the disk reported an error while reading it");
    // The application's import reads it on a thread of its own, and refuses it in the same words.
    EXPECT_EQ(
        WallpaperLibrary::prepareImport(t.file("unreadable.mp4"), library.root(), {}, std::nullopt).refusal,
        "could not be read to hash it: the disk reported an error while reading it");

    // A pipe or a device named like a video is not read at all (it would never end).
    ASSERT_EQ(::mkfifo(QFile::encodeName(t.file("pipe.mp4")).constData(), 0600), 0);
    EXPECT_EQ(library.importItem(t.file("pipe.mp4")), std::nullopt);
    EXPECT_EQ(library.lastError(), "could not be read to hash it: it is a named pipe, not a file");
    QFile::link("/dev/zero", t.file("zero.mp4"));
    EXPECT_EQ(library.importItem(t.file("zero.mp4")), std::nullopt);

    // A link inside a web folder is not part of it, so it is never read.
    t.write("site/index.html", "<html>");
    QFile::link("/proc/self/mem", t.file("site/data.bin"));
    EXPECT_EQ(WallpaperLibrary::hashFolder(t.file("site")), sha256("index.html<html>"));
    EXPECT_TRUE(itemFolders(library).isEmpty());
}

TEST(LibraryImport, FollowsALinkToItsTargetsBytes)
{
    TempFolder t;
    WallpaperLibrary library(t.path() + "/Library");
    const QString target = t.write("x.bin", "linked bytes");
    QFile::link(target, t.file("loop.mp4"));
    const auto item = library.importItem(t.file("loop.mp4"));
    ASSERT_TRUE(item);
    EXPECT_EQ(item->kind, WallpaperKind::video);
    EXPECT_EQ(item->relativePath, "items/" + item->id + "/loop.mp4");
    EXPECT_EQ(item->title, "loop");
    EXPECT_EQ(item->sha256, sha256("linked bytes"));
    EXPECT_FALSE(QFileInfo(library.path(*item)).isSymLink());
    EXPECT_EQ(readAll(library.path(*item)), "linked bytes");
}

TEST(LibraryImport, MeasuresRealMediaAndChoosesTheFit)
{
    TempFolder t;
    const QString portrait = t.file("portrait.mp4");
    const QString landscape = t.file("landscape.mp4");
    const QString square = t.file("square.png");
    ASSERT_TRUE(makeMedia(
        portrait, {"-f", "lavfi", "-i", "testsrc2=size=90x160:rate=10", "-t", "0.5", "-pix_fmt", "yuv420p"}));
    ASSERT_TRUE(makeMedia(landscape, {"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=10", "-t", "0.5",
                                      "-pix_fmt", "yuv420p"}));
    ASSERT_TRUE(makeMedia(square, {"-f", "lavfi", "-i", "testsrc2=size=64x64", "-frames:v", "1"}));

    WallpaperLibrary library(t.path() + "/Library");
    QStringList measured;
    library.readVideoSize = [&](const QString& path) {
        measured.append(path);
        return probeVideoSize(path);
    };
    library.readImageSize = [&](const QString& path) {
        measured.append(path);
        return pngSize(path);
    };

    const auto tall = library.importItem(portrait);
    ASSERT_TRUE(tall);
    EXPECT_EQ(std::make_pair(tall->width, tall->height), std::make_pair(qint64(90), qint64(160)));
    EXPECT_EQ(tall->fit, FitMode::fit);
    // The copy inside the library is measured, not the source.
    EXPECT_EQ(measured.last(), library.path(*tall));

    const auto wide = library.importItem(landscape);
    ASSERT_TRUE(wide);
    EXPECT_EQ(wide->width, 160);
    EXPECT_EQ(wide->fit, FitMode::fill);

    const auto box = library.importItem(square);
    ASSERT_TRUE(box);
    EXPECT_EQ(std::make_pair(box->width, box->height), std::make_pair(qint64(64), qint64(64)));
    EXPECT_EQ(box->kind, WallpaperKind::image);
    EXPECT_EQ(box->fit, FitMode::fill);
    EXPECT_EQ(measured.size(), 3);
}

// A file its size reader measures nothing in is no wallpaper: it was once recorded as a 0 x 0 item. It is
// refused with the import road's words, leaving no item folder and no row behind.
TEST(LibraryImport, WhatTheSizeReaderMeasuresNothingInIsRefused)
{
    struct Case
    {
        const char* name;
        QByteArray bytes;
        const char* reason;
    };
    const Case cases[] = {
        {"notes.mp4", "these are my notes, not a video", "not a video: it has no video track"},
        {"empty.mov", "", "not a video: the file is empty"},
        {"text.png", "not a picture", "not a picture: its header cannot be read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder t;
        WallpaperLibrary library(t.path() + "/Library");
        library.readVideoSize = [](const QString& path) { return probeVideoSize(path); };
        library.readImageSize = [](const QString& path) { return pngSize(path); };
        Thumbnails thumbs;
        thumbs.attach(library);
        const QByteArray indexBefore = readAll(library.indexPath());

        EXPECT_FALSE(library.importItem(t.write(c.name, c.bytes)));
        EXPECT_EQ(library.lastError(), QString::fromUtf8(c.reason));
        EXPECT_TRUE(library.items().isEmpty());
        EXPECT_TRUE(itemFolders(library).isEmpty());
        EXPECT_EQ(readAll(library.indexPath()), indexBefore);
        EXPECT_TRUE(thumbs.calls.isEmpty());
    }
}

// A size reader that could not look (no ffprobe, out of time) says nothing against the file: it comes in
// with no size and fills the screen.
TEST(LibraryImport, AVideoTheReaderCouldNotLookAtComesInUnmeasured)
{
    TempFolder t;
    WallpaperLibrary library(t.path() + "/Library");
    library.readVideoSize = [](const QString&) { return WallpaperLibrary::SizeAnswer::noAnswer(); };
    const auto item = library.importItem(t.write("clip.mp4", "a video no reader could look at"));
    ASSERT_TRUE(item) << library.lastError().value_or("").toStdString();
    EXPECT_EQ(std::make_pair(item->width, item->height), std::make_pair(qint64(0), qint64(0)));
    EXPECT_EQ(item->fit, FitMode::fill);
    EXPECT_EQ(library.lastError(), std::nullopt);
    EXPECT_EQ(itemFolders(library).size(), 1);
}

TEST(LibraryImport, HashesWebFoldersByLowerCasedPathsAndBytes)
{
    TempFolder t;
    t.write("one/index.html", "<html>");
    t.write("one/a/x.css", "body{}");
    t.write("two/index.html", "<html>");
    t.write("two/A/X.css", "body{}");
    t.write("moved/index.html", "<html>");
    t.write("moved/b/x.css", "body{}");
    const auto one = WallpaperLibrary::hashFolder(t.file("one"));
    ASSERT_TRUE(one);
    EXPECT_EQ(one, WallpaperLibrary::hashFolder(t.file("two")));
    EXPECT_NE(one, WallpaperLibrary::hashFolder(t.file("moved")));
    // Keys in order, each followed by its bytes, nothing between.
    EXPECT_EQ(*one, sha256("a/x.cssbody{}index.html<html>"));

    // Empty folders add nothing; hidden files count.
    QDir().mkpath(t.file("one/empty/deeper"));
    EXPECT_EQ(WallpaperLibrary::hashFolder(t.file("one")), one);
    t.write("one/.DS_Store", "meta");
    EXPECT_EQ(*WallpaperLibrary::hashFolder(t.file("one")),
              sha256(".ds_storemetaa/x.cssbody{}index.html<html>"));

    // Keys sort by Unicode scalar value: U+FB01 after U+1F600's surrogates would sort wrongly by UTF-16
    // units.
    t.write("uni/\U0001F600.txt", "1");
    t.write("uni/\uFB01.txt", "2");
    const auto files = WallpaperLibrary::sortedByKey(WallpaperLibrary::relativeFiles(t.file("uni")));
    ASSERT_EQ(files.size(), 2);
    EXPECT_EQ(files[0].key, QString::fromUtf8("\uFB01.txt"));
}

TEST(LibraryImport, CopiesWebFoldersWithoutPrograms)
{
    TempFolder t;
    t.write("site/index.html", "<html>");
    t.write("site/css/site.css", "body{}");
    t.write("site/.hidden/config.json", "{}");
    t.write("site/run.sh", "echo");
    t.write("site/bin/tool.exe", "MZ");
    t.write("site/bin/helper", "#!/bin/sh\necho hi\n");
    t.write("site/bin/native", QByteArray("\x7f"
                                          "ELF\x02\x01\x01",
                                          7) +
                                   QByteArray(64, '\0'));
    t.write("site/bin/macho", QByteArray("\xcf\xfa\xed\xfe", 4) + QByteArray(16, '\0'));
    t.write("site/Tools.app/Contents/Info.plist", "<plist/>");
    t.write("site/data.bin", "ELF"); // too short to be a program
    const QString outside = t.write("secret.txt", "secret");
    QFile::link(outside, t.file("site/secret.txt"));
    QFile::link(t.file("site/css"), t.file("site/css-link"));
    QFile(t.file("site/css/site.css"))
        .setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    WallpaperLibrary library(t.path() + "/Library");
    const auto item = library.importItem(t.file("site") + "/");
    ASSERT_TRUE(item) << library.lastError().value_or("").toStdString();
    EXPECT_EQ(item->kind, WallpaperKind::web);
    EXPECT_EQ(item->relativePath, "items/" + item->id + "/index.html");
    EXPECT_EQ(item->title, "site");
    // The identity is of what the library keeps, not of the programs left out.
    EXPECT_EQ(item->sha256, WallpaperLibrary::hashFolder(library.root() + "/items/" + item->id).value());
    EXPECT_EQ(item->sha256, WallpaperLibrary::hashKeptFiles(t.file("site")).value());

    QStringList copied;
    for (const auto& file : WallpaperLibrary::relativeFiles(library.root() + "/items/" + item->id))
        copied.append(file.path);
    copied.sort();
    EXPECT_EQ(copied, (QStringList{".hidden/config.json", "css/site.css", "data.bin", "index.html"}));
    EXPECT_EQ(permissionsOf(library.root() + "/items/" + item->id + "/css/site.css"), 0644);
    // The size counts every regular file of the source, also the ones left out.
    qint64 expected = 0;
    for (const auto& file : WallpaperLibrary::relativeFiles(t.file("site")))
        expected += QFileInfo(t.file("site/" + file.path)).size();
    EXPECT_EQ(item->sizeBytes, expected);
    EXPECT_EQ(WallpaperLibrary::treeSize(t.file("site")), expected);
}

// A web folder's id and hash are of the tree as it lies in items/, by either road in: so its folder can be
// told whole by its name, and the same folder given again is found held, with nothing copied anew.
TEST(LibraryImport, AWebFolderIsNamedByWhatTheLibraryKeepsOfIt)
{
    TempFolder t;
    t.write("site/index.html", "<html>");
    t.write("site/run.sh", "echo");
    t.write("site/bin/helper", "#!/bin/sh\n");
    t.write("site/style.css", "body{}");
    QFile::link(t.file("site/style.css"), t.file("site/linked.css"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(t.file("site/pipe")).constData(), 0600), 0);
    for (const bool prepared : {false, true}) {
        SCOPED_TRACE(prepared ? "prepared on the import's threads" : "imported in place");
        WallpaperLibrary library(t.file(prepared ? "Prepared" : "InPlace"));
        const auto import = [&] {
            return prepared ? library.importPrepared(WallpaperLibrary::prepareImport(
                                  t.file("site"), library.root(), library.heldHashes(), {}))
                            : library.importItem(t.file("site"));
        };
        const auto item = import();
        ASSERT_TRUE(item) << library.lastError().value_or("").toStdString();
        const QString folder = library.root() + "/items/" + item->id;
        EXPECT_EQ(item->sha256, WallpaperLibrary::hashFolder(folder).value());
        EXPECT_EQ(item->id, item->sha256.left(12));
        const auto again = import();
        ASSERT_TRUE(again);
        EXPECT_EQ(again->id, item->id);
        EXPECT_EQ(QDir(library.root() + "/items").entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 1);
    }
}

// A page stored when its hash still covered the files the copy leaves out keeps that row: the same folder
// given again is found held by it, by either road in, and nothing is copied anew.
TEST(LibraryImport, AWebPageStoredUnderItsWholeTreeHashIsStillFoundHeld)
{
    TempFolder t;
    t.write("site/index.html", "<html>");
    t.write("site/run.sh", "echo");
    const QString whole = WallpaperLibrary::hashFolder(t.file("site")).value();
    ASSERT_NE(whole, WallpaperLibrary::hashKeptFiles(t.file("site")).value());
    const QString id = QStringLiteral("0123456789ab");
    const LibraryItem stored(id, WallpaperKind::web, "items/" + id + "/index.html", "site", whole);
    for (const bool prepared : {false, true}) {
        SCOPED_TRACE(prepared ? "prepared on the import's threads" : "imported in place");
        const QString root = t.file(prepared ? "Prepared" : "InPlace");
        t.write((prepared ? "Prepared" : "InPlace") + QStringLiteral("/items/") + id + "/index.html",
                "<html>");
        t.write((prepared ? "Prepared" : "InPlace") + QStringLiteral("/library.json"),
                QJsonDocument(QJsonArray{stored.toJson()}).toJson());
        WallpaperLibrary library(root);
        ASSERT_EQ(library.items().size(), 1);
        const auto item = prepared ? library.importPrepared(WallpaperLibrary::prepareImport(
                                         t.file("site"), library.root(), library.heldHashes(), {}))
                                   : library.importItem(t.file("site"));
        ASSERT_TRUE(item) << library.lastError().value_or("").toStdString();
        EXPECT_EQ(item->id, id);
        EXPECT_EQ(library.items().size(), 1);
        EXPECT_EQ(itemFolders(library), QStringList{id});
        EXPECT_FALSE(QFileInfo::exists(root + "/.incoming") && !QDir(root + "/.incoming").isEmpty());
    }
}

TEST(LibraryImport, LeavesNothingBehindWhenAFolderCopyFails)
{
    TempFolder t;
    t.write("real.html", "<html>");
    t.write("site/style.css", "x");
    QFile::link(t.file("real.html"), t.file("site/index.html"));
    WallpaperLibrary library(t.path() + "/Library");
    EXPECT_EQ(library.importItem(t.file("site")), std::nullopt);
    EXPECT_EQ(library.lastError(), "could not be read: its index.html could not be copied in");
    EXPECT_TRUE(itemFolders(library).isEmpty());
    EXPECT_TRUE(library.items().isEmpty());
    EXPECT_EQ(readAll(t.file("real.html")), "<html>");
}

// A row whose record names a place outside its folder holds nothing: the content comes in as a new item,
// and nothing is written where the record points.
TEST(LibraryImport, NeverPutsBackThroughAnUnsafeRecord)
{
    TempFolder t;
    const QString root = t.path() + "/Library";
    const QString outside = t.file("outside");
    QDir().mkpath(outside);
    QJsonObject row =
        LibraryItem(
            "000000000001", WallpaperKind::video, "items/000000000001/../../../outside/x.mp4", "Evil",
            QString::fromLatin1(QCryptographicHash::hash("payload", QCryptographicHash::Sha256).toHex()))
            .toJson();
    t.write("Library/library.json", QJsonDocument(QJsonArray{row}).toJson());
    WallpaperLibrary library(root);
    ASSERT_EQ(library.items().size(), 1);

    const std::optional<LibraryItem> item = library.importItem(t.write("x.mp4", "payload"));
    ASSERT_TRUE(item) << library.lastError().value_or("").toStdString();
    EXPECT_NE(item->id, "000000000001");
    EXPECT_EQ(readAll(library.path(*item)), "payload");
    EXPECT_TRUE(QDir(outside).isEmpty());
}

// The first row holding a picture's content has its folder linked out of the library (to a folder holding
// the picture, or to an empty one): it holds nothing here and takes nothing back, so importing that picture
// gives the row that holds it whole, or a new item when none does. Nothing is written where the link leads.
TEST(LibraryImport, ARowWhoseFolderLinksOutOfTheLibraryHoldsNothing)
{
    for (const bool prepared : {false, true}) {
        for (const bool linkedHolds : {true, false}) {
            for (const bool secondRow : {true, false}) {
                SCOPED_TRACE(QString("prepared %1, the link leads to %2, %3")
                                 .arg(prepared)
                                 .arg(linkedHolds ? "the picture" : "an empty folder")
                                 .arg(secondRow ? "another row holds it" : "no other row")
                                 .toStdString());
                TempFolder t;
                const QString root = t.path() + "/Library";
                const QString elsewhere = t.file("elsewhere");
                QDir().mkpath(elsewhere);
                if (linkedHolds)
                    t.write("elsewhere/sea.png", "sea");
                QDir().mkpath(root + "/items");
                ASSERT_TRUE(QFile::link(elsewhere, root + "/items/aaaaaaaaaaa1"));
                QJsonArray rows{LibraryItem("aaaaaaaaaaa1", WallpaperKind::image,
                                            "items/aaaaaaaaaaa1/sea.png", "Linked", sha256("sea"))
                                    .toJson()};
                if (secondRow) {
                    t.write("Library/items/bbbbbbbbbbb2/sea.png", "sea");
                    rows.append(LibraryItem("bbbbbbbbbbb2", WallpaperKind::image,
                                            "items/bbbbbbbbbbb2/sea.png", "Whole", sha256("sea"))
                                    .toJson());
                }
                t.write("Library/library.json", QJsonDocument(rows).toJson());
                WallpaperLibrary library(root);
                ASSERT_EQ(library.items().size(), rows.size());

                const QString source = t.write("in/sea.png", "sea");
                const std::optional<LibraryItem> item =
                    prepared ? library.importPrepared(WallpaperLibrary::prepareImport(
                                   source, root, library.heldHashes(), QSize(2, 2)))
                             : library.importItem(source);
                ASSERT_TRUE(item) << library.lastError().value_or("").toStdString();
                EXPECT_NE(item->id, "aaaaaaaaaaa1");
                if (secondRow)
                    EXPECT_EQ(item->id, "bbbbbbbbbbb2");
                // The row that holds it, or a new one beside the linked row.
                EXPECT_EQ(library.items().size(), 2);
                EXPECT_EQ(readAll(library.path(*item)), "sea");
                EXPECT_EQ(QDir(elsewhere).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
                          linkedHolds ? QStringList{"sea.png"} : QStringList{});
            }
        }
    }
}

TEST(LibraryImport, PuttingAFolderBackNeverWritesThroughALinkInIt)
{
    TempFolder t;
    t.write("site/index.html", "<html>");
    t.write("site/css/site.css", "body{}");
    t.write("site/css/deep/more.css", "p{}");
    const QString outside = t.file("outside");
    QDir().mkpath(outside);
    WallpaperLibrary library(t.path() + "/Library");
    const auto item = library.importItem(t.file("site"));
    ASSERT_TRUE(item);
    const QString folder = library.root() + "/items/" + item->id;

    // The entry page is gone and a subfolder was swapped for a link that leads out of the library.
    QFile::remove(folder + "/index.html");
    QDir(folder + "/css").removeRecursively();
    QFile::link(outside, folder + "/css");
    ASSERT_EQ(library.verify().missing.size(), 1);

    EXPECT_EQ(library.importItem(t.file("site")), std::nullopt);
    EXPECT_TRUE(library.lastError()->startsWith("could not be put back: "))
        << library.lastError()->toStdString();
    EXPECT_TRUE(QDir(outside).isEmpty());
    EXPECT_TRUE(library.items()[0].missing);
}

TEST(LibraryImport, ASaveFailureAfterTheCopyLosesNothing)
{
    TempFolder t;
    const QString source = t.write("Sea.mp4", "the user's file");
    WallpaperLibrary library(t.path() + "/Library");
    ASSERT_TRUE(library.importItem(t.write("first.mp4", "first")));

    // The index cannot be replaced at the moment of the save, as after a crash between the two steps.
    QFile::remove(library.indexPath());
    QDir().mkpath(library.indexPath() + "/blocker");
    const auto item = library.importItem(source);
    ASSERT_TRUE(item);
    EXPECT_TRUE(library.lastError()->startsWith("library index could not be written ("));
    EXPECT_EQ(library.items().size(), 2);
    EXPECT_EQ(readAll(source), "the user's file");
    EXPECT_EQ(readAll(library.path(*item)), "the user's file");

    // The next start does not know the copy; importing again works and nothing was lost on the way.
    QDir(library.indexPath()).removeRecursively();
    library.reload();
    EXPECT_TRUE(library.items().isEmpty());
    const auto again = library.importItem(source);
    ASSERT_TRUE(again);
    EXPECT_EQ(library.lastError(), std::nullopt);
    EXPECT_EQ(readAll(library.path(*again)), "the user's file");
    EXPECT_EQ(readAll(source), "the user's file");
}

TEST(LibraryImport, TellsProgramsByTheirFirstBytes)
{
    TempFolder t;
    struct Case
    {
        QByteArray bytes;
        bool program;
    };
    const Case cases[] = {
        {"#!", true},
        {"#!/usr/bin/env python3\n", true},
        {QByteArray("\x7f"
                    "ELF",
                    4),
         true},
        {QByteArray("\xfe\xed\xfa\xce", 4), true},
        {QByteArray("\xfe\xed\xfa\xcf", 4), true},
        {QByteArray("\xce\xfa\xed\xfe", 4), true},
        {QByteArray("\xcf\xfa\xed\xfe", 4), true},
        {QByteArray("\xca\xfe\xba\xbe", 4), true},
        {QByteArray("\xbe\xba\xfe\xca", 4), true},
        {QByteArray("\x7f"
                    "EL",
                    3),
         false},
        {"# !", false},
        {"<html>", false},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WallpaperLibrary::isProgram(t.write("f", c.bytes)), c.program)
            << c.bytes.toHex().constData();
    EXPECT_FALSE(WallpaperLibrary::isProgram(t.file("absent")));
    EXPECT_TRUE(WallpaperLibrary::isProgram("/bin/sh"));
}

// Bytes prepared away from the store give the same item as a plain import; the copy is moved in, held
// content is not copied again, and no staging folder stays behind.
TEST(LibraryImport, PreparedBytesAreMovedInAndLeaveNothingBehind)
{
    TempFolder t;
    const QString still = t.write("in/still.png", "picture bytes");
    const QString site = t.write("in/site/index.html", "<p>hi</p>");
    WallpaperLibrary library(t.path() + "/Library");
    const QString staging = library.root() + "/.incoming";
    const std::optional<QSize> readSize = QSize(640, 480);

    int madeHere = 0;
    library.makeThumbnail = [&madeHere](const LibraryItem&, const QString&) { ++madeHere; };
    const auto writeThumbnail = [](const QString& picture, const QString& to) {
        QFile out(to);
        if (out.open(QIODevice::WriteOnly))
            out.write("thumbnail of " + QFileInfo(picture).fileName().toUtf8());
    };
    const auto prepared =
        WallpaperLibrary::prepareImport(still, library.root(), {}, readSize, writeThumbnail);
    EXPECT_EQ(prepared.hash, sha256("picture bytes"));
    ASSERT_FALSE(prepared.staged.isEmpty());
    EXPECT_TRUE(prepared.staged.startsWith(staging + "/"));
    EXPECT_EQ(readAll(prepared.staged), "picture bytes");
    const auto item = library.importPrepared(prepared);
    ASSERT_TRUE(item) << library.lastError().value_or("").toStdString();
    EXPECT_EQ(readAll(library.path(*item)), "picture bytes");
    EXPECT_EQ(item->sha256, sha256("picture bytes"));
    EXPECT_EQ(item->width, 640);
    EXPECT_EQ(item->relativePath, "items/" + item->id + "/still.png");
    // The prepared thumbnail is moved onto the item; none is made on the importing thread.
    EXPECT_EQ(readAll(library.thumbnailPath(*item)), "thumbnail of still.png");
    EXPECT_EQ(madeHere, 0);
    const auto entries = [](const QString& folder) {
        return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    };
    // The staged folder became the item's folder: it holds the picture and nothing else.
    EXPECT_EQ(entries(library.root() + "/items/" + item->id), QStringList{"still.png"});
    {
        // A thumbnail that cannot be moved out is made again, and never stays beside the picture.
        const QString other = t.write("in/other.png", "other bytes");
        const auto staged = WallpaperLibrary::prepareImport(other, library.root(), {}, readSize, writeThumbnail);
        ASSERT_FALSE(staged.thumbnail.isEmpty());
        ASSERT_TRUE(QDir(library.root() + "/thumbs").removeRecursively());
        t.write("Library/thumbs", "a file in the thumbnails' place");
        const auto added = library.importPrepared(staged);
        ASSERT_TRUE(added) << library.lastError().value_or("").toStdString();
        EXPECT_EQ(entries(library.root() + "/items/" + added->id), QStringList{"other.png"});
        EXPECT_EQ(madeHere, 1);
        ASSERT_TRUE(QFile::remove(library.root() + "/thumbs"));
        ASSERT_TRUE(QDir().mkpath(library.root() + "/thumbs"));
    }

    const auto folder =
        WallpaperLibrary::prepareImport(QFileInfo(site).absolutePath(), library.root(), {}, std::nullopt);
    ASSERT_FALSE(folder.staged.isEmpty());
    EXPECT_TRUE(folder.thumbnail.isEmpty());
    const auto page = library.importPrepared(folder);
    ASSERT_TRUE(page) << library.lastError().value_or("").toStdString();
    EXPECT_EQ(page->kind, WallpaperKind::web);
    EXPECT_EQ(readAll(library.root() + "/items/" + page->id + "/index.html"), "<p>hi</p>");

    // Held content: hashed, not copied, and the held item comes back.
    const auto again = WallpaperLibrary::prepareImport(still, library.root(), library.heldHashes(), readSize);
    EXPECT_TRUE(again.staged.isEmpty());
    const auto held = library.importPrepared(again);
    ASSERT_TRUE(held);
    EXPECT_EQ(held->id, item->id);
    EXPECT_EQ(library.items().size(), 3);
    EXPECT_TRUE(QDir(staging).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
}

// A picture's thumbnail is staged beside the folder that moves in, never in it: a picture may bear any
// name, the thumbnail's own included, and a run ended between the folder's move and the thumbnail's then
// leaves only the picture in the item's folder.
TEST(LibraryImport, AStagedThumbnailNeverLiesInTheFolderThatMovesIn)
{
    const auto writeThumbnail = [](const QString& picture, const QString& to) {
        QFile out(to);
        if (out.open(QIODevice::WriteOnly))
            out.write("thumbnail of " + QFileInfo(picture).fileName().toUtf8());
    };
    for (const QString name : {".thumbnail.jpg", ".thumbnail-2.jpg", "thumbnail.jpg", "still.jpg"}) {
        SCOPED_TRACE(name.toStdString());
        TempFolder t;
        const QString still = t.write("in/" + name, "picture named " + name.toUtf8());
        WallpaperLibrary library(t.path() + "/Library");
        const auto prepared =
            WallpaperLibrary::prepareImport(still, library.root(), {}, QSize(640, 480), writeThumbnail);
        ASSERT_FALSE(prepared.thumbnail.isEmpty());
        const QString movesIn = QFileInfo(prepared.staged).absolutePath();
        EXPECT_EQ(QDir(movesIn).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                  QStringList{name});
        EXPECT_FALSE(prepared.thumbnail.startsWith(movesIn + "/"));
        const auto item = library.importPrepared(prepared);
        ASSERT_TRUE(item) << library.lastError().value_or("").toStdString();
        EXPECT_EQ(readAll(library.path(*item)), "picture named " + name.toUtf8());
        EXPECT_EQ(readAll(library.thumbnailPath(*item)), "thumbnail of " + name.toUtf8());
        EXPECT_EQ(QDir(library.root() + "/items/" + item->id).entryList(QDir::Files | QDir::Hidden),
                  QStringList{name});
    }
}

// A sparse file is copied as its data: the holes stay holes, and the copy reads the same.
TEST(LibraryImport, SparseFilesKeepTheirHoles)
{
    TempFolder t;
    const QString source = t.file("sparse.mp4");
    {
        QFile file(source);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("start");
        ASSERT_TRUE(file.seek(256LL * 1024 * 1024));
        file.write("end");
    }
    struct stat sourceStat
    {
    };
    ASSERT_EQ(::stat(QFile::encodeName(source).constData(), &sourceStat), 0);
    if (sourceStat.st_blocks * 512 > 16 * 1024 * 1024)
        GTEST_SKIP() << "this file system does not keep holes";

    WallpaperLibrary library(t.path() + "/Library");
    const auto item = library.importItem(source);
    ASSERT_TRUE(item) << library.lastError().value_or("").toStdString();
    const QString copy = library.path(*item);
    struct stat copyStat
    {
    };
    ASSERT_EQ(::stat(QFile::encodeName(copy).constData(), &copyStat), 0);
    EXPECT_EQ(copyStat.st_size, sourceStat.st_size);
    EXPECT_LT(copyStat.st_blocks * 512, 16 * 1024 * 1024) << "the holes were written out";
    EXPECT_EQ(WallpaperLibrary::hashFile(copy), WallpaperLibrary::hashFile(source));
}
