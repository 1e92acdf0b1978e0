/*
 * Exercises the support code for reading JSON and dates, replacing files whole and keeping paths
 * inside a folder. The JSON and date tests work on values in memory, while the file tests and some
 * of the path tests build real files and links in temporary folders. Writers report failure as
 * text, so an empty string means success, and the readers return an empty or failed result for bad
 * input. The full-disk test needs a small disk it can mount and skips itself without one. The last
 * test changes an environment variable for the whole process while it runs.
 */
#include "App/Settings.h"
#include "Screensaver/SaverPlan.h"
#include "Support/AtomicFile.h"
#include "Support/Json.h"
#include "Support/Paths.h"
#include "Support/Rfc3339.h"

#include "SmallDisk.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <functional>
#include <limits>

using namespace tavimora;

TEST(Json, ReadersAreStrictAboutTypes)
{
    // "big" is the largest qint64 and "tooBig" is one more. As doubles both would round to 2^63,
    // so this pair tells a reader that keeps whole numbers exact from one that goes through
    // double.
    const QJsonObject o = QJsonDocument::fromJson(R"({"t":true,"one":1,"half":0.5,"s":"x","n":null,
        "big":9223372036854775807,"tooBig":9223372036854775808,"whole":3.0,"neg":-2})")
                              .object();
    EXPECT_EQ(Json::readBool(o, "t"), true);
    EXPECT_EQ(Json::readBool(o, "one"), std::nullopt); // 1 is not a boolean
    EXPECT_EQ(Json::readBool(o, "n"), std::nullopt);   // null counts as missing
    EXPECT_EQ(Json::readWholeInt64(o, "one"), 1);
    // What counts is the value, not the spelling: 3.0 is whole and reads as 3, while 0.5 is
    // refused instead of being cut to 0.
    EXPECT_EQ(Json::readWholeInt64(o, "whole"), 3);
    EXPECT_EQ(Json::readWholeInt64(o, "neg"), -2);
    EXPECT_EQ(Json::readWholeInt64(o, "half"), std::nullopt);
    EXPECT_EQ(Json::readWholeInt64(o, "big"), std::numeric_limits<qint64>::max());
    EXPECT_EQ(Json::readWholeInt64(o, "tooBig"), std::nullopt);
    EXPECT_EQ(Json::readWholeInt64(o, "s"), std::nullopt);
    EXPECT_EQ(Json::readDouble(o, "half"), 0.5);
    EXPECT_EQ(Json::readDouble(o, "s"), std::nullopt);
    EXPECT_EQ(Json::readText(o, "s"), QString("x"));
    EXPECT_EQ(Json::readText(o, "missing"), std::nullopt);
}

TEST(Json, LossyListsAndMapsKeepWhatReads)
{
    auto readInt = [](const QJsonValue& v) { return Json::readWholeInt64(v); };
    // The text and the null both fail readInt and are dropped, leaving 1 and 3 in their original
    // order.
    const QJsonValue list = QJsonArray{1, "x", 3, QJsonValue::Null};
    EXPECT_EQ(Json::readLossyList<qint64>(list, readInt), (QList<qint64>{1, 3}));
    // The wrong kind of container gives an empty result: an object is not read as a list, nor a
    // list as a map.
    EXPECT_TRUE(Json::readLossyList<qint64>(QJsonObject{{"a", 1}}, readInt).isEmpty());
    const QJsonValue map = QJsonObject{{"a", 1}, {"b", "no"}};
    EXPECT_EQ(Json::readLossyMap<qint64>(map, readInt), (QMap<QString, qint64>{{"a", 1}}));
    EXPECT_TRUE(Json::readLossyMap<qint64>(list, readInt).isEmpty());
}

