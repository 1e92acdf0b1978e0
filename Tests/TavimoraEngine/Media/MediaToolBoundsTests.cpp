#include "Library/WallpaperLibrary.h"
#include "Media/LibraryThumbnails.h"
#include "Media/MediaTools.h"

#include "TestSupport.h"
#include "ToolRuns.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>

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
