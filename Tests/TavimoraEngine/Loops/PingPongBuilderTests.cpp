#include "Loops/PingPongBuilder.h"
#include "Media/MediaTools.h"
#include "Media/ToolRuns.h"
#include "Processes/ToolLocator.h"
#include "Processes/ProcessRunner.h"
#include "Support/AtomicFile.h"
#include "Support/Json.h"
#include "Support/Paths.h"

#include "SmallDisk.h"
#include "StandInTools.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QProcess>
#include <QScopeGuard>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace tavimora;

namespace {

constexpr double kEnd = std::numeric_limits<double>::infinity();
const QString kSha = QStringLiteral("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");

// An ffmpeg, and an ffprobe beside it, that write each argument list they are given (arguments split by
// 0x1f) to calls.log beside themselves, then run the real ones, or instead run `body` (ffmpeg) and
// `probeBody` (ffprobe) when given.
QString recordingFfmpeg(const test::TempFolder& folder, const QString& body = {},
                        const QString& probeBody = {})
{
    const QString record =
        QStringLiteral("#!/bin/sh\n"
                       "{ for a in \"$@\"; do printf '%s\\037' \"$a\"; done; printf '\\n'; } "
                       ">> \"$(dirname \"$0\")/calls.log\"\n");
    const QString probe = folder.write(
        QStringLiteral("bin/ffprobe"),
        (record + (probeBody.isEmpty() ? QStringLiteral("exec /usr/bin/ffprobe \"$@\"\n") : probeBody))
            .toUtf8());
    QFile::setPermissions(probe, QFile::permissions(probe) | QFile::ExeOwner);
    const QString path = folder.write(
        QStringLiteral("bin/ffmpeg"),
        (record + (body.isEmpty() ? QStringLiteral("exec /usr/bin/ffmpeg \"$@\"\n") : body)).toUtf8());
    QFile::setPermissions(path, QFile::permissions(path) | QFile::ExeOwner);
    return path;
}

QList<QStringList> calls(const QString& ffmpeg)
{
    QList<QStringList> out;
    const QByteArray log = test::readAll(QFileInfo(ffmpeg).absolutePath() + QStringLiteral("/calls.log"));
    for (const QByteArray& line : log.split('\n')) {
        if (line.isEmpty())
            continue;
        QStringList arguments = QString::fromUtf8(line).split(QChar(0x1f));
        arguments.removeLast();
        out.append(arguments);
    }
    return out;
}

QString valueAfter(const QStringList& arguments, const QString& option)
{
    const qsizetype at = arguments.indexOf(option);
    return at >= 0 && at + 1 < arguments.size() ? arguments[at + 1] : QString();
}

// 3 s at 10 fps whose brightness rises with time (about 80 levels a second), so the order of the frames
// can be read back from their luma.
QString risingClip(const test::TempFolder& folder)
{
    const QString path = folder.file(QStringLiteral("clip.mp4"));
    EXPECT_TRUE(test::makeMedia(path, {"-f", "lavfi", "-i",
                                       "nullsrc=s=64x36:r=10,geq=lum='min(250,T*80)':cb=128:cr=128", "-t",
                                       "3", "-c:v", "libx264", "-pix_fmt", "yuv420p"}));
    return path;
}

// The mean luma of every frame, in order: each frame the file holds once, none repeated to fill a rate.
QList<int> frameLumas(const QString& path)
{
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), {"-v", "error", "-i", path, "-vf", "scale=1:1,format=gray",
                                            "-fps_mode", "passthrough", "-f", "rawvideo", "-"});
    ffmpeg.waitForFinished(60000);
    QList<int> lumas;
    for (char c : ffmpeg.readAllStandardOutput())
        lumas.append(quint8(c));
    return lumas;
}

int probedFrames(const QString& path)
{
    QProcess ffprobe;
    ffprobe.start(QStringLiteral("ffprobe"),
                  {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                   "stream=nb_read_frames", "-of", "csv=p=0", path});
    ffprobe.waitForFinished(60000);
    return ffprobe.readAllStandardOutput().trimmed().toInt();
}

double probedSeconds(const QString& path)
{
    QProcess ffprobe;
    ffprobe.start(QStringLiteral("ffprobe"),
                  {"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", path});
    ffprobe.waitForFinished(60000);
    return ffprobe.readAllStandardOutput().trimmed().toDouble();
}

// When each frame shows, in seconds, in the order shown.
QList<double> frameTimes(const QString& path)
{
    QProcess ffprobe;
    ffprobe.start(QStringLiteral("ffprobe"), {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                              "frame=pts_time", "-of", "csv=p=0", path});
    ffprobe.waitForFinished(60000);
    QList<double> times;
    for (const QByteArray& line : ffprobe.readAllStandardOutput().split('\n')) {
        // A key frame's line ends in a field of its side data.
        if (!line.trimmed().isEmpty())
            times.append(line.split(',').first().toDouble());
    }
    std::sort(times.begin(), times.end());
    return times;
}

QStringList leftoverWorkFolders()
{
    return QDir(Paths::cacheFolder() + QStringLiteral("/jobs"))
        .entryList({QStringLiteral("tavimora-pingpong-*")}, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
}

struct Outcome
{
    PingPongBuilder::Result result;
    QStringList log;
    QList<double> progress;
};

Outcome build(const PingPongBuilder::Request& request, const std::shared_ptr<CancelToken>& cancel = {},
              const std::function<void(double)>& onProgress = {})
{
    Outcome run;
    QMutex lock;
    run.result = PingPongBuilder::build(
        request,
        [&](const QString& line) {
            QMutexLocker locker(&lock);
            run.log.append(line);
        },
        [&](double value) {
            {
                QMutexLocker locker(&lock);
                run.progress.append(value);
            }
            if (onProgress)
                onProgress(value);
        },
        cancel);
    return run;
}

}

