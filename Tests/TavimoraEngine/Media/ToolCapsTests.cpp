#include "Loops/PingPongBuilder.h"
#include "Media/LibraryThumbnails.h"
#include "Media/MediaTools.h"
#include "Processes/ToolLocator.h"

#include "TestSupport.h"
#include "ToolRuns.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>

using namespace tavimora;
using namespace tavimora::test;

namespace {

// ffmpeg and ffprobe as they run on a machine of `processors` processors: the real tools, told so.
QString toolsSeeing(const TempFolder& folder, int processors)
{
    const QString tools = folder.file(QStringLiteral("tools-%1").arg(processors));
    for (const char* name : {"ffmpeg", "ffprobe"}) {
        const QString real = ToolLocator::find(QString::fromLatin1(name)).value_or(QString());
        const QString path =
            folder.write(QStringLiteral("tools-%1/%2").arg(processors).arg(QString::fromLatin1(name)),
                         "#!/bin/sh\nexec '" + QFile::encodeName(real) + "' -cpucount " +
                             QByteArray::number(processors) + " \"$@\"\n");
        QFile::setPermissions(path, QFile::permissions(path) | QFile::ExeOwner);
    }
    return tools;
}

}

// A 40 KB clip whose tables claim 60,000,000 one-byte samples in one chunk: its index fits under the
// address-space bound, and each tool took 1.7 GB of it and a dozen seconds. With the libraries' own cap on
// one allocation every run on it, measuring, a frame read and the ping-pong's probe, stays small.
TEST(ToolCaps, EveryToolRunOnAClipClaimingMillionsOfSamplesStaysSmall)
{
    TempFolder folder;
    const QString plain = folder.file("plain.mp4");
    ASSERT_TRUE(makeMedia(plain, {"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=30", "-t", "2", "-c:v",
                                  "libx264", "-bf", "0", "-pix_fmt", "yuv420p", "-movflags", "+faststart"}));
    const QString clip = folder.write("claiming.mp4", claimingSamples(plain, 60000000, 40960, true));
    ASSERT_EQ(QFileInfo(clip).size(), 40960);
    const QString ffmpeg = ToolLocator::find(QStringLiteral("ffmpeg")).value_or(QString());
    ASSERT_FALSE(ffmpeg.isEmpty());

    ToolRunWatch watch;
    MediaTools::askVideo(clip, 60000);
    LibraryThumbnails::videoFrameNow(clip, 0, 0.5, QSize(640, 360));
    PingPongBuilder::probe(clip, ffmpeg, nullptr);

    const QList<ToolRunWatch::Run> runs = watch.mediaRuns();
    QSet<QString> tools;
    for (const ToolRunWatch::Run& run : runs) {
        tools.insert(run.tool);
        SCOPED_TRACE(run.tool.toStdString() + " " + run.arguments.join(u' ').toStdString());
        EXPECT_GT(run.peakKilobytes, 0);
        EXPECT_LT(run.peakKilobytes, 400L * 1024) << run.peakKilobytes << " KB";
    }
    EXPECT_EQ(tools, (QSet<QString>{"ffmpeg", "ffprobe"}));
}

// The cap leaves room for the largest pictures the application plays, and the threads each run takes do not
// grow with the machine: on a machine of 96 processors, frame reads of every played codec still come
// within the bound. Unbounded, even the 1080p read failed there.
TEST(ToolCaps, LargeFramesOfEveryPlayedCodecComeOnAMachineOfManyProcessors)
{
    TempFolder folder;
    const auto source = [](const char* size, double seconds) {
        return QStringList{"-f", "lavfi",
                           "-i", QStringLiteral("testsrc2=size=%1:rate=30").arg(size),
                           "-t", QString::number(seconds)};
    };
    const QStringList hevc10{
        "-c:v",     "libx265",     "-preset", "ultrafast", "-x265-params", "log-level=error",
        "-pix_fmt", "yuv420p10le", "-tag:v",  "hvc1"};
    struct Case
    {
        const char* name;
        QStringList arguments;
        QSize size;
    };
    const QList<Case> cases{
        {"h264-1080p.mp4", source("1920x1080", 0.5) + QStringList{"-c:v", "libx264", "-pix_fmt", "yuv420p"},
         QSize(1920, 1080)},
        {"hevc10-4k.mp4", source("3840x2160", 0.2) + hevc10, QSize(3840, 2160)},
        {"vp9-4k.webm",
         source("3840x2160", 0.2) +
             QStringList{"-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8"},
         QSize(3840, 2160)},
        {"av1-4k.mp4", source("3840x2160", 0.1) + QStringList{"-c:v", "libsvtav1", "-preset", "12"},
         QSize(3840, 2160)},
        {"hevc10-8k.mp4", source("7680x4320", 1) + QStringList{"-frames:v", "1"} + hevc10, QSize(7680, 4320)},
    };
    const QString many = toolsSeeing(folder, 96);
    const std::shared_ptr<void> restore(nullptr, [](void*) { MediaTools::setToolFolder({}); });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = folder.file(QString::fromLatin1(c.name));
        ASSERT_TRUE(makeMedia(path, c.arguments));
        for (const QString& tools : {QString(), many}) {
            SCOPED_TRACE(tools.isEmpty() ? "this machine" : "96 processors");
            MediaTools::setToolFolder(tools);
            const std::optional<QImage> frame = MediaTools::frameOrFirst(path, 0, QSize(640, 360), 120000);
            ASSERT_TRUE(frame.has_value());
            EXPECT_EQ(frame->size(), QSize(640, 360));
            EXPECT_FALSE(MediaTools::knownUnreadable(path));
        }
    }
}