TEST(Json, NonFiniteNumbersAreRefusedNotWrittenAsNull)
{
    // The NaN sits in an array inside an object, so the check has to descend through both kinds of
    // container to find it.
    const QJsonObject bad{{"a", QJsonArray{1.0, std::numeric_limits<double>::quiet_NaN()}}};
    EXPECT_FALSE(Json::isFinite(bad));
    EXPECT_FALSE(Json::writePretty(bad).ok());
    EXPECT_FALSE(Json::writePretty(QJsonObject{{"x", std::numeric_limits<double>::infinity()}}).ok());
    const auto good = Json::writePretty(QJsonObject{{"b", 1}, {"a", 2}});
    ASSERT_TRUE(good.ok());
    EXPECT_LT(good->indexOf("\"a\""), good->indexOf("\"b\"")); // keys sorted
}

TEST(Json, ParseTakesAnyRootAndExplainsFailures)
{
    EXPECT_TRUE(Json::parse("5")->isDouble());
    EXPECT_TRUE(Json::parse("[1]")->isArray());
    EXPECT_TRUE(Json::parse("\"text\"")->isString());
    // In turn: nothing at all, an object left open, a second value after a complete one, and bytes
    // that begin no JSON value. Each must fail with some explanation.
    for (const QByteArray& text :
         {QByteArray(""), QByteArray("{"), QByteArray("1 2"), QByteArray("\x01\x02")}) {
        const auto r = Json::parse(text);
        EXPECT_FALSE(r.ok()) << text.constData();
        EXPECT_FALSE(r.error().isEmpty());
    }
    // The byte 0xff never occurs in UTF-8, so the whole text is refused instead of coming back
    // with a replacement character.
    EXPECT_FALSE(Json::decodeUtf8("ok \xff").has_value());
    EXPECT_EQ(Json::decodeUtf8("caf\xc3\xa9"), QString::fromUtf8("caf\xc3\xa9"));
}

TEST(Rfc3339, AcceptsOnlyInternetDateTimes)
{
    // Offsets are subtracted to reach UTC: 00:30 at -02:30 becomes 03:00. The year limits apply
    // after that step, so 23:50:59 on the last day of 9999 is refused at -00:50, which gives
    // 00:40:59 in year 10000, but accepted at -00:09, which gives 23:59:59.
    struct Case
    {
        const char* text;
        const char* utc; // nullptr: refused
    } cases[] = {
        {"2026-12-14T09:30:00Z", "2026-12-14T09:30:00Z"},
        {"2026-12-14T09:30:00.75Z", "2026-12-14T09:30:00Z"},
        {"2026-12-14T10:30:00+01:00", "2026-12-14T09:30:00Z"},
        {"2026-12-14T00:30:00-02:30", "2026-12-14T03:00:00Z"},
        {"2026-12-14", nullptr},
        {"2026-12-14T09:30:00", nullptr},
        {"2026-12-14 09:30:00Z", nullptr},
        {"2026-02-30T09:30:00Z", nullptr},
        {"2026-12-14T24:00:00Z", nullptr},
        {"2026-12-14T09:30:00+0100", nullptr},
        {"", nullptr},
        {"2026-12-14T09:30:00Z\n", nullptr},
        {"2026-12-14T09:30:00+01:00\n", nullptr},
        {"9999-12-31T23:50:59-00:50", nullptr}, // year 10000 in UTC
        {"0001-01-01T00:00:00+01:00", nullptr}, // year 0 in UTC
        {"9999-12-31T23:59:59Z", "9999-12-31T23:59:59Z"},
        {"9999-12-31T23:50:59-00:09", "9999-12-31T23:59:59Z"},
        {"0001-01-01T00:00:00Z", "0001-01-01T00:00:00Z"},
        {"0001-01-01T00:59:59+00:59", "0001-01-01T00:00:59Z"},
    };
    for (const Case& c : cases) {
        const auto parsed = Rfc3339::parse(QString::fromLatin1(c.text));
        if (!c.utc) {
            EXPECT_FALSE(parsed.has_value()) << c.text;
            continue;
        }
        ASSERT_TRUE(parsed.has_value()) << c.text;
        // Comparing the written form checks the instant and the writer together: the output is in
        // UTC with a Z, and the .75 of a second is gone.
        EXPECT_EQ(Rfc3339::format(*parsed), QString::fromLatin1(c.utc)) << c.text;
    }
    // The error quotes the refused text, so a message can show which value was wrong.
    EXPECT_EQ(Rfc3339::read(QJsonValue("yesterday")).error(), QString("not a date: yesterday"));
}