TEST(PingPongBuilder, BuildsForwardThenBackwardInSegmentsAndCachesIt)
{
    test::TempFolder folder;
    const QString clip = risingClip(folder);
    const QString ffmpeg = recordingFfmpeg(folder);
    const QString root = folder.file(QStringLiteral("root"));
    // A budget this small gives the shortest segments: 2 s, so the 3 s clip is reversed in two parts.
    std::optional<test::ToolRunWatch> watch(std::in_place);
    const Outcome run =
        build({.source = clip, .sha256 = kSha, .cacheRoot = root, .ffmpeg = ffmpeg, .memoryBudgetBytes = 1});
    const QList<test::ToolRunWatch::Run> runs = watch->mediaRuns();
    watch.reset();

    ASSERT_EQ(run.result.problem, std::nullopt);
    const QString copy = root + QStringLiteral("/cache/pingpong/0123456789abcdef-0-end.mp4");
    EXPECT_EQ(run.result.output, copy);
    EXPECT_EQ(run.result.segments, 2);
    EXPECT_EQ(run.result.encoder, QStringLiteral("libx264")); // no hardware encoder on this machine
    EXPECT_EQ(run.log, QStringList{"pingpong: 3.000 s at 10.000 fps, 2 segment(s) of 2.000 s"});
    ASSERT_FALSE(run.progress.isEmpty());
    EXPECT_EQ(run.progress.last(), 1.0);
    EXPECT_TRUE(std::is_sorted(run.progress.begin(), run.progress.end()));
    EXPECT_TRUE(run.progress.contains(2.0 / 4));

    // One ffmpeg at a time, in this order: measure the clip and its pictures' times, test the encoders,
    // two reversed segments, the forward window, the join, and the join read through to its end.
    const QList<QStringList> made = calls(ffmpeg);
    ASSERT_GE(made.size(), 7);
    EXPECT_EQ(made.first(), MediaTools::toolArguments("ffprobe", PingPong::probeArguments(clip)));
    EXPECT_EQ(valueAfter(made[1], "-select_streams"), "V:0");
    const QList<QStringList> work = made.mid(made.size() - 5);
    EXPECT_EQ(valueAfter(work[0], "-ss"), "0");
    EXPECT_EQ(valueAfter(work[0], "-t"), "2");
    EXPECT_EQ(valueAfter(work[0], "-vf"), "format=yuv420p,reverse,setpts=PTS-STARTPTS");
    EXPECT_EQ(valueAfter(work[1], "-ss"), "1.95");
    EXPECT_EQ(valueAfter(work[1], "-t"), "1");
    EXPECT_EQ(valueAfter(work[1], "-vf"), "format=yuv420p,reverse,trim=start_frame=1,setpts=PTS-STARTPTS");
    EXPECT_EQ(valueAfter(work[2], "-vf"), "setpts=PTS-STARTPTS");
    EXPECT_EQ(valueAfter(work[2], "-t"), "3");
    EXPECT_EQ(valueAfter(work[3], "-f"), "concat");
    EXPECT_EQ(valueAfter(work[4], "-f"), "null");
    for (const QStringList& encode : work.mid(0, 3))
        EXPECT_EQ(valueAfter(encode, "-c:v"), "libx264");
    const int encoderTests = int(made.size()) - 7;
    EXPECT_EQ(encoderTests, PingPongBuilder::encoderChain().size());

    // Every run within a bound: the measuring and the join as any read, each encode by its picture, a
    // reversed segment with the frames it holds on top.
    ASSERT_EQ(runs.size(), made.size());
    const qint64 forward = MediaTools::encodeBound(QSize(64, 36), 0);
    EXPECT_EQ(runs.first().bound, MediaTools::kReadBound);
    EXPECT_EQ(runs[1].bound, MediaTools::kReadBound);
    for (const test::ToolRunWatch::Run& test : runs.mid(2, encoderTests))
        EXPECT_EQ(test.bound, MediaTools::encodeBound(QSize(320, 180), 0));
    EXPECT_GT(runs[runs.size() - 5].bound, forward);
    EXPECT_GT(runs[runs.size() - 4].bound, forward);
    EXPECT_EQ(runs[runs.size() - 3].bound, forward);
    EXPECT_EQ(runs[runs.size() - 2].bound, MediaTools::kReadBound);
    EXPECT_EQ(runs.last().bound, MediaTools::kReadBound);

    // 30 frames forwards, then 29 backwards: the turn frame is shown once.
    EXPECT_EQ(probedFrames(copy), 59);
    const QList<int> lumas = frameLumas(copy);
    ASSERT_EQ(lumas.size(), 59);
    const QList<int> source = frameLumas(clip);
    EXPECT_NEAR(lumas.first(), source.first(), 12);
    EXPECT_NEAR(lumas.last(), source.first(), 12);
    EXPECT_NEAR(lumas[29], source.last(), 12);
    EXPECT_NEAR(lumas[30], source[28], 12);

    const std::optional<PingPongManifest> manifest = PingPongBuilder::readManifest(copy);
    ASSERT_TRUE(manifest);
    EXPECT_EQ(manifest->schemaVersion, 3);
    EXPECT_EQ(manifest->sourceSha256, kSha);
    EXPECT_EQ(manifest->sourceLengthBytes, QFileInfo(clip).size());
    EXPECT_EQ(manifest->encoder, "libx264");
    EXPECT_EQ(manifest->outputBytes, QFileInfo(copy).size());
    EXPECT_EQ(PingPongBuilder::findUsable(root, clip, kSha, 0, kEnd), copy);
    EXPECT_EQ(PingPongBuilder::findUsable(root, clip, kSha, 0, 2.5), std::nullopt);
    EXPECT_TRUE(leftoverWorkFolders().isEmpty());
    EXPECT_EQ(QDir(root + QStringLiteral("/cache/pingpong")).entryList(QDir::Files),
              (QStringList{"0123456789abcdef-0-end.json", "0123456789abcdef-0-end.mp4"}));

    // The encoders are tried once per run; a second build goes straight to work.
    QFile::remove(QFileInfo(ffmpeg).absolutePath() + QStringLiteral("/calls.log"));
    const Outcome again =
        build({.source = clip, .sha256 = kSha, .cacheRoot = root, .ffmpeg = ffmpeg, .memoryBudgetBytes = 1});
    EXPECT_EQ(again.result.output, copy);
    EXPECT_EQ(calls(ffmpeg).size(), 7);
}

