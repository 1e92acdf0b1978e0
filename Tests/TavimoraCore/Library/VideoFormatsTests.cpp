/*
 * Follows a video's formats from the downloader's JSON to the resolution that is taken.
 * VideoFormats::parse turns the JSON into rows, options reduces them to one row per height using
 * the set of playable codecs, and preselect and ResolutionChoice::resolve pick from that list.
 * CodecSupport supplies the playable codecs and the sentences for those that cannot be decoded.
 * The tests build rows by hand after the parsing step, so each stage is checked apart from the
 * others.
 */
#include "Library/ResolutionChoice.h"
#include "Library/VideoFormats.h"

#include <gtest/gtest.h>

namespace tavimora {
namespace {

// Without a byte count the row has an unknown size, which options treats differently from a known
// one.
VideoFormatChoice row(const QString& id, int height, VideoCodecFamily codec, std::optional<qint64> bytes = {},
                      bool hls = false)
{
    VideoFormatChoice choice;
    choice.formatID = id;
    choice.height = height;
    choice.codec = codec;
    choice.codecName = toString(codec);
    choice.bytes = bytes;
    choice.hls = hls;
    return choice;
}

TEST(CodecSupport, SaysWhatPlaysAndWhyNot)
{
    // With nothing known about the computer, H.264 alone is assumed to play.
    const CodecSupport none = CodecSupport::assume();
    EXPECT_EQ(none.playable(), QSet<VideoCodecFamily>{VideoCodecFamily::h264});
    EXPECT_EQ(none.names(), QStringList{"H.264"});
    EXPECT_EQ(none.whyNot(VideoCodecFamily::h264), std::nullopt);
    // The advice names a way out that fits the codec: for VP9 it is a lower resolution, for AV1
    // also a VP9 row.
    EXPECT_EQ(none.whyNot(VideoCodecFamily::vp9),
              "This computer cannot decode VP9. Pick 1080p or lower, which is H.264 and plays as it is.");
    EXPECT_EQ(none.whyNot(VideoCodecFamily::av1),
              "This computer has no AV1 decoder. Pick a VP9 row, or 1080p or lower.");
    const CodecSupport both{true, true, true};
    EXPECT_EQ(both.names(), (QStringList{"H.264", "VP9", "AV1"}));
    EXPECT_EQ(both.whyNot(VideoCodecFamily::vp9), std::nullopt);
    // The family "other" stays undecodable even with full support, so its sentence cannot name a
    // codec.
    EXPECT_EQ(both.whyNot(VideoCodecFamily::other),
              "This computer cannot decode this format. Pick 1080p or lower, which plays as it is.");
    EXPECT_FALSE(both.canDecode(VideoCodecFamily::other));
    // One false among the four probe results is enough here to bring support down to the default.
    EXPECT_EQ(CodecSupport::fromProbe(true, true, false, true), CodecSupport{});
}

TEST(VideoFormats, ReadsOnlyVideoRowsItCanUse)
{
    // Four of these rows survive. The others fall out for having no video, being images, using a
    // protocol that is not accepted, lacking an id, or having a height that is not a positive
    // whole number: 0, null, true, 720.5 and "720" are all refused. An entry that is not an object
    // is skipped without spoiling the rest.
    const QString json = R"({"formats": [
        {"format_id": "a", "vcodec": "none", "height": 0},
        {"format_id": "sb", "vcodec": "images", "height": 90},
        {"format_id": "m", "vcodec": "avc1", "ext": "mhtml", "height": 90},
        {"format_id": "hls", "vcodec": "avc1.64001f", "protocol": "m3u8_native", "height": 720, "width": 1280,
         "fps": 30, "filesize": null, "filesize_approx": 5000000},
        {"format_id": "dash", "vcodec": "vp09.02.51.10", "protocol": "http_dash_segments", "height": 1080,
         "width": true, "dynamic_range": "sdr", "filesize": 1572864},
        {"format_id": "ws", "vcodec": "avc1", "protocol": "websocket_frag", "height": 720},
        {"format_id": "f4m", "vcodec": "avc1", "protocol": "f4m", "height": 720},
        {"format_id": "h0", "vcodec": "avc1", "height": 0},
        {"format_id": "hnull", "vcodec": "avc1", "height": null},
        {"format_id": "hbool", "vcodec": "avc1", "height": true},
        {"format_id": "hfrac", "vcodec": "avc1", "height": 720.5},
        {"format_id": "hstr", "vcodec": "avc1", "height": "720"},
        {"vcodec": "avc1", "height": 720},
        "not an object",
        {"format_id": "hdr", "vcodec": "vp9.2", "height": 2160, "filesize": 2621440},
        {"format_id": "hlg", "vcodec": "av01.0.12M.10", "height": 1440, "dynamic_range": "HLG", "filesize": 400000}
    ]})";
    const QList<VideoFormatChoice> rows = VideoFormats::parse(json);
    ASSERT_EQ(rows.size(), 4);
    EXPECT_EQ(rows[0].formatID, "hls");
    EXPECT_TRUE(rows[0].hls);
    EXPECT_EQ(rows[0].codec, VideoCodecFamily::h264);
    // The exact size is null, so the approximate one is used: 5000000 bytes are about 4.77 MiB,
    // shown as 5 MB.
    EXPECT_EQ(rows[0].bytes, 5000000);
    EXPECT_EQ(rows[0].sizeLabel(), "5 MB");
    EXPECT_EQ(rows[0].fps, 30.0);
    EXPECT_EQ(rows[0].label(), "720p");
    EXPECT_EQ(rows[1].formatID, "dash");
    EXPECT_FALSE(rows[1].hls);
    // A width of true is no number and reads as 0. The row is kept, since a bad width does not
    // disqualify it as a bad height does.
    EXPECT_EQ(rows[1].width, 0);
    EXPECT_EQ(rows[1].codec, VideoCodecFamily::vp9);
    // The stated range "sdr" decides, in lower case too, although the codec string names VP9
    // profile 02.
    EXPECT_FALSE(rows[1].hdr);
    EXPECT_EQ(rows[1].sizeLabel(), "2 MB"); // 1.5 MiB, half to even
    EXPECT_EQ(rows[1].codecLabel(), "VP9");
    // This row states no dynamic range, so HDR is told from the codec string "vp9.2".
    EXPECT_TRUE(rows[2].hdr);
    EXPECT_EQ(rows[2].sizeLabel(), "2 MB"); // 2.5 MiB, half to even
    EXPECT_TRUE(rows[3].hdr);
    // 400000 bytes are about 0.38 MiB, which would round to a meaningless 0 MB.
    EXPECT_EQ(rows[3].sizeLabel(), "under 1 MB");

    // Empty, truncated or wrongly shaped JSON gives an empty list, so a caller needs no separate
    // error path here.
    for (const char* broken : {"", "  ", "[1]", "{", R"({"formats": {}})", R"({"title": "x"})"})
        EXPECT_TRUE(VideoFormats::parse(broken).isEmpty()) << broken;
    // The codec string is trimmed and compared without case, and the part after the dot does not
    // matter to the family.
    EXPECT_EQ(VideoFormats::familyOf(" AVC1.4d401e"), VideoCodecFamily::h264);
    EXPECT_EQ(VideoFormats::familyOf("av1"), VideoCodecFamily::av1);
    EXPECT_EQ(VideoFormats::familyOf("hevc"), VideoCodecFamily::other);
}

