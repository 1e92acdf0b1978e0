/*
 * Checks how a clip is planned, cut, reversed, joined and cached as a copy that plays forwards and
 * then backwards. PingPong::assess turns length, picture size, frame rate, memory budget, free
 * disk and source size into a PingPongPlan. The seek and length of each planned segment are what
 * segmentArguments takes, and concatListLines then puts the forward part before the reversed
 * segments. The parsers read the answers of ffprobe and ffmpeg, and a manifest tells whether a
 * finished copy still belongs to its source. The tests compare returned values, texts and argument
 * lists.
 */
#include "Library/PingPong.h"
#include "Library/PingPongManifest.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QJsonDocument>

#include <cmath>
#include <limits>

using namespace tavimora;

namespace {

constexpr qint64 GiB = qint64(1) << 30;
constexpr qint64 lots = qint64(1) << 50;
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();

// Fixes picture size, rate and source size, so that callers vary just length, start and memory
// budget. One frame costs 1920 * 1080 * 3 / 2 = 3110400 bytes.
PingPongPlan plan1080(double seconds, double start = 0, qint64 budget = GiB)
{
    return PingPong::assess(seconds, 1920, 1080, 30, budget, lots, 1000, start);
}

}

TEST(PingPongPlan, RefusesUnknownTooLongAndShortOfDisk)
{
    const QString unknown = QStringLiteral("Tavimora does not know how long this clip is yet.");
    // These lengths all count as unknown. The refused plan reports 0 seconds instead of passing
    // the bad value on, and it has no segments.
    for (double d : {0.0, -1.0, inf, notANumber}) {
        const PingPongPlan plan = PingPong::assess(d, 1920, 1080, 30, GiB, lots, 1000, 0);
        EXPECT_FALSE(plan.allowed) << d;
        EXPECT_EQ(plan.reason, unknown) << d;
        EXPECT_EQ(plan.sourceSeconds, 0) << d;
        EXPECT_EQ(plan.segmentCount(), 0);
    }
    // The limit itself is allowed: 600 passes, 600.001 does not. Unlike an unknown length, one
    // that is too long is kept in the refused plan.
    EXPECT_TRUE(plan1080(600.0).allowed);
    const PingPongPlan tooLong = plan1080(600.001);
    EXPECT_FALSE(tooLong.allowed);
    EXPECT_EQ(tooLong.reason,
              QStringLiteral("This clip is too long to reverse (over 10 minutes). Ping-pong suits "
                             "short loops; a clip this long can simply loop as it is."));
    EXPECT_EQ(tooLong.sourceSeconds, 600.001);
    EXPECT_EQ(tooLong.segmentSeconds, 0);

    // The build needs three times the source size free: for 10 MiB that is 31457280 bytes, and one
    // byte less is refused. The message counts in units of 1048576 bytes, hence 30 MB.
    const qint64 source = 10 * 1048576;
    EXPECT_TRUE(PingPong::assess(10, 0, 0, 30, GiB, 3 * source, source, 0).allowed);
    const PingPongPlan full = PingPong::assess(10, 0, 0, 30, GiB, 3 * source - 1, source, 0);
    EXPECT_EQ(full.reason,
              QStringLiteral("There is not enough disk space: about 30 MB is needed while it builds."));
    // An empty source still needs 3 bytes.
    EXPECT_TRUE(PingPong::assess(10, 0, 0, 30, GiB, 3, 0, 0).allowed);
    EXPECT_FALSE(PingPong::assess(10, 0, 0, 30, GiB, 2, 0, 0).allowed);
}