TEST(PingPongBuilder, MeasuresTheVideoStreamNotTheNameOrTheTitle)
{
    // ffmpeg prints the input's path and its metadata before the stream: none of it may pass for the
    // frame size, the rate or the length, or a large clip would be planned as a tiny one.
    test::TempFolder folder;
    const QString clip = folder.file(QStringLiteral("sprite-32x32 at 2 tbr.mp4"));
    ASSERT_TRUE(
        test::makeMedia(clip, {"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25", "-t", "1", "-metadata",
                               "title=Pixel art 32x32 loop, 3 fps", "-metadata",
                               "comment=Duration: 09:00:00.00", "-c:v", "libx264", "-pix_fmt", "yuv420p"}));
    const PingPongProbe probe = PingPongBuilder::probe(clip, QStringLiteral("/usr/bin/ffmpeg"));
    EXPECT_EQ(probe.width, 320);
    EXPECT_EQ(probe.height, 180);
    EXPECT_EQ(probe.fps, 25.0);
    ASSERT_TRUE(probe.seconds);
    EXPECT_NEAR(*probe.seconds, 1.0, 0.05);
}

TEST(PingPongBuilder, AFileNameCannotSetTheClipsLength)
{
    // ffmpeg prints the input's name as it is: after a line break, the name reads like its own line.
    test::TempFolder folder;
    struct Case
    {
        const char* name;
        double seconds;
    };
    const Case cases[] = {
        {"clip\n  Duration: 10:00:00.00, start: 0.000000, bitrate: 1 kb\n.mp4", 2.0},
        {"clip\n  Duration: 0:00:00.00, start: 0.000000, bitrate: 1 kb\n.mp4", 2.0},
        {"clip\nDuration: 10:00:00\n  Stream #0:0: Video: h264, 8x8, 240 fps, 240 tbr\n.mp4", 2.0},
    };
    const QString made = folder.file(QStringLiteral("made.mp4"));
    ASSERT_TRUE(test::makeMedia(made, {"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25", "-t", "2",
                                       "-c:v", "libx264", "-pix_fmt", "yuv420p"}));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString clip = folder.file(QString::fromUtf8(c.name));
        ASSERT_TRUE(QFile::copy(made, clip));
        const PingPongProbe probe = PingPongBuilder::probe(clip, QStringLiteral("/usr/bin/ffmpeg"));
        ASSERT_TRUE(probe.seconds);
        EXPECT_NEAR(*probe.seconds, c.seconds, 0.05);
        EXPECT_EQ(probe.fps, 25.0);
        EXPECT_EQ(probe.width, 320);
        EXPECT_EQ(probe.height, 180);
        QFile::remove(clip);
    }
}

// The most memory one run of ffmpeg with these arguments held, in bytes, as /usr/bin/time saw it.
static qint64 peakBytes(const test::TempFolder& folder, const QStringList& arguments)
{
    const QString report = folder.file(QStringLiteral("time.txt"));
    QProcess run;
    run.start(QStringLiteral("/usr/bin/time"),
              QStringList{"-f", "%M", "-o", report, "/usr/bin/ffmpeg"} + arguments);
    if (!run.waitForFinished(120000) || run.exitCode() != 0) {
        ADD_FAILURE() << run.readAllStandardError().toStdString();
        return 0;
    }
    const QList<QByteArray> lines = test::readAll(report).trimmed().split('\n');
    return lines.last().toLongLong() * 1024;
}

TEST(PingPongBuilder, ATenBitSegmentStaysWithinItsPlan)
{
    // The plan counts 1.5 bytes a pixel for each frame a reversed segment holds; a 10-bit clip decodes
    // to twice that, so it must be converted before the reverse holds it. The segment's peak, less
    // that of the same window encoded forwards, is what the reverse held.
    test::TempFolder folder;
    const QString clip = folder.file(QStringLiteral("ten-bit.mp4"));
    ASSERT_TRUE(
        test::makeMedia(clip, {"-f", "lavfi", "-i", "testsrc2=size=960x540:rate=30", "-t", "3", "-c:v",
                               "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p10le"}));
    const PingPongProbe probe = PingPongBuilder::probe(clip, QStringLiteral("/usr/bin/ffmpeg"));
    ASSERT_TRUE(probe.seconds && probe.fps && probe.width && probe.height);
    const PingPongPlan plan = PingPong::assess(*probe.seconds, *probe.width, *probe.height, *probe.fps,
                                               PingPongBuilder::defaultMemoryBudgetBytes,
                                               std::numeric_limits<qint64>::max(), QFileInfo(clip).size(), 0);
    ASSERT_EQ(plan.segmentCount(), 1);
    EXPECT_EQ(plan.peakBytesPerSegment, qint64(90) * 960 * 540 * 3 / 2);

    const qint64 bitrate = 2000000;
    const qint64 forwards = peakBytes(
        folder, PingPong::forwardArguments(clip, plan.seekSeconds(0), plan.alignedSeconds(), "libx264",
                                           bitrate, folder.file(QStringLiteral("fwd.mp4"))));
    const qint64 reversed = peakBytes(
        folder, PingPong::segmentArguments(clip, plan.seekSeconds(0), plan.segmentLength(0), "libx264",
                                           bitrate, folder.file(QStringLiteral("rev000.mp4")), true));
    ASSERT_GT(forwards, 0);
    const qint64 held = reversed - forwards;
    EXPECT_LE(held, plan.peakBytesPerSegment * 13 / 10)
        << "held " << held / 1048576 << " MB against " << plan.peakBytesPerSegment / 1048576 << " MB planned";
    // The measurement sees the held frames at all.
    EXPECT_GE(held, plan.peakBytesPerSegment / 2);
    EXPECT_EQ(probedFrames(folder.file(QStringLiteral("rev000.mp4"))), 89);
}

TEST(PingPongBuilder, FfmpegTakesTheVaapiLines)
{
    // No VA-API device here: ffmpeg must get as far as opening it, which it does only once it has taken
    // every option of the line, and the builder goes on without the encoder.
    if (QFileInfo::exists(QString::fromLatin1(PingPong::vaapiDevice)))
        GTEST_SKIP() << "this machine has a render node; the trial decides there";
    test::TempFolder folder;
    const QString clip = risingClip(folder);
    for (const QStringList& arguments :
         {PingPong::encoderTestArguments("h264_vaapi", folder.file("test.mp4")),
          PingPong::segmentArguments(clip, 0, 2, "h264_vaapi", 900000, folder.file("rev000.mp4"), true)}) {
        const RunResult run = ProcessRunner::run(QStringLiteral("/usr/bin/ffmpeg"), arguments, {});
        EXPECT_NE(run.exitCode, 0);
        EXPECT_TRUE(run.error.contains("Device creation failed")) << run.error.toStdString();
        EXPECT_FALSE(run.error.contains("Unrecognized option")) << run.error.toStdString();
    }
}