TEST(Rfc3339, WhatItReadsItCanWriteAndReadBack)
{
    // Every accepted text, at the edges of the calendar and of the offsets, must come back from the
    // writer in a form the reader takes again, naming the same instant.
    const QStringList dates{"0001-01-01", "0001-01-02", "1969-12-31", "1970-01-01",
                            "2024-02-29", "9999-12-30", "9999-12-31"};
    const QStringList times{"00:00:00", "00:59:59.999", "12:00:00", "23:59:59"};
    // The offsets reach almost a day either way, so dates next to the calendar's ends are pushed
    // up to them or past them.
    const QStringList zones{"Z", "+00:00", "-00:00", "+23:59", "-23:59", "+01:00", "-00:50", "+14:00"};
    int accepted = 0;
    for (const QString& date : dates)
        for (const QString& time : times)
            for (const QString& zone : zones) {
                const QString text = date + u'T' + time + zone;
                const auto parsed = Rfc3339::parse(text);
                // Refused texts are skipped silently here; the count after the loops keeps the
                // test from passing when nothing was accepted.
                if (!parsed)
                    continue;
                ++accepted;
                const QString written = Rfc3339::format(*parsed);
                const auto again = Rfc3339::parse(written);
                ASSERT_TRUE(again.has_value()) << text.toStdString() << " -> " << written.toStdString();
                // The writer keeps whole seconds: the instant rounded down to its second.
                const qint64 ms = parsed->toMSecsSinceEpoch();
                // The double remainder rounds down before 1970 too, where % gives a negative
                // result. For 1969-12-31T00:59:59.999Z, ms is -82800001 and ms % 1000 is -1;
                // adding 1000 and taking the remainder again gives 999, and ms - 999 is -82801000,
                // exactly 00:59:59. Subtracting the plain -1 would land a second late, on
                // 01:00:00.
                EXPECT_EQ(again->toMSecsSinceEpoch(), ms - (((ms % 1000) + 1000) % 1000))
                    << text.toStdString();
                // Writing the reread instant must give the same text, so repeated loading and
                // saving does not drift.
                EXPECT_EQ(Rfc3339::format(*again), written);
            }
    // The calendar itself rules out 12 of the 224 combinations: 8 on the first day with positive
    // offsets and 4 on the last day with negative ones.
    EXPECT_GT(accepted, 150); // only the instants beyond either end are refused
}

TEST(AtomicFile, WritesWholeAndTellsMissingFromUnreadable)
{
    test::TempFolder dir;
    // Neither a nor a/b exists yet, so the first write also has to make the folders.
    const QString path = dir.file("a/b/file.json");
    EXPECT_EQ(AtomicFile::read(path).status, AtomicFile::ReadStatus::missing);
    EXPECT_TRUE(AtomicFile::write(path, "one").isEmpty());
    EXPECT_TRUE(AtomicFile::write(path, "two", QFile::ReadOwner | QFile::WriteOwner).isEmpty());
    const auto r = AtomicFile::read(path);
    EXPECT_EQ(r.status, AtomicFile::ReadStatus::ok);
    EXPECT_EQ(r.bytes, "two");
    // The mask keeps the owner, group and other bits and drops Qt's separate user bits (0x0700),
    // which describe the current user's own access and would spoil the comparison.
    EXPECT_EQ(QFile::permissions(path) & 0x7077, QFile::ReadOwner | QFile::WriteOwner);
    // A folder where a file is expected exists but cannot be read as a file.
    EXPECT_EQ(AtomicFile::read(dir.path()).status, AtomicFile::ReadStatus::unreadable);
}