TEST(PingPongPlan, TenSeconds1080pAtOneGibibyteMakesTwoSegments)
{
    const PingPongPlan plan = plan1080(10);
    ASSERT_TRUE(plan.allowed);
    const qint64 frameBytes = 1920 * 1080 * 3 / 2;
    // Reversing holds decoded frames in memory, so the budget sets the segment length. The plan
    // spends 0.6 of it: 0.6 * 1073741824 / 3110400 = 207.13, cut down to 207 whole frames, which
    // is 6.9 seconds.
    EXPECT_DOUBLE_EQ(plan.segmentSeconds, 207.0 / 30);
    EXPECT_EQ(plan.peakBytesPerSegment, qint64(207.0 / 30 * (30 * frameBytes)));
    EXPECT_EQ(plan.segmentCount(), 2);
    EXPECT_DOUBLE_EQ(plan.alignedSeconds(), 10);
    EXPECT_EQ(plan.seekSeconds(0), 0.0);
    // A seek aims half a frame before the segment's first frame, so a small rounding error does
    // not skip that frame: 6.9 - 1 / 60 = 6.883333. A window that starts at 0 seeks to exactly 0.
    EXPECT_EQ(PingPong::number(plan.seekSeconds(1), 6), QStringLiteral("6.883333"));
    EXPECT_DOUBLE_EQ(plan.segmentLength(0), 6.9);
    EXPECT_DOUBLE_EQ(plan.segmentLength(1), 3.1);
    EXPECT_FALSE(plan.dropsTurnFrame(0));
    // The last segment follows the forward part in the joined copy, and once reversed it begins
    // with the frame the forward part ended on. Dropping that frame keeps it from showing twice at
    // the turn.
    EXPECT_TRUE(plan.dropsTurnFrame(1));
    // Both directions make 20 seconds, less the one dropped frame.
    EXPECT_DOUBLE_EQ(PingPong::expectedSeconds(plan.alignedSeconds(), plan.fps), 20 - 1.0 / 30);
}

TEST(PingPongPlan, SegmentLengthLimitsAndUnknowns)
{
    // A tiny budget still gives at least two seconds of frames.
    const PingPongPlan tiny = plan1080(30, 0, 1);
    // The floor of 2 seconds wins over the budget, so a very small budget can be exceeded. 30
    // seconds in steps of 2 make the 15 segments.
    EXPECT_DOUBLE_EQ(tiny.segmentSeconds, 2.0);
    EXPECT_EQ(tiny.segmentCount(), 15);
    // A window shorter than a segment is one segment of the window's length.
    const PingPongPlan shortClip = plan1080(1.5);
    EXPECT_DOUBLE_EQ(shortClip.segmentSeconds, 1.5);
    EXPECT_EQ(shortClip.segmentCount(), 1);
    EXPECT_DOUBLE_EQ(shortClip.segmentLength(0), 1.5);
    EXPECT_TRUE(shortClip.dropsTurnFrame(0));

    // Missing size is costed as 1080p, a missing rate as one frame a second and no alignment.
    EXPECT_EQ(PingPong::bytesPerSecond(0, 0, 0), qint64(1920) * 1080 * 3 / 2);
    const PingPongPlan unaligned = PingPong::assess(7.25, 0, 0, 0, 12 * 1048576, lots, 1, 2.0);
    // At one frame a second, a second costs 3110400 bytes, so 0.6 of 12 MiB gives about 2.427
    // seconds. Without a known rate this is not cut to whole frames, and seeks are not moved back
    // by half a frame.
    EXPECT_DOUBLE_EQ(unaligned.segmentSeconds, 12 * 1048576 * 0.6 / (1920 * 1080 * 3 / 2));
    EXPECT_EQ(unaligned.segmentCount(), 3);
    EXPECT_DOUBLE_EQ(unaligned.alignedSeconds(), 7.25);
    EXPECT_DOUBLE_EQ(unaligned.seekSeconds(1), 2.0 + unaligned.segmentSeconds);
    // 7.25 / 2.427 is just under 3, so the third segment is slightly shorter, about 2.396 seconds.
    EXPECT_DOUBLE_EQ(unaligned.segmentLength(2), 7.25 - 2 * unaligned.segmentSeconds);
}

TEST(PingPongPlan, WindowStartAndSeeks)
{
    const PingPongPlan later = PingPong::assess(4, 320, 240, 25, GiB, lots, 1, 5.0);
    // Positions are in the source file's time, so the window's start is included. Half a frame at
    // 25 a second is 0.02, hence 4.98, while segmentStart keeps the unshifted 5.
    EXPECT_DOUBLE_EQ(later.seekSeconds(0), 4.98);
    EXPECT_DOUBLE_EQ(later.segmentStart(0), 5.0);
    EXPECT_EQ(PingPong::assess(4, 320, 240, 25, GiB, lots, 1, -3).sourceStartSeconds, 0);
    // Within half a frame of the file's start the first seek goes slightly negative, unchanged.
    EXPECT_LT(PingPong::assess(4, 320, 240, 25, GiB, lots, 1, 0.01).seekSeconds(0), 0);
}

