/*
 * Runs VideoFetcher against scripted downloads to pin down how often it starts the downloader,
 * when it adds a sign-in, and which file, error and log lines come back. A test writes numbered
 * attempt scripts into a StubDownloader, gets a VideoFetcher wired to it and to a Log from
 * fetcher(), calls describe or fetch, then compares the result with the recorded calls. Scripts
 * that write into the download folder find it through the environment variable OUT, which belongs
 * to the whole process, so it is set before the fetch and unset when the test ends. The later
 * tests use the real ffmpeg, a loopback web server and small disks that can be filled.
 */
#include "Import/VideoFetcher.h"

#include "Processes/WorkFolder.h"
#include "SmallDisk.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <thread>

namespace tavimora {
namespace {

// A stand-in yt-dlp: each run appends its arguments to "calls" (one run per line, arguments separated
// by tabs) and then runs attempt-<n>.sh from the same folder with them, or ends with 0.
class StubDownloader
{
public:
    StubDownloader()
    {
        // The run's number is worked out before its own line is appended: with no lines in "calls"
        // it is 0 + 1, so attempt-1.sh runs, and the next run gets 1 + 1. IFS is changed in a
        // subshell so the tab joins only the logged arguments. exec hands the process to the
        // attempt script, so its exit code and any signal sent to it are those of the started
        // program.
        m_program = m_folder.write(
            "yt-dlp", "#!/bin/bash\nd=$(dirname \"$0\")\nn=$(( $(wc -l < \"$d/calls\") + 1 ))\n"
                      "(IFS=$'\\t'; echo \"$*\") >> \"$d/calls\"\n"
                      "[ -x \"$d/attempt-$n.sh\" ] && exec \"$d/attempt-$n.sh\" \"$@\"\nexit 0\n");
        // Must exist before the first run, which counts its lines, and lets calls() return an
        // empty list when nothing was started.
        m_folder.write("calls", "");
        QFile::setPermissions(m_program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // Numbers start at 1. A number without a script ends with 0 and prints nothing, so an
    // unexpected extra run shows up in calls() rather than as a failure of the stub.
    void attempt(int n, const QByteArray& body)
    {
        const QString path = m_folder.write(QStringLiteral("attempt-%1.sh").arg(n), "#!/bin/bash\n" + body);
        // The stub tests for the execute bit; without it the script would be passed over and the
        // run would end with 0.
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    QList<QStringList> calls() const
    {
        QList<QStringList> out;
        // The final line break leaves an empty last piece, which is skipped. An empty argument
        // survives as an empty field, but one holding a tab or a line break would be read back as
        // several.
        for (const QByteArray& line : test::readAll(m_folder.file("calls")).split('\n'))
            if (!line.isEmpty())
                out << QString::fromUtf8(line).split('\t');
        return out;
    }
    QString program() const { return m_program; }
    QString file(const QString& name) const { return m_folder.file(name); }

private:
    test::TempFolder m_folder;
    QString m_program;
};

struct Log
{
    QMutex lock;
    QStringList lines;
    // The returned function keeps a pointer to this Log, so the Log must outlive the fetcher using
    // it. The lock covers appends from several threads; the tests read the lines without it, and
    // so only once the call has returned.
    std::function<void(const QString&)> sink()
    {
        return [this](const QString& line) {
            QMutexLocker locker(&lock);
            lines << line;
        };
    }
};

const VideoReference kLink{VideoOrigin::remote, "https://www.youtube.com/watch?v=abcdefghijk", std::nullopt};
// The sign-in that fetcher() plans by default. Its cookies are the exact arguments expected on the
// command line, and its name is the one expected in the log and in explanations.
const SignIn kChrome{"chrome", {"--cookies-from-browser", "chrome"}};

// When given, plans receives the error text each time a sign-in is asked for, so an empty list
// afterwards proves that none was. It is held by pointer and must outlive the fetcher, while plan
// is copied into the callback.
VideoFetcher fetcher(const StubDownloader& stub, Log& log, const QString& setting,
                     QList<QString>* plans = nullptr,
                     std::optional<SignInPlan> plan = SignInPlan::use(kChrome))
{
    VideoFetcher f;
    f.ytDlp = stub.program();
    f.ffmpeg = "/usr/bin/ffmpeg";
    f.signInSetting = setting;
    f.planSignIn = [plans, plan](const QString& error) {
        if (plans)
            plans->append(error);
        // The plan is the same whatever the error or the setting. It is read without a check, so a
        // caller must pass one that holds a value.
        return *plan;
    };
    f.log = log.sink();
    return f;
}

bool hasCookies(const QStringList& arguments)
{
    return arguments.contains("--cookies-from-browser");
}

TEST(VideoFetcher, RunsNothingForWhatIsNotAWebLink)
{
    StubDownloader stub;
    Log log;
    const VideoFetcher f = fetcher(stub, log, "auto");
    test::TempFolder out;
    // An unknown origin is refused, and so is a remote one whose address is not a web link: the
    // origin alone does not let an address through to the downloader.
    const QList<VideoReference> refused{
        {VideoOrigin::unknown, "ftp://x/y", std::nullopt},
        {VideoOrigin::remote, "file:///etc/passwd", std::nullopt},
        {VideoOrigin::remote, "javascript:alert(1)", std::nullopt},
    };
    for (const VideoReference& reference : refused) {
        EXPECT_EQ(f.describe(reference, {}).error, "that cannot be fetched as a video");
        const auto download = f.fetch(reference, out.file("d"), 720, {}, {}, false, {}, {});
        EXPECT_EQ(download.error, "that cannot be fetched as a video");
    }
    // A reference that carries its own explanation is answered with it instead of the general
    // sentence.
    EXPECT_EQ(f.describe({VideoOrigin::unknown, "", "nothing to import"}, {}).error, "nothing to import");
    EXPECT_TRUE(stub.calls().isEmpty());

    VideoFetcher noFfmpeg = f;
    noFfmpeg.ffmpeg.reset();
    EXPECT_EQ(noFfmpeg.fetch(kLink, out.file("d"), 720, {}, {}, false, {}, {}).error,
              "Tavimora's copy of ffmpeg is missing. Reinstall Tavimora.");
    // The missing ffmpeg is noticed before the download folder is made, so a refusal leaves
    // nothing to clean up.
    EXPECT_FALSE(QFile::exists(out.file("d")));
}

TEST(VideoFetcher, DescribesWithASignInWhenTheSiteAsks)
{
    const QByteArray askSignIn =
        "echo \"ERROR: [youtube] abc: Sign in to confirm you're not a bot\" >&2\nexit 1\n";
    // Ends with 0 while also writing to stderr: the JSON on stdout has to be read as the
    // description and the warning kept apart from it.
    const QByteArray described =
        "echo '{\"title\": \"T\", \"formats\": [{\"format_id\": \"22\", \"vcodec\": "
        "\"avc1\", \"height\": 720}]}'\necho 'WARNING: some formats may be missing' >&2\n";
    {
        // "off": the failure is explained, no sign-in asked for.
        StubDownloader stub;
        stub.attempt(1, askSignIn);
        Log log;
        QList<QString> plans;
        const auto result = fetcher(stub, log, "off", &plans).describe(kLink, {});
        EXPECT_TRUE(plans.isEmpty());
        EXPECT_EQ(result.error,
                  VideoImport::explain("ERROR: [youtube] abc: Sign in to confirm you're not a bot"));
        EXPECT_EQ(stub.calls().size(), 1);
        // With the setting "off" the only run has no cookie arguments.
        EXPECT_EQ(stub.calls()[0], VideoImport::metadataArguments(kLink.url, {}, {}));
    }
    {
        StubDownloader stub;
        stub.attempt(1, askSignIn);
        Log log;
        const auto result =
            fetcher(stub, log, "auto", nullptr, SignInPlan::refuse("No browser.")).describe(kLink, {});
        // The plan's own refusal replaces the downloader's message, and usedSignIn stays empty
        // because no run was made with a sign-in.
        EXPECT_EQ(result.error, "No browser.");
        EXPECT_EQ(result.usedSignIn, std::nullopt);
        EXPECT_TRUE(log.lines.contains("link: no sign-in to use: No browser."));
    }
    {
        StubDownloader stub;
        stub.attempt(1, askSignIn);
        stub.attempt(2, described);
        Log log;
        QStringList signingIn;
        // The setting has spaces around it and a capital letter and must still lead to a sign-in.
        // The callback is told "Chrome", while the SignIn and the log line carry "chrome".
        const auto result =
            fetcher(stub, log, " Chrome ").describe(kLink, [&](const QString& name) { signingIn << name; });
        ASSERT_TRUE(result.description);
        EXPECT_EQ(result.description->metadata.title, "T");
        EXPECT_EQ(result.description->formats.size(), 1);
        EXPECT_TRUE(result.description->formatListMayBeIncomplete);
        EXPECT_EQ(result.usedSignIn, kChrome);
        EXPECT_EQ(signingIn, QStringList{"Chrome"});
        EXPECT_EQ(stub.calls()[1], VideoImport::metadataArguments(kLink.url, kChrome.cookies, {}));
        EXPECT_TRUE(log.lines.contains(
            "yt-dlp describe with chrome's sign-in: WARNING: some formats may be missing"));
    }
    {
        StubDownloader stub;
        stub.attempt(1, askSignIn);
        stub.attempt(2, "echo 'could not find chrome cookies database' >&2\nexit 1\n");
        Log log;
        const auto result = fetcher(stub, log, "auto").describe(kLink, {});
        EXPECT_EQ(result.error,
                  VideoImport::explainSignedIn("could not find chrome cookies database", "chrome"));
        // usedSignIn tells which sign-in was tried, not that it worked: it is set although the
        // second run failed.
        EXPECT_EQ(result.usedSignIn, kChrome);
    }
    {
        // Cancelled during the attempt with the sign-in: nothing described, but the sign-in was tried.
        StubDownloader stub;
        stub.attempt(1, askSignIn);
        stub.attempt(2, "sleep 30 & wait\n");
        Log log;
        auto token = CancelToken::make();
        // The callback announcing the sign-in is used as the moment to cancel, so the first run
        // has already failed by then. A cancel gives neither a description nor an error.
        const auto result = fetcher(stub, log, "auto")
                                .describe(
                                    kLink, [&](const QString&) { token->cancel(); }, token);
        EXPECT_FALSE(result.description);
        EXPECT_EQ(result.error, std::nullopt);
        EXPECT_EQ(result.usedSignIn, kChrome);
    }
}

TEST(VideoFetcher, RetriesARefusalOnceAndASignInOnce)
{
    const QByteArray refused = "echo 'ERROR: unable to download video data: HTTP Error 403: Forbidden' >&2\n"
                               "touch \"$OUT/partial\"\nexit 1\n";
    const QByteArray askSignIn = "echo 'ERROR: [youtube] x: Sign in to confirm your age' >&2\n"
                                 "touch \"$OUT/leftover\"\nexit 1\n";
    test::TempFolder out;
    qputenv("OUT", QFile::encodeName(out.file("d")));
    {
        // Given a sign-in: two attempts with it, and its explanation.
        StubDownloader stub;
        stub.attempt(1, refused);
        stub.attempt(2, refused);
        Log log;
        QList<QString> plans;
        const auto result =
            fetcher(stub, log, "auto", &plans).fetch(kLink, out.file("d"), 720, {}, {}, false, kChrome, {});
        // The 403 is tried once more with the same sign-in and then given up. A third run would
        // find no script, end with 0 and make this count 3.
        EXPECT_EQ(stub.calls().size(), 2);
        EXPECT_TRUE(hasCookies(stub.calls()[0]) && hasCookies(stub.calls()[1]));
        // A sign-in handed to fetch is used from the first run, so planSignIn is not asked.
        EXPECT_TRUE(plans.isEmpty());
        EXPECT_EQ(result.error,
                  VideoImport::explainSignedIn(
                      "ERROR: unable to download video data: HTTP Error 403: Forbidden\n", "chrome"));
    }
    {
        // 403, then a sign-in: three attempts, the folder emptied before each retry.
        StubDownloader stub;
        stub.attempt(1, refused);
        // If the first attempt's file were still there, this script would end with 9 before
        // printing the sign-in message, no third run would follow, and the count below would fail.
        stub.attempt(2, "[ -e \"$OUT/partial\" ] && exit 9\n" + askSignIn);
        stub.attempt(
            3, "[ -e \"$OUT/leftover\" ] && exit 9\necho 'ERROR: [youtube] x: HTTP Error 403' >&2\nexit 1\n");
        Log log;
        const auto result =
            fetcher(stub, log, "auto").fetch(kLink, out.file("d"), 720, {}, {}, false, {}, {});
        // Stops the test here if a run is lacking, since the next lines index the second and third
        // call.
        ASSERT_EQ(stub.calls().size(), 3);
        // The two retries differ: the one after the 403 repeats the download without cookies, and
        // only the one after the sign-in message adds them.
        EXPECT_FALSE(hasCookies(stub.calls()[1]));
        EXPECT_TRUE(hasCookies(stub.calls()[2]));
        EXPECT_TRUE(result.error.has_value());
        EXPECT_TRUE(log.lines.contains("yt-dlp download asked for a sign-in"));
        EXPECT_TRUE(log.lines.contains("link: trying again with --cookies-from-browser chrome"));
    }
    {
        // A sign-in first; its own 403 is not retried.
        StubDownloader stub;
        stub.attempt(1, askSignIn);
        stub.attempt(2, refused);
        Log log;
        const auto result =
            fetcher(stub, log, "auto").fetch(kLink, out.file("d"), 720, {}, {}, false, {}, {});
        // Unlike the first block, where the sign-in was given from the start, a 403 that follows a
        // switch to a sign-in ends the fetch.
        EXPECT_EQ(stub.calls().size(), 2);
        EXPECT_TRUE(result.error.has_value());
    }
    qunsetenv("OUT");
}

TEST(VideoFetcher, FindsTheFileTheDownloaderMadeAndNothingElse)
{
    test::TempFolder out;
    const QString folder = out.file("d");
    qputenv("OUT", QFile::encodeName(folder));
    // An empty file means the downloader ends with 0 yet the fetch must report that it produced
    // nothing.
    struct Case
    {
        const char* name;
        QByteArray body;
        std::optional<QString> file;
    };
    // A printed path counts only if it names a file inside the download folder; otherwise the
    // folder itself is searched, where partial files and the scratch folder are passed over.
    const QList<Case> cases{
        {"printed path, with progress and spaces",
         "echo 'TVPROGRESS 10 NA 100'\nprintf x > \"$OUT/video.mp4\"\necho \"  $OUT/video.mp4  \"\n",
         "video.mp4"},
        {"printed path gone, one file left", "printf x > \"$OUT/video.webm\"\necho \"$OUT/video.mp4\"\n",
         "video.webm"},
        {"printed path outside the folder", "printf x > \"$OUT/video.mp4\"\necho \"$OUT/../elsewhere.mp4\"\n",
         "video.mp4"},
        {"printed path is the scratch folder", "mkdir -p \"$OUT/tmp\"\necho \"$OUT/tmp\"\n", std::nullopt},
        {"only partial files", "printf x > \"$OUT/video.mp4.part\"\nprintf x > \"$OUT/video.f1.mp4.ytdl\"\n",
         std::nullopt},
        {"nothing at all", "exit 0\n", std::nullopt},
    };
    // "$OUT/../elsewhere.mp4" leads to this file, so that case is turned down for where the file
    // lies and not because it is missing.
    out.write("elsewhere.mp4", "outside");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Keeps one case's file from satisfying the next. Most scripts write into the folder
        // without making it, so they also rely on fetch creating it again.
        QDir(folder).removeRecursively();
        StubDownloader stub;
        stub.attempt(1, c.body);
        Log log;
        QList<DownloadProgress> steps;
        const auto result =
            fetcher(stub, log, "off")
                .fetch(kLink, folder, 720, {}, {}, false, {}, [&](const DownloadProgress& p) { steps << p; });
        if (c.file) {
            EXPECT_EQ(result.file, folder + "/" + *c.file);
            EXPECT_FALSE(result.error);
        } else {
            EXPECT_EQ(result.file, std::nullopt);
            EXPECT_EQ(result.error, "The download finished but produced no file.");
            EXPECT_TRUE(log.lines.contains("yt-dlp reported success but left no file in " + folder));
        }
        // "TVPROGRESS 10 NA 100" must give exactly one step, {10, 100}: the NA field is passed
        // over for the number after it, and the line is not taken for a path.
        if (QByteArray(c.name).startsWith("printed path, with"))
            EXPECT_EQ(steps, (QList<DownloadProgress>{{10, 100}}));
    }
    qunsetenv("OUT");
}

TEST(VideoFetcher, ACancelStopsTheAttemptAndLeavesTheFolder)
{
    test::TempFolder out;
    const QString folder = out.file("d");
    qputenv("OUT", QFile::encodeName(folder));
    // The marker file shows that the script is running. The sleep is a child sharing the script's
    // output streams, so it can hold them open after the script itself has ended.
    const QByteArray hang = "touch \"$OUT/started-$$\"\nsleep 30 & wait\n";
    // Puts the hanging script at each possible attempt: at 1 it is the first run, at 2 it follows
    // a 403, and at 3 it follows a 403 and then a request to log in.
    for (int cancelAt = 1; cancelAt <= 3; ++cancelAt) {
        SCOPED_TRACE(cancelAt);
        QDir(folder).removeRecursively();
        StubDownloader stub;
        const QByteArray refused = "echo 'HTTP Error 403' >&2\nexit 1\n";
        const QByteArray asks = "echo 'ERROR: login required' >&2\nexit 1\n";
        stub.attempt(1, cancelAt == 1 ? hang : refused);
        stub.attempt(2, cancelAt == 2 ? hang : asks);
        stub.attempt(3, hang);
        Log log;
        auto token = CancelToken::make();
        // Waits for the marker so that the cancel lands while the hanging script runs, not before
        // it or between attempts. It would wait for good if that script were never started.
        std::thread canceller([&] {
            while (QDir(folder).entryList({"started-*"}, QDir::Files).isEmpty())
                QThread::msleep(20);
            token->cancel();
        });
        const auto result =
            fetcher(stub, log, "auto").fetch(kLink, folder, 720, {}, {}, false, {}, {}, token);
        // The thread uses the token and folder by reference, so it has to finish before this
        // round's variables go away.
        canceller.join();
        EXPECT_EQ(result.file, std::nullopt);
        EXPECT_EQ(result.error, std::nullopt);
        // No retry follows a cancel: with cancelAt 2, for instance, the sign-in attempt is never
        // started.
        EXPECT_EQ(stub.calls().size(), cancelAt);
        // The marker is still there, so the emptying done before a retry does not happen on a
        // cancel.
        EXPECT_FALSE(QDir(folder).entryList({"started-*"}, QDir::Files).isEmpty());
    }
    // Describing stops the same way.
    StubDownloader stub;
    stub.attempt(1, hang);
    Log log;
    auto token = CancelToken::make();
    // Cancelled before the call, so no second thread is needed; all three fields of the result
    // must stay empty.
    token->cancel();
    const auto described = fetcher(stub, log, "auto").describe(kLink, {}, token);
    EXPECT_FALSE(described.description || described.error || described.usedSignIn);
    qunsetenv("OUT");
}

// Debian's yt-dlp against a loopback server: the generic extractor takes the direct link to a
// fragmented MP4, which is then remuxed by the real ffmpeg.
TEST(VideoFetcher, RealDownloaderFetchesAndRemuxesAFragmentedFile)
{
    test::TempFolder site;
    ASSERT_TRUE(test::makeMedia(site.file("clip.mp4"),
                                {"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=10", "-t", "1", "-c:v",
                                 "libx264", "-pix_fmt", "yuv420p", "-movflags", "frag_keyframe+empty_moov"}));
    // "mvex" is the MP4 box that announces fragments. Checking for it first makes its absence
    // after the fetch mean that a remux took place.
    ASSERT_TRUE(test::readAll(site.file("clip.mp4")).contains("mvex"));

    QProcess server;
    server.setWorkingDirectory(site.path());
    server.setProcessChannelMode(QProcess::MergedChannels);
    // Port 0 lets the system choose a free port, and -u stops Python from holding back the banner
    // that names it.
    server.start("/usr/bin/python3", {"-u", "-m", "http.server", "--bind", "127.0.0.1", "0"});
    ASSERT_TRUE(server.waitForStarted());
    QByteArray banner;
    while (!banner.contains("port ") || !banner.contains(")")) {
        ASSERT_TRUE(server.waitForReadyRead(10000)) << banner.constData();
        banner += server.readAll();
    }
    const int port = banner.mid(banner.indexOf("port ") + 5).split(' ').first().toInt();
    ASSERT_GT(port, 0);

    Log log;
    VideoFetcher f;
    f.ytDlp = "/usr/bin/yt-dlp";
    f.ffmpeg = "/usr/bin/ffmpeg";
    f.signInSetting = "off";
    f.log = log.sink();
    test::TempFolder scratch;
    f.scratch = scratch.file("tmp");
    const VideoReference link =
        VideoImport::identify(QStringLiteral("http://127.0.0.1:%1/clip.mp4").arg(port));
    ASSERT_EQ(link.origin, VideoOrigin::remote);

    const auto described = f.describe(link, {});
    ASSERT_TRUE(described.description) << described.error.value_or("").toStdString();
    EXPECT_EQ(described.description->metadata.title, "clip");

    Result<WorkFolder> staging = WorkFolder::make(WorkFolder::kLinkPrefix);
    ASSERT_TRUE(staging);
    QMutex lock;
    QList<DownloadProgress> steps;
    const auto fetched =
        f.fetch(link, staging->path(), 720, {}, CodecSupport{}, false, {}, [&](const DownloadProgress& p) {
            QMutexLocker locker(&lock);
            steps << p;
        });
    ASSERT_TRUE(fetched.file) << fetched.error.value_or("").toStdString()
                              << log.lines.join('\n').toStdString();
    // The remuxed copy gets a name of its own, and the downloaded video.mp4 is removed once the
    // copy has taken its place.
    EXPECT_EQ(*fetched.file, staging->filePath("playable.mp4"));
    EXPECT_FALSE(test::readAll(*fetched.file).contains("mvex"));
    EXPECT_FALSE(QFile::exists(staging->filePath("video.mp4")));
    EXPECT_FALSE(steps.isEmpty());
    EXPECT_TRUE(log.lines.contains("link: repackaged a fragmented mp4 into an ordinary one: video.mp4"));

    // After a remux that fails, the download itself is used.
    QFile::copy(site.file("clip.mp4"), staging->filePath("video.mp4"));
    // Stands in for an ffmpeg that fails; its exit code 3 and its stderr text, line break
    // included, must both appear in the log line checked below.
    const QString failing = scratch.write("ffmpeg", "#!/bin/sh\necho 'no encoder here' >&2\nexit 3\n");
    QFile::setPermissions(failing, QFile::ReadOwner | QFile::ExeOwner);
    // The ffmpeg to run is passed as an argument, so the real one set in f.ffmpeg is not used
    // here.
    EXPECT_EQ(f.repackageIfNeeded(staging->filePath("video.mp4"), failing), staging->filePath("video.mp4"));
    EXPECT_TRUE(log.lines.contains("repackaging video.mp4 failed (3): no encoder here\n"));
    // A file without fragments is not touched, and nothing runs.
    const QString plain = scratch.write("plain.mp4", QByteArray(2000000, 'x'));
    EXPECT_EQ(f.repackageIfNeeded(plain, failing), plain);

    // The server does not stop by itself; waiting after the kill lets the process end before its
    // QProcess is destroyed.
    server.kill();
    server.waitForFinished();
}

// A download that fills the disk: the downloader names only its step that failed, or the system's words
// for the full disk; either way the answer says the disk is full.
TEST(VideoFetcher, ADownloadOnAFullDiskSaysSo)
{
    test::TempFolder folder;
    // 4 << 20 is 4,194,304 bytes, half of the 8,388,608 the script tries to write, so the disk is
    // certain to fill.
    test::SmallDisk disk(folder.file("disk"), 4 << 20);
    if (!disk.mounted())
        GTEST_SKIP() << disk.why().toStdString();
    const QString into = disk.file("d");
    qputenv("OUT", QFile::encodeName(into));
    // Writes until the disk takes no more, as a download does, then fails in the given words.
    const QByteArray fill =
        "mkdir -p \"$OUT\"\nhead -c 8388608 /dev/zero > \"$OUT/v.f137.mp4\" 2>/dev/null\n";
    for (const QByteArray& said :
         {QByteArray("ERROR: Postprocessing: Conversion failed!"),
          QByteArray("ERROR: unable to write data: [Errno 28] No space left on device")}) {
        SCOPED_TRACE(said.toStdString());
        StubDownloader stub;
        // The stub keeps its scripts and call list in a temporary folder of its own, so they do
        // not depend on room on the small disk.
        stub.attempt(1, fill + "echo '" + said + "' >&2\nexit 1\n");
        Log log;
        const auto result = fetcher(stub, log, "auto").fetch(kLink, into, 720, {}, {}, false, {}, {});
        EXPECT_FALSE(result.file);
        EXPECT_EQ(result.error, VideoImport::diskFull()) << log.lines.join('\n').toStdString();
        // Gives the space back, so the second message also begins with room and fills the disk
        // itself.
        QDir(into).removeRecursively();
    }
    qunsetenv("OUT");
}

// A disk that fills while a fragmented download is remuxed: ffmpeg ends well though the end of the copy
// could not be written. The download stays byte for byte and is what the import gets, the broken copy
// goes, and the log says the disk is full.
TEST(VideoFetcher, ARemuxOnAFullDiskKeepsTheDownload)
{
    test::TempFolder folder;
    test::SmallDisk disk(folder.file("disk"), 8 << 20);
    if (!disk.mounted())
        GTEST_SKIP() << disk.why().toStdString();
    const QString download = disk.file("video.mp4");
    ASSERT_TRUE(test::makeMedia(download,
                                {"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=30", "-t", "3", "-c:v",
                                 "libx264", "-pix_fmt", "yuv420p", "-movflags", "frag_keyframe+empty_moov"}));
    const QByteArray bytes = test::readAll(download);
    ASSERT_TRUE(bytes.contains("mvex"));

    Log log;
    VideoFetcher f;
    // Only the log is set, as repackageIfNeeded is called directly and gets its ffmpeg as an
    // argument.
    f.log = log.sink();
    const qint64 page = 4096;
    // The copy runs out of room at its start, midway and near its end. For a download of 400,000
    // bytes the rooms would be 0, 200,000 and 395,904.
    for (const qint64 room : {qint64(0), qint64(bytes.size()) / 2, qint64(bytes.size()) - page}) {
        SCOPED_TRACE(room);
        ASSERT_TRUE(disk.fillLeaving(room));
        EXPECT_EQ(f.repackageIfNeeded(download, "/usr/bin/ffmpeg"), download);
        // Removes only what was filled in; the download on the same disk stays and is compared
        // next.
        disk.empty();
        EXPECT_EQ(test::readAll(download), bytes);
        EXPECT_FALSE(QFile::exists(disk.file("playable.mp4")));
        ASSERT_FALSE(log.lines.isEmpty());
        // The log gathers lines over all three rounds, so only the last one belongs to this round.
        EXPECT_TRUE(log.lines.last().startsWith("link: could not repackage video.mp4: the disk is full"))
            << log.lines.join('\n').toStdString();
    }
    // With room, the copy replaces the download.
    EXPECT_EQ(f.repackageIfNeeded(download, "/usr/bin/ffmpeg"), disk.file("playable.mp4"));
    EXPECT_FALSE(QFile::exists(download));
}

}
}
