/*
 * Checks how an ffprobe answer becomes a video track, how file names are handed to the tools and
 * when an earlier probe is reused. The parsing tests give JSON literals straight to parseProbe, so
 * they need neither a media file nor a process. The last test goes through probeVideo with shell
 * scripts in place of ffprobe and counts their runs to tell a remembered answer from a new one.
 * The folder chosen with setToolFolder outlasts a single call, so that test has to put it back at
 * its end.
 */
#include "Media/MediaTools.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tavimora;

TEST(MediaTools, ProbeAnswersAreReadForTheFirstPlayingVideoTrack)
{
    // An empty displayed means that no track may come back; duration is then not compared.
    struct Case
    {
        const char* name;
        QByteArray json;
        std::optional<QSize> displayed;
        // -1 stands for an unknown duration, expected both when the answer has none and when it is
        // not a number, such as "N/A".
        double duration = -1;
    };
    // The size expected is the one after rotation: 1920x1080 turned by -90 is shown as 1080x1920,
    // while 180 leaves 640x360 as it is.
    const QList<Case> cases{
        {"plain",
         R"({"streams":[{"codec_type":"video","width":1920,"height":1080}],"format":{"duration":"12.5"}})",
         QSize(1920, 1080), 12.5},
        {"display matrix a quarter turn",
         R"({"streams":[{"codec_type":"video","width":1920,"height":1080,"side_data_list":[{"rotation":-90}]}],
             "format":{"duration":"3"}})",
         QSize(1080, 1920), 3},
        {"old rotate tag",
         R"({"streams":[{"codec_type":"video","width":640,"height":360,"tags":{"rotate":"270"}}]})",
         QSize(360, 640)},
        {"half turn keeps the sides", R"({"streams":[{"codec_type":"video","width":640,"height":360,
             "side_data_list":[{"rotation":180}]}]})",
         QSize(640, 360)},
        {"cover art is skipped",
         R"({"streams":[{"codec_type":"audio"},{"codec_type":"video","width":500,"height":500,
             "disposition":{"attached_pic":1}},{"codec_type":"video","width":320,"height":180}]})",
         QSize(320, 180)},
        {"only cover art",
         R"({"streams":[{"codec_type":"video","width":500,"height":500,"disposition":{"attached_pic":1}}]})",
         std::nullopt},
        {"audio only", R"({"streams":[{"codec_type":"audio"}],"format":{"duration":"1"}})", std::nullopt},
        {"no size", R"({"streams":[{"codec_type":"video"}]})", std::nullopt},
        {"absurd size", R"({"streams":[{"codec_type":"video","width":100000000,"height":2}]})", std::nullopt},
        {"duration not a number",
         R"({"streams":[{"codec_type":"video","width":2,"height":2}],"format":{"duration":"N/A"}})",
         QSize(2, 2), -1},
        {"not JSON", "moov atom not found", std::nullopt},
        {"not an object", "[1,2]", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<MediaTools::VideoTrack> track = MediaTools::parseProbe(c.json);
        // Must stop the test on a mismatch: past the check below, both optionals are dereferenced
        // on the strength of this equality.
        ASSERT_EQ(track.has_value(), c.displayed.has_value());
        if (!track)
            continue;
        EXPECT_EQ(track->displaySize, *c.displayed);
        EXPECT_DOUBLE_EQ(track->duration, c.duration);
    }
}

// The picture ends with its own track: sound that runs longer makes the clip, not the picture, longer.
TEST(MediaTools, ThePictureEndsWithItsOwnTrack)
{
    // The end counts from the container's start: a 4 s track starting at 0.5 ends at 4.5. The
    // container's own duration never replaces a missing track duration, so 3 there still gives -1.
    const QList<std::pair<const char*, double>> cases{
        {R"({"streams":[{"codec_type":"video","width":2,"height":2,"duration":"4.000000"},
             {"codec_type":"audio","duration":"6.000000"}],"format":{"duration":"6.000000"}})",
         4},
        {R"({"streams":[{"codec_type":"video","width":2,"height":2,"duration":"4","start_time":"0.5"}],
             "format":{"duration":"4.5","start_time":"0"}})",
         4.5},
        {R"({"streams":[{"codec_type":"video","width":2,"height":2}],"format":{"duration":"3"}})", -1},
        {R"({"streams":[{"codec_type":"video","width":2,"height":2,"duration":"N/A"}]})", -1},
    };
    for (const auto& [json, end] : cases) {
        SCOPED_TRACE(json);
        const std::optional<MediaTools::VideoTrack> track = MediaTools::parseProbe(json);
        ASSERT_TRUE(track.has_value());
        EXPECT_DOUBLE_EQ(track->pictureEnd, end);
    }
}