TEST(PingPong, WholeClipAndAfterEdit)
{
    struct Case
    {
        double start, end, duration;
        bool whole;
    };
    // Both ends have a tolerance: a start of 0.0005 passes and 0.002 does not, an end 0.04 seconds
    // early passes and 0.06 does not. An infinite end means up to the clip's end. With a duration
    // of 0 there is no length to compare with, and an end of 3 counts as whole.
    for (const Case& c : {Case{0, inf, 10, true}, Case{0.0005, inf, 10, true}, Case{0.002, inf, 10, false},
                          Case{notANumber, inf, 10, false}, Case{0, 9.96, 10, true}, Case{0, 9.94, 10, false},
                          Case{0, 3, 0, true}}) {
        EXPECT_EQ(PingPong::forwardIsWholeSource(c.start, c.end, c.duration), c.whole)
            << c.start << " " << c.end << " " << c.duration;
    }

    using PingPong::AfterEdit;
    // With the last two arguments held at 1 and 120, the third decides: 60 still rebuilds at once,
    // 60.01 is merely offered, and zero or not a number is put off. If the first flag is clear or
    // the second is set, nothing is done.
    EXPECT_EQ(PingPong::whatToDoAfterEdit(true, false, 60, 1, 120), AfterEdit::rebuildNow);
    EXPECT_EQ(PingPong::whatToDoAfterEdit(true, false, 60.01, 1, 120), AfterEdit::offerRebuild);
    EXPECT_EQ(PingPong::whatToDoAfterEdit(true, false, 0, 1, 120), AfterEdit::askLater);
    EXPECT_EQ(PingPong::whatToDoAfterEdit(true, false, notANumber, 1, 120), AfterEdit::askLater);
    EXPECT_EQ(PingPong::whatToDoAfterEdit(false, false, 10, 1, 120), AfterEdit::nothing);
    EXPECT_EQ(PingPong::whatToDoAfterEdit(true, true, 10, 1, 120), AfterEdit::nothing);
    for (AfterEdit d :
         {AfterEdit::nothing, AfterEdit::rebuildNow, AfterEdit::offerRebuild, AfterEdit::askLater})
        EXPECT_EQ(PingPong::afterEditFromString(PingPong::toString(d)), d);
    EXPECT_EQ(PingPong::afterEditFromString(QStringLiteral("RebuildNow")), std::nullopt);
}

TEST(PingPong, CostSentence)
{
    const PingPongCost example{20 * 1048576, 30 * 1048576, 7.5, 60};
    EXPECT_EQ(example.describe(),
              QStringLiteral("About 20 MB on disk once built (30 MB while it builds), and roughly "
                             "8 seconds to 1 minute to build, depending on whether your graphics "
                             "card can encode video."));
    // 200 and 300 bytes are far below 1 MB; the text raises them to 1 so that it never says 0 MB.
    EXPECT_TRUE(PingPong::cost(10, 100).describe().startsWith(
        QStringLiteral("About 1 MB on disk once built (1 MB while it builds)")));
    // A length that is not a number costs no time. The empty source is counted as one byte, and
    // the sizes are two and three times that.
    EXPECT_EQ(PingPong::cost(notANumber, 0), (PingPongCost{2, 3, 0, 0}));
    struct Span
    {
        double seconds;
        const char* text;
    };
    // Seconds are rounded half to even with a minimum of 1, so 1.5 and 2.5 both become 2. From 60
    // on the text counts minutes and rounds up: 61 becomes 2 minutes.
    for (const Span& s : {Span{0.4, "1 second"}, Span{1.5, "2 seconds"}, Span{2.5, "2 seconds"},
                          Span{60, "1 minute"}, Span{61, "2 minutes"}})
        EXPECT_EQ(PingPongCost::span(s.seconds), QString::fromLatin1(s.text)) << s.seconds;
}

TEST(PingPong, NumberFormatting)
{
    struct Case
    {
        double value;
        int places;
        const char* text;
    };
    // Zeros are stripped after a decimal point but not from whole numbers, so 1000000 stays as it
    // is, without an exponent. A value that rounds to zero also loses its minus sign.
    for (const Case& c : {Case{1.5, 2, "1.5"}, Case{12.0, 2, "12"}, Case{0.0, 6, "0"},
                          Case{2.983333333, 6, "2.983333"}, Case{-0.0000001, 6, "0"}, Case{-0.0, 2, "0"},
                          Case{3.0, 0, "3"}, Case{0.0005, 2, "0"}, Case{1000000, 2, "1000000"}})
        EXPECT_EQ(PingPong::number(c.value, c.places), QString::fromLatin1(c.text)) << c.value;
}

