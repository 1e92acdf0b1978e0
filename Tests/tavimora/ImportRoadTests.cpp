// Importing local files through the delegate into a real library folder, with Matroska and WebM
// videos repackaged by the real ffmpeg.
#include "AppTestSupport.h"
#include "HandedOverFiles.h"
#include "ImportRoad.h"
#include "PlacementController.h"
#include "PlaylistRunner.h"
#include "Repackaging.h"
#include "StatusMenu.h"
#include "SmallDisk.h"
#include "ToolRuns.h"

#include "Library/LibraryRules.h"
#include "Media/LibraryThumbnails.h"
#include "Media/MediaTools.h"
#include "Processes/ProcessRunner.h"
#include "Processes/ToolLocator.h"
#include "Processes/WorkFolder.h"
#include "Support/NoReplaceRename.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QImage>
#include <QImageWriter>
#include <QThread>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeDatabase>
#include <QScopeGuard>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <cmath>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

using namespace tavimora;
using namespace tavimora::apptest;

namespace {

// Every notice the model was given, in order.
struct Notices
{
    explicit Notices(AppModel& model)
    {
        connection = QObject::connect(&model, &AppModel::noticeChanged, &model, [this, &model] {
            if (model.notice())
                seen.append(*model.notice());
        });
    }
    ~Notices() { QObject::disconnect(connection); }
    QStringList texts() const
    {
        QStringList out;
        for (const AppModel::Notice& notice : seen)
            out.append((notice.isProblem ? QStringLiteral("problem: ") : QStringLiteral("info: ")) +
                       notice.text);
        return out;
    }
    QList<AppModel::Notice> seen;
    QMetaObject::Connection connection;
};

QString clip(const TempFolder& folder, const QString& name, const QStringList& codecs, bool sound = true)
{
    QStringList arguments{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                          QStringLiteral("testsrc2=size=160x90:rate=15")};
    if (sound)
        arguments << QStringLiteral("-f") << QStringLiteral("lavfi") << QStringLiteral("-i")
                  << QStringLiteral("sine=frequency=440");
    arguments << QStringLiteral("-t") << QStringLiteral("1") << QStringLiteral("-pix_fmt")
              << QStringLiteral("yuv420p") << codecs;
    const QString path = folder.file(name);
    return test::makeMedia(path, arguments) ? path : QString();
}

QStringList repackFolders()
{
    const Result<QString> place = WorkFolder::placeFolder(WorkFolder::Place::media);
    if (!place)
        return {};
    return QDir(place.value()).entryList({WorkFolder::kRepackPrefix + u'*'}, QDir::AllEntries | QDir::Hidden);
}

// EBML: an element is its id, its size as an eight-byte number and its content.
QByteArray element(quint32 id, const QByteArray& content)
{
    QByteArray out;
    for (int shift = 24; shift >= 0; shift -= 8)
        if ((id >> shift) != 0)
            out.append(char((id >> shift) & 0xff));
    out.append(char(0x01));
    for (int shift = 48; shift >= 0; shift -= 8)
        out.append(char((quint64(content.size()) >> shift) & 0xff));
    return out + content;
}

QByteArray number(quint64 value)
{
    QByteArray out;
    for (int shift = 56; shift >= 0; shift -= 8)
        if ((value >> shift) != 0 || shift == 0 || !out.isEmpty())
            out.append(char((value >> shift) & 0xff));
    return out;
}

// A Matroska file whose frames are stored zlib-compressed, as the format allows: each of `frames` frames
// is one MPEG-4 picture followed by `padding` zero bytes, a few hundred bytes on disk and `padding` bytes
// once a stream copy writes it out inflated.
QString inflatingMatroska(const TempFolder& folder, const QString& name, int frames, int padding)
{
    const QString picture = folder.file(name + QStringLiteral(".m4v"));
    if (!test::makeMedia(picture, {"-f", "lavfi", "-i", "color=black:size=64x64", "-frames:v", "1", "-c:v",
                                   "mpeg4", "-f", "m4v"}))
        return {};
    const QByteArray frame = test::readAll(picture) + QByteArray(padding, '\0');
    // qCompress puts the length in four bytes before the zlib stream.
    const QByteArray stored = qCompress(frame, 9).mid(4);

    const QByteArray header = element(
        0x1A45DFA3, element(0x4286, number(1)) + element(0x42F7, number(1)) + element(0x42F2, number(4)) +
                        element(0x42F3, number(8)) + element(0x4282, "matroska") +
                        element(0x4287, number(4)) + element(0x4285, number(2)));
    const QByteArray info = element(0x1549A966, element(0x2AD7B1, number(1000000)) + element(0x4D80, "test") +
                                                    element(0x5741, "test") +
                                                    element(0x4489, QByteArray::fromHex("40ac200000000000")));
    const QByteArray compression =
        element(0x6D80, element(0x6240, element(0x5031, number(0)) + element(0x5032, number(1)) +
                                            element(0x5033, number(0)) +
                                            element(0x5034, element(0x4254, number(0)))));
    const QByteArray track =
        element(0xAE, element(0xD7, number(1)) + element(0x73C5, number(1)) + element(0x83, number(1)) +
                          element(0x86, "V_MPEG4/ISO/ASP") + element(0x23E383, number(40000000)) +
                          element(0xE0, element(0xB0, number(64)) + element(0xBA, number(64))) + compression);
    QByteArray blocks = element(0xE7, number(0));
    for (int i = 0; i < frames; ++i) {
        QByteArray block;
        block.append(char(0x81));
        block.append(char(((i * 40) >> 8) & 0xff));
        block.append(char((i * 40) & 0xff));
        block.append(char(0x80));
        blocks += element(0xA3, block + stored);
    }
    const QByteArray segment =
        element(0x18538067, info + element(0x1654AE6B, track) + element(0x1F43B675, blocks));
    return folder.write(name, header + segment);
}

QString probe(const QString& path, const QStringList& arguments)
{
    const auto ffprobe = ToolLocator::find(QStringLiteral("ffprobe"));
    return ffprobe ? ProcessRunner::run(*ffprobe, QStringList{QStringLiteral("-v"), QStringLiteral("error")} +
                                                      arguments + QStringList{path})
                         .output.trimmed()
                   : QString();
}

// The video stream's packets, hashed one by one.
QString videoPackets(const QString& path)
{
    return probe(path,
                 {QStringLiteral("-select_streams"), QStringLiteral("v:0"), QStringLiteral("-show_data_hash"),
                  QStringLiteral("MD5"), QStringLiteral("-show_entries"), QStringLiteral("packet=data_hash"),
                  QStringLiteral("-of"), QStringLiteral("csv=p=0")});
}

QString streamField(const QString& path, const QString& stream, const QString& field)
{
    return probe(path, {QStringLiteral("-select_streams"), stream, QStringLiteral("-show_entries"),
                        QStringLiteral("stream=") + field, QStringLiteral("-of"), QStringLiteral("csv=p=0")});
}

bool waitForRepackaging(AppDelegate& delegate)
{
    return waitUntil(
        [&] {
            return delegate.importRoad().preparing() == 0 &&
                   delegate.importRoad().repackaging().running() == 0;
        },
        60000);
}

bool hasLine(const QStringList& lines, const QString& text)
{
    for (const QString& line : lines)
        if (line.contains(text))
            return true;
    return false;
}

}