TEST(VideoFormats, PicksTheRowOfEachHeightThatPlaysBest)
{
    // AV1 is left out on purpose, so the larger AV1 row at 2160 must lose to the VP9 one.
    const QSet<VideoCodecFamily> vp9Too{VideoCodecFamily::h264, VideoCodecFamily::vp9};
    const QList<ResolutionOption> options = VideoFormats::options(
        {row("v1080", 1080, VideoCodecFamily::vp9, 80), row("h1080", 1080, VideoCodecFamily::h264, 60),
         row("a2160", 2160, VideoCodecFamily::av1, 500), row("v2160", 2160, VideoCodecFamily::vp9, 400),
         row("hls720", 720, VideoCodecFamily::h264, 90, true),
         row("plain720", 720, VideoCodecFamily::h264, 70), row("small480", 480, VideoCodecFamily::h264),
         row("big480", 480, VideoCodecFamily::h264, 1), row("first360", 360, VideoCodecFamily::h264, 5),
         row("second360", 360, VideoCodecFamily::h264, 5)},
        vp9Too);
    QStringList ids;
    for (const ResolutionOption& option : options)
        ids << option.format.formatID;
    // Tallest comes first, though the input began with 1080. Playable beats unplayable at 2160,
    // then H.264 beats VP9 at 1080 despite 60 bytes against 80. At 720 a plain download beats HLS
    // despite being smaller, at 480 a known size beats an unknown one, and at 360 a full tie keeps
    // the row listed first.
    EXPECT_EQ(ids, (QStringList{"v2160", "h1080", "plain720", "big480", "first360"}));
    EXPECT_TRUE(options[0].playable);

    // Nothing playable: the family order alone decides, and no row is playable.
    const QList<ResolutionOption> none = VideoFormats::options(
        {row("a", 2160, VideoCodecFamily::av1), row("v", 2160, VideoCodecFamily::vp9)}, {});
    // VP9 ranks ahead of AV1 although the AV1 row is listed first.
    EXPECT_EQ(none[0].format.formatID, "v");
    EXPECT_FALSE(none[0].playable);
}