TEST(PingPongBuilder, TrimmedWindowAndCacheNames)
{
    test::TempFolder folder;
    const QString clip = risingClip(folder);
    const QString ffmpeg = recordingFfmpeg(folder);
    const QString root = folder.file(QStringLiteral("root"));
    const Outcome run = build({.source = clip,
                               .sha256 = kSha,
                               .trimStart = 1.0,
                               .trimEnd = 2.5,
                               .cacheRoot = root,
                               .ffmpeg = ffmpeg});
    ASSERT_EQ(run.result.problem, std::nullopt);
    EXPECT_EQ(run.result.output, root + QStringLiteral("/cache/pingpong/0123456789abcdef-1-2.5.mp4"));
    EXPECT_EQ(run.log,
              QStringList{"pingpong: 1.500 s at 10.000 fps, 1 segment(s) of 1.500 s, window from 1.000 s"});
    const QList<QStringList> made = calls(ffmpeg);
    EXPECT_EQ(valueAfter(made[made.size() - 3], "-ss"), "0.95"); // half a frame before the window
    EXPECT_EQ(probedFrames(*run.result.output), 29);
    const QList<int> lumas = frameLumas(*run.result.output);
    const QList<int> source = frameLumas(clip);
    ASSERT_EQ(lumas.size(), 29);
    EXPECT_NEAR(lumas.first(), source[10], 12);
    EXPECT_NEAR(lumas[14], source[24], 12);
    EXPECT_NEAR(lumas.last(), source[10], 12);

    // An end beyond the clip is clamped for the build but keeps its name; a start at the end leaves nothing.
    const Outcome beyond = build({.source = clip,
                                  .sha256 = kSha,
                                  .trimStart = 2.0,
                                  .trimEnd = 99,
                                  .cacheRoot = root,
                                  .ffmpeg = ffmpeg});
    EXPECT_EQ(beyond.result.output, root + QStringLiteral("/cache/pingpong/0123456789abcdef-2-99.mp4"));
    const Outcome empty = build({.source = clip,
                                 .sha256 = kSha,
                                 .trimStart = 3.0,
                                 .trimEnd = kEnd,
                                 .cacheRoot = root,
                                 .ffmpeg = ffmpeg});
    EXPECT_EQ(empty.result.problem, QStringLiteral("Tavimora does not know how long this clip is yet."));
    EXPECT_EQ(empty.result.output, std::nullopt);
}

TEST(PingPongBuilder, JoinListQuotesApostrophesAndRefusesLineBreaks)
{
    test::TempFolder folder;
    const QString clip = risingClip(folder);
    const QString ffmpeg = recordingFfmpeg(folder);
    const QByteArray cacheHome = qgetenv("XDG_CACHE_HOME");
    struct Restore
    {
        QByteArray value;
        ~Restore() { qputenv("XDG_CACHE_HOME", value); }
    } restore{cacheHome};

    // Work folders live under the cache home, so its name reaches the join list.
    qputenv("XDG_CACHE_HOME", folder.file(QStringLiteral("it's cache")).toUtf8());
    const Outcome quoted =
        build({.source = clip, .sha256 = kSha, .cacheRoot = folder.file("root"), .ffmpeg = ffmpeg});
    ASSERT_EQ(quoted.result.problem, std::nullopt);
    EXPECT_EQ(probedFrames(*quoted.result.output), 59);

    qputenv("XDG_CACHE_HOME", folder.file(QStringLiteral("two\nlines")).toUtf8());
    const Outcome refused =
        build({.source = clip, .sha256 = kSha, .cacheRoot = folder.file("other"), .ffmpeg = ffmpeg});
    EXPECT_EQ(refused.result.problem, PingPong::explain(std::nullopt));
    EXPECT_FALSE(QFileInfo::exists(folder.file("other/cache/pingpong/0123456789abcdef-0-end.mp4")));
    EXPECT_TRUE(QDir(folder.file(QStringLiteral("two\nlines/Tavimora/jobs")))
                    .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
                    .isEmpty());
    for (const QStringList& call : calls(ffmpeg))
        EXPECT_FALSE(call.contains("concat") && valueAfter(call, "-i").contains(u'\n'));
}

TEST(PingPongBuilder, CancelKeepsTheEarlierCopyAndRebuildReplacesIt)
{
    test::TempFolder folder;
    const QString clip = risingClip(folder);
    const QString ffmpeg = recordingFfmpeg(folder);
    const QString root = folder.file(QStringLiteral("root"));
    const PingPongBuilder::Request request{
        .source = clip, .sha256 = kSha, .cacheRoot = root, .ffmpeg = ffmpeg, .memoryBudgetBytes = 1};
    const Outcome first = build(request);
    ASSERT_TRUE(first.result.output);
    const QString copy = *first.result.output;
    const QByteArray copyBytes = test::readAll(copy);
    const QByteArray manifestBytes = test::readAll(PingPongBuilder::manifestURL(copy));

    const auto cancel = CancelToken::make();
    const Outcome cancelled = build(request, cancel, [&](double) { cancel->cancel(); });
    EXPECT_EQ(cancelled.result.problem, QStringLiteral("The reversed copy was cancelled."));
    EXPECT_EQ(cancelled.result.output, std::nullopt);
    EXPECT_EQ(cancelled.result.segments, 0);
    EXPECT_EQ(test::readAll(copy), copyBytes);
    EXPECT_EQ(test::readAll(PingPongBuilder::manifestURL(copy)), manifestBytes);
    EXPECT_EQ(PingPongBuilder::findUsable(root, clip, kSha, 0, kEnd), copy);
    EXPECT_TRUE(leftoverWorkFolders().isEmpty());

    // A copy left half-moved by a crash is never taken for the copy, and a rebuild clears it.
    AtomicFile::write(copy + QStringLiteral(".part"), "half");
    const Outcome rebuilt = build(request);
    EXPECT_EQ(rebuilt.result.output, copy);
    EXPECT_FALSE(QFileInfo::exists(copy + QStringLiteral(".part")));
    EXPECT_EQ(probedFrames(copy), 59);
    EXPECT_EQ(PingPongBuilder::readManifest(copy)->outputBytes, QFileInfo(copy).size());
}