TEST(Repackaging, CopiesTheVideoStreamBitForBitAndTurnsTheSoundIntoAac)
{
    const bool hevc = ProcessRunner::run(QStringLiteral("ffmpeg"),
                                         {QStringLiteral("-hide_banner"), QStringLiteral("-encoders")})
                          .output.contains(QStringLiteral("libx265"));
    struct Case
    {
        const char* name;
        QStringList codecs;
        bool sound;
        const char* videoCodec;
    };
    QList<Case> cases{
        {"h264 vorbis.mkv", {"-c:v", "libx264", "-c:a", "libvorbis"}, true, "h264"},
        {"h264 silent.mkv", {"-c:v", "libx264"}, false, "h264"},
        // The name is not read for the codec: ffmpeg's description would print it among the streams.
        {"h264 Video: hevc.mkv", {"-c:v", "libx264"}, true, "h264"},
        {"vp9 opus.webm", {"-c:v", "libvpx-vp9", "-deadline", "realtime", "-c:a", "libopus"}, true, "vp9"},
        {"vp9 silent.webm", {"-c:v", "libvpx-vp9", "-deadline", "realtime"}, false, "vp9"},
    };
    if (hevc)
        cases.append(
            {"it's \"hevc\".v2.mkv", {"-c:v", "libx265", "-x265-params", "log-level=error"}, true, "hevc"});

    TempFolder folder;
    const QString ffmpeg = ToolLocator::path(QStringLiteral("ffmpeg"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString source = clip(folder, QString::fromUtf8(c.name), c.codecs, c.sound);
        ASSERT_FALSE(source.isEmpty());
        Repackaging::PlayableCopy made;
        {
            // Its ffprobe, its ffmpeg, the ffmpeg that reads the copy through and the ffprobe that looks
            // into it, each within the bound.
            test::ToolRunWatch watch;
            made = Repackaging::playableCopy(source, ffmpeg);
            EXPECT_EQ(watch.mediaRuns().size(), 4);
            for (const test::ToolRunWatch::Run& run : watch.mediaRuns())
                EXPECT_EQ(run.bound, MediaTools::kReadBound) << run.tool.toStdString();
        }
        ASSERT_TRUE(made.copy) << made.failure.description.toStdString();
        EXPECT_EQ(QFileInfo(*made.copy).fileName(), Repackaging::copyName(source));
        EXPECT_TRUE(made.copy->endsWith(u".mp4"));
        EXPECT_EQ(videoPackets(*made.copy), videoPackets(source));
        EXPECT_FALSE(videoPackets(source).isEmpty());
        EXPECT_EQ(streamField(*made.copy, QStringLiteral("v:0"), QStringLiteral("codec_name")),
                  QString::fromLatin1(c.videoCodec));
        EXPECT_EQ(streamField(*made.copy, QStringLiteral("a"), QStringLiteral("codec_name")),
                  c.sound ? QStringLiteral("aac") : QString());
        if (QString::fromLatin1(c.videoCodec) == u"hevc")
            EXPECT_EQ(streamField(*made.copy, QStringLiteral("v:0"), QStringLiteral("codec_tag_string")),
                      "hvc1");
        // A private folder of our own among the media work folders, never the shared temporary folder.
        EXPECT_EQ(QFileInfo(made.folder->path()).absolutePath(),
                  WorkFolder::placeFolder(WorkFolder::Place::media).value());
        EXPECT_TRUE(QFileInfo(made.folder->path()).fileName().startsWith(WorkFolder::kRepackPrefix));
        EXPECT_EQ(QFileInfo(made.folder->path()).permissions() & 0x0077, 0);
        // Only the copy is left while it waits for its import; its folder goes with the object.
        EXPECT_EQ(QDir(made.folder->path()).entryList(QDir::Files | QDir::Hidden),
                  QStringList{Repackaging::copyName(source)});
        const QString workFolder = made.folder->path();
        made.folder.reset();
        EXPECT_FALSE(QFileInfo::exists(workFolder));
    }
    EXPECT_TRUE(repackFolders().isEmpty());
}

// An MP4 whose tables claim 80,000,000 samples, named .mkv: unbounded, its ffprobe and its ffmpeg each
// took 1.9 GB. Within the bound ffmpeg gives up its index and writes a copy holding nothing: refused, in
// a sentence, and nothing left.
TEST(Repackaging, AFileClaimingMillionsOfSamplesIsRefusedWithinTheBound)
{
    TempFolder folder;
    const QString plain = folder.file("plain.mp4");
    ASSERT_TRUE(test::makeMedia(plain, {"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=30", "-f", "lavfi",
                                        "-i", "sine=frequency=440", "-t", "1", "-c:v", "libx264", "-pix_fmt",
                                        "yuv420p", "-c:a", "aac", "-movflags", "+faststart"}));
    const QString source = folder.write("claiming.mkv", test::claimingSamples(plain));
    const QString ffmpeg = ToolLocator::path(QStringLiteral("ffmpeg"));

    test::ToolRunWatch watch;
    const Repackaging::PlayableCopy made = Repackaging::playableCopy(source, ffmpeg);
    EXPECT_FALSE(made.copy);
    EXPECT_FALSE(made.failure.description.trimmed().isEmpty());
    EXPECT_GE(watch.mediaRuns().size(), 2);
    for (const test::ToolRunWatch::Run& run : watch.mediaRuns())
        EXPECT_EQ(run.bound, MediaTools::kReadBound) << run.tool.toStdString();
    EXPECT_TRUE(repackFolders().isEmpty());

    const long peak = test::peakKilobytesInChild([&] { Repackaging::playableCopy(source, ffmpeg); });
    ASSERT_GT(peak, 0) << "the repackaging did not end";
    EXPECT_LT(peak, 512L * 1024) << peak << " KB";
}

TEST(Repackaging, CopyNamesReplaceOnlyTheLastExtension)
{
    EXPECT_EQ(Repackaging::copyName(QStringLiteral("/a/b/holiday.2024.final.mkv")), "holiday.2024.final.mp4");
    EXPECT_EQ(Repackaging::copyName(QStringLiteral("/a/b/Clip.WEBM")), "Clip.mp4");
    EXPECT_TRUE(Repackaging::copyArguments("in", "out", true, 1)
                    .join(u' ')
                    .contains(u"-c:v copy -tag:v hvc1 -c:a aac"));
    EXPECT_FALSE(Repackaging::copyArguments("in", "out", false, 1).contains(QStringLiteral("-tag:v")));
}

// A Matroska file may store its frames compressed, and a stream copy writes them out inflated: a file of
// a few kilobytes would become gigabytes in the work folder and then in the library. The copy stops at a
// few times the file's size, the file is refused in words, and nothing of it stays.
TEST(Repackaging, ACopyThatWouldOutgrowItsSourceIsStoppedAndRefused)
{
    TempFolder folder;
    // 50 frames of 1 MB each: about 50 KB on disk.
    const QString source = inflatingMatroska(folder, QStringLiteral("inflating.mkv"), 50, 1024 * 1024);
    ASSERT_FALSE(source.isEmpty());
    const qint64 size = QFileInfo(source).size();
    ASSERT_LT(size, 200 * 1024);
    const qint64 limit = Repackaging::copyLimit(size);
    ASSERT_LT(limit, 50LL * 1024 * 1024);

    // Where the copies are written, for the largest file seen there while the copy runs.
    const QString place = WorkFolder::placeFolder(WorkFolder::Place::media).value();
    std::atomic<bool> done = false;
    std::atomic<qint64> largest = 0;
    std::thread watcher([&] {
        while (!done) {
            for (const QString& work : QDir(place).entryList({WorkFolder::kRepackPrefix + u'*'}, QDir::Dirs))
                for (const QFileInfo& file : QDir(place + u'/' + work).entryInfoList(QDir::Files))
                    largest = std::max<qint64>(largest, file.size());
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    const Repackaging::PlayableCopy made =
        Repackaging::playableCopy(source, ToolLocator::path(QStringLiteral("ffmpeg")));
    done = true;
    watcher.join();

    EXPECT_FALSE(made.copy);
    EXPECT_EQ(made.failure.kind, RepackFailure::Kind::tooLarge);
    EXPECT_TRUE(made.failure.description.startsWith(u"its MP4 copy grew past "))
        << made.failure.description.toStdString();
    EXPECT_TRUE(made.failure.description.endsWith(u"and was stopped"));
    EXPECT_LT(largest.load(), limit + 4 * 1024 * 1024);
    EXPECT_TRUE(repackFolders().isEmpty());

    // The same file opened by the user: named in the one notice, nothing imported.
    auto delegate = makeDelegate(folder);
    Notices notices(delegate->model());
    const QStringList lines = capturedOutput([&] {
        delegate->importRoad().openFiles({source});
        ASSERT_TRUE(waitForRepackaging(*delegate));
    });
    ASSERT_FALSE(notices.seen.isEmpty());
    EXPECT_EQ(notices.seen.last().text,
              QStringLiteral("Not imported \u2014 inflating.mkv grew far past its video and sound as an MP4 "
                             "copy and was stopped."));
    EXPECT_TRUE(
        hasLine(lines, QStringLiteral("open: could not repackage inflating.mkv: its MP4 copy grew past")))
        << lines.join('\n').toStdString();
    EXPECT_TRUE(delegate->library().items().isEmpty());
    EXPECT_TRUE(repackFolders().isEmpty());
}

TEST(Repackaging, AnOrdinaryCopyStaysWellWithinItsLimit)
{
    EXPECT_EQ(Repackaging::copyLimit(0), Repackaging::kCopyLimitMargin);
    EXPECT_EQ(Repackaging::copyLimit(100), 400 + Repackaging::kCopyLimitMargin);
    constexpr qint64 MB = 1000 * 1000;
    // A 13 MB, 40-minute still picture with surround sound has a 103 MB copy: its converted sound has room.
    EXPECT_GT(Repackaging::copyLimit(13 * MB, 2400, 6), 103 * MB * 5 / 4);
    // A small file claiming hours of sound in many channels buys only the room its bytes could fill: at
    // most twenty times its size on top.
    const qint64 small = 927 * 1000;
    EXPECT_LE(Repackaging::copyLimit(small, 36000, 64), Repackaging::copyLimit(small) + 20 * small);
    EXPECT_EQ(Repackaging::copyLimit(small, 36000, 0), Repackaging::copyLimit(small));
    EXPECT_EQ(Repackaging::copyLimit(small, std::nan(""), 2), Repackaging::copyLimit(small));
    const QStringList arguments = Repackaging::copyArguments("in", "out", false, 12345);
    // The limit is an option of the output, so it comes just before the output's name.
    EXPECT_EQ(arguments.mid(arguments.size() - 3), (QStringList{"-fs", "12345", "out"}));
}

TEST(Repackaging, AFfmpegThatWillNotStartFailsWithTheSystemsReason)
{
    TempFolder folder;
    const QString source = folder.write("a.mkv", "not a video");
    const Repackaging::PlayableCopy made = Repackaging::playableCopy(source, folder.file("no-ffmpeg"));
    EXPECT_FALSE(made.copy);
    EXPECT_EQ(made.failure.description, "ffmpeg would not start: No such file or directory");
    EXPECT_TRUE(repackFolders().isEmpty());
}

TEST(ImportRoad, AMixedSetIsImportedInOneCallWithEveryRefusalInTheOneNotice)
{
    TempFolder folder;
    auto delegate = makeDelegate(folder);
    const QString png = makeStill(folder, "still.png", Qt::red);
    const QString mp4 = makeClip(folder, "clip.mp4", "blue", 1);
    const QString avi = folder.write("old.avi", "RIFF....AVI ");
    const QString text = folder.write("notes.txt", "hello");
    const QString mkv = clip(folder, "movie.mkv", {"-c:v", "libx264", "-c:a", "libvorbis"});
    const QString webm = clip(folder, "talk.webm", {"-c:v", "libvpx-vp9", "-deadline", "realtime"}, false);
    ASSERT_FALSE(mp4.isEmpty() || mkv.isEmpty() || webm.isEmpty());
    const std::optional<LibraryItem> held = delegate->library().importItem(mp4);
    ASSERT_TRUE(held);

    Notices notices(delegate->model());
    std::optional<LibraryItem> first;
    const QStringList lines = capturedOutput([&] {
        first = delegate->importAll({png, mp4, avi, text, mkv, webm}, false);
        // The pictures are in before the call returns; the containers come later.
        EXPECT_EQ(delegate->library().items().size(), 2);
        ASSERT_TRUE(waitForRepackaging(*delegate));
    });

    ASSERT_TRUE(first);
    EXPECT_EQ(first->title, "still");
    const QString aviReason =
        QStringLiteral("this computer cannot play .avi videos; convert it to MP4 first");
    const QString textReason = LibraryRules::unsupportedTypeReason(text);
    EXPECT_EQ(notices.texts(),
              (QStringList{QStringLiteral("problem: Not imported \u2014 old.avi: ") + aviReason +
                               QStringLiteral("; notes.txt: ") + textReason,
                           QStringLiteral("info: Preparing movie.mkv, talk.webm for playback\u2026"),
                           QStringLiteral("info: Added 2 wallpapers")}));
    const QStringList expected{
        QStringLiteral("open: refused old.avi \u2014 ") + aviReason,
        QStringLiteral("open: refused notes.txt \u2014 ") + textReason,
        QStringLiteral("open: clip.mp4 -> ") + held->id + QStringLiteral(" (clip)"),
        QStringLiteral("open: 4 file(s), 2 imported, 2 refused"),
        QStringLiteral("open: repackaging 2 file(s) in the background"),
        QStringLiteral("open: repackaged movie.mkv as an MP4, streams copied"),
        QStringLiteral("open: repackaged talk.webm as an MP4, streams copied"),
        QStringLiteral("open: 2 file(s), 2 imported, 0 refused"),
    };
    for (const QString& line : expected)
        EXPECT_TRUE(hasLine(lines, line)) << line.toStdString() << "\n" << lines.join('\n').toStdString();

    // The store saw the picture, the duplicate and the two copies; the refused files never reached it.
    QStringList titles;
    for (const LibraryItem& item : delegate->library().items())
        titles.append(item.title + u'.' + LibraryRules::extensionOf(item.relativePath));
    titles.sort();
    EXPECT_EQ(titles, (QStringList{"clip.mp4", "movie.mp4", "still.png", "talk.mp4"}));
    EXPECT_EQ(delegate->model().items().size(), 4);
    EXPECT_TRUE(repackFolders().isEmpty());
    // A drop never shows anything.
    EXPECT_FALSE(delegate->content());
}

TEST(ImportRoad, TheNoticeSaysWhatCameIn)
{
    struct Case
    {
        QStringList files;
        QString notice;
    };
    const QList<Case> cases{
        {{"a.png"}, "info: Added a"},
        {{"a.png", "b.png", "c.png"}, "info: Added 3 wallpapers"},
        {{"a.png", "b.avi"},
         QStringLiteral(
             "problem: Not imported \u2014 b.avi: this computer cannot play .avi videos; convert it "
             "to MP4 first")},
        // Eight refused for one reason: one sentence naming each, the reason said once.
        {{"1.avi", "2.avi", "3.avi", "4.avi", "5.avi", "6.avi", "7.avi", "8.avi"},
         QStringLiteral(
             "problem: Not imported \u2014 1.avi, 2.avi, 3.avi, 4.avi, 5.avi, 6.avi, 7.avi and 8.avi: "
             "this computer cannot play .avi videos; convert it to MP4 first")},
        {{}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.files.join(u' ').toStdString());
        TempFolder folder;
        auto delegate = makeDelegate(folder);
        QList<QString> paths;
        int colour = 0;
        for (const QString& name : c.files)
            paths.append(name.endsWith(u".png")
                             ? makeStill(folder, name, QColor::fromHsv(colour += 60, 255, 255))
                             : folder.write(name, "x"));
        Notices notices(delegate->model());
        delegate->importFiles(paths);
        ASSERT_TRUE(waitForRepackaging(*delegate));
        EXPECT_EQ(notices.texts(), c.notice.isEmpty() ? QStringList{} : QStringList{c.notice});
    }
}

TEST(ImportRoad, WithoutOurFfmpegAMatroskaFileIsRefusedLikeAnyUnplayableVideo)
{
    TempFolder folder;
    QDir().mkpath(folder.file("tools"));
    ToolLocator::setSearchFolders({folder.file("tools")});
    auto delegate = makeDelegate(folder);
    Notices notices(delegate->model());
    const std::optional<LibraryItem> item = delegate->importAll({folder.write("movie.MKV", "x")}, true);
    ToolLocator::setSearchFolders({});
    EXPECT_FALSE(item);
    EXPECT_EQ(delegate->importRoad().repackaging().running(), 0);
    EXPECT_EQ(notices.texts(),
              QStringList{QStringLiteral("problem: Not imported \u2014 movie.MKV: this computer "
                                         "cannot play .mkv videos; convert it to MP4 first")});
}

// Named pipes never reach the library or ffmpeg, whatever their names say: opening one would wait for a
// writer that may never come, and every later import would wait behind it.
TEST(ImportRoad, OnlyRegularFilesAndFoldersAreImportedOrRepackaged)
{
    TempFolder folder;
    auto delegate = makeDelegate(folder);
    QStringList pipes;
    for (const QString& name : {"x.webm", "y.mkv", "z.png"}) {
        pipes.append(folder.file(name));
        ASSERT_EQ(::mkfifo(QFile::encodeName(pipes.last()).constData(), 0600), 0);
    }
    const QString still = makeStill(folder, "still.png", Qt::yellow);

    Notices notices(delegate->model());
    std::optional<LibraryItem> first;
    const QStringList lines =
        capturedOutput([&] { first = delegate->importAll(pipes + QStringList{still}, true); });
    ASSERT_TRUE(first);
    EXPECT_EQ(first->title, "still");
    EXPECT_EQ(delegate->importRoad().repackaging().running(), 0);
    const QString pipe = QStringLiteral("could not be read: it is a named pipe, not a file");
    EXPECT_TRUE(hasLine(lines, "open: refused x.webm \u2014 " + pipe)) << lines.join('\n').toStdString();
    EXPECT_TRUE(hasLine(lines, "open: 4 file(s), 1 imported, 3 refused")) << lines.join('\n').toStdString();
    EXPECT_EQ(notices.texts(), QStringList{"problem: Not imported \u2014 x.webm, y.mkv and z.png: " + pipe});
    EXPECT_EQ(ImportRoad::firstLook(folder.path(), {}, {}).facts.entry,
              LibraryRules::FirstLook::Entry::folder);
    EXPECT_EQ(ImportRoad::firstLook(QStringLiteral("/dev/null"), {}, {}).verdict.refusal,
              "could not be read: it is a device, not a file");

    // The import commands read files on a pool of threads: a pipe never goes there.
    delegate->importFiles({pipes.at(0), pipes.at(2)});
    EXPECT_TRUE(waitUntil([&] {
        return notices.texts().size() == 2 &&
               notices.texts().last().contains("x.webm and z.png: could not be read");
    }));
}

// A run that never ends is stopped, and the file fails like any other.
TEST(Repackaging, AnFfmpegThatHangsIsStoppedAtItsTimeLimit)
{
    TempFolder folder;
    const QString source = folder.write("a.mkv", "whatever");
    const QString ffmpeg = folder.write("ffmpeg", "#!/bin/sh\nexec sleep 60\n");
    QFile::setPermissions(ffmpeg, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const Repackaging::PlayableCopy made = Repackaging::playableCopy(source, ffmpeg, {}, 1000);
    EXPECT_FALSE(made.copy);
    EXPECT_EQ(made.failure.description, "ffmpeg took longer than 1 s and was stopped");
    EXPECT_TRUE(repackFolders().isEmpty());
}

TEST(ImportRoad, DamagedContainersAreNamedInOneNoticeAndLeaveNoWorkFolder)
{
    TempFolder folder;
    const QString good = clip(folder, "good.mkv", {"-c:v", "libx264", "-c:a", "libvorbis"});
    ASSERT_FALSE(good.isEmpty());
    const QByteArray whole = test::readAll(good);
    const QString cut = folder.write("cut.mkv", whole.left(3000));
    const QString junk = folder.write("junk.webm", QByteArray(4096, 'j'));

    struct Case
    {
        QList<QString> files;
        QString notice;
    };
    const QList<Case> cases{
        {{cut}, QStringLiteral("Not imported \u2014 cut.mkv has no video this computer can play.")},
        {{cut, junk},
         QStringLiteral("Not imported \u2014 cut.mkv, junk.webm have no video this computer can play.")},
    };
    for (const Case& c : cases) {
        auto delegate = makeDelegate(folder);
        Notices notices(delegate->model());
        const QStringList lines = capturedOutput([&] {
            delegate->importRoad().openFiles(c.files);
            ASSERT_TRUE(waitForRepackaging(*delegate));
        });
        ASSERT_FALSE(notices.seen.isEmpty());
        EXPECT_TRUE(notices.seen.last().isProblem);
        EXPECT_EQ(notices.seen.last().text, c.notice);
        // ffmpeg's own words, cut to 400 characters.
        QString failure;
        for (const QString& line : lines)
            if (line.contains(u"open: could not repackage cut.mkv: "))
                failure = line.mid(line.indexOf(u"cut.mkv: ") + 9);
        EXPECT_FALSE(failure.isEmpty()) << lines.join('\n').toStdString();
        EXPECT_LE(failure.size(), 400);
        EXPECT_TRUE(delegate->library().items().isEmpty());
        EXPECT_TRUE(repackFolders().isEmpty());
    }
}

TEST(ImportRoad, OpenedFilesAreShownUnlessTheScreensChangedMeanwhile)
{
    TempFolder folder;
    const QString mkv = clip(folder, "movie.mkv", {"-c:v", "libx264", "-c:a", "libvorbis"});
    const QString other = clip(folder, "other.webm", {"-c:v", "libvpx-vp9", "-deadline", "realtime"}, false);
    const QString png = makeStill(folder, "still.png", Qt::green);
    ASSERT_FALSE(mkv.isEmpty() || other.isEmpty());

    {
        // One Matroska file alone: shown once repackaged.
        TempFolder place;
        auto delegate = makeDelegate(place);
        Notices notices(delegate->model());
        delegate->importRoad().openFiles({mkv});
        // Once its first look has seen a file.
        ASSERT_TRUE(waitUntil([&] { return !notices.texts().isEmpty(); }));
        ASSERT_EQ(notices.texts(), QStringList{"info: Preparing movie.mkv for playback\u2026"});
        ASSERT_TRUE(waitForRepackaging(*delegate));
        ASSERT_EQ(delegate->library().items().size(), 1);
        const LibraryItem copy = delegate->library().items().first();
        EXPECT_EQ(copy.title, "movie");
        EXPECT_EQ(delegate->content(), delegate->library().path(copy));
    }
    {
        // A picture beside it is shown at once; the copy only joins the library.
        TempFolder place;
        auto delegate = makeDelegate(place);
        delegate->importRoad().openFiles({png, other});
        ASSERT_TRUE(waitForRepackaging(*delegate));
        ASSERT_EQ(delegate->library().items().size(), 2);
        ASSERT_TRUE(delegate->content());
        EXPECT_TRUE(delegate->content()->endsWith(u"/still.png"));
    }
    const MonitorAssignmentMap ownWallpaper{
        {QStringLiteral("screen-1"), MonitorAssignment{QStringLiteral("abc"), {}, false}}};
    {
        // The screens are compared from the moment the import began: a change made while the files were
        // still looked at keeps the copy off the screens too.
        TempFolder place;
        auto delegate = makeDelegate(place);
        delegate->importRoad().openFiles({mkv});
        delegate->model().setAssignments(ownWallpaper);
        ASSERT_TRUE(waitForRepackaging(*delegate));
        ASSERT_EQ(delegate->library().items().size(), 1);
        EXPECT_FALSE(delegate->content());
    }
    {
        // A screen given its own wallpaper while the copy is made: added, not shown.
        TempFolder place;
        auto delegate = makeDelegate(place);
        Notices notices(delegate->model());
        const QStringList lines = capturedOutput([&] {
            delegate->importRoad().openFiles({mkv});
            ASSERT_TRUE(waitUntil([&] { return !notices.texts().isEmpty(); }));
            delegate->model().setAssignments(ownWallpaper);
            ASSERT_TRUE(waitForRepackaging(*delegate));
        });
        EXPECT_EQ(delegate->library().items().size(), 1);
        EXPECT_FALSE(delegate->content());
        EXPECT_TRUE(hasLine(lines, "open: movie is added, not shown: the screens were changed meanwhile"))
            << lines.join('\n').toStdString();
    }
    EXPECT_TRUE(repackFolders().isEmpty());
}

// Opened files land seconds after they were handed over: what the user did meanwhile stands, and of
// imports that overlap, the last handed over is shown, as it would be had each landed at once.
TEST(ImportRoad, OpenedFilesLandingLateLeaveTheUsersLaterChoiceAlone)
{
    TempFolder folder;
    const QString applied = makeStill(folder, "applied.png", Qt::red);
    const QList<QString> first{makeStill(folder, "first-a.png", Qt::green),
                               makeStill(folder, "first-b.png", Qt::blue)};
    const QList<QString> second{makeStill(folder, "second.png", Qt::yellow)};
    const QString screen = QStringLiteral("screen-1");

    struct Case
    {
        const char* what;
        // Runs while the first files are still coming in.
        std::function<void(AppDelegate&, const LibraryItem& applied)> meanwhile;
        QString shown; // title, "applied", or empty for nothing
        bool onPlaylist = false;
    };
    const QList<Case> cases{
        {"nothing", {}, "first-a", false},
        {"a card applied", [](AppDelegate& d, const LibraryItem& item) { d.show(item.id); }, "applied",
         false},
        {"a playlist put on the screen",
         [&](AppDelegate& d, const LibraryItem&) {
             d.setAssignment(MonitorAssignment{std::nullopt, QStringLiteral("Calm"), false}, screen);
         },
         "", true},
        {"more files handed over",
         [&](AppDelegate& d, const LibraryItem&) { d.importRoad().openFiles(second); }, "second", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder place;
        auto delegate = makeDelegate(place);
        const std::optional<LibraryItem> item = delegate->library().importItem(applied);
        ASSERT_TRUE(item);
        ASSERT_TRUE(delegate->savePlaylist(Playlist{"Calm", {item->id}, 5, false, {}}, std::nullopt));
        // On the playlist from the start, unless the case puts it on meanwhile: a show takes it off.
        if (!c.onPlaylist)
            delegate->setAssignment(MonitorAssignment{std::nullopt, QStringLiteral("Calm"), false}, screen);

        delegate->importRoad().openFiles(first);
        ASSERT_GT(delegate->importRoad().preparing(), 0);
        if (c.meanwhile)
            c.meanwhile(*delegate, *item);
        ASSERT_TRUE(waitForRepackaging(*delegate));
        pump(50);

        QString shown;
        for (const LibraryItem& known : delegate->library().items())
            if (delegate->content() == delegate->library().path(known))
                shown = known.title;
        EXPECT_EQ(shown, c.shown);
        EXPECT_EQ(delegate->model().assignments().value(screen).playlistName.has_value(), c.onPlaylist);
        const QJsonObject saved =
            QJsonDocument::fromJson(test::readAll(place.file("settings.json"))).object();
        EXPECT_EQ(saved.value("monitorWallpapers").toObject().contains(screen), c.onPlaylist);
    }
}

TEST(ImportRoad, ShowingAnItemTakesScreensOffTheirPlaylistsAndPersistsOnce)
{
    TempFolder folder;
    auto delegate = makeDelegate(folder);
    const std::optional<LibraryItem> item =
        delegate->library().importItem(makeStill(folder, "a.png", Qt::red));
    ASSERT_TRUE(item);

    // No playlist anywhere: nothing is saved but what the content load remembers.
    const QStringList quiet = capturedOutput([&] { delegate->show(item->id); });
    EXPECT_TRUE(quiet.filter("taken off").isEmpty()) << quiet.join('\n').toStdString();
    EXPECT_TRUE(quiet.filter("settings: saved").isEmpty()) << quiet.join('\n').toStdString();
    EXPECT_EQ(delegate->content(), delegate->library().path(*item));

    const MonitorAssignmentMap assignments{
        {QStringLiteral("one"), MonitorAssignment{std::nullopt, QStringLiteral("Calm"), true}},
        {QStringLiteral("two"), MonitorAssignment{std::nullopt, QStringLiteral("Calm"), false}},
        {QStringLiteral("three"), MonitorAssignment{QStringLiteral("b"), std::nullopt, false}},
    };
    delegate->model().setAssignments(assignments);
    delegate->settings().monitorWallpapers = assignments;
    delegate->playlistRunner().playlistStates.insert(QStringLiteral("three"), PlaylistState{});
    const QStringList lines = capturedOutput([&] { delegate->show(item->id); });
    const MonitorAssignmentMap expected{
        {QStringLiteral("one"), MonitorAssignment{std::nullopt, std::nullopt, true}},
        {QStringLiteral("three"), MonitorAssignment{QStringLiteral("b"), std::nullopt, false}},
    };
    EXPECT_EQ(delegate->model().assignments(), expected);
    EXPECT_EQ(delegate->settings().monitorWallpapers, expected);
    EXPECT_TRUE(delegate->playlistRunner().playlistStates.isEmpty());
    EXPECT_TRUE(hasLine(lines, "action: 2 screen(s) taken off their playlist"));
    EXPECT_EQ(lines.filter("settings: saved (screens taken off their playlists)").size(), 1);
    const QJsonObject saved = QJsonDocument::fromJson(test::readAll(folder.file("settings.json"))).object();
    EXPECT_EQ(saved.value("monitorWallpapers").toObject().keys(), (QStringList{"one", "three"}));
}

TEST(ImportRoad, ShowingAMissingOrUnknownItemLeavesTheScreensAlone)
{
    TempFolder folder;
    auto delegate = makeDelegate(folder);
    const std::optional<LibraryItem> item =
        delegate->library().importItem(makeStill(folder, "gone.png", Qt::red));
    ASSERT_TRUE(item);
    QFile::remove(delegate->library().path(*item));
    delegate->publishLibrary();
    Notices notices(delegate->model());

    delegate->show(item->id);
    EXPECT_EQ(notices.texts(),
              QStringList{"problem: gone is missing \u2014 its file is not where the library left it."});
    EXPECT_TRUE(delegate->model().items().first().missing);
    EXPECT_FALSE(delegate->content());

    delegate->show(QStringLiteral("000000000000"));
    EXPECT_EQ(notices.seen.size(), 1);
    EXPECT_FALSE(QFileInfo::exists(folder.file("settings.json")));
}

// The content load runs after the action has returned: a tray menu's handler or an open request ends first
// (opened files are shown through the same call).
TEST(ImportRoad, ShowingAnItemLoadsOnlyAfterTheActionReturns)
{
    TempFolder folder;
    auto delegate = makeDelegate(folder);
    const auto loads = [&] { return delegate->statusMenu().refreshCount(); };
    const std::optional<LibraryItem> item =
        delegate->library().importItem(makeStill(folder, "shown.png", Qt::green));
    ASSERT_TRUE(item);

    delegate->show(item->id);
    EXPECT_EQ(delegate->content(), delegate->library().path(*item));
    EXPECT_EQ(loads(), 0);
    EXPECT_TRUE(waitUntil([&] { return loads() == 1; }));
}

TEST(ImportRoad, TheLibraryIsPublishedNewestFirst)
{
    TempFolder folder;
    auto delegate = makeDelegate(folder);
    for (const char* name : {"a.png", "b.png", "c.png"})
        ASSERT_TRUE(delegate->importAll({makeStill(folder, name, Qt::blue, {16 + int(name[0]), 9})}, false));
    QList<LibraryItem> items = delegate->library().items();
    items[0].addedUTC = QDateTime::fromSecsSinceEpoch(100, Qt::UTC);
    items[1].addedUTC = QDateTime::fromSecsSinceEpoch(300, Qt::UTC);
    items[2].addedUTC = QDateTime::fromSecsSinceEpoch(100, Qt::UTC);
    for (const LibraryItem& item : items)
        ASSERT_TRUE(delegate->library().update(item));
    delegate->publishLibrary();
    QStringList titles;
    for (const LibraryItem& item : delegate->model().items())
        titles.append(item.title);
    EXPECT_EQ(titles, (QStringList{"b", "a", "c"}));
}

TEST(ImportRoad, TheDesktopEntryOffersEveryFileTheImportTakes)
{
    const QByteArray entry =
        test::readAll(QStringLiteral(TAVIMORA_SOURCE_DIR "/Sources/tavimora/Resources/tavimora.desktop"));
    QMap<QString, QString> keys;
    for (const QByteArray& line : entry.split('\n')) {
        const qsizetype at = line.indexOf('=');
        if (at > 0)
            keys.insert(QString::fromUtf8(line.left(at)), QString::fromUtf8(line.mid(at + 1)));
    }
    // Several files at once, as local paths.
    EXPECT_EQ(keys.value("Exec"), "tavimora %F");
    const QStringList types = keys.value("MimeType").split(u';', Qt::SkipEmptyParts);
    QMimeDatabase mimes;
    QSet<QString> offered;
    for (const QString& type : types) {
        const QMimeType mime = mimes.mimeTypeForName(type);
        ASSERT_TRUE(mime.isValid()) << type.toStdString();
        for (const QString& suffix : mime.suffixes())
            offered.insert(suffix.toLower());
    }
    QSet<QString> taken = LibraryRules::imageExtensions();
    taken.unite(LibraryRules::videoExtensions());
    // What the import refuses is not offered.
    taken.remove(QStringLiteral("avi"));
    taken.remove(QStringLiteral("wmv"));
    for (const QString& extension : std::as_const(taken))
        EXPECT_TRUE(offered.contains(extension)) << extension.toStdString();
    for (const QString& refused : {QStringLiteral("avi"), QStringLiteral("wmv"), QStringLiteral("txt")})
        EXPECT_FALSE(offered.contains(refused)) << refused.toStdString();
}

// The user's imports read and copy their bytes away from the main thread: nothing has changed when the
// action returns, and afterwards the items, lines and notice come in the order given, with no copy left
// in the staging folder. Each picture's thumbnail is made on the import's threads and lands on its own
// item.
TEST(ImportRoad, UserImportsReadTheirBytesAwayFromTheMainThreadAndLandInOrder)
{
    TempFolder folder;
    auto delegate = makeDelegate(folder);
    QList<QString> paths;
    QHash<QString, int> hueOf;
    for (const char* name : {"c.png", "a.png", "b.png"}) {
        hueOf.insert(QString(name).left(1), int(paths.size()) * 90 + 30);
        paths.append(makeStill(folder, name, QColor::fromHsv(int(paths.size()) * 90 + 30, 255, 255)));
    }
    paths.append(folder.write("notes.txt", "x"));
    WallpaperLibrary& library = delegate->library();
    std::atomic<int> writtenAway{0};
    std::atomic<int> madeOnMain{0};
    library.writeImageThumbnail = [&writtenAway, write = library.writeImageThumbnail](const QString& picture,
                                                                                      const QString& to) {
        if (QThread::currentThread() != qApp->thread())
            ++writtenAway;
        write(picture, to);
    };
    library.makeThumbnail = [&madeOnMain, make = library.makeThumbnail](const LibraryItem& item,
                                                                        const QString& to) {
        ++madeOnMain;
        make(item, to);
    };
    Notices notices(delegate->model());
    QStringList lines = capturedOutput([&] {
        delegate->importFiles(paths);
        EXPECT_EQ(delegate->importRoad().preparing(), 1);
        EXPECT_TRUE(delegate->library().items().isEmpty());
        ASSERT_TRUE(waitForRepackaging(*delegate));
    });
    ASSERT_EQ(delegate->library().items().size(), 3);
    QStringList opened;
    for (const QString& line : lines)
        if (line.contains("open: ") && line.contains(" -> "))
            opened.append(line.mid(line.indexOf("open: ") + 6, 5));
    EXPECT_EQ(opened, QStringList({"c.png", "a.png", "b.png"}));
    ASSERT_EQ(notices.texts().size(), 1);
    EXPECT_TRUE(notices.texts().first().startsWith("problem: Not imported \u2014 notes.txt: "))
        << notices.texts().join('\n').toStdString();
    const QString staging = delegate->library().root() + "/.incoming";
    EXPECT_TRUE(QDir(staging).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());

    EXPECT_EQ(writtenAway.load(), 3);
    EXPECT_EQ(madeOnMain.load(), 0);
    for (const LibraryItem& item : library.items()) {
        const QImage thumbnail(library.thumbnailPath(item));
        ASSERT_EQ(thumbnail.size(), QSize(320, 180)) << item.title.toStdString();
        EXPECT_NEAR(thumbnail.pixelColor(160, 90).hsvHue(), hueOf.value(item.title), 6)
            << item.title.toStdString();
    }
}

// With the library's own readers, a picture's first look also decodes it for its thumbnail: the item
// keeps its upright size and the thumbnail shows it upright and covering, large or small, turned or not.
TEST(ImportRoad, APicturesLookAndThumbnailComeFromOneReading)
{
    TempFolder folder;
    auto delegate = makeDelegate(folder);
    WallpaperLibrary& library = delegate->library();
    ASSERT_TRUE(LibraryThumbnails::ownReadersIn(library));

    // Upright: a tall picture, red above green above blue; the frame shows its green middle.
    QImage upright(900, 1600, QImage::Format_RGB32);
    upright.fill(Qt::green);
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 900; ++x) {
            upright.setPixelColor(x, y, Qt::red);
            upright.setPixelColor(x, 1599 - y, Qt::blue);
        }
    const QString sideways = folder.file("sideways.tiff");
    {
        QImageWriter writer(sideways, "tiff");
        writer.setTransformation(QImageIOHandler::TransformationRotate90);
        ASSERT_TRUE(writer.write(upright.transformed(QTransform().rotate(-90))));
    }
    const QString small = makeStill(folder, "small.png", Qt::yellow, QSize(64, 36));
    const QString broken =
        folder.write("broken.png", QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(40, 'x'));

    struct Case
    {
        QString path;
        QColor middle;
    };
    const Case cases[] = {{sideways, Qt::green}, {small, Qt::yellow}};
    delegate->importFiles({sideways, small, broken});
    ASSERT_TRUE(waitForRepackaging(*delegate));
    ASSERT_EQ(library.items().size(), 2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        const auto found =
            std::find_if(library.items().cbegin(), library.items().cend(), [&](const LibraryItem& i) {
                return i.title == QFileInfo(c.path).completeBaseName() ||
                       i.title == QFileInfo(c.path).fileName();
            });
        ASSERT_NE(found, library.items().cend());
        if (c.path == sideways) {
            EXPECT_EQ(found->width, 900);
            EXPECT_EQ(found->height, 1600);
        }
        const QImage thumbnail(library.thumbnailPath(*found));
        ASSERT_EQ(thumbnail.size(), QSize(320, 180));
        for (const QPoint at : {QPoint(20, 90), QPoint(300, 90), QPoint(160, 4), QPoint(160, 175)}) {
            const QColor seen = thumbnail.pixelColor(at);
            EXPECT_NEAR(seen.red(), c.middle.red(), 40) << at.x() << "," << at.y();
            EXPECT_NEAR(seen.green(), c.middle.green(), 40) << at.x() << "," << at.y();
            EXPECT_NEAR(seen.blue(), c.middle.blue(), 40) << at.x() << "," << at.y();
        }
    }
    // Another reader installed later is used as it is.
    library.readImageSize = [](const QString&) { return std::optional<QSize>(); };
    EXPECT_FALSE(LibraryThumbnails::ownReadersIn(library));
}

// A file the road cannot read is refused in words that say what to do about it: one that will not open
// could not be read to hash it, with the reason.
TEST(ImportRoad, WhatCannotBeReadIsRefusedInPlainWords)
{
    TempFolder folder;
    auto delegate = makeDelegate(folder);
    struct Case
    {
        QString path;
        QString refusal;
    };
    QList<Case> cases;
    const QString socket = folder.file("socket.png");
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(socket);
        ASSERT_LT(size_t(name.size()), sizeof(address.sun_path));
        std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
        ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
        ::close(fd);
    }
    cases.append({socket, "could not be read to hash it: it is a socket, not a file"});
    const QString device = folder.file("device.mp4");
    ASSERT_TRUE(QFile::link("/dev/null", device));
    cases.append({device, "could not be read: it is a device, not a file"});
    // Root reads anything whatever its permissions say, so the unreadable file only speaks for others.
    if (::geteuid() != 0) {
        const QString locked = makeStill(folder, "locked.png", Qt::red);
        ASSERT_EQ(::chmod(QFile::encodeName(locked).constData(), 0), 0);
        cases.append({locked, "could not be read to hash it: permission denied"});
    }
    QStringList paths;
    QStringList refusals;
    for (const Case& c : cases) {
        paths.append(c.path);
        refusals.append(QFileInfo(c.path).fileName() + ": " + c.refusal);
    }
    Notices notices(delegate->model());
    delegate->importFiles(paths);
    ASSERT_TRUE(waitForRepackaging(*delegate));
    EXPECT_EQ(notices.texts(), QStringList{"problem: Not imported \u2014 " + refusals.join("; ")});
    EXPECT_TRUE(delegate->library().items().isEmpty());
}

// An import onto a full disk is refused in words that say so, whether the file is read once (a small
// one) or copied in the kernel (a large one), and nothing of it stays.
TEST(ImportRoad, AnImportOnAFullDiskSaysTheDiskIsFull)
{
    TempFolder folder;
    test::SmallDisk disk(folder.file("disk"), 4 << 20);
    if (!disk.mounted())
        GTEST_SKIP() << disk.why().toStdString();
    AppDelegate::Setup setup;
    setup.libraryRoot = disk.file("Library");
    auto delegate = makeDelegate(folder, setup);
    const QString small = makeClip(folder, "small.mp4", "red");
    const QString large = folder.file("large.mp4");
    // Noise kept lossless: past the size the import reads at once.
    ASSERT_TRUE(test::makeMedia(
        large, {"-f", "lavfi", "-i", "nullsrc=s=320x180:r=30,geq=random(1)*255:128:128", "-t", "4", "-c:v",
                "libx264", "-qp", "0", "-preset", "ultrafast", "-pix_fmt", "yuv420p"}));
    ASSERT_GT(QFileInfo(large).size(), 9 << 20);
    ASSERT_TRUE(disk.fillLeaving(0));
    Notices notices(delegate->model());
    delegate->importFiles({small, large});
    ASSERT_TRUE(waitForRepackaging(*delegate));
    EXPECT_EQ(
        notices.texts(),
        QStringList{"problem: Not imported \u2014 small.mp4 and large.mp4: could not be copied into the "
                    "library: the disk is full"});
    EXPECT_TRUE(delegate->library().items().isEmpty());
    EXPECT_TRUE(
        QDir(disk.file("Library/.incoming")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
}

// Six clips handed over and a quit at once: the next launch names in its window every one that did not
// come in, once; none goes without a word.
TEST(ImportRoad, FilesAQuitCutShortAreNamedAtTheNextLaunch)
{
    TempFolder folder;
    QStringList clips;
    const QStringList colours{"red", "green", "blue", "yellow", "white", "purple"};
    for (const QString& colour : colours)
        clips.append(makeClip(folder, colour + ".mp4", colour, 1));
    ASSERT_FALSE(clips.contains(QString()));
    {
        auto delegate = makeDelegate(folder);
        delegate->openFiles(clips);
        delegate->quit();
    }
    auto next = makeDelegate(folder);
    Notices notices(next->model());
    const QStringList lines = capturedOutput([&] { next->importRoad().tellWhatAQuitCutShort(); });
    ASSERT_EQ(notices.seen.size(), 1) << lines.join('\n').toStdString();
    const QString notice = notices.seen.first().text;
    EXPECT_TRUE(notices.seen.first().isProblem);
    QStringList inLibrary;
    for (const LibraryItem& item : next->library().items())
        inLibrary.append(item.title);
    for (const QString& colour : colours)
        EXPECT_NE(inLibrary.contains(colour), notice.contains(colour + ".mp4"))
            << colour.toStdString() << ": " << notice.toStdString();
    EXPECT_EQ(notice,
              "Not imported \u2014 red.mp4, green.mp4, blue.mp4, yellow.mp4, white.mp4 and purple.mp4: "
              "the import was cut short when Tavimora quit");
    EXPECT_TRUE(hasLine(lines, "open: not imported at the last quit \u2014 red.mp4, green.mp4"))
        << lines.join('\n').toStdString();

    // Said once: the launch after that one says nothing of them.
    next.reset();
    auto third = makeDelegate(folder);
    Notices none(third->model());
    third->importRoad().tellWhatAQuitCutShort();
    EXPECT_TRUE(none.seen.isEmpty());
}

// A run that ended without a quit (killed, crashed) leaves the files handed to it on its list: the next
// launch names, once, each one the library does not hold by its content (a file of the same size but other
// bytes is not taken for it), beside what a quit's note named and without naming those again.
TEST(ImportRoad, FilesHandedToARunThatEndedAreNamedOnceUnlessTheLibraryHoldsThem)
{
    TempFolder folder;
    const QString kept = makeStill(folder, "kept.png", Qt::red, QSize(64, 64));
    const QString noted = makeStill(folder, "noted.png", Qt::green, QSize(64, 64));
    const QString gone = folder.file("gone.png");
    QByteArray bytes = test::readAll(kept);
    bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 0x55);
    const QString lookalike = folder.file("lookalike.png");
    {
        QFile file(lookalike);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    {
        // What the run left: every file written down before its import, none crossed off.
        HandedOverFiles list(HandedOverFiles::pathFor(folder.file("settings.json")));
        list.add({kept, noted, lookalike, gone, kept});
    }
    auto delegate = makeDelegate(folder);
    ASSERT_TRUE(delegate->library().importItem(kept));
    // Its quit began and noted one of them before the run ended.
    QFile note(delegate->library().root() + u'/' + ImportRoad::cutShortNoteName());
    ASSERT_TRUE(note.open(QIODevice::WriteOnly));
    note.write(QJsonDocument(QJsonObject{{"files", QJsonArray{QJsonObject{{"file", noted}, {"reason", ""}}}}})
                   .toJson());
    note.close();

    Notices notices(delegate->model());
    bool told = false;
    const QStringList lines = capturedOutput([&] {
        delegate->importRoad().tellWhatAQuitCutShort();
        delegate->importRoad().tellWhatEarlierRunsLeft([&] { told = true; });
        waitUntil([&] { return told; }, 30000);
    });
    ASSERT_TRUE(told);
    EXPECT_EQ(notices.texts().value(1),
              "problem: Not imported \u2014 noted.png: the import was cut short when Tavimora quit; "
              "lookalike.png and gone.png: the import was cut short when Tavimora ended")
        << notices.texts().join('\n').toStdString();
    EXPECT_TRUE(hasLine(lines, "open: not imported at the last quit \u2014 noted.png: "))
        << lines.join('\n').toStdString();
    EXPECT_TRUE(
        hasLine(lines, "open: not imported when Tavimora last ended \u2014 lookalike.png and gone.png: "))
        << lines.join('\n').toStdString();
    EXPECT_TRUE(hasLine(lines,
                        "open: 4 file(s) handed to an earlier run were not crossed off: 1 in the library, 1 "
                        "named by its quit, 2 named now"))
        << lines.join('\n').toStdString();
    EXPECT_FALSE(QFile::exists(folder.file(HandedOverFiles::fileName())));

    // Told once: the launch after that one says nothing of them.
    delegate.reset();
    auto next = makeDelegate(folder);
    Notices none(next->model());
    bool nextTold = false;
    next->importRoad().tellWhatAQuitCutShort();
    next->importRoad().tellWhatEarlierRunsLeft([&] { nextTold = true; });
    EXPECT_TRUE(nextTold);
    EXPECT_TRUE(none.seen.isEmpty());
}

// The files a quit cut short are named as every other line names a file: a key written escaped in a
// file's name keeps its value out of the log and the window.
TEST(ImportRoad, AFileAQuitCutShortKeepsAKeyInItsNameHidden)
{
    TempFolder folder;
    auto delegate = makeDelegate(folder);
    const QString value = QStringLiteral("CutTok93Zx");
    const QString path = folder.file(QStringLiteral(R"(dl/clip token\u003d)") + value + ".mp4");
    const QJsonObject entry{{"file", path}, {"reason", ""}};
    const QString note = delegate->library().root() + u'/' + ImportRoad::cutShortNoteName();
    ASSERT_TRUE(QDir().mkpath(delegate->library().root()));
    QFile file(note);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QJsonDocument(QJsonObject{{"files", QJsonArray{entry}}}).toJson());
    file.close();

    Notices notices(delegate->model());
    const QStringList lines = capturedOutput([&] { delegate->importRoad().tellWhatAQuitCutShort(); });
    ASSERT_EQ(notices.seen.size(), 1) << lines.join('\n').toStdString();
    EXPECT_EQ(notices.seen.first().text, QStringLiteral("Not imported \u2014 clip token\\u003d<redacted>: ") +
                                             LibraryRules::cutShortByQuit());
    EXPECT_TRUE(hasLine(lines, "open: not imported at the last quit \u2014 clip token\\u003d<redacted>"))
        << lines.join('\n').toStdString();
    EXPECT_FALSE(lines.join('\n').contains(value)) << lines.join('\n').toStdString();
}

// A picture rewritten between its first look and its staging is refused: what would be stored is not the
// file that was looked at and measured.
TEST(ImportRoad, AFileThatChangesWhileItIsImportedIsRefusedAndNothingOfItStays)
{
    TempFolder folder;
    auto delegate = makeDelegate(folder);
    WallpaperLibrary& library = delegate->library();
    const QString still = makeStill(folder, "still.png", Qt::red);
    const QString kept = makeStill(folder, "kept.png", Qt::blue);
    // Any write now gives it another modification time.
    const timeval old[2] = {{::time(nullptr) - 7200, 0}, {::time(nullptr) - 7200, 0}};
    ASSERT_EQ(::utimes(QFile::encodeName(still).constData(), old), 0);
    library.readImageSize = [still](const QString& path) -> std::optional<QSize> {
        if (path == still) {
            QFile file(path);
            if (!file.open(QIODevice::ReadWrite) || !file.seek(file.size() - 4) || file.write("edit") != 4)
                return std::nullopt;
        }
        return QSize(64, 36);
    };
    Notices notices(delegate->model());
    delegate->importFiles({still, kept});
    ASSERT_TRUE(waitForRepackaging(*delegate));
    EXPECT_EQ(notices.texts(),
              QStringList{"problem: Not imported \u2014 still.png: changed while it was being imported"});
    ASSERT_EQ(library.items().size(), 1);
    EXPECT_EQ(library.items().first().title, "kept");
    EXPECT_EQ(QDir(library.root() + "/items").entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 1);
    EXPECT_TRUE(
        QDir(library.root() + "/.incoming").entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
}

// On NFS and several FUSE file systems the kernel refuses the no-replace rename that moves a staged file
// in: every drop was refused there.
TEST(ImportRoad, AnImportWorksWhereTheNoReplaceRenameIsRefused)
{
    struct Answer
    {
        ~Answer() { answerNoReplaceRenameWith(0); }
    } reset;
    answerNoReplaceRenameWith(EINVAL);
    TempFolder folder;
    auto delegate = makeDelegate(folder);
    WallpaperLibrary& library = delegate->library();
    const QString still = makeStill(folder, "still.png", Qt::red);
    folder.write("site/index.html", "<html>a page</html>");
    Notices notices(delegate->model());
    delegate->importFiles({still, folder.file("site")});
    ASSERT_TRUE(waitForRepackaging(*delegate));
    EXPECT_EQ(notices.texts(), QStringList{"info: Added 2 wallpapers"});
    ASSERT_EQ(library.items().size(), 2);
    for (const LibraryItem& item : library.items()) {
        SCOPED_TRACE(item.title.toStdString());
        EXPECT_EQ(item.sha256, item.kind == WallpaperKind::web
                                   ? WallpaperLibrary::hashFolder(folder.file("site"))
                                   : WallpaperLibrary::hashFile(still));
        EXPECT_TRUE(QFileInfo(library.path(item)).isFile());
    }
    // The picture's thumbnail, made beside it while staged, moved out to thumbs/ the same way.
    const auto picture =
        std::find_if(library.items().cbegin(), library.items().cend(),
                     [](const LibraryItem& item) { return item.kind == WallpaperKind::image; });
    ASSERT_NE(picture, library.items().cend());
    EXPECT_EQ(QImage(library.thumbnailPath(*picture)).size(), QSize(320, 180));
    EXPECT_TRUE(
        QDir(library.root() + "/.incoming").entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
}

// A quit in the middle of a drop with a large file being hashed and copied ends at once, keeps the files
// that moved in and leaves nothing half-made behind.
TEST(ImportRoad, AQuitDuringAnImportKeepsWhatMovedInAndEndsPromptly)
{
    TempFolder folder;
    auto delegate = makeDelegate(folder);
    const QString root = delegate->library().root();
    const QString first = makeStill(folder, "first.png", Qt::red);
    const QString second = makeStill(folder, "second.png", Qt::blue);
    // 64 GB, all of it a hole: nothing on the disk, yet hashing it takes far longer than this test waits.
    const QString large = folder.file("large.html");
    {
        QFile file(large);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(qint64(64) << 30));
    }
    const QString incoming = root + "/.incoming";
    const auto stagedNow = [&] {
        return QDir(incoming).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    };
    delegate->importFiles({first, second, large});
    ASSERT_TRUE(waitUntil([&] { return delegate->library().items().size() == 2; }, 20000));
    // The large file's copy begins in its staging folder.
    EXPECT_TRUE(waitUntil([&] { return !stagedNow().isEmpty(); }, 5000));

    QElapsedTimer quit;
    quit.start();
    delegate.reset();
    const qint64 took = quit.elapsed();
    // Far below the half minute and more the hash alone would take (the flush of what moved in shares the
    // disk with whatever else runs): the quit did not wait for it.
    EXPECT_LT(took, 10000);
    EXPECT_TRUE(stagedNow().isEmpty()) << stagedNow().join(' ').toStdString();
    const QJsonArray rows = QJsonDocument::fromJson(test::readAll(root + "/library.json")).array();
    QStringList titles;
    for (const QJsonValue& row : rows)
        titles.append(row.toObject().value("title").toString());
    titles.sort();
    EXPECT_EQ(titles, (QStringList{"first", "second"}));
    EXPECT_EQ(QDir(root + "/items").entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 2);
}

// A disk that fills while a file is repackaged: however far ffmpeg gets (it ends well even when the end of
// the copy could not be written), the file is refused in words naming the full disk, the file opened stays
// byte for byte, and nothing of the copy stays.
TEST(Repackaging, AFullDiskIsSaidAsSuchAndTheFileStaysAsItWas)
{
    TempFolder folder;
    const QString source = clip(folder, "movie.mkv", {"-c:v", "libx264", "-c:a", "libvorbis"});
    ASSERT_FALSE(source.isEmpty());
    const QByteArray bytes = test::readAll(source);
    auto delegate = makeDelegate(folder);
    test::SmallDisk disk(folder.file("disk"), 8 << 20);
    if (!disk.mounted())
        GTEST_SKIP() << disk.why().toStdString();
    // The media work folders go on the small disk; the library stays where it is.
    const QByteArray savedCache = qgetenv("XDG_CACHE_HOME");
    qputenv("XDG_CACHE_HOME", QFile::encodeName(disk.path()));
    const auto restore = qScopeGuard([&] { qputenv("XDG_CACHE_HOME", savedCache); });
    const QString ffmpeg = ToolLocator::path(QStringLiteral("ffmpeg"));
    Repackaging::PlayableCopy room = Repackaging::playableCopy(source, ffmpeg);
    ASSERT_TRUE(room.copy) << room.failure.description.toStdString();
    const qint64 copy = QFileInfo(*room.copy).size();
    room.folder.reset();

    const qint64 page = 4096;
    for (const qint64 left : {qint64(0), page, copy / 2, copy - page}) {
        SCOPED_TRACE(left);
        ASSERT_TRUE(disk.fillLeaving(left));
        const Repackaging::PlayableCopy made = Repackaging::playableCopy(source, ffmpeg);
        disk.empty();
        EXPECT_FALSE(made.copy);
        EXPECT_EQ(made.failure.kind, RepackFailure::Kind::diskFull) << made.failure.description.toStdString();
        EXPECT_EQ(test::readAll(source), bytes);
        EXPECT_TRUE(repackFolders().isEmpty());
    }

    // Opened by the user: the one notice names the full disk, and nothing is imported.
    Notices notices(delegate->model());
    ASSERT_TRUE(disk.fillLeaving(copy / 2));
    const QStringList lines = capturedOutput([&] {
        delegate->importRoad().openFiles({source});
        ASSERT_TRUE(waitForRepackaging(*delegate));
    });
    disk.empty();
    ASSERT_FALSE(notices.seen.isEmpty());
    EXPECT_EQ(
        notices.seen.last().text,
        QStringLiteral("Not imported \u2014 the disk filled up while movie.mkv was prepared for playback."));
    EXPECT_TRUE(hasLine(lines, QStringLiteral("open: could not repackage movie.mkv: the disk filled up")))
        << lines.join('\n').toStdString();
    EXPECT_TRUE(delegate->library().items().isEmpty());
    EXPECT_EQ(test::readAll(source), bytes);
}

// A 40-minute WebM of a still picture with 5.1 sound: a few megabytes, and a copy of about a hundred, nearly
// all of it the converted sound. The copy's limit follows its duration and the rate its sound is converted
// at, so the file is imported.
TEST(Repackaging, ALongStillPictureWithSurroundSoundIsImported)
{
    TempFolder folder;
    // A minute made once and copied forty times over: cheap to make at any length.
    const QString minute = folder.file("minute.webm");
    ASSERT_TRUE(test::makeMedia(
        minute, {"-f",        "lavfi",    "-i",   "color=black:size=64x64:rate=1",
                 "-f",        "lavfi",    "-i",   "anoisesrc=r=48000:a=0.1,aformat=channel_layouts=5.1",
                 "-t",        "60",       "-c:v", "libvpx-vp9",
                 "-deadline", "realtime", "-b:v", "20k",
                 "-c:a",      "libopus",  "-b:a", "32k"}));
    const QString source = folder.file("lecture.webm");
    ASSERT_TRUE(test::makeMedia(source, {"-stream_loop", "39", "-i", minute, "-c", "copy"}));
    const qint64 sourceBytes = QFileInfo(source).size();
    ASSERT_EQ(streamField(source, QStringLiteral("a:0"), QStringLiteral("channels")), "6");

    auto delegate = makeDelegate(folder);
    Notices notices(delegate->model());
    const QStringList lines = capturedOutput([&] {
        delegate->importRoad().openFiles({source});
        ASSERT_TRUE(waitUntil(
            [&] {
                return delegate->importRoad().preparing() == 0 &&
                       delegate->importRoad().repackaging().running() == 0;
            },
            30 * 60 * 1000));
    });
    EXPECT_TRUE(hasLine(lines, QStringLiteral("open: repackaged lecture.webm as an MP4, streams copied")))
        << lines.join('\n').toStdString();
    ASSERT_EQ(delegate->library().items().size(), 1);
    const LibraryItem item = delegate->library().items().first();
    const QString copy = delegate->library().path(item);
    // Past the old limit of four times the file and 32 MB.
    EXPECT_GT(QFileInfo(copy).size(), 4 * sourceBytes + Repackaging::kCopyLimitMargin);
    EXPECT_EQ(streamField(copy, QStringLiteral("a:0"), QStringLiteral("codec_name")), "aac");
    EXPECT_EQ(streamField(copy, QStringLiteral("a:0"), QStringLiteral("channels")), "6");
}
