#include "Library/WallpaperLibrary.h"
#include "Media/LibraryThumbnails.h"
#include "Media/MediaTools.h"
#include "Processes/ProcessRunner.h"
#include "Support/Rfc3339.h"

#include "StandInTools.h"
#include "TestSupport.h"
#include "ToolRuns.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <cmath>
#include <functional>

#include <fcntl.h>
#include <sys/stat.h>

using namespace tavimora;
using namespace tavimora::test;

namespace {

// A clip of two tracks, picture and sound, its index at the front.
QString twoTracks(const TempFolder& folder, const QString& name)
{
    const QString path = folder.file(name);
    const bool made = makeMedia(path, {"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=30", "-f", "lavfi",
                                       "-i", "sine=frequency=440", "-t", "1", "-c:v", "libx264", "-pix_fmt",
                                       "yuv420p", "-c:a", "aac", "-movflags", "+faststart"});
    return made ? path : QString();
}

// Sets the file's modification time one second later: the same bytes, another file as far as its stamp goes.
bool touchLater(const QString& path)
{
    struct stat st
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    timespec times[2] = {st.st_atim, st.st_mtim};
    times[1].tv_sec += 1;
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
}

// A stand-in ffmpeg alone in a folder of its own; answers that folder.
QString standIn(const TempFolder& folder, const QString& name, const QByteArray& body)
{
    const QString path = folder.write(name + "/ffmpeg", "#!/bin/sh\n" + body);
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return QFileInfo(path).path();
}

QJsonArray rememberedFiles()
{
    return QJsonDocument::fromJson(readAll(MediaTools::unreadableFile())).object().value("files").toArray();
}

// Changes the remembered entry of `path` and writes the file back as a new one, as another launch would.
bool changeEntry(const QString& path, const std::function<void(QJsonObject&)>& change)
{
    QJsonArray files = rememberedFiles();
    bool found = false;
    for (qsizetype i = 0; i < files.size(); ++i) {
        QJsonObject entry = files[i].toObject();
        if (entry.value("path").toString() != path)
            continue;
        change(entry);
        files[i] = entry;
        found = true;
    }
    QSaveFile file(MediaTools::unreadableFile());
    if (!found || !file.open(QIODevice::WriteOnly))
        return false;
    file.write(QJsonDocument(QJsonObject{{"files", files}}).toJson());
    return file.commit();
}

}

// A 32 KB file whose tables claim 80,000,000 samples in each of its two tracks: unbounded, each ffmpeg
// reading a frame of it took 0.7 to 2.3 GB, and with no thumbnail written every launch tried again.
TEST(MediaToolBounds, AClipClaimingMillionsOfSamplesIsReadWithinTheBoundAndOnce)
{
    TempFolder folder;
    const QString plain = twoTracks(folder, "plain.mp4");
    ASSERT_FALSE(plain.isEmpty());
    const QByteArray claiming = claimingSamples(plain);
    ASSERT_EQ(claiming.size(), 32768);

    // A real frame read of it stays small: the index it would build does not fit in the bound.
    const QString alone = folder.write("alone.mp4", claiming);
    const long peak =
        peakKilobytesInChild([&] { LibraryThumbnails::videoFrameNow(alone, 0, 0.5, QSize(640, 360)); });
    ASSERT_GT(peak, 0) << "the frame read did not end";
    EXPECT_LT(peak, 512L * 1024) << peak << " KB";

    WallpaperLibrary library(folder.file("Library"));
    LibraryThumbnails::attach(library, {});
    const QString source = folder.write("claiming.mp4", claiming);
    ToolRunWatch watch;
    // Measured (by ffprobe when its tables are more than the in-process reader takes) and, when taken in,
    // its thumbnail tried; the thumbnail maker, which the launch's backfill calls too, tries it once.
    const std::optional<LibraryItem> imported = library.importItem(source);
    const LibraryItem item =
        imported.value_or(LibraryItem("c1", WallpaperKind::video, "c1/claiming.mp4", "Claiming", "00"));
    const QString kept = imported ? library.path(*imported) : source;
    const QString thumbnail = folder.file("claiming.jpg");
    LibraryThumbnails::makeThumbnail(item, kept, thumbnail, {});
    LibraryThumbnails::waitForFrames();
    const QList<ToolRunWatch::Run> runs = watch.mediaRuns();
    QStringList tools;
    for (const ToolRunWatch::Run& run : runs) {
        tools.append(run.tool);
        EXPECT_GT(run.bound, 0) << run.tool.toStdString() << " " << run.arguments.join(u' ').toStdString();
        EXPECT_LE(run.bound, MediaTools::kReadBound) << run.tool.toStdString();
    }
    EXPECT_TRUE(tools.contains("ffmpeg")) << tools.join(u' ').toStdString();
    EXPECT_FALSE(QFileInfo::exists(thumbnail));
    EXPECT_TRUE(MediaTools::knownUnreadable(kept));

    // Asked again (the next launch's backfill, the wallpaper page's preview): nothing runs.
    LibraryThumbnails::makeThumbnail(item, kept, thumbnail, {});
    LibraryThumbnails::waitForFrames();
    EXPECT_FALSE(LibraryThumbnails::videoFrameNow(kept, 0, 0.5, QSize(320, 180)).has_value());
    EXPECT_EQ(watch.mediaRuns().size(), runs.size());

    // The same bytes with another modification time are read again.
    ASSERT_TRUE(touchLater(kept));
    EXPECT_FALSE(MediaTools::knownUnreadable(kept));
    LibraryThumbnails::makeThumbnail(item, kept, thumbnail, {});
    LibraryThumbnails::waitForFrames();
    EXPECT_GT(watch.mediaRuns().size(), runs.size());
    EXPECT_TRUE(MediaTools::knownUnreadable(kept));
}