TEST(ResolutionChoice, TakesThePreferredHeightOrSaysWhyNot)
{
    // The height doubles as the format id, so equal arguments build equal options that can be
    // compared whole.
    const auto option = [](int height, bool playable, VideoCodecFamily codec = VideoCodecFamily::h264) {
        return ResolutionOption{row(QString::number(height), height, codec), playable};
    };
    const QList<ResolutionOption> tall{option(2160, true), option(1440, true), option(1080, true)};
    // The tallest playable row within the limit wins: 1080 fits under 1200 and 1440 does not. When
    // none fits, as with 600, the lowest is taken, and a height equal to the limit counts as
    // fitting.
    EXPECT_EQ(VideoFormats::preselect(tall, 1200), tall[2]);
    EXPECT_EQ(VideoFormats::preselect(tall, 600), tall[2]);
    EXPECT_EQ(VideoFormats::preselect(tall, 1440), tall[1]);
    // An unplayable row is not preselected, even when it is the only one.
    EXPECT_EQ(VideoFormats::preselect({option(1080, false)}, 2000), std::nullopt);

    struct Case
    {
        const char* name;
        QList<ResolutionOption> options;
        int preferred;
        bool ask;
        ResolutionDecision expected;
    };
    const ResolutionOption vp9 = option(2160, false, VideoCodecFamily::vp9);
    // A decision holds the option, whether the user must still choose, and a note. A single option
    // is taken without asking, even if it is unplayable. A preference of 0 means always ask, so
    // the question comes although ask is false. An unplayable preference also forces the question:
    // 2160 is VP9, and the 1080 offered instead is the lowest playable row, as none fits under
    // 1000. Without asking, a missing 1080 falls to 720, or to 1440 when only taller rows exist.
    const QList<Case> cases{
        {"no options", {}, 1080, true, {}},
        {"one option at the preferred height",
         {option(720, false)},
         720,
         true,
         {option(720, false), false, ""}},
        {"one other option",
         {option(720, true)},
         1080,
         true,
         {option(720, true), false, "this video has no 1080p, so 720p was taken"}},
        {"one option, always ask", {option(720, true)}, 0, true, {option(720, true), false, ""}},
        {"always ask", {option(1440, true), option(720, true)}, 0, false, {option(720, true), true, ""}},
        {"preferred and playable",
         {option(1440, true), option(720, true)},
         1440,
         true,
         {option(1440, true), false, ""}},
        {"preferred but not playable",
         {vp9, option(1080, true)},
         2160,
         false,
         {option(1080, true), true, "this video's 2160p is VP9, which this computer cannot decode"}},
        {"missing, ask",
         {option(1440, true), option(720, true)},
         1080,
         true,
         {option(720, true), true, "this video has no 1080p"}},
        {"missing, take the next lower",
         {option(1440, true), option(720, true)},
         1080,
         false,
         {option(720, true), false, ""}},
        {"missing, all taller",
         {option(2160, true), option(1440, true)},
         1080,
         false,
         {option(1440, true), false, ""}},
        {"missing, nothing playable", {vp9, option(1440, false)}, 1080, false, {std::nullopt, false, ""}},
    };
    // The last argument is the limit for the preselected row, as in preselect; at 1000 it picks
    // 720 over 1440 in the "always ask" case.
    for (const Case& c : cases)
        EXPECT_EQ(ResolutionChoice::resolve(c.options, c.preferred, c.ask, 1000), c.expected) << c.name;
}

}
}