// Cache and library files (manifests) replace a link left at their place instead of writing through it.
TEST(AtomicFile, WritingWithoutFollowingReplacesALinkAndLeavesNothingElse)
{
    test::TempFolder outside;
    test::TempFolder dir;
    // The link's target lies in another folder, so a write that followed the link would show up as
    // changed text there.
    const QString victim = outside.write("victim.txt", "keep");
    const QString path = dir.file("copy.mp4.manifest");
    ASSERT_TRUE(QFile::link(victim, path));
    EXPECT_TRUE(AtomicFile::writeNoFollow(path, "{}").isEmpty());
    EXPECT_EQ(test::readAll(victim), "keep");
    EXPECT_FALSE(QFileInfo(path).isSymLink());
    EXPECT_EQ(test::readAll(path), "{}");
    // Hidden and System bring dot files and broken links into the listing, so a leftover temporary
    // file of either sort would be seen.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::System | QDir::Hidden),
              QStringList{"copy.mp4.manifest"});
    // A folder that is not there is reported, not made.
    EXPECT_FALSE(AtomicFile::writeNoFollow(dir.file("none/x"), "x").isEmpty());
}

// A disk full of bytes still makes the temporary file (entries are left), so only the writing fails: every
// file kept whole stays as it was, byte for byte, with nothing left beside it, and the failure says the disk
// is full, whether the file fits Qt's 16 KB write buffer or not. Once there is room each one is written.
TEST(AtomicFile, ADiskFullOfBytesLeavesEveryWholeFileAsItWasAndSaysSo)
{
    test::TempFolder outside;
    test::SmallDisk disk(outside.file("disk"), 4 << 20);
    if (!disk.mounted())
        GTEST_SKIP() << disk.why().toStdString();
    const auto bytes = [](qsizetype size, char fill) { return QByteArray(size, fill); };
    // The returned function copies size and permissions, because these parameters are gone by the
    // time the table's functions run.
    const auto plain = [&](qsizetype size,
                           std::optional<QFileDevice::Permissions> permissions = std::nullopt) {
        return [=](const QString& path) { return AtomicFile::write(path, bytes(size, 'n'), permissions); };
    };
    TavimoraSettings manyPlaylists;
    for (int n = 0; n < 200; ++n)
        manyPlaylists.playlists.append(Playlist{.name = QStringLiteral("Playlist %1").arg(n),
                                                .itemIDs = {QString(12, u'a'), QString(12, u'b')}});
    // Guards the setup: the large settings row has to exceed the 16384-byte buffer, or it would
    // repeat the small one.
    ASSERT_GT(Settings::serialize(manyPlaylists).value().size(), 16 << 10);
    const QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    // The three buffer rows write 16384, 20000 and 16383 bytes, so the new contents fall exactly
    // on the buffer size, above it and just below it.
    const struct
    {
        const char* file;
        qsizetype oldSize;
        std::function<QString(const QString&)> write;
        QByteArray written; // what the write leaves once there is room; empty for `write`'s own bytes
    } cases[] = {
        {"settings.json", 1800, [](const QString& p) { return Settings::save(TavimoraSettings(), p); }, {}},
        {"large/settings.json",
         40000,
         [&](const QString& p) { return Settings::save(manyPlaylists, p); },
         {}},
        {"screensaver-plan.json", 700, [](const QString& p) { return SaverPlan().write(p); }, {}},
        {"placement.json", 900, plain(1200), bytes(1200, 'n')},
        {"yt-dlp/version", 11, plain(10), bytes(10, 'n')},
        {"yt-dlp/SHA2-256SUMS", 3000, plain(3500), bytes(3500, 'n')},
        {"yt-dlp/SHA2-256SUMS.sig", 566, plain(566), bytes(566, 'n')},
        {"autostart/tavimora.desktop", 250, plain(260, ownerOnly | QFileDevice::ReadGroup), bytes(260, 'n')},
        {"decoders.json", 2000, plain(2100), bytes(2100, 'n')},
        {"logs/unsaved-diagnostics", 40, plain(42, ownerOnly), bytes(42, 'n')},
        {"jobs/join.txt", 300, plain(320), bytes(320, 'n')},
        {"buffer/exactly", 16384, plain(16384), bytes(16384, 'n')},
        {"buffer/over", 16385, plain(20000), bytes(20000, 'n')},
        {"buffer/under", 20000, plain(16383), bytes(16383, 'n')},
    };
    // Old contents are filled with 'o' and plain writes use 'n', so a change shows even where the
    // sizes match, as with the 566-byte row. This must happen while the disk still has room.
    for (const auto& c : cases)
        ASSERT_TRUE(AtomicFile::write(disk.file(c.file), bytes(c.oldSize, 'o')).isEmpty()) << c.file;
    const auto keptAsTheyWere = [&](const QMap<QString, QByteArray>& before) {
        const QMap<QString, QByteArray> after = test::filesUnder(disk.path());
        // Comparing the names catches extra and lost files; the loop then compares the bytes of
        // each file that was there before.
        EXPECT_EQ(after.keys(), before.keys()) << "no temporary file stays behind";
        for (auto it = before.begin(); it != before.end(); ++it)
            EXPECT_TRUE(after.value(it.key()) == it.value()) << it.key().toStdString() << " changed";
    };
    const auto saysDiskFull = [](const QString& said) {
        return said.endsWith("the disk is full") || said.contains("(the disk is full)");
    };
    ASSERT_TRUE(disk.fillLeaving(0));
    // The snapshot follows the filling, so anything the filling itself adds is not mistaken for a
    // leftover.
    QMap<QString, QByteArray> before = test::filesUnder(disk.path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const QString said = c.write(disk.file(c.file));
        EXPECT_TRUE(saysDiskFull(said)) << said.toStdString();
    }
    keptAsTheyWere(before);

    // Some room, less than the file: part of it is written before the disk fills.
    disk.empty();
    // 8192 bytes are free and both sizes below exceed that. 12000 still fits in the write buffer,
    // so the lack of room may show only when the buffer is flushed; 40000 does not fit and meets
    // it earlier.
    ASSERT_TRUE(disk.fillLeaving(8 << 10));
    before = test::filesUnder(disk.path());
    for (const qsizetype size : {12000, 40000}) {
        const QString said = AtomicFile::write(disk.file("buffer/over"), bytes(size, 'n'));
        EXPECT_TRUE(saysDiskFull(said)) << size << ": " << said.toStdString();
    }
    keptAsTheyWere(before);

    disk.empty();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // Comparing with an empty string, not just testing for one, prints the reported error when
        // the write fails.
        EXPECT_EQ(c.write(disk.file(c.file)).toStdString(), "");
        const QByteArray now = test::readAll(disk.file(c.file));
        // The settings and plan rows have no expected bytes, so they only have to look like an
        // object with something in it: more than the two characters of "{}".
        if (!c.written.isEmpty())
            EXPECT_EQ(now, c.written);
        else
            EXPECT_TRUE(now.startsWith('{') && now.size() > 2);
    }
    // The old file was written without asking for permissions, so the owner-only mode has to come
    // from the replacing write.
    EXPECT_EQ(QFile::permissions(disk.file("logs/unsaved-diagnostics")) & 0x7077, ownerOnly);
}