// Clips whose picture reads through to well short of twice the file's length once joined: sound that
// outlasts the picture, a few frames a second, a last picture held. Each is built whole, its picture once
// forwards and once backwards.
TEST(PingPongBuilder, ClipsWhosePictureIsShorterThanTheirLengthAreBuilt)
{
    test::TempFolder folder;
    const QString held = folder.file(QStringLiteral("held-source.mp4"));
    // Without reordered frames, so the last packet is the last picture.
    ASSERT_TRUE(test::makeMedia(held, {"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=10", "-t", "2", "-c:v",
                                       "libx264", "-bf", "0", "-pix_fmt", "yuv420p"}));
    // The copy shows every picture once each way and the turn once, for as long as it shows in the clip.
    struct Case
    {
        const char* what;
        QStringList make;
        int sourceFrames;
        double turnSeconds;
        double copySeconds;
    };
    const QList<Case> cases{
        {"sound 0.6 s past the picture",
         {"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=30:duration=8", "-f", "lavfi", "-i",
          "sine=duration=8.6", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac"},
         240,
         1.0 / 30,
         16 - 1.0 / 30},
        {"two frames a second",
         {"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=2", "-t", "8", "-c:v", "libx264", "-pix_fmt",
          "yuv420p"},
         16,
         0.5,
         15.5},
        // The last of 20 pictures held for 2 s, as a slideshow's.
        {"a slideshow",
         {"-i", held, "-c", "copy", "-bsf:v", "setts=duration=if(eq(N\\,19)\\,2/TB\\,DURATION)"},
         20,
         2,
         1.9 + 2 + 1.9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString clip = folder.file(QString::fromLatin1(c.what).replace(u' ', u'-') + u".mp4");
        ASSERT_TRUE(test::makeMedia(clip, c.make));
        ASSERT_EQ(probedFrames(clip), c.sourceFrames);
        const QString root = folder.file(QStringLiteral("root-") + QFileInfo(clip).baseName());
        const Outcome run = build({.source = clip,
                                   .sha256 = kSha,
                                   .cacheRoot = root,
                                   .ffmpeg = QStringLiteral("/usr/bin/ffmpeg"),
                                   .memoryBudgetBytes = 1});
        ASSERT_TRUE(run.result.output) << run.result.problem.value_or(QString()).toStdString() << "\n"
                                       << run.log.join('\n').toStdString();
        const QList<double> times = frameTimes(*run.result.output);
        ASSERT_EQ(times.size(), 2 * c.sourceFrames - 1) << run.log.join('\n').toStdString();
        const int turn = c.sourceFrames - 1;
        EXPECT_NEAR(times[turn + 1] - times[turn], c.turnSeconds, 0.01);
        // The way back at the clip's own pace, to its first picture.
        EXPECT_NEAR(times.last() - times[turn + 1], times[turn - 1] - times.first(), 0.01);
        EXPECT_NEAR(probedSeconds(*run.result.output), c.copySeconds, 0.05);
        EXPECT_EQ(PingPongBuilder::findUsable(root, clip, kSha, 0, kEnd), run.result.output);
    }
    EXPECT_TRUE(leftoverWorkFolders().isEmpty());
}

// A clip whose picture starts a fraction of a frame after the file does, as an MPEG-TS recording copied
// into MP4 gives: each piece is cut from the pictures' own times, so where two pieces meet no frame shows
// twice, for the whole clip and for a window of it.
TEST(PingPongBuilder, AClipWhosePictureStartsLateShowsEachFrameOnce)
{
    test::TempFolder folder;
    const QString recording = folder.file(QStringLiteral("recording.ts"));
    // 90 frames at 30 a second, each a little brighter than the one before, with sound from the start.
    ASSERT_TRUE(test::makeMedia(recording,
                                {"-f", "lavfi", "-i", "nullsrc=s=64x36:r=30,geq=lum='40+2*N':cb=128:cr=128",
                                 "-f", "lavfi", "-i", "sine", "-t", "3", "-c:v", "libx264", "-pix_fmt",
                                 "yuv420p", "-c:a", "aac", "-f", "mpegts"}));
    const QString clip = folder.file(QStringLiteral("recording.mp4"));
    ASSERT_TRUE(test::makeMedia(clip, {"-i", recording, "-c", "copy"}));
    {
        QProcess ffprobe;
        ffprobe.start(QStringLiteral("ffprobe"), {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                                  "packet=pts_time", "-of", "csv=p=0", clip});
        ffprobe.waitForFinished(60000);
        QList<double> times;
        for (const QByteArray& line : ffprobe.readAllStandardOutput().split('\n'))
            if (!line.trimmed().isEmpty())
                times.append(line.toDouble());
        ASSERT_FALSE(times.isEmpty());
        ASSERT_NEAR(*std::min_element(times.begin(), times.end()), 0.023, 0.002);
    }
    const QList<int> source = frameLumas(clip);
    ASSERT_EQ(source.size(), 90);

    struct Case
    {
        const char* what;
        double trimStart;
        int firstFrame; // the source frame the copy starts with
    };
    // At 1 s the frame shown is the one that started 10 ms before.
    const QList<Case> cases{{"the whole clip", 0, 0}, {"from 1 s", 1.0, 29}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString root = folder.file(QStringLiteral("root-%1").arg(c.firstFrame));
        // The least budget: segments of 2 s, so the copy is joined from more than one backwards piece.
        const Outcome run = build({.source = clip,
                                   .sha256 = kSha,
                                   .trimStart = c.trimStart,
                                   .cacheRoot = root,
                                   .ffmpeg = QStringLiteral("/usr/bin/ffmpeg"),
                                   .memoryBudgetBytes = 1});
        ASSERT_TRUE(run.result.output) << run.result.problem.value_or(QString()).toStdString();
        EXPECT_EQ(run.result.segments, 2) << run.log.join('\n').toStdString();
        QList<int> due = source.mid(c.firstFrame);
        for (int i = int(due.size()) - 2; i >= 0; --i)
            due.append(due[i]);
        const QList<int> lumas = frameLumas(*run.result.output);
        ASSERT_EQ(lumas.size(), due.size()) << run.log.join('\n').toStdString();
        // Neighbouring frames differ by two levels: a frame shown twice shifts every one after it.
        for (int i = 0; i < lumas.size(); ++i)
            EXPECT_NEAR(lumas[i], due[i], 1) << "frame " << i << " of " << lumas.size();
    }
}

// A joined copy that lacks frames its pieces were encoded with is refused, whether it ends well without
// a piece or breaks off, and the earlier copy stays as it was.
TEST(PingPongBuilder, AJoinedCopyMissingFramesIsRefused)
{
    test::TempFolder folder;
    const QString clip = risingClip(folder);
    const QString root = folder.file(QStringLiteral("root"));
    const PingPongBuilder::Request good{.source = clip,
                                        .sha256 = kSha,
                                        .cacheRoot = root,
                                        .ffmpeg = "/usr/bin/ffmpeg",
                                        .memoryBudgetBytes = 1};
    ASSERT_TRUE(build(good).result.output);
    const QMap<QString, QByteArray> kept = test::filesUnder(root);

    // The join's list is the argument after "-i"; its output the last argument.
    const QString listAndOutput =
        QStringLiteral("prev=; for a in \"$@\"; do [ \"$prev\" = -i ] && list=\"$a\"; "
                       "prev=\"$a\"; out=\"$a\"; done\n");
    struct Case
    {
        const char* what;
        QString body;
    };
    const QList<Case> cases{
        {"the join leaves out the last piece",
         listAndOutput + QStringLiteral("case \" $* \" in *\" concat \"*) sed -i '$d' \"$list\";; esac\n"
                                        "exec /usr/bin/ffmpeg \"$@\"\n")},
        {"the joined copy breaks off",
         listAndOutput + QStringLiteral("/usr/bin/ffmpeg \"$@\" || exit\n"
                                        "case \" $* \" in *\" concat \"*) truncate -s $(($(stat -c %s "
                                        "\"$out\") * 7 / 10)) \"$out\";; esac\n")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempFolder tools;
        PingPongBuilder::Request request = good;
        request.ffmpeg = recordingFfmpeg(tools, c.body);
        const Outcome run = build(request);
        EXPECT_EQ(run.result.output, std::nullopt);
        EXPECT_EQ(run.result.problem, PingPong::explain(std::nullopt)) << run.log.join('\n').toStdString();
        EXPECT_EQ(test::filesUnder(root), kept);
        EXPECT_TRUE(leftoverWorkFolders().isEmpty());
    }
}

TEST(PingPongBuilder, FailuresLeaveNothingBehind)
{
    test::TempFolder folder;
    const QString clip = risingClip(folder);
    const QString root = folder.file(QStringLiteral("root"));

    // Every encoder refused: known after the 0.1 s tests, before any segment is decoded.
    const QString noEncoder = recordingFfmpeg(
        folder,
        QStringLiteral("case \" $* \" in *\" -c:v \"*) echo \"Unknown encoder 'x'\" >&2; exit 1;; esac\n"
                       "exec /usr/bin/ffmpeg \"$@\"\n"));
    const Outcome refused = build({.source = clip, .sha256 = kSha, .cacheRoot = root, .ffmpeg = noEncoder});
    EXPECT_EQ(
        refused.result.problem,
        QStringLiteral("This computer could not encode the reversed copy with any of the encoders available. "
                       "Tavimora will keep playing the original."));
    for (const QStringList& call : calls(noEncoder))
        EXPECT_FALSE(valueAfter(call, "-vf").contains("reverse"));
    EXPECT_TRUE(QDir(root + QStringLiteral("/cache/pingpong")).entryList(QDir::Files).isEmpty());
    EXPECT_TRUE(leftoverWorkFolders().isEmpty());

    // Too long to reverse: refused before any folder is made.
    test::TempFolder other;
    const QString longClip = recordingFfmpeg(
        other, QStringLiteral("exit 1\n"),
        QStringLiteral("echo '{\"streams\": [{\"codec_type\": \"video\", \"width\": 1920, \"height\": 1080, "
                       "\"r_frame_rate\": \"30/1\"}], \"format\": {\"duration\": \"700.000000\"}}'\n"));
    const Outcome tooLong =
        build({.source = clip, .sha256 = kSha, .cacheRoot = root + "2", .ffmpeg = longClip});
    EXPECT_TRUE(tooLong.result.problem->startsWith(u"This clip is too long to reverse (over 10 minutes)."));
    EXPECT_FALSE(QFileInfo::exists(root + "2"));
    // Only measured: the clip, then its pictures' times.
    EXPECT_EQ(calls(longClip).size(), 2);

    const Outcome noTool = build({.source = clip,
                                  .sha256 = kSha,
                                  .cacheRoot = root + "3",
                                  .ffmpeg = folder.file(QStringLiteral("missing/ffmpeg"))});
    EXPECT_EQ(noTool.result.problem, PingPong::explain(std::nullopt));
    EXPECT_FALSE(QFileInfo::exists(root + "3"));

    // An ffmpeg with no ffprobe beside it or anywhere the tool locator looks: the sentence names it.
    test::TempFolder lone;
    const QString ffmpegAlone =
        lone.write(QStringLiteral("bin/ffmpeg"), "#!/bin/sh\nexec /usr/bin/ffmpeg \"$@\"\n");
    QFile::setPermissions(ffmpegAlone, QFile::permissions(ffmpegAlone) | QFile::ExeOwner);
    ToolLocator::setSearchFolders({lone.file(QStringLiteral("empty"))});
    const Outcome noProbe =
        build({.source = clip, .sha256 = kSha, .cacheRoot = root + "5", .ffmpeg = ffmpegAlone});
    ToolLocator::setSearchFolders({});
    ASSERT_TRUE(noProbe.result.problem);
    EXPECT_TRUE(noProbe.result.problem->contains(u"ffprobe")) << noProbe.result.problem->toStdString();
    EXPECT_FALSE(QFileInfo::exists(root + "5"));

    const Outcome noSource = build({.source = folder.file("gone.mp4"),
                                    .sha256 = kSha,
                                    .cacheRoot = root + "4",
                                    .ffmpeg = "/usr/bin/ffmpeg"});
    EXPECT_EQ(noSource.result.problem, QStringLiteral("That clip is no longer on disk."));
    EXPECT_FALSE(QFileInfo::exists(root + "4"));
}

// A reversed segment's run that another program ended (the system's out-of-memory killer, a user's kill) is
// told by the build's own explanation; only a signal ffmpeg raised on itself is its bound's doing.
TEST(PingPongBuilder, ARunKilledFromOutsideIsNotToldAsMemory)
{
    test::TempFolder folder;
    const QString clip = risingClip(folder);
    struct Case
    {
        const char* what;
        QByteArray death;
        QString problem;
    };
    const Case cases[] = {
        {"SIGTERM from another process", "(kill -TERM $$)", PingPong::explain(std::nullopt)},
        {"SIGKILL from another process", "(kill -KILL $$)", PingPong::explain(std::nullopt)},
        // A crash of its own far under its cap is the tool's, not the bound's.
        {"a crash of its own", "ulimit -c 0; kill -SEGV $$", PingPong::explain(std::nullopt)},
        {"a crash near its cap", test::nearItsCapThen("SIGSEGV"),
         MediaTools::outOfMemorySentence(QStringLiteral("ffmpeg")) +
             QStringLiteral(" Tavimora will keep playing the original.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempFolder tools;
        const QString ffmpeg =
            recordingFfmpeg(tools, QStringLiteral("case \" $* \" in *reverse*) %1; exec sleep 30;; esac\n"
                                                  "exec /usr/bin/ffmpeg \"$@\"\n")
                                       .arg(QString::fromLatin1(c.death)));
        const Outcome killed =
            build({.source = clip, .sha256 = kSha, .cacheRoot = tools.file("root"), .ffmpeg = ffmpeg});
        EXPECT_EQ(killed.result.problem, c.problem);
        EXPECT_FALSE(killed.result.output);
    }
    EXPECT_TRUE(leftoverWorkFolders().isEmpty());
}

// An MP4 whose tables claim 80,000,000 samples: every run within its bound, and no copy, but a sentence.
TEST(PingPongBuilder, AClipClaimingMillionsOfSamplesIsRefusedWithinTheBound)
{
    test::TempFolder folder;
    const QString plain = folder.file(QStringLiteral("plain.mp4"));
    ASSERT_TRUE(test::makeMedia(plain, {"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=30", "-f", "lavfi",
                                        "-i", "sine=frequency=440", "-t", "1", "-c:v", "libx264", "-pix_fmt",
                                        "yuv420p", "-c:a", "aac", "-movflags", "+faststart"}));
    const QString clip = folder.write(QStringLiteral("claiming.mp4"), test::claimingSamples(plain));
    const QString root = folder.file(QStringLiteral("root"));
    test::ToolRunWatch watch;
    const Outcome refused =
        build({.source = clip, .sha256 = kSha, .cacheRoot = root, .ffmpeg = "/usr/bin/ffmpeg"});
    ASSERT_TRUE(refused.result.problem);
    EXPECT_FALSE(refused.result.output);
    ASSERT_FALSE(watch.mediaRuns().isEmpty());
    for (const test::ToolRunWatch::Run& run : watch.mediaRuns())
        EXPECT_GT(run.bound, 0) << run.arguments.join(u' ').toStdString();
    EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/cache/pingpong")) &&
                 !QDir(root + QStringLiteral("/cache/pingpong")).isEmpty());
    EXPECT_TRUE(leftoverWorkFolders().isEmpty());
}

TEST(PingPongBuilder, OnlyARealDigestNamesACachedCopy)
{
    // The digest comes from library.json, which a person may edit: its first 16 characters become a
    // file name in the cache, so anything but 64 hexadecimal digits has no cached copy at all.
    test::TempFolder folder;
    const QString clip = risingClip(folder);
    const QString ffmpeg = recordingFfmpeg(folder);
    const QString root = folder.file(QStringLiteral("a/b/c/d/root"));
    const QString zeros = QString(64, u'0');
    const QStringList digests{QStringLiteral("../../../../abcd"), QString(),
                              QStringLiteral("0123456789abcdef"), zeros + u'0',
                              QString(63, u'0') + u'g',           QString(60, u'0') + u"/../"};
    for (const QString& digest : digests) {
        SCOPED_TRACE(digest.toStdString());
        const Outcome run = build({.source = clip, .sha256 = digest, .cacheRoot = root, .ffmpeg = ffmpeg});
        EXPECT_EQ(run.result.problem, PingPong::explain(std::nullopt));
        EXPECT_EQ(run.result.output, std::nullopt);
        EXPECT_TRUE(calls(ffmpeg).isEmpty());

        // A copy and a manifest that vouches for it, planted where the digest would point.
        const QString planted = PingPong::cachePath(root, digest, 0, kEnd);
        // The kernel walks through every folder a "../" follows.
        QDir().mkpath(root + u"/cache/pingpong");
        QDir().mkpath(QDir::cleanPath(QFileInfo(planted).absolutePath()));
        QFile copy(planted);
        ASSERT_TRUE(copy.open(QIODevice::WriteOnly));
        copy.write("copy");
        copy.close();
        const PingPongManifest manifest{
            3, digest, QFileInfo(clip).size(), "libx264", QDateTime::currentDateTimeUtc(), 4};
        AtomicFile::write(PingPong::manifestPath(planted), *Json::writePretty(manifest.toJson()));
        EXPECT_EQ(PingPongBuilder::findUsable(root, clip, digest, 0, kEnd), std::nullopt);
        QFile::remove(planted);
        QFile::remove(PingPong::manifestPath(planted));
    }
    // Nothing was made anywhere: not in the cache, not beside it.
    QStringList made;
    QDirIterator it(folder.path(), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        made << QDir(folder.path()).relativeFilePath(it.next());
    made.sort();
    EXPECT_EQ(made, (QStringList{"bin/ffmpeg", "bin/ffprobe", "clip.mp4"})) << made.join(u' ').toStdString();
    EXPECT_TRUE(leftoverWorkFolders().isEmpty());
}

TEST(PingPongBuilder, FindUsableAndTrimCache)
{
    test::TempFolder folder;
    const QString root = folder.path();
    const QString source = folder.write(QStringLiteral("source.mp4"), QByteArray(1000, 'v'));
    const QString copy = PingPong::cachePath(root, kSha, 0, kEnd);
    folder.write(QStringLiteral("cache/pingpong/0123456789abcdef-0-end.mp4"), "copy");
    const auto writeManifest = [&](int schema, const QString& sha, qint64 bytes) {
        const PingPongManifest manifest{schema, sha, bytes, "libx264", QDateTime::currentDateTimeUtc(), 4};
        AtomicFile::write(PingPong::manifestPath(copy), *Json::writePretty(manifest.toJson()));
    };
    writeManifest(3, kSha.toUpper(), 1000);
    EXPECT_EQ(PingPongBuilder::findUsable(root, source, kSha, 0, kEnd), copy);
    writeManifest(3, kSha, 999);
    EXPECT_EQ(PingPongBuilder::findUsable(root, source, kSha, 0, kEnd), std::nullopt);
    writeManifest(2, kSha, 1000);
    EXPECT_EQ(PingPongBuilder::findUsable(root, source, kSha, 0, kEnd), std::nullopt);
    QFile::remove(PingPong::manifestPath(copy));
    EXPECT_EQ(PingPongBuilder::findUsable(root, source, kSha, 0, kEnd), std::nullopt);
    EXPECT_EQ(PingPongBuilder::size(folder.file("nothing")), 0);

    EXPECT_TRUE(PingPongBuilder::trimCache(folder.file("empty"), 0, std::nullopt).isEmpty());

    // Five copies used a day apart (a oldest); "k" is kept whatever its age.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QList<std::pair<QString, int>> copies{{"a", 300}, {"k", 500}, {"b", 200}, {"c", 200}, {"d", 100}};
    for (int i = 0; i < copies.size(); ++i) {
        const QString path =
            folder.write("cache/pingpong/" + copies[i].first + ".mp4", QByteArray(copies[i].second, 'x'));
        folder.write("cache/pingpong/" + copies[i].first + ".json", "{}");
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(now.addDays(i - 10), QFileDevice::FileAccessTime));
    }
    const QString kept = folder.file("cache/pingpong/k.mp4");
    // 1000 bytes budget less the kept 500: of the others' 800 bytes (and the 4-byte copy above), the
    // oldest go until 500 remain.
    const QStringList removed = PingPongBuilder::trimCache(root, 1000, kept);
    EXPECT_EQ(removed.size(), 2);
    EXPECT_FALSE(QFileInfo::exists(folder.file("cache/pingpong/a.mp4")));
    EXPECT_FALSE(QFileInfo::exists(folder.file("cache/pingpong/a.json")));
    EXPECT_TRUE(QFileInfo::exists(kept));
    EXPECT_TRUE(QFileInfo::exists(folder.file("cache/pingpong/d.mp4")));
    // The kept copy alone over the budget: everything else goes, it stays.
    PingPongBuilder::trimCache(root, 100, kept);
    EXPECT_EQ(QDir(folder.file("cache/pingpong")).entryList({"*.mp4"}, QDir::Files), QStringList{"k.mp4"});
}

// A disk that fills while the loop is rebuilt: ffmpeg ends well even when the end of its file could not
// be written. However far the rebuild gets, it fails in words naming the full disk, and the earlier copy
// and its manifest stay byte for byte.
TEST(PingPongBuilder, ARebuildOnAFullDiskKeepsTheEarlierCopy)
{
    test::TempFolder folder;
    const QString clip = folder.file(QStringLiteral("pattern.mp4"));
    ASSERT_TRUE(test::makeMedia(clip, {"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=30", "-t", "3",
                                       "-c:v", "libx264", "-pix_fmt", "yuv420p"}));
    test::SmallDisk disk(folder.file(QStringLiteral("disk")), 16 << 20);
    if (!disk.mounted())
        GTEST_SKIP() << disk.why().toStdString();
    // The work folders and the cache both on the small disk, as they share the cache's disk.
    const QByteArray savedCache = qgetenv("XDG_CACHE_HOME");
    qputenv("XDG_CACHE_HOME", QFile::encodeName(disk.path()));
    const auto restore = qScopeGuard([&] { qputenv("XDG_CACHE_HOME", savedCache); });
    const PingPongBuilder::Request request{.source = clip,
                                           .sha256 = kSha,
                                           .cacheRoot = disk.file(QStringLiteral("root")),
                                           .ffmpeg = "/usr/bin/ffmpeg"};

    const Outcome first = build(request);
    ASSERT_TRUE(first.result.output) << first.result.problem.value_or(QString()).toStdString();
    const QString copy = *first.result.output;
    const QMap<QString, QByteArray> kept = test::filesUnder(request.cacheRoot);
    ASSERT_EQ(kept.size(), 2); // the copy and its manifest
    const qint64 copyBytes = QFileInfo(copy).size();
    const qint64 sourceBytes = QFileInfo(clip).size();

    // From just past what the build asks to find free (three times the clip) to a little less than what
    // it takes: its pieces and the joined copy at once.
    const qint64 page = 4096;
    const qint64 least = 3 * sourceBytes + page;
    const qint64 needs = 2 * copyBytes;
    ASSERT_GT(needs - needs / 8, least + page);
    const QList<qint64> rooms{least, (least + needs) / 2, needs - needs / 8};
    for (const qint64 room : rooms) {
        SCOPED_TRACE(room);
        ASSERT_TRUE(disk.fillLeaving(room));
        const Outcome again = build(request);
        disk.empty();
        EXPECT_FALSE(again.result.output);
        EXPECT_EQ(again.result.problem,
                  QStringLiteral("The disk filled up while building the reversed copy. Tavimora will keep "
                                 "playing the original."))
            << again.log.join('\n').toStdString();
        EXPECT_EQ(test::filesUnder(request.cacheRoot), kept);
        EXPECT_TRUE(leftoverWorkFolders().isEmpty());
    }
    // With room again it is rebuilt.
    EXPECT_TRUE(build(request).result.output);
}