// A real clip is read as before, and a frame that exists only at the start still comes; neither is
// remembered as unreadable.
TEST(MediaToolBounds, RealClipsStillGiveTheirFramesWithinTheBound)
{
    TempFolder folder;
    const QString clip = twoTracks(folder, "clip.mp4");
    ASSERT_FALSE(clip.isEmpty());
    ToolRunWatch watch;
    const std::optional<QImage> frame = LibraryThumbnails::videoFrameNow(clip, 0, 0.5, QSize(640, 360));
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(frame->size(), QSize(320, 180));
    // Past the end: the first frame instead.
    EXPECT_TRUE(LibraryThumbnails::videoFrameNow(clip, 30, 0.5, QSize(640, 360)).has_value());
    EXPECT_FALSE(MediaTools::knownUnreadable(clip));
    ASSERT_FALSE(watch.mediaRuns().isEmpty());
    for (const ToolRunWatch::Run& run : watch.mediaRuns())
        EXPECT_EQ(run.bound, MediaTools::kReadBound);

    // A file that is no video gives nothing, and is not read again until it changes.
    const QString text = folder.write("text.mp4", "not a video");
    EXPECT_FALSE(LibraryThumbnails::videoFrameNow(text, 0, 0.5, QSize()).has_value());
    EXPECT_TRUE(MediaTools::knownUnreadable(text));
    const qsizetype runs = watch.mediaRuns().size();
    EXPECT_FALSE(LibraryThumbnails::videoFrameNow(text, 0, 0.5, QSize()).has_value());
    EXPECT_EQ(watch.mediaRuns().size(), runs);
    folder.write("text.mp4", "still not a video");
    EXPECT_FALSE(MediaTools::knownUnreadable(text));
}