TEST(Paths, RelativePathsAndContainment)
{
    for (const char* safe : {"a", "items/x/file.mp4", "a b/c"})
        EXPECT_TRUE(Paths::isSafeRelative(safe)) << safe;
    // Empty and absolute paths are refused, and so is any empty, "." or ".." part. A trailing
    // slash counts as an empty last part.
    for (const char* unsafe : {"", "/etc/passwd", "../x", "a/../../b", "a/./b", "a//b", "a/"})
        EXPECT_FALSE(Paths::isSafeRelative(unsafe)) << unsafe;
    EXPECT_TRUE(Paths::isInside("/lib/root", "/lib/root/items/x"));
    // "/lib/rootless" begins with the same letters as "/lib/root", so comparing bare prefixes
    // would wrongly accept it; the match must end at a separator.
    EXPECT_FALSE(Paths::isInside("/lib/root", "/lib/rootless/x"));
    EXPECT_FALSE(Paths::isInside("/lib/root", "/lib/root/../other"));
    // A folder is not inside itself unless the third argument allows it, and then a trailing slash
    // makes no difference.
    EXPECT_FALSE(Paths::isInside("/lib/root", "/lib/root"));
    EXPECT_TRUE(Paths::isInside("/lib/root", "/lib/root/", true));
}