TEST(MediaTools, FrameRateIsTheAverageElseTheBaseRate)
{
    // A rate of 0 means unknown. "0/0" falls through to the base rate of 25, a bare "24" is
    // accepted, and negative, three-part or implausibly high rates (90000/1) are dropped.
    const QList<std::pair<const char*, double>> cases{
        {R"("avg_frame_rate":"30/1","r_frame_rate":"60/1")", 30},
        {R"("avg_frame_rate":"30000/1001")", 30000.0 / 1001},
        {R"("avg_frame_rate":"0/0","r_frame_rate":"25/1")", 25},
        {R"("avg_frame_rate":"24")", 24},
        {R"("avg_frame_rate":"1/0","r_frame_rate":"x/y")", 0},
        {R"("avg_frame_rate":"-30/1")", 0},
        {R"("r_frame_rate":"90000/1")", 0},
        {R"("avg_frame_rate":"1/2/3")", 0},
    };
    for (const auto& [fields, rate] : cases) {
        SCOPED_TRACE(fields);
        // The fields follow the comma after the height, so they must not be empty. The size is
        // there because a stream without one gives no track at all.
        const QByteArray json =
            QByteArray(R"({"streams":[{"codec_type":"video","width":2,"height":2,)") + fields + "}]}";
        const std::optional<MediaTools::VideoTrack> track = MediaTools::parseProbe(json);
        ASSERT_TRUE(track.has_value());
        EXPECT_DOUBLE_EQ(track->frameRate, rate);
    }
}

TEST(MediaTools, FileNamesReachTheToolsAsAbsoluteFilePaths)
{
    // A name that looks like a protocol or an option must stay a file name.
    for (const QString name : {"concat:a.mp4|b.mp4", "-i", "http:evil"}) {
        const QString input = MediaTools::toolInput(name);
        EXPECT_TRUE(input.startsWith("file:/")) << input.toStdString();
        // The name has to arrive unescaped, with its '|' and ':' as they are.
        EXPECT_TRUE(input.endsWith(name));
    }
}

// A clip is measured once while it stays the same file; a changed file, another ffprobe or a failed
// answer is asked again.
TEST(MediaTools, AProbeIsKeptOnlyForTheSameFileAndTool)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // Both tools append to this one log, so the count carries on when the tool folder changes.
    const QString runs = folder.filePath("runs");
    // A stand-in ffprobe that counts its runs and answers with the clip's first line as its width.
    auto writeTool = [&](const QString& dir) {
        QDir().mkpath(dir);
        // Closed when the lambda returns, which flushes the script; Linux refuses to execute a
        // file that is still open for writing.
        QFile tool(dir + "/ffprobe");
        ASSERT_TRUE(tool.open(QIODevice::WriteOnly));
        // The empty loop leaves the last argument in $last, from which "file:" is stripped to open
        // the clip. A clip holding "20" is reported as 20 wide; an empty first line makes the tool
        // exit with 1.
        tool.write("#!/bin/sh\necho run >> '" + QFile::encodeName(runs) +
                   "'\nfor last; do :; done\nw=$(head -n 1 \"${last#file:}\")\n"
                   "[ -n \"$w\" ] || exit 1\n"
                   "echo '{\"streams\":[{\"codec_type\":\"video\",\"width\":'$w',\"height\":10}]}'\n");
        tool.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    };
    writeTool(folder.filePath("one"));
    writeTool(folder.filePath("two"));
    auto runCount = [&] {
        QFile file(runs);
        // Before the first run there is no log, which counts as 0.
        return file.open(QIODevice::ReadOnly) ? int(file.readAll().count("run")) : 0;
    };
    auto writeClip = [&](const QByteArray& bytes) {
        QFile clip(folder.filePath("clip.mp4"));
        // Opening for writing truncates, so the clip holds only the new bytes.
        ASSERT_TRUE(clip.open(QIODevice::WriteOnly));
        clip.write(bytes);
    };
    auto width = [&] {
        const auto track = MediaTools::probeVideo(folder.filePath("clip.mp4"), 5000);
        // -1 marks a failed probe, a width the clips never give.
        return track ? track->storedSize.width() : -1;
    };

    MediaTools::setToolFolder(folder.filePath("one"));
    writeClip("20\n");
    EXPECT_EQ(width(), 20);
    EXPECT_EQ(width(), 20);
    // Two questions, one run: the second was answered from memory.
    EXPECT_EQ(runCount(), 1);

    writeClip("30\n"); // the same size, written again: its times change
    EXPECT_EQ(width(), 30);
    EXPECT_EQ(runCount(), 2);

    // The clip is untouched here; only the other tool folder makes it be asked again.
    MediaTools::setToolFolder(folder.filePath("two"));
    EXPECT_EQ(width(), 30);
    EXPECT_EQ(runCount(), 3);

    // The blank line makes the tool fail. Failures are not kept, so both questions start it and
    // the count goes from 3 to 5.
    writeClip("\n");
    EXPECT_EQ(width(), -1);
    EXPECT_EQ(width(), -1);
    EXPECT_EQ(runCount(), 5);
    // Cleared so that later tests in this process do not look for ffprobe in the temporary folder,
    // which is deleted on return.
    MediaTools::setToolFolder({});
}
