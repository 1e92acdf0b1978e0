/*
 * Covers importing a video by link, from the pasted text to the sentence shown when it fails. A
 * paste is first turned into a normal web address, which then goes into argument lists for the
 * downloader and ffmpeg; the downloader's output is read back as metadata, progress lines or an
 * error. The sign-in tests cover the second route, where a failed download may be tried again with
 * a browser's cookies. The argument lists are compared whole, so a changed order fails a test just
 * as a changed flag does.
 */
#include "Library/VideoImport.h"
#include "Library/YouTubeLinks.h"

#include <gtest/gtest.h>

#include <limits>

namespace tavimora {
namespace {

TEST(VideoImport, RecognisesOnlyWebLinks)
{
    struct Case
    {
        std::optional<QString> text;
        VideoReference expected;
    };
    // Refused text comes back in the url field together with this reason, so the caller can still
    // show what was pasted.
    const QString notLink = "that does not look like a link";
    const QList<Case> cases{
        {"\"https://example.com/v?id=1\"\n", {VideoOrigin::remote, "https://example.com/v?id=1", {}}},
        {"   ", {VideoOrigin::unknown, "", "nothing to import"}},
        {std::nullopt, {VideoOrigin::unknown, "", "nothing to import"}},
        {"WWW.Example.COM", {VideoOrigin::remote, "https://www.example.com/", {}}},
        {"HTTPS://Example.COM/Path/A?Q=B%41", {VideoOrigin::remote, "https://example.com/Path/A?Q=B%41", {}}},
        {"example.com/watch", {VideoOrigin::remote, "https://example.com/watch", {}}},
        {"http://Example.com?x=1", {VideoOrigin::remote, "http://example.com/?x=1", {}}},
        {"ftp://example.com/file.mp4", {VideoOrigin::unknown, "ftp://example.com/file.mp4", notLink}},
        {"file:///etc/passwd", {VideoOrigin::unknown, "file:///etc/passwd", notLink}},
        {"mailto:someone@example.com", {VideoOrigin::unknown, "mailto:someone@example.com", notLink}},
        {"javascript:alert(1)", {VideoOrigin::unknown, "javascript:alert(1)", notLink}},
        {"example.com", {VideoOrigin::unknown, "example.com", notLink}},
        {"example.com:8080/x", {VideoOrigin::unknown, "example.com:8080/x", notLink}},
        {"https:///nohost", {VideoOrigin::unknown, "https:///nohost", notLink}},
        {"two words.com/x", {VideoOrigin::unknown, "two words.com/x", notLink}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VideoImport::identify(c.text), c.expected) << c.text.value_or("<none>").toStdString();

    // Any space inside the quotes goes, as outside them, and what comes out reads back the same.
    const QString watch = "https://www.youtube.com/watch?v=dQw4w9WgXcQ";
    for (const char16_t space :
         {u'\u00a0', u'\u3000', u'\u2002', u'\u2009', u'\u202f', u'\u205f', u'\u1680', u'\t', u' '}) {
        // These spaces look alike or invisible when printed, so the trace shows the character's
        // number.
        SCOPED_TRACE(int(space));
        const QChar c(space);
        // The space sits before the closing quote, after the opening one, and then on both sides
        // of the quotes at once. The last form fails if trimming is done just once, before the
        // quotes are removed.
        const QStringList pastes{QString('"' + watch + c + '"'), QString('"' + c + watch + '"'),
                                 QString(c + '"' + c + watch + c + "\"\n")};
        for (const QString& pasted : pastes) {
            const VideoReference found = VideoImport::identify(pasted);
            EXPECT_EQ(found, (VideoReference{VideoOrigin::remote, watch, {}})) << found.url.toStdString();
            EXPECT_EQ(VideoImport::identify(found.url), found);
        }
    }

    EXPECT_TRUE(VideoImport::looksLikeBareLink("www.example"));
    EXPECT_FALSE(VideoImport::looksLikeBareLink("exämple.com/x"));
    EXPECT_FALSE(VideoImport::looksLikeBareLink("a..com/x"));
}

TEST(VideoImport, BuildsTheToolsCommandLines)
{
    // The downloader tries the parts between slashes from left to right. The picked row 399 comes
    // first, then the best video up to 1080, then the same without the height limit, and last any
    // single file. Each video is tried with AAC sound before other sound. Without VP9 and AV1
    // support both spellings of each codec are excluded, as sites report either one. The question
    // mark in "<=?" lets rows of unknown height through.
    EXPECT_EQ(
        VideoImport::formatSelector(1080, "399", CodecSupport{}, true),
        "399+ba[acodec^=mp4a]/399+ba/"
        "bv*[vcodec!^=vp9][vcodec!^=vp09][vcodec!^=av01][vcodec!^=av1][height<=?1080]"
        "+ba[acodec^=mp4a]/bv*[vcodec!^=vp9][vcodec!^=vp09][vcodec!^=av01][vcodec!^=av1][height<=?1080]+ba/"
        "bv*[vcodec!^=vp9][vcodec!^=vp09][vcodec!^=av01][vcodec!^=av1]+ba[acodec^=mp4a]/bv*[vcodec!^=vp9]"
        "[vcodec!^=vp09][vcodec!^=av01][vcodec!^=av1]+ba/b");
    // A blank format id counts as none, and full codec support removes the exclusions. With the
    // last argument false no separate sound is requested, so nothing has to be merged.
    EXPECT_EQ(VideoImport::formatSelector(2160, " \n", CodecSupport{true, true, true}, false),
              "bv*[height<=?2160]/bv*/b");

    // A blank or absent path adds no arguments, which leaves the downloader's own choice of
    // runtime in place.
    EXPECT_EQ(VideoImport::jsRuntimeArguments("  "), QStringList());
    EXPECT_EQ(VideoImport::jsRuntimeArguments(std::nullopt), QStringList());
    // The path is tested for blankness but passed on untrimmed, because a leading space can be
    // part of a real path. Other runtimes are switched off first, so this one is the only one
    // enabled.
    EXPECT_EQ(VideoImport::jsRuntimeArguments(" /opt/qjs"),
              (QStringList{"--no-js-runtimes", "--js-runtimes", "quickjs: /opt/qjs"}));
    // The user's own configuration is ignored so that it cannot change the output being parsed.
    // The runtime arguments come before the cookie arguments although they are passed after them,
    // and the address stays last.
    EXPECT_EQ(
        VideoImport::metadataArguments("https://e.com/", {"--cookies-from-browser", "chrome"}, {"--rt"}),
        (QStringList{"--ignore-config", "--rt", "--cookies-from-browser", "chrome", "--dump-single-json",
                     "--no-playlist", "https://e.com/"}));

    // The folder ends in a slash and contains a percent sign, to test how both are carried into
    // the output path.
    const QStringList download = VideoImport::downloadArguments(
        "https://e.com/", "/cache/jobs/tavimora-link-50%/", 720, std::nullopt, CodecSupport{true, true, true},
        true, "/usr/bin/ffmpeg", {"--cookies-from-browser", "firefox"}, {});
    // The percent sign in the folder is doubled because the output argument is a template, where a
    // single one starts a field. The slash is not doubled. The TVPROGRESS marker is what
    // parseProgressLine looks for, with downloaded, total and estimated bytes in that order.
    // Printing a path makes the downloader quiet, so "--progress" is needed to keep the progress
    // lines coming, and the path is printed after the final move so that it names the finished
    // file.
    EXPECT_EQ(
        download,
        (QStringList{"--ignore-config",
                     "--cookies-from-browser",
                     "firefox",
                     "-f",
                     "bv*[height<=?720]+ba[acodec^=mp4a]/bv*[height<=?720]+ba/bv*+ba[acodec^=mp4a]/bv*+ba/b",
                     "-S",
                     "res,vcodec:avc1,acodec:mp4a",
                     "--no-playlist",
                     "--no-part",
                     "--no-warnings",
                     "--newline",
                     "--progress-template",
                     "download:TVPROGRESS %(progress.downloaded_bytes)s %(progress.total_bytes)s "
                     "%(progress.total_bytes_estimate)s",
                     "--print",
                     "after_move:filepath",
                     "--progress",
                     "--ffmpeg-location",
                     "/usr/bin/ffmpeg",
                     "--remux-video",
                     "mp4",
                     "--merge-output-format",
                     "mp4",
                     "-o",
                     "/cache/jobs/tavimora-link-50%%/video.%(ext)s",
                     "https://e.com/"}));
    // With the flag false no merge container is requested, even though an ffmpeg path is given.
    EXPECT_FALSE(VideoImport::downloadArguments("u", "/d", 720, {}, {}, false, "f", {}, {})
                     .contains("--merge-output-format"));
    // The streams are copied, not encoded again, so the quality stays the same. "+faststart" moves
    // the index to the front of the file, and "-y" overwrites an existing target instead of
    // waiting for an answer.
    EXPECT_EQ(VideoImport::remuxArguments("/a.mp4", "/b.mp4"),
              (QStringList{"-y", "-loglevel", "error", "-i", "/a.mp4", "-c", "copy", "-movflags",
                           "+faststart", "/b.mp4"}));

    // The tallest height in the list is taken and kept between 720 and 2160: 5120 becomes 2160 and
    // 600 becomes 720. An empty list, no list and a height of 0 say nothing useful and give 1080.
    EXPECT_EQ(VideoImport::heightCap(QList<int>{1080, 1440}), 1440);
    EXPECT_EQ(VideoImport::heightCap(QList<int>{5120}), 2160);
    EXPECT_EQ(VideoImport::heightCap(QList<int>{600}), 720);
    EXPECT_EQ(VideoImport::heightCap(QList<int>{}), 1080);
    EXPECT_EQ(VideoImport::heightCap(std::nullopt), 1080);
    EXPECT_EQ(VideoImport::heightCap(QList<int>{0}), 1080);
}

TEST(VideoImport, ReadsWhatTheDownloaderPrints)
{
    // There is no title, so the id stands in for it, and the empty uploader gives way to the
    // channel.
    auto [metadata, error] = VideoImport::parseMetadata(
        R"({"is_live": false, "id": "abc", "channel": "C", "uploader": "", "duration": 12.5, "extractor": "generic"})");
    ASSERT_TRUE(metadata);
    EXPECT_EQ(metadata->title, "abc");
    EXPECT_EQ(metadata->author, "C");
    EXPECT_EQ(metadata->provider, "generic");
    EXPECT_EQ(metadata->durationSeconds, 12.5);
    EXPECT_FALSE(error);
    // The number 1 is not the JSON value true, so this is not taken for a live stream. With no
    // other fields, the title and provider fall back to fixed words.
    EXPECT_EQ(VideoImport::parseMetadata(R"({"is_live": 1})").first->title, "Untitled");
    EXPECT_EQ(VideoImport::parseMetadata(R"({"is_live": 1})").first->provider, "web");
    EXPECT_EQ(VideoImport::parseMetadata(R"({"is_live": true})").second,
              "that is a live stream, not a video");
    // Valid JSON that is not an object is unreadable, while blank output has its own message.
    EXPECT_EQ(VideoImport::parseMetadata("[{}]").second, "the downloader's description was not readable");
    EXPECT_EQ(VideoImport::parseMetadata(" \n").second, "the downloader described nothing");

    struct Progress
    {
        QString line;
        std::optional<DownloadProgress> expected;
    };
    // The fields are downloaded, total and estimate. In "100 NA 500" the total is unknown, so the
    // estimate takes its place. Without a downloaded count there is no progress to report, but a
    // missing total is allowed. Fractions are cut off, so 10.9 gives 10 and 20.5 gives 20. The
    // marker must match in case and stand as a whole word, which keeps the printed file path from
    // being read as progress.
    const QList<Progress> progress{
        {"TVPROGRESS 100 NA 500", DownloadProgress{100, 500}},
        {"TVPROGRESS NA NA NA", std::nullopt},
        {"TVPROGRESS 10", DownloadProgress{10, std::nullopt}},
        {"TVPROGRESS 10 NA", DownloadProgress{10, std::nullopt}},
        {"  TVPROGRESS  7 9 ", DownloadProgress{7, 9}},
        {"TVPROGRESS 10.9 None 20.5", DownloadProgress{10, 20}},
        {"TVPROGRESS +5 +6", DownloadProgress{5, 6}},
        {"TVPROGRESS 5-3", std::nullopt},
        {"TVPROGRESS 1e30", std::nullopt},
        {"tvprogress 10 20", std::nullopt},
        {"TVPROGRESSX 10 20", std::nullopt},
        {"/path/video.mp4", std::nullopt},
    };
    for (const Progress& p : progress)
        EXPECT_EQ(VideoImport::parseProgressLine(p.line), p.expected) << p.line.toStdString();
}

TEST(VideoImport, ProgressStaysInRange)
{
    // Below zero is not progress: the line is ignored. More than the total or the estimate still is (the
    // estimate is often short), and so is the largest count a 64-bit integer holds.
    const qint64 most = std::numeric_limits<qint64>::max();
    struct Progress
    {
        QString line;
        std::optional<DownloadProgress> expected;
    };
    // A negative total rejects the line even when a good estimate follows, as in "0 -1 100"; the
    // estimate replaces a total that is unknown, not one that is wrong. The sign is checked before
    // the fraction is cut, so -0.5 is refused instead of becoming 0, while -0 is plain zero. One
    // past the 64-bit maximum rejects the line as a downloaded count, but as a total it merely
    // leaves the total unknown.
    const QList<Progress> progress{
        {"TVPROGRESS -1", std::nullopt},
        {"TVPROGRESS -1 100", std::nullopt},
        {"TVPROGRESS -5 +6", std::nullopt},
        {"TVPROGRESS 0", DownloadProgress{0, std::nullopt}},
        {"TVPROGRESS -0 0", DownloadProgress{0, 0}},
        {"TVPROGRESS 0 -1", std::nullopt},
        {"TVPROGRESS 0 NA -1", std::nullopt},
        {"TVPROGRESS 0 -1 100", std::nullopt},
        {"TVPROGRESS 0 NA 0", DownloadProgress{0, 0}},
        {"TVPROGRESS 10 10", DownloadProgress{10, 10}},
        {"TVPROGRESS 11 10", DownloadProgress{11, 10}},
        {"TVPROGRESS 11 NA 10", DownloadProgress{11, 10}},
        {"TVPROGRESS 5000000 NA 4096.5", DownloadProgress{5000000, 4096}},
        {"TVPROGRESS 9 NA 10", DownloadProgress{9, 10}},
        {"TVPROGRESS -0.5", std::nullopt},
        {"TVPROGRESS 9223372036854775807", DownloadProgress{most, std::nullopt}},
        {"TVPROGRESS 9223372036854775807 9223372036854775807", DownloadProgress{most, most}},
        {"TVPROGRESS 9223372036854775806 9223372036854775807", DownloadProgress{most - 1, most}},
        {"TVPROGRESS 9223372036854775807 9223372036854775806", DownloadProgress{most, most - 1}},
        {"TVPROGRESS 9223372036854775808", std::nullopt},
        {"TVPROGRESS 1 9223372036854775808", DownloadProgress{1, std::nullopt}},
        {"TVPROGRESS -9223372036854775808", std::nullopt},
        {"TVPROGRESS -9223372036854775809", std::nullopt},
    };
    for (const Progress& p : progress)
        EXPECT_EQ(VideoImport::parseProgressLine(p.line), p.expected) << p.line.toStdString();

    // "mvex" is the box by which an MP4 file announces fragments, and it is found in the raw bytes
    // wherever it stands. Data shorter than the name must give false without reading past the end.
    EXPECT_TRUE(VideoImport::looksFragmented(QByteArray("....moov....mvex....")));
    EXPECT_FALSE(VideoImport::looksFragmented("mve"));
    // The warning is matched without regard to case, and absent output raises no suspicion.
    EXPECT_TRUE(VideoImport::formatListMayBeIncomplete("WARNING: Some Formats May Be Missing"));
    EXPECT_FALSE(VideoImport::formatListMayBeIncomplete(std::nullopt));
}

TEST(VideoImport, ExplainsFailuresInSentences)
{
    struct Case
    {
        std::optional<QString> output;
        QString sentence;
    };
    // Several outputs fit more than one sentence, so the order of the checks matters. The private
    // video also says "Sign in", yet is reported as private, because the more exact reason has to
    // win. A full disk wins over the failed conversion that mentions it. An error that is not
    // recognised is shown in its own words, from after "error:" to the end of that line, trimmed.
    // If nothing is left after the prefix, or there is no output, the general sentence is used.
    const QList<Case> cases{
        {std::nullopt, "The download failed."},
        {"ERROR: Unsupported URL: https://x", "Tavimora cannot fetch from that site."},
        {"ERROR: Private video. Sign in if you've been granted access", "That video is private."},
        {"ERROR: [youtube] x: Video unavailable", "That video is unavailable."},
        {"ERROR: This video is not available in your country", "That video is blocked in your region."},
        {"ERROR: geo restriction: blocked", "That video is blocked in your region."},
        {"ERROR: Sign in to confirm you're not a bot",
         "That video needs a signed-in account. Choose a browser under Signed-in videos in Settings to fetch "
         "it with "
         "your sign-in there."},
        {"ERROR: Requested format is not available", "That video has no downloadable video stream."},
        {"ERROR: Unable to download webpage: <urlopen error [Errno -2] Name or service not known> (caused by "
         "resolve)",
         "Could not reach the site."},
        {"  error:   the disk is full  \nmore", "the disk is full"},
        // A full disk in the downloader's words, whatever the step.
        {"ERROR: unable to write data: [Errno 28] No space left on device", VideoImport::diskFull()},
        {"ERROR: Postprocessing: audio conversion failed: No space left on device", VideoImport::diskFull()},
        {"ERROR: unable to open for writing: [Errno 122] Disk quota exceeded: 'x.part'",
         VideoImport::diskFull()},
        {"ERROR:", "The download failed."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VideoImport::explain(c.output), c.sentence) << c.output.value_or("<none>").toStdString();

    // The name is taken from the brackets after "ERROR:", up to a colon, so "vimeo:album" gives
    // Vimeo. The extractor "generic" names no site. A bracket that is not closed is passed over,
    // and the next error line is used.
    EXPECT_EQ(VideoImport::siteName("WARNING: x\nERROR: [vimeo:album] 1: nope"), "Vimeo");
    EXPECT_EQ(VideoImport::siteName("ERROR: [generic] x"), "the site");
    EXPECT_EQ(VideoImport::siteName("ERROR: [youtube\nerror: [YouTube:tab] x"), "YouTube");
    EXPECT_EQ(VideoImport::siteName(std::nullopt), "the site");
}

TEST(YouTubeLinks, FindsTheWatchAddress)
{
    const QString watch = "https://www.youtube.com/watch?v=abcdefghijk";
    struct Case
    {
        QString link;
        std::optional<QString> expected;
    };
    // An id has exactly 11 characters from the allowed set, so 12 characters or a "+" are refused
    // instead of being cut to fit. Short links, shorts and embeds all become the same watch
    // address, and extra parameters such as t=3 are dropped. The parameter name matches in either
    // case. The host must be YouTube itself: "notyoutube.com" ends in the same letters and is
    // refused.
    const QList<Case> cases{
        {"https://youtu.be/abcdefghijk", watch},
        {"https://youtu.be/abcdefghijkl", std::nullopt},
        {"https://youtu.be/abcdefghij+", std::nullopt},
        {"https://www.youtube.com/watch?V=abcdefghijk", watch},
        {"https://m.youtube.com/watch/?v=abcdefghijk&t=3", watch},
        {"https://youtube.com/shorts/abcdefghijk/", watch},
        {"https://www.youtube.com/embed/abcdefghijk?start=2", watch},
        {"https://www.youtube.com/watch", std::nullopt},
        {"https://notyoutube.com/watch?v=abcdefghijk", std::nullopt},
        {"ftp://youtube.com/watch?v=abcdefghijk", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(YouTubeLinks::videoURL(c.link), c.expected) << c.link.toStdString();
    EXPECT_TRUE(YouTubeLinks::isAllowed("HTTPS://WWW.YOUTUBE.COM/"));
    EXPECT_FALSE(YouTubeLinks::isAllowed(std::nullopt));
}

TEST(SignIn, NormalisesChoicesAndBuildsCookieArguments)
{
    // An absent or misspelt setting means off, so "chorme" does not lead to cookies being read
    // from a browser nobody chose. Case and surrounding space do not matter.
    EXPECT_EQ(VideoImport::signInSetting(std::nullopt), "off");
    EXPECT_EQ(VideoImport::signInSetting("OFF"), "off");
    EXPECT_EQ(VideoImport::signInSetting("chorme"), "off");
    EXPECT_EQ(VideoImport::signInSetting("AUTO\n"), "auto");
    EXPECT_EQ(VideoImport::signInSetting("Vivaldi"), "vivaldi");
    // Safari is not offered as a choice, although cookieArguments below still accepts it.
    EXPECT_FALSE(VideoImport::signInBrowsersOffered().contains("safari"));

    // These arguments follow the cookie arguments whenever a browser is named.
    const QStringList tail{"--extractor-args", "youtube:player_client=default,web_safari"};
    // The profile is dropped for Safari, while for Chrome it is joined to the name with a colon.
    // An empty profile leaves no stray colon behind.
    EXPECT_EQ(VideoImport::cookieArguments(QString("safari"), QString("Profile 1")),
              (QStringList{"--cookies-from-browser", "safari"} + tail));
    EXPECT_EQ(VideoImport::cookieArguments(QString("chrome"), QString("Profile 1")),
              (QStringList{"--cookies-from-browser", "chrome:Profile 1"} + tail));
    EXPECT_EQ(VideoImport::cookieArguments(QString("brave"), QString("")),
              (QStringList{"--cookies-from-browser", "brave"} + tail));
    // "auto" names no particular browser, so there is nothing to pass yet.
    EXPECT_EQ(VideoImport::cookieArguments(std::optional<QString>("auto")), QStringList());
    EXPECT_EQ(VideoImport::cookieArguments(std::optional<QString>(" Edge ")),
              (QStringList{"--cookies-from-browser", "edge"} + tail));

    const QString bot = "ERROR: [youtube] x: Sign in to confirm you're not a bot";
    // The retry needs an error that asks for a sign-in, a setting other than off, and false as the
    // last argument. An ordinary 404 is not retried, since cookies would not change it.
    EXPECT_TRUE(VideoImport::retryWithSignIn(bot, "auto", false));
    EXPECT_FALSE(VideoImport::retryWithSignIn(bot, "auto", true));
    EXPECT_FALSE(VideoImport::retryWithSignIn(bot, "off", false));
    EXPECT_FALSE(VideoImport::retryWithSignIn("ERROR: 404", "chrome", false));
}

TEST(SignIn, TellsASignedInAccountFromCookieNames)
{
    const double now = 1000;
    struct Case
    {
        BrowserCookie cookie;
        bool signedIn;
    };
    // The host may have a leading or trailing dot and mixed case, but must be youtube.com or lie
    // under it. Cookie names are compared with case, so "sid" does not count, and PREF is set
    // without an account too. A cookie must expire later than now: 1000 at time 1000 is already
    // over. One without an expiry lasts for the browser session and counts.
    const QList<Case> cases{
        {{".youtube.com", "SID", 2000}, true},
        {{"accounts.YouTube.com.", "__Secure-3PSID", std::nullopt}, true},
        {{"notyoutube.com", "SID", 2000}, false},
        {{".youtube.com", "sid", 2000}, false},
        {{".youtube.com", "SAPISID", 1000}, false},
        {{".youtube.com", "PREF", 2000}, false},
    };
    // Each cookie is passed alone, which shows that a single matching one is enough.
    for (const Case& c : cases)
        EXPECT_EQ(VideoImport::youTubeSignedIn({c.cookie}, now), c.signedIn) << c.cookie.host.toStdString();
    EXPECT_FALSE(VideoImport::youTubeSignedIn({}, now));
}

TEST(SignIn, ExplainsFailuresWithASignIn)
{
    struct Case
    {
        QString output;
        QString browser;
        QString sentence;
    };
    // Known browsers are shown by their full names, so "edge" becomes Microsoft Edge, while an
    // unknown one such as "netscape" is shown as given. Cookie trouble is told apart by cause,
    // because the remedy differs: a missing browser, a locked database, denied permission, a
    // refused keychain request or failed decryption. An unavailable video gets the same sentence
    // as from explain, as signing in has no bearing on it. The bracketed extractor decides whether
    // the text speaks of YouTube or of "the site".
    const QList<Case> cases{
        {"FileNotFoundError: could not find edge cookies database in \"/home/u/.config/microsoft-edge\"",
         "edge",
         "Tavimora could not find Microsoft Edge on this computer. Choose the browser you use under "
         "Signed-in videos "
         "in Settings."},
        {"could not find x cookies database", "netscape",
         "Tavimora could not find netscape on this computer. Choose the browser you use under Signed-in "
         "videos in "
         "Settings."},
        {"ValueError: unsupported platform: linux", "safari",
         "Tavimora could not find Safari on this computer. Choose the browser you use under Signed-in videos "
         "in "
         "Settings."},
        {"ERROR: could not copy Chrome cookie database", "chrome",
         "Chrome keeps its sign-in locked while it is open. Quit Chrome and try again."},
        {"PermissionError: [Errno 13] Permission denied", "chrome",
         "The system would not let Tavimora read Chrome's sign-in."},
        {"find-generic-password failed", "brave",
         "Tavimora was not allowed to read Brave's sign-in. Try again, and choose Allow when your computer "
         "asks."},
        {"cookies could not be decrypted", "chrome",
         "Tavimora could not read Chrome's sign-in. Try another browser under Signed-in videos in Settings."},
        {"WARNING: Signature solving failed", "chrome",
         "The sign-in was read, but YouTube's security check could not be solved, so the video was refused. "
         "Reinstall Tavimora, or update it."},
        {"ERROR: Video unavailable", "chrome", "That video is unavailable."},
        {"ERROR: [youtube] x: Sign in to confirm your age", "firefox",
         "YouTube still asked to confirm your age. Sign in to YouTube in Firefox with an adult account, then "
         "try "
         "again."},
        {"ERROR: [generic] x: Private video", "firefox",
         "That video is private, and the account signed in to Firefox cannot see it."},
        {"ERROR: [generic] x: login required", "firefox",
         "The site still asked for a sign-in. Sign in to the site in Firefox, then try again."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VideoImport::explainSignedIn(c.output, c.browser), c.sentence) << c.output.toStdString();

    // The name is passed in as it should be shown, unlike the lower-case browser id that
    // explainSignedIn takes.
    EXPECT_EQ(VideoImport::notSignedIn("Chrome"),
              "Chrome is not signed in to YouTube. Sign in at youtube.com in Chrome, then try again.");
    EXPECT_EQ(VideoImport::noneSignedIn(false), "None of your browsers is signed in to YouTube. Sign in at "
                                                "youtube.com in the one you use, then try again.");
}

}
}