TEST(Paths, StaysInsideFollowsLinksBelowTheFolderButNotTheFolderItself)
{
    test::TempFolder temp;
    const QString real = temp.path() + "/real";
    const QString outside = temp.path() + "/outside";
    ASSERT_TRUE(QDir().mkpath(real + "/items/a"));
    ASSERT_TRUE(QDir().mkpath(outside));
    ASSERT_TRUE(QFile::link(real, temp.path() + "/root"));    // the library root is a link
    ASSERT_TRUE(QFile::link(outside, real + "/items/a/out")); // a link inside leads out
    ASSERT_TRUE(QFile::link(outside, real + "/items/b"));     // the folder itself leads out
    // The target does not exist, so the link cannot be resolved to a real place, yet creating a
    // file through it would put that file outside the folder.
    ASSERT_TRUE(QFile::link(temp.path() + "/gone", real + "/items/a/dangling"));
    // This path goes through the root link, which is accepted because it lies above the folder
    // being checked.
    const QString folder = temp.path() + "/root/items/a";
    const struct
    {
        QString folder;
        QString path;
        // Matters only when path is the folder itself, as in the two rows that differ in nothing
        // else.
        bool allowSame;
        bool inside;
    } cases[] = {
        {folder, folder + "/clip.mp4", false, true}, // not there yet
        {folder, folder + "/deep/er/clip.mp4", false, true},
        {folder, folder + "/../b/clip.mp4", false, false},
        {folder, folder + "/out/clip.mp4", false, false},
        {folder, folder + "/dangling", false, false},
        {folder, folder, false, false},
        {folder, folder, true, true},
        {temp.path() + "/root/items/b", temp.path() + "/root/items/b/x", false, false},
    };
    // The row for items/b is refused although its path is spelled beneath its folder: the folder's
    // own last part is a link leading out.
    for (const auto& c : cases)
        EXPECT_EQ(Paths::staysInside(c.folder, c.path, c.allowSame), c.inside) << c.path.toStdString();
}

TEST(Paths, PrivateTemporaryFolderIsOurs)
{
    test::TempFolder dir;
    // The private folder is looked up through this variable, so the test sets it before the first
    // call and removes it at the end.
    qputenv("XDG_RUNTIME_DIR", dir.path().toUtf8());
    const auto folder = Paths::privateTempFolder();
    ASSERT_TRUE(folder.ok()) << folder.error().toStdString();
    EXPECT_EQ(*folder, dir.path() + "/tavimora");
    // Owner-only access with nothing for group or others; the execute bit is what lets the owner
    // enter the folder.
    EXPECT_EQ(QFile::permissions(*folder) & 0x7077, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // A symlink planted in its place is refused.
    test::TempFolder other;
    QFile::remove(*folder);
    // The name has to be free before a link can take it, and rmdir removes the folder only if it
    // is empty.
    QDir().rmdir(*folder);
    QFile::link(other.path(), *folder);
    // The link leads to a real folder that this same test made, so it is being a link that gets it
    // refused, not a missing target.
    EXPECT_FALSE(Paths::privateTempFolder().ok());
    qunsetenv("XDG_RUNTIME_DIR");
}