TEST(PingPong, CommandLines)
{
    // These are the numbers of segment 1 in the ten-second plan. With -ss and -t before -i, ffmpeg
    // limits what it reads, so the reverse filter, which buffers its whole input, holds just this
    // segment. The trim must come after reverse to remove the turn frame, and setpts after trim so
    // that the timestamps start at 0 again.
    EXPECT_EQ(
        PingPong::segmentArguments("/s.mp4", 6.883333333, 3.1, "libx264", 2500000, "/w/rev001.mp4", true),
        (QStringList{"-y",           "-loglevel",
                     "error",        "-progress",
                     "pipe:1",       "-ss",
                     "6.883333",     "-t",
                     "3.1",          "-i",
                     "/s.mp4",       "-an",
                     "-vf",          "format=yuv420p,reverse,trim=start_frame=1,setpts=PTS-STARTPTS",
                     "-c:v",         "libx264",
                     "-b:v",         "2500000",
                     "-pix_fmt",     "yuv420p",
                     "-movflags",    "+faststart",
                     "/w/rev001.mp4"}));
    const QStringList first =
        PingPong::segmentArguments("/s.mp4", 0, 2, "libx264", 1, "/w/rev000.mp4", false);
    EXPECT_EQ(first.mid(first.indexOf("-vf"), 2),
              (QStringList{"-vf", "format=yuv420p,reverse,setpts=PTS-STARTPTS"}));
    const QStringList forward = PingPong::forwardArguments("/s.mp4", 0, 10, "h264_nvenc", 1, "/w/fwd.mp4");
    // The first twelve entries run from -y to -an, so the filter starts at position 12. This
    // encoder is asked for a quality of 23 where libx264 is given a bitrate.
    EXPECT_EQ(forward.mid(12, 8), (QStringList{
                                      "-vf",
                                      "setpts=PTS-STARTPTS",
                                      "-c:v",
                                      "h264_nvenc",
                                      "-rc",
                                      "vbr",
                                      "-cq",
                                      "23",
                                  }));
    // The second argument is a bitrate. h264_qsv and h264_amf leave it out in favour of a fixed
    // quality, while h264_vaapi passes it on.
    EXPECT_EQ(PingPong::rateControlArguments("h264_qsv", 1), (QStringList{"-global_quality", "23"}));
    EXPECT_EQ(PingPong::rateControlArguments("h264_amf", 1),
              (QStringList{"-rc", "cqp", "-qp_i", "23", "-qp_p", "23"}));
    EXPECT_EQ(PingPong::rateControlArguments("h264_vaapi", 400000), (QStringList{"-b:v", "400000"}));
    // Joining with -c copy does not encode again, so it relies on pieces whose streams match. The
    // concat demuxer rejects absolute paths such as these unless -safe is 0.
    EXPECT_EQ(PingPong::concatArguments("/w/join.txt", "/w/pingpong.mp4"),
              (QStringList{"-y", "-loglevel", "error", "-f", "concat", "-safe", "0", "-i", "/w/join.txt",
                           "-c", "copy", "-an", "-movflags", "+faststart", "/w/pingpong.mp4"}));
    const QStringList probe = PingPong::probeArguments("/s.mp4");
    EXPECT_EQ(probe.mid(probe.size() - 3), (QStringList{"-of", "json", "/s.mp4"}));
}

TEST(PingPong, JoinListOrderAndQuoting)
{
    // Segments are numbered in source order, but playing backwards starts at the end, so rev001
    // comes before rev000.
    EXPECT_EQ(PingPong::concatListLines({"/t/fwd.mp4"}, {"/t/rev000.mp4", "/t/rev001.mp4"}),
              (QStringList{"file '/t/fwd.mp4'", "file '/t/rev001.mp4'", "file '/t/rev000.mp4'"}));
    // A quote in a name closes the quoted text, adds an escaped quote and opens it again.
    EXPECT_EQ(PingPong::concatListLines({"/t/it's.mp4"}, {}), QStringList{"file '/t/it'\\''s.mp4'"});
    // Each entry of the list takes one line, so a path with a line break would become two entries.
    // Quotes and spaces are acceptable because concatListLines quotes the path.
    EXPECT_FALSE(PingPong::isListablePath("/t/a\nfile '/etc/passwd'"));
    EXPECT_FALSE(PingPong::isListablePath("/t/a\rb"));
    EXPECT_TRUE(PingPong::isListablePath("/t/it's here.mp4"));
}

