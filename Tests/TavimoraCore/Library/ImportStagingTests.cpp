// Staging a file for the library: its hash is of exactly the bytes staged, a file that changes while it is
// read is refused with nothing of it left, and a stop is heard within a chunk. Real files on the test's
// own disk; the stop flag, asked between chunks, is where a test changes the file mid-copy.
#include "Library/LibraryRules.h"
#include "Library/WallpaperLibrary.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

using namespace tavimora;
using tavimora::test::readAll;
using tavimora::test::TempFolder;

namespace {

constexpr qint64 kMiB = 1048576;

// Bytes that are neither zeros nor repeats, so a copy that loses or moves any of them shows.
QByteArray pattern(qint64 size, char salt)
{
    QByteArray bytes(size, Qt::Uninitialized);
    quint32 x = 2463534242u + quint8(salt);
    for (qint64 i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        bytes[i] = char(x);
    }
    return bytes;
}

// Its times two hours back, so that any write now gives it another modification time.
void age(const QString& path)
{
    const timeval old[2] = {{::time(nullptr) - 7200, 0}, {::time(nullptr) - 7200, 0}};
    ASSERT_EQ(::utimes(QFile::encodeName(path).constData(), old), 0);
}

std::optional<WallpaperLibrary::FileStamp> stampOf(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    const auto stamp = WallpaperLibrary::stampOf(fd);
    ::close(fd);
    return stamp;
}

QStringList staged(const WallpaperLibrary& library)
{
    return QDir(library.root() + "/.incoming")
        .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

QString sha256(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

}

TEST(ImportStaging, TheHashIsOfExactlyTheBytesStaged)
{
    TempFolder t;
    WallpaperLibrary library(t.file("Library"));
    // Read whole below 8 MiB, copied in the kernel above it.
    for (const qint64 size : {qint64(3000), 12 * kMiB + 5}) {
        SCOPED_TRACE(size);
        const QByteArray bytes = pattern(size, char(size));
        const QString file = t.write(QStringLiteral("page-%1.html").arg(size), bytes);
        const auto prepared = WallpaperLibrary::prepareImport(file, library.root(), {}, std::nullopt, {},
                                                              nullptr, stampOf(file));
        ASSERT_EQ(prepared.refusal, std::nullopt);
        EXPECT_EQ(prepared.hash, sha256(bytes));
        EXPECT_EQ(prepared.sizeBytes, size);
        EXPECT_EQ(readAll(prepared.staged), bytes);
        const auto item = library.importPrepared(prepared);
        ASSERT_TRUE(item);
        EXPECT_EQ(item->sha256, sha256(readAll(library.path(*item))));
        // The same content again is the item that holds it, and nothing is left staged.
        const auto again =
            WallpaperLibrary::prepareImport(file, library.root(), library.heldHashes(), std::nullopt);
        EXPECT_EQ(again.hash, item->sha256);
        EXPECT_TRUE(again.stagingFolder.isEmpty());
        EXPECT_TRUE(staged(library).isEmpty());
    }
}

// A video cut to half 0.2 s into its import was once stored at its old size, padded with zeros, under a
// hash of bytes it never held.
TEST(ImportStaging, AFileChangedWhileItIsImportedIsRefusedAndNothingOfItStays)
{
    TempFolder t;
    WallpaperLibrary library(t.file("Library"));
    struct Case
    {
        const char* name;
        qint64 size;
        // Done to the file between the first look and the end of its copy.
        std::function<void(int fd)> change;
        bool beforeTheRead; // done before the staging begins, not during the copy
    };
    const Case cases[] = {
        {"cut", 12 * kMiB, [](int fd) { ASSERT_EQ(::ftruncate(fd, 5 * kMiB), 0); }, false},
        {"rewritten in place", 12 * kMiB,
         [](int fd) {
             const QByteArray other = pattern(kMiB, 'r');
             ASSERT_EQ(::pwrite(fd, other.constData(), size_t(other.size()), 3 * kMiB), other.size());
         },
         false},
        {"grown", 12 * kMiB,
         [](int fd) {
             const QByteArray more = pattern(kMiB, 'g');
             ASSERT_EQ(::pwrite(fd, more.constData(), size_t(more.size()), 12 * kMiB), more.size());
         },
         false},
        {"small, rewritten after its look", 4000, [](int fd) { ASSERT_EQ(::pwrite(fd, "other", 5, 100), 5); },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = t.write(QStringLiteral("%1.html").arg(QString::fromUtf8(c.name).left(3)),
                                     pattern(c.size, c.name[0]));
        age(file);
        const auto seen = stampOf(file);
        ASSERT_TRUE(seen);
        const int fd = ::open(QFile::encodeName(file).constData(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        if (c.beforeTheRead)
            c.change(fd);
        bool changed = c.beforeTheRead;
        const WallpaperLibrary::StopFlag duringTheCopy = [&] {
            if (!changed) {
                changed = true;
                c.change(fd);
            }
            return false;
        };
        const auto prepared = WallpaperLibrary::prepareImport(file, library.root(), {}, std::nullopt, {},
                                                              nullptr, seen, duringTheCopy);
        ::close(fd);
        EXPECT_TRUE(changed);
        EXPECT_EQ(prepared.refusal, "changed while it was being imported");
        EXPECT_TRUE(prepared.staged.isEmpty());
        EXPECT_TRUE(staged(library).isEmpty());
        EXPECT_FALSE(library.importPrepared(prepared));
        EXPECT_EQ(library.lastError(), "changed while it was being imported");
    }
    EXPECT_TRUE(library.items().isEmpty());
    EXPECT_TRUE(QDir(library.root() + "/items").entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
}

// A quit must not wait for a large file's copy or hash to end.
TEST(ImportStaging, AStopIsHeardWithinAChunkOfTheCopyOrOfTheHash)
{
    TempFolder t;
    WallpaperLibrary library(t.file("Library"));
    const QString file = t.write("large.html", pattern(24 * kMiB, 's'));
    // The copy goes 8 MiB at a time, the hash 1 MiB: the first asks fall in the copy, later ones in the hash.
    for (const int stopAt : {1, 2, 6, 20}) {
        SCOPED_TRACE(stopAt);
        int asked = 0;
        const auto prepared =
            WallpaperLibrary::prepareImport(file, library.root(), {}, std::nullopt, {}, nullptr, std::nullopt,
                                            [&] { return ++asked >= stopAt; });
        EXPECT_EQ(asked, stopAt);
        EXPECT_EQ(prepared.refusal, "the import was stopped");
        EXPECT_TRUE(prepared.stagingFolder.isEmpty());
        EXPECT_TRUE(staged(library).isEmpty());
    }
}

TEST(LibraryRules, WhatCouldNotBeReadIsSaidInWordsTheUserCanActOn)
{
    struct Case
    {
        int error;
        unsigned mode;
        const char* refusal;
    };
    const Case cases[] = {
        {EACCES, 0, "could not be read: permission denied"},
        {EPERM, 0, "could not be read: permission denied"},
        {EIO, 0, "could not be read: the disk reported an error while reading it"},
        {ENOENT, 0, "file not found"},
        {ELOOP, 0, "could not be read: its links lead round in a circle"},
        {ESTALE, 0, "could not be read: the network drive it is on does not answer"},
        {0, S_IFIFO, "could not be read: it is a named pipe, not a file"},
        {0, S_IFCHR, "could not be read: it is a device, not a file"},
        {0, S_IFSOCK, "could not be read: it is a socket, not a file"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LibraryRules::couldNotRead(c.error, c.mode), QString::fromUtf8(c.refusal)) << c.error;
    // Anything else in the system's own words, never an empty reason.
    EXPECT_TRUE(LibraryRules::couldNotRead(EXDEV).startsWith("could not be read: "));
    EXPECT_GT(LibraryRules::couldNotRead(EXDEV).size(), QString("could not be read: ").size());
}