// Only what ffmpeg said of the file itself is remembered: a run killed from outside (as the kernel's
// out-of-memory killer does), stopped by a signal it caught, out of time or failing with the storage leaves
// the clip to be read again at the next launch; a failed decode, a crash on the clip or the bound's refusal
// of an allocation is remembered.
TEST(MediaToolBounds, OnlyAFailureOfTheFileItselfIsRemembered)
{
    TempFolder folder;
    const QString clip = twoTracks(folder, "clip.mp4");
    ASSERT_FALSE(clip.isEmpty());
    struct Case
    {
        const char* name;
        QByteArray body;
        bool remembered;
        int timeoutMs = 20000;
    };
    const QList<Case> cases{
        {"killed by SIGKILL", "kill -KILL $$\n", false},
        {"stopped by a signal it caught", "exit 255\n", false},
        {"the storage failed", "for last; do :; done\necho \"$last: Input/output error\" >&2\nexit 1\n",
         false},
        {"the mount went away",
         "echo 'Error opening input: Transport endpoint is not connected' >&2\nexit 1\n", false},
        {"out of time", "exec sleep 30\n", false, 500},
        {"a failed decode", "echo 'Invalid data found when processing input' >&2\nexit 1\n", true},
        {"a crash on its bytes", "ulimit -c 0\nkill -SEGV $$\n", true},
        {"the bound refused an allocation", "echo 'Cannot allocate memory' >&2\nexit 1\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString tools = standIn(folder, QString::fromLatin1(c.name).replace(u' ', u'-'), c.body);
        MediaTools::setToolFolder(tools);
        EXPECT_FALSE(MediaTools::frameOrFirst(clip, 0.5, QSize(320, 180), c.timeoutMs).has_value());
        EXPECT_EQ(MediaTools::knownUnreadable(clip), c.remembered);
        MediaTools::setToolFolder({});
    }
    // Read by the real ffmpeg, the clip gives its frame.
    EXPECT_TRUE(MediaTools::frameOrFirst(clip, 0.5, QSize(320, 180), 20000).has_value());
}

// A corrupt file whose name holds the words of a storage failure is judged by what the tools said of it, not
// by its name inside their words: it is remembered as unreadable, and measured as holding no video.
TEST(MediaToolBounds, AFileNamedLikeAStorageFailureIsJudgedByWhatTheToolsSaid)
{
    TempFolder folder;
    const QStringList names{"Permission denied.mp4", "Input/output error.mp4",  "No such device.mp4",
                            "Host is down.mp4",      "clip: Permission denied", "x: Input/output error"};
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        const QString path = folder.write("corrupt/" + name, "not a video at all, only words");
        EXPECT_FALSE(MediaTools::frameOrFirst(path, 0.5, QSize(320, 180), 20000).has_value());
        EXPECT_TRUE(MediaTools::knownUnreadable(path));
        const MediaTools::VideoProbe probe = MediaTools::askVideo(path, 20000);
        EXPECT_TRUE(probe.answered);
        EXPECT_FALSE(probe.track.has_value());
        EXPECT_TRUE(probe.error.isEmpty()) << probe.error.toStdString();
    }
}