TEST(PingPong, TheVaapiEncoderGetsItsDeviceAndItsUpload)
{
    // h264_vaapi takes frames in the card's memory only: every line that uses it names the device before
    // the input and uploads after the filter, leaving the pixel format to the upload. Other encoders take
    // frames as they are.
    struct Case
    {
        const char* what;
        QStringList arguments;
        QString filter; // empty: no filter at all
    };
    const QList<Case> vaapi{
        {"a segment", PingPong::segmentArguments("/s.mp4", 2, 2, "h264_vaapi", 900000, "/w/rev001.mp4", true),
         "format=yuv420p,reverse,trim=start_frame=1,setpts=PTS-STARTPTS,format=nv12,hwupload"},
        {"the forward window", PingPong::forwardArguments("/s.mp4", 0, 4, "h264_vaapi", 900000, "/w/fwd.mp4"),
         "setpts=PTS-STARTPTS,format=nv12,hwupload"},
        {"the trial", PingPong::encoderTestArguments("h264_vaapi", "/w/test.mp4"), "format=nv12,hwupload"},
    };
    for (const Case& c : vaapi) {
        SCOPED_TRACE(c.what);
        const QStringList& a = c.arguments;
        const qsizetype device = a.indexOf("-vaapi_device");
        // The test stops here when the option is missing: indexOf then gives -1, which would pass
        // the check below as a position before the input.
        ASSERT_GE(device, 0);
        EXPECT_EQ(a.value(device + 1), "/dev/dri/renderD128");
        EXPECT_LT(device, a.indexOf("-i"));
        EXPECT_EQ(a.value(a.indexOf("-vf") + 1), c.filter);
        EXPECT_GT(a.indexOf("-vf"), a.indexOf("-i"));
        EXPECT_EQ(a.mid(a.indexOf("-c:v"), 4),
                  (QStringList{"-c:v", "h264_vaapi", "-b:v", a.value(a.indexOf("-b:v") + 1)}));
        EXPECT_FALSE(a.contains("-pix_fmt"));
    }
    // The trial encodes a generated black picture, so it needs no clip. At 30 frames a second, 0.1
    // seconds is about three frames.
    EXPECT_EQ(PingPong::encoderTestArguments("h264_vaapi", "/w/test.mp4"),
              (QStringList{"-y",
                           "-loglevel",
                           "error",
                           "-vaapi_device",
                           "/dev/dri/renderD128",
                           "-f",
                           "lavfi",
                           "-i",
                           "color=c=black:size=320x180:rate=30",
                           "-t",
                           "0.1",
                           "-an",
                           "-vf",
                           "format=nv12,hwupload",
                           "-c:v",
                           "h264_vaapi",
                           "-b:v",
                           "400000",
                           "-movflags",
                           "+faststart",
                           "/w/test.mp4"}));
    for (const char* encoder : {"libx264", "h264_nvenc", "h264_qsv"}) {
        SCOPED_TRACE(encoder);
        for (const QStringList& a :
             {PingPong::segmentArguments("/s.mp4", 0, 2, encoder, 1, "/w/rev000.mp4", false),
              PingPong::forwardArguments("/s.mp4", 0, 2, encoder, 1, "/w/fwd.mp4"),
              PingPong::encoderTestArguments(encoder, "/w/test.mp4")}) {
            EXPECT_FALSE(a.contains("-vaapi_device"));
            EXPECT_FALSE(a.join(u' ').contains("hwupload"));
            EXPECT_EQ(a.mid(a.indexOf("-pix_fmt"), 2), (QStringList{"-pix_fmt", "yuv420p"}));
        }
    }
    EXPECT_EQ(
        PingPong::encoderTestArguments("libx264", "/w/test.mp4"),
        (QStringList{"-y", "-loglevel", "error", "-f", "lavfi", "-i", "color=c=black:size=320x180:rate=30",
                     "-t", "0.1", "-an", "-c:v", "libx264", "-b:v", "400000", "-pix_fmt", "yuv420p",
                     "-movflags", "+faststart", "/w/test.mp4"}));
}

