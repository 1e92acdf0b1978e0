#include "Media/DirectDecode.h"
#include "Media/MediaTools.h"
#include "Media/VideoWallpaper.h"

#include "OwnXvfb.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>

#include <memory>

using namespace tavimora;
using namespace tavimora::test;

namespace {

// Root opens any file whatever its mode: the test runs again as a child without the capabilities that let
// it, so that a file of mode 000 is refused to it and to the tools it starts, as to any user.
const QStringList kWithoutFileOverride{"setpriv", "--inh-caps=-dac_override,-dac_read_search",
                                       "--bounding-set=-dac_override,-dac_read_search"};

QString loadError(const QString& path)
{
    VideoWallpaper video(path);
    auto said = std::make_shared<std::optional<QString>>();
    video.load([said](const Result<QSize>& loaded) { *said = loaded.ok() ? QString() : loaded.error(); });
    waitUntil([&] { return said->has_value(); }, 60000);
    return said->value_or(QStringLiteral("(no answer)"));
}

}

// A file that is not there, one whose open is refused and one whose reads fail (a link to a process's
// memory, whose first page the kernel refuses to read with EIO, as a failing disk does) are said as the
// system's error on the measuring road, in-process and by ffprobe, and the player's; "no video track" only
// for a file that was read and holds none.
TEST(ReadErrors, AFileThatCannotBeReadIsSaidAsTheSystemsError)
{
    if (!isChildRun()) {
        const ChildRun child = runSelf("ReadErrors.AFileThatCannotBeReadIsSaidAsTheSystemsError",
                                       qEnvironmentVariable("DISPLAY"), {}, kWithoutFileOverride);
        EXPECT_TRUE(child.passed) << child.output.toStdString();
        return;
    }
    TempFolder folder;
    const QString mp4 = folder.file("clip.mp4");
    const QString avi = folder.file("clip.avi");
    ASSERT_TRUE(makeMedia(mp4, {"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=30", "-t", "1", "-c:v",
                                "libx264", "-pix_fmt", "yuv420p"}));
    ASSERT_TRUE(
        makeMedia(avi, {"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=30", "-t", "1", "-c:v", "mpeg4"}));
    const QString text = folder.write("text.mp4", "not a video");
    QStringList locked;
    for (const QString& readable : {mp4, avi}) {
        const QString copy = folder.file("locked-" + QFileInfo(readable).fileName());
        ASSERT_TRUE(QFile::copy(readable, copy));
        ASSERT_TRUE(QFile::setPermissions(copy, QFileDevice::Permissions()));
        locked.append(copy);
    }
    // The test cannot read them either: the capabilities are gone.
    ASSERT_FALSE(QFile(locked.first()).open(QIODevice::ReadOnly));
    QStringList failing;
    for (const char* name : {"failing.mp4", "failing.avi"}) {
        failing.append(folder.file(name));
        ASSERT_TRUE(QFile::link("/proc/self/mem", failing.last()));
    }

    struct Case
    {
        QString path;
        QString error; // empty: read, and no video track in it
        bool track = false;
    };
    const QList<Case> cases{
        {folder.file("missing.mp4"), "No such file or directory"},
        {folder.file("missing.avi"), "No such file or directory"},
        {locked[0], "Permission denied"},
        {locked[1], "Permission denied"},
        {failing[0], "Input/output error"},
        {failing[1], "Input/output error"},
        {text, ""},
        {mp4, "", true},
        {avi, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        const MediaTools::VideoProbe measured = DirectDecode::measure(c.path, 30000);
        // A failed read tells nothing of what the file holds; a file that was read is an answer.
        if (c.error.isEmpty())
            EXPECT_TRUE(measured.answered);
        EXPECT_EQ(measured.track.has_value(), c.track);
        EXPECT_EQ(measured.error, c.error);
        const MediaTools::VideoProbe probed = MediaTools::askVideo(c.path, 30000);
        if (c.error.isEmpty())
            EXPECT_TRUE(probed.answered);
        EXPECT_EQ(probed.track.has_value(), c.track);
        EXPECT_EQ(probed.error, c.error);
        if (!c.track)
            EXPECT_EQ(loadError(c.path), c.error.isEmpty() ? VideoWallpaper::noVideoTrackText() : c.error);
    }
}