// A remembered clip is read again once a day has passed, so that a wrong verdict does not last; an entry
// of the older form, undated, or one dated ahead of the clock is due at once. The file keeps the fields
// the older form has, and older entries of other files stay in it.
TEST(MediaToolBounds, ARememberedClipIsReadAgainAfterADay)
{
    TempFolder folder;
    const QString text = folder.write("text.mp4", "not a video");
    ToolRunWatch watch;
    EXPECT_FALSE(MediaTools::frameOrFirst(text, 0.5, QSize(), 20000).has_value());
    ASSERT_TRUE(MediaTools::knownUnreadable(text));
    QJsonObject entry;
    for (const QJsonValue& value : rememberedFiles())
        if (value.toObject().value("path").toString() == text)
            entry = value.toObject();
    for (const char* key : {"path", "bytes", "modifiedNs", "tool"})
        EXPECT_TRUE(entry.contains(key)) << key;
    const std::optional<QDateTime> dated = Rfc3339::parse(entry.value("rememberedAt").toString());
    ASSERT_TRUE(dated.has_value());
    EXPECT_LE(std::abs(dated->secsTo(QDateTime::currentDateTimeUtc())), 600);

    const QDateTime now = QDateTime::currentDateTimeUtc();
    const auto datedAt = [](const QDateTime& when) {
        return [when](QJsonObject& e) { e.insert("rememberedAt", Rfc3339::format(when)); };
    };
    struct Case
    {
        const char* name;
        std::function<void(QJsonObject&)> change;
        bool known;
    };
    const QList<Case> cases{
        {"an hour ago", datedAt(now.addSecs(-3600)), true},
        {"a day ago", datedAt(now.addSecs(-MediaTools::kUnreadableRetrySeconds - 60)), false},
        {"ahead of the clock", datedAt(now.addSecs(3600)), false},
        {"not a date", [](QJsonObject& e) { e.insert("rememberedAt", "yesterday"); }, false},
        {"undated, as older entries are", [](QJsonObject& e) { e.remove("rememberedAt"); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(changeEntry(text, c.change));
        EXPECT_EQ(MediaTools::knownUnreadable(text), c.known);
    }

    // Due, it is read again and remembered anew; an older entry of another file stays as it was.
    QJsonArray files = rememberedFiles();
    const QJsonObject older{
        {"path", folder.file("older.mp4")}, {"bytes", 3}, {"modifiedNs", "1"}, {"tool", "x"}};
    files.append(older);
    {
        QSaveFile file(MediaTools::unreadableFile());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(QJsonObject{{"files", files}}).toJson());
        ASSERT_TRUE(file.commit());
    }
    const qsizetype runs = watch.mediaRuns().size();
    EXPECT_FALSE(MediaTools::frameOrFirst(text, 0.5, QSize(), 20000).has_value());
    EXPECT_GT(watch.mediaRuns().size(), runs);
    EXPECT_TRUE(MediaTools::knownUnreadable(text));
    EXPECT_TRUE(rememberedFiles().contains(older));
}

// Memory is blamed on the bound only when the run came near it or said an allocation failed: a tool's own
// crash or abort far under its cap is the tool's, a kill from outside is not ours, and a file named like
// the words of a failed allocation, read by the real ffmpeg, says nothing of memory.
TEST(MediaToolBounds, MemoryIsBlamedOnlyWhenTheRunCameNearItsCap)
{
    TempFolder folder;
    struct Case
    {
        const char* name;
        QByteArray body;
        bool memory;
    };
    const QList<Case> cases{
        {"a crash of its own far under its cap", "ulimit -c 0\nkill -SEGV $$\n", false},
        {"an abort of its own far under its cap", "ulimit -c 0\nkill -ABRT $$\n", false},
        {"a crash after taking most of its cap", nearItsCapThen("SIGSEGV"), true},
        {"killed from outside after taking most of its cap", nearItsCapThen("SIGKILL"), false},
        {"said an allocation failed", "echo 'Cannot allocate memory' >&2\nexit 1\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString tools = standIn(folder, QString::fromLatin1(c.name).replace(u' ', u'-'), c.body);
        const RunResult run =
            ProcessRunner::run(tools + QStringLiteral("/ffmpeg"), {QStringLiteral("-i"), QStringLiteral("x")},
                               MediaTools::toolOptions());
        EXPECT_EQ(run.addressSpaceLimitBytes, MediaTools::kReadBound);
        EXPECT_EQ(MediaTools::ranOutOfMemory(run, {}), c.memory)
            << run.peakAddressSpaceBytes << " bytes at most";
    }

    // Corrupt files whose names hold the words: what ffmpeg said of them, their names taken out, is a
    // failed read, neither memory nor the storage.
    const QStringList names{"Out of memory.mkv", "x: Cannot allocate memory\n.mkv",
                            "clip: Permission denied\nmore.mkv", "x: Input/output error\n.mkv"};
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        const QString path = folder.write("corrupt/" + name, "not a video at all, only words");
        const RunResult run =
            ProcessRunner::run(MediaTools::locate(QStringLiteral("ffmpeg")),
                               {QStringLiteral("-nostdin"), QStringLiteral("-i"), MediaTools::toolInput(path),
                                QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-")},
                               MediaTools::toolOptions());
        ASSERT_NE(run.exitCode, 0);
        EXPECT_FALSE(MediaTools::ranOutOfMemory(run, {path})) << run.error.toStdString();
        EXPECT_FALSE(MediaTools::withoutNames(run.error.toUtf8(), {path}).contains(QFile::encodeName(name)));
        // Read for a frame: remembered as the file's own failure, and measured as holding no video.
        EXPECT_FALSE(MediaTools::frameOrFirst(path, 0.5, QSize(320, 180), 20000).has_value());
        EXPECT_TRUE(MediaTools::knownUnreadable(path));
        const MediaTools::VideoProbe probe = MediaTools::askVideo(path, 20000);
        EXPECT_TRUE(probe.answered);
        EXPECT_TRUE(probe.error.isEmpty()) << probe.error.toStdString();
    }
}

// A name is taken out of a tool's words in each form a tool writes it.
TEST(MediaToolBounds, AFileNameIsTakenOutOfAToolsWordsInEveryForm)
{
    const QByteArray raw("/tmp/a b/it's \"x\"\n: Permission denied\x01.mkv");
    const QString path = QFile::decodeName(raw);
    struct Case
    {
        const char* form;
        QByteArray said;
    };
    const QList<Case> cases{
        {"whole", raw + ": Invalid data found when processing input"},
        {"with the file protocol", "file:" + raw + ": Invalid data found when processing input"},
        {"quoted", "Input #0, matroska, from '" + raw + "':"},
        {"escaped", "Opening \"/tmp/a b/it\\'s \\\"x\\\"\\n: Permission denied\x01.mkv\" failed"},
        {"its control characters shown", "/tmp/a b/it's \"x\"\n: Permission denied?.mkv: bad"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.form);
        const QByteArray left = MediaTools::withoutNames(c.said, {path});
        EXPECT_FALSE(left.contains("Permission denied")) << left.toStdString();
        EXPECT_TRUE(left.contains("<file>")) << left.toStdString();
    }
    // A short name alone takes nothing out of the words.
    EXPECT_EQ(MediaTools::withoutNames("Permission denied", {QStringLiteral("e")}), "Permission denied");
}