TEST(PingPong, ReadsFfprobeJson)
{
    // The 64x64 stream is cover art, so its size and its rate of 90000 are passed over. The
    // container's 62.5 seconds wins over the stream's 61. The file name imitates a line of plain
    // output and has no effect, because the fields are read as JSON.
    const QByteArray answer =
        R"({"streams": [{"codec_type": "audio", "r_frame_rate": "0/0"},
                        {"codec_type": "video", "width": 64, "height": 64, "r_frame_rate": "90000/1",
                         "disposition": {"attached_pic": 1}},
                        {"codec_type": "video", "width": 1920, "height": 1080, "r_frame_rate": "25/1",
                         "avg_frame_rate": "25/1", "duration": "61.000000", "disposition": {"attached_pic": 0}}],
            "format": {"duration": "62.500000", "filename": "a\n  Duration: 10:00:00.00"}})";
    EXPECT_EQ(PingPong::parseProbe(answer), (PingPongProbe{62.5, 25.0, 1920, 1080}));
    struct Case
    {
        const char* what;
        QByteArray json;
        PingPongProbe expected;
    };
    // Empty braces stand for values that were not found, and a length of zero counts as not found.
    // Text that is not JSON gives an empty probe, so callers have to check each value.
    const Case cases[] = {
        {"not JSON", "Duration: 00:01:02.50", {}},
        {"no duration anywhere", R"({"format": {"duration": "N/A"}})", {}},
        {"a zero length is none", R"({"format": {"duration": "0.000000"}})", {}},
        {"the stream's length when the container has none",
         R"({"streams": [{"codec_type": "video", "duration": "4.5"}], "format": {}})", {4.5, {}, {}, {}}},
        {"the average rate when the base rate is none",
         R"({"streams": [{"codec_type": "video", "r_frame_rate": "0/0", "avg_frame_rate": "30000/1001"}]})",
         {{}, 30000.0 / 1001, {}, {}}},
        {"a rate no clip plays at is none", R"({"streams": [{"codec_type": "video", "r_frame_rate": "300/1"}]})", {}},
        {"only cover art", R"({"streams": [{"codec_type": "video", "width": 8, "height": 8,
                                            "disposition": {"attached_pic": 1}}]})", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PingPong::parseProbe(c.json), c.expected) << c.what;

    // Despite its name, out_time_ms counts microseconds, so 2500000 is 2.5 seconds. Spaces and a
    // carriage return around the number are tolerated, but a fraction or a text gives no value.
    EXPECT_EQ(PingPong::parseProgressSeconds(QStringLiteral("out_time_ms=2500000")), 2.5);
    EXPECT_EQ(PingPong::parseProgressSeconds(QStringLiteral("out_time_ms= 2500000 \r")), 2.5);
    for (const char* line : {"out_time_ms=N/A", "frame=12", "out_time_ms=", "out_time_ms=1.5"})
        EXPECT_EQ(PingPong::parseProgressSeconds(QString::fromLatin1(line)), std::nullopt) << line;
}

TEST(PingPong, ExplainsFailures)
{
    const QString general = PingPong::explain(std::nullopt);
    EXPECT_EQ(general,
              QStringLiteral("The forwards-and-backwards copy could not be built. Tavimora will keep "
                             "playing the original."));
    // Blank text and text without a known phrase fall back to the general message. Known phrases
    // are found regardless of case.
    EXPECT_EQ(PingPong::explain(QStringLiteral(" \n ")), general);
    EXPECT_EQ(PingPong::explain(QStringLiteral("what went wrong")), general);
    const QString encoder =
        QStringLiteral("This computer could not encode the reversed copy with any of the encoders "
                       "available. Tavimora will keep playing the original.");
    EXPECT_EQ(PingPong::explain(QStringLiteral("Unknown encoder 'h264_videotoolbox'")), encoder);
    EXPECT_EQ(PingPong::explain(QStringLiteral("UNKNOWN ENCODER")), encoder);
    EXPECT_TRUE(
        PingPong::explain(QStringLiteral("No space left on device")).startsWith(u"The disk filled up"));
    EXPECT_TRUE(PingPong::explain(QStringLiteral("Invalid data found when processing input"))
                    .startsWith(u"This clip could not be read all the way through"));
}

TEST(PingPongCache, NamesValidityAndEviction)
{
    const QString sha = QStringLiteral("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");
    // The name takes the first 16 digits of the hash and then the window, so two windows of one
    // clip do not share a file. An infinite end is written as the word end.
    EXPECT_EQ(PingPong::cachePath("/c", sha, 0, inf),
              QStringLiteral("/c/cache/pingpong/0123456789abcdef-0-end.mp4"));
    EXPECT_EQ(PingPong::cachePath("/c", sha, 1.5, 12.25),
              QStringLiteral("/c/cache/pingpong/0123456789abcdef-1.5-12.25.mp4"));
    EXPECT_EQ(PingPong::manifestPath("/c/cache/pingpong/0123456789abcdef-1.5-12.25.mp4"),
              QStringLiteral("/c/cache/pingpong/0123456789abcdef-1.5-12.25.json"));

    // The hash is stored in upper case here to show that case does not matter. A different source
    // length, or schema version 2 in place of 3, makes the cached copy invalid.
    PingPongManifest manifest{3, sha.toUpper(), 1000, "libx264", QDateTime::currentDateTimeUtc(), 2000};
    EXPECT_TRUE(PingPong::isValid(manifest, sha, 1000));
    EXPECT_FALSE(PingPong::isValid(manifest, sha, 1001));
    EXPECT_FALSE(PingPong::isValid(std::nullopt, sha, 1000));
    manifest.schemaVersion = 2;
    EXPECT_FALSE(PingPong::isValid(manifest, sha, 1000));

    const QDateTime t0 = QDateTime::fromSecsSinceEpoch(1000, Qt::UTC);
    const QList<PingPongCacheEntry> entries{
        {"/new", 2 * GiB, t0.addDays(2)}, {"/a", GiB, t0}, {"/b", GiB, t0}, {"/mid", GiB, t0.addDays(1)}};
    // The entries add up to 5 GiB, and a total equal to the limit is kept. Otherwise the oldest go
    // first until the rest fits: at 4 GiB /a goes before the equally old /b, and at 2 GiB just
    // /new is left.
    EXPECT_EQ(PingPong::evict(entries, 5 * GiB), QStringList{});
    EXPECT_EQ(PingPong::evict(entries, 4 * GiB), QStringList{"/a"});
    EXPECT_EQ(PingPong::evict(entries, 2 * GiB), (QStringList{"/a", "/b", "/mid"}));
}

TEST(PingPongCache, ManifestIsWrittenSortedAndReadStrictly)
{
    const PingPongManifest manifest{3,
                                    QStringLiteral("ab"),
                                    1000,
                                    QStringLiteral("libx264"),
                                    QDateTime(QDate(2026, 12, 13), QTime(14, 58, 31), Qt::UTC),
                                    2000};
    const QByteArray text = QJsonDocument(manifest.toJson()).toJson();
    // QJsonObject keeps its keys sorted, so this order does not depend on the order of the
    // struct's fields.
    EXPECT_EQ(text, QByteArray("{\n"
                               "    \"builtUtc\": \"2026-12-13T14:58:31Z\",\n"
                               "    \"encoder\": \"libx264\",\n"
                               "    \"outputBytes\": 2000,\n"
                               "    \"schemaVersion\": 3,\n"
                               "    \"sourceLengthBytes\": 1000,\n"
                               "    \"sourceSha256\": \"ab\"\n"
                               "}\n"));
    EXPECT_EQ(PingPongManifest::fromJson(manifest.toJson()), manifest);
    // A manifest is refused as a whole and not filled with defaults. The value true is neither
    // number nor text, so it is the wrong type for each of these keys.
    for (const char* key :
         {"schemaVersion", "sourceSha256", "sourceLengthBytes", "encoder", "builtUtc", "outputBytes"}) {
        QJsonObject missing = manifest.toJson();
        missing.remove(QLatin1String(key));
        EXPECT_EQ(PingPongManifest::fromJson(missing), std::nullopt) << key;
        QJsonObject wrongType = manifest.toJson();
        wrongType.insert(QLatin1String(key), QJsonValue(true));
        EXPECT_EQ(PingPongManifest::fromJson(wrongType), std::nullopt) << key;
    }
    // Byte counts must be whole, and the time needs its clock part; neither is rounded or
    // completed.
    QJsonObject fraction = manifest.toJson();
    fraction.insert("sourceLengthBytes", 1000.5);
    EXPECT_EQ(PingPongManifest::fromJson(fraction), std::nullopt);
    QJsonObject dateOnly = manifest.toJson();
    dateOnly.insert("builtUtc", "2026-12-13");
    EXPECT_EQ(PingPongManifest::fromJson(dateOnly), std::nullopt);
}
