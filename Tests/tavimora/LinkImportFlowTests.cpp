/*
 * Drives an import of a video link from paste to library item, against scripted downloaders
 * instead of the network. A test builds a Fixture, which holds an application delegate over a
 * temporary library, gives it one or two Stub scripts, and starts the import inside capturedOutput
 * so that the log lines can be checked. Control then returns to the event loop: the tests wait for
 * a phase or for rest, answer sheets or cancel, and read the model, the library, the calls files
 * and the work folders. Later tests cover the decoder probe, launch order, the sweep of old work
 * folders and the pure rules for texts, rows and screen sizes. Most waits are on a condition with
 * a time limit, so a failure shows up as a timed-out wait.
 */
#include "AppTestSupport.h"
#include "LockHolder.h"

#include "DiagnosticLog.h"
#include "DiagnosticsBundle.h"
#include "ImportRoad.h"
#include "LinkImportFlow.h"
#include "SharedCodecSupport.h"

#include "Library/PingPong.h"
#include "Library/Upscale.h"
#include "Library/VideoImport.h"
#include "Loops/PingPongBuilder.h"
#include "Loops/Upscaler.h"
#include "Media/MediaTools.h"
#include "Processes/ToolLocator.h"
#include "Processes/WorkFolder.h"
#include "SmallDisk.h"
#include "Support/Paths.h"
#include "System/PlaybackController.h"
#include "Rendering/ResolutionAdvice.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScreen>
#include <QTimer>

#include <cerrno>
#include <functional>
#include <iostream>
#include <unistd.h>

using namespace tavimora;
using namespace tavimora::apptest;
using Phase = AppModel::LinkImport::Phase;

namespace {

// The same address as webpage_url in description(), and so the sourceURL expected of an imported
// item. The stubs answer in the downloader's place, so nothing has to exist there.
const QString kLink = QStringLiteral("https://videos.example.com/watch/harbour");
// Set in the child run of the screens' test: it says what it measured and ends.
const char* const kScreensChild = "TAVIMORA_TEST_SCREENS_CHILD";

// A description with a 1080p H.264 row and a 2160p VP9 row.
QByteArray description(const QString& duration = QStringLiteral("42"))
{
    // The duration goes in bare, without quotes, so "600.5" becomes a JSON number and "null" a
    // JSON null. The 1080p row comes first here although the picker lists 2160p first, which lets
    // the tests see the sorting. 5242880 bytes are 5 × 1048576, hence the "5 MB" expected later.
    return QStringLiteral(
               R"({"title": "Harbour at dusk", "uploader": "Ana Lima", "uploader_url": "https://videos.example.com/ana",)"
               R"( "webpage_url": "https://videos.example.com/watch/harbour", "extractor_key": "Generic",)"
               R"( "duration": %1, "formats": [)"
               R"({"format_id": "137", "vcodec": "avc1.640028", "width": 1920, "height": 1080, "fps": 30, "filesize": 5242880},)"
               R"( {"format_id": "313", "vcodec": "vp9", "width": 3840, "height": 2160, "fps": 59.94, "filesize": 20971520}]})")
        .arg(duration)
        .toUtf8();
}

// A stand-in yt-dlp. A description run prints `describe` (a shell fragment); a download run finds its
// output folder in "$dir" and runs `download`; a version run runs `version`, with the calls file in
// "$calls". Every run appends its kind to "<name>.calls".
struct Stub
{
    // The script that is handed to the flow as the downloader's executable.
    QString path;
    // One line for each run, in the order the runs started. Its name comes from the stub's, so two
    // stubs in one folder are counted apart.
    QString calls;

    // Builds one bash script out of the fragments. The mode is download unless --dump-single-json
    // or --version is among the arguments. It is appended to the calls file before any fragment
    // runs, so a run that hangs, fails or is killed is counted too; tests use this to tell that a
    // downloader has started.
    Stub(const TempFolder& folder, const QString& name, const QByteArray& describe,
         const QByteArray& download, const QByteArray& version = "echo 2024.04.09")
    {
        calls = folder.file(name + ".calls");
        const QByteArray body = "#!/bin/bash\nmode=download\nfor a in \"$@\"; do [ \"$a\" = "
                                "--dump-single-json ] && mode=describe; [ \"$a\" = --version ] && "
                                "mode=version; done\n"
                                "calls='" +
                                QFile::encodeName(calls) +
                                "'\necho $mode >> \"$calls\"\n"
                                "if [ $mode = describe ]; then\n" +
                                describe + "\nelif [ $mode = version ]; then\n" + version +
                                "\nelse\nout=''; prev=''; for a in \"$@\"; do [ \"$prev\" = -o ] && "
                                "out=\"$a\"; prev=\"$a\"; done\n"
                                "dir=$(dirname \"$out\")\n" +
                                download + "\nfi\n";
        path = folder.write(name, body);
        // Written files are not executable by default, and the script is started directly through
        // its #! line, so it needs the owner's execute bit.
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    QStringList runs() const
    {
        // Splitting after the last newline leaves an empty piece, which would count as one run too
        // many. A stub that never ran has no calls file, and tests expect an empty list for it.
        QStringList kinds = QString::fromUtf8(test::readAll(calls)).split(u'\n', Qt::SkipEmptyParts);
        return kinds;
    }
};

QByteArray describes(const QByteArray& json)
{
    // The quotes around the delimiter stop bash from expanding a $ or a backtick inside the JSON.
    // The closing JSON must stand alone on its line: the newline before it is here, and Stub adds
    // the one after it.
    return "cat <<'JSON'\n" + json + "\nJSON";
}

// Copies `clip` in as the download, with progress lines and the path printed last.
QByteArray downloads(const QString& clip)
{
    // The first line gives 1000 bytes with an unknown total and the second 4000 of 4000, which the
    // end-to-end test looks for in the model. The copy is made in the output folder passed with
    // -o, and its path has to be printed, because the flow learns from that which file to take.
    return "echo 'TVPROGRESS 1000 NA 4000'\nsleep 0.2\necho 'TVPROGRESS 4000 4000 NA'\ncp '" +
           QFile::encodeName(clip) + "' \"$dir/video.mp4\"\necho \"$dir/video.mp4\"";
}

// The sleep runs in the background because bash holds a trap back until a foreground command ends,
// while `wait` is interrupted at once. Thirty seconds is more than the twenty that waitForRest
// allows, so a cancel that does not stop the downloader fails the test instead of passing late.
const QByteArray kHangs = "sleep 30 & wait";

// What link imports have left in the work area, which lies outside a fixture's own folder. Files
// and links count as well as folders, so a half-removed staging folder is seen too. If the place
// itself cannot be had, the answer is an empty list, the same as for nothing left behind.
QStringList stagingFolders()
{
    const Result<QString> jobs = WorkFolder::placeFolder(WorkFolder::Place::media);
    return jobs ? QDir(*jobs).entryList({WorkFolder::kLinkPrefix + "*"}, QDir::AllEntries | QDir::System)
                : QStringList();
}

bool hasLine(const QStringList& lines, const QString& text)
{
    // Matches any part of a line, so an expected text can leave out what varies, such as an item's
    // id or a folder's random name.
    for (const QString& line : lines)
        if (line.contains(text))
            return true;
    return false;
}

// One application over a temporary folder. Members are destroyed in reverse order: the delegate
// goes first, then the process holding the lock, and last the folder both of them work in. Keep
// the declarations in this order.
struct Fixture
{
    TempFolder folder;
    std::unique_ptr<test::LockHolder> otherProcess;
    std::unique_ptr<AppDelegate> delegate;
    QString clip;

    // `libraryHeldElsewhere`: another process holds the library's lock before the application starts.
    explicit Fixture(qint64 preferredHeight = 1080, bool libraryHeldElsewhere = false,
                     AppDelegate::Setup setup = {})
    {
        // The lock has to be held before makeDelegate opens the library, since the delegate is
        // meant to find it taken at start. The folder is made here because the lock file lies in
        // it and the library has not yet been created.
        if (libraryHeldElsewhere) {
            QDir().mkpath(folder.file("Library"));
            otherProcess = std::make_unique<test::LockHolder>(folder.file("Library/library.lock"));
            EXPECT_TRUE(otherProcess->holding());
        }
        // Overrides whatever height the given setup carries. With 0 there is no preference and the
        // flow shows the resolution sheet; with 1080 the description's 1080p row is fetched
        // without asking.
        setup.settings.import.preferredHeight = preferredHeight;
        delegate = makeDelegate(folder, setup);
        // Gives the shipped copy's version without running it. The retry's log line quotes this
        // number, and the launch test clears the path to force a real version run.
        delegate->bundledYtDlpVersionFile = folder.write("yt-dlp.version", "2024.04.09\n");
        // One fixed 1080p screen, so that the log line about the tallest screen does not depend on
        // the machine running the test.
        flow().screenSizes = [] { return QList<QSize>{QSize(1920, 1080)}; };
    }
    LinkImportFlow& flow() { return delegate->linkImport(); }
    AppModel& model() { return delegate->model(); }
    // Reads the model rather than the flow, so tests see what the pages see.
    Phase phase() { return model().link().phase; }

    // The first attempt runs `updated`; the shipped copy is `shipped`, or the same one.
    void use(const Stub& updated, const Stub* shipped = nullptr)
    {
        // The path is copied out of the stub so that the lambda keeps no reference to it. The
        // version 2099.01.01 differs from the shipped 2024.04.09, which lets the log lines show
        // which copy was meant.
        const QString path = updated.path;
        flow().currentYtDlp = [path] {
            return LinkImportFlow::Downloader{path, QStringLiteral("2099.01.01")};
        };
        delegate->bundledYtDlp = shipped ? shipped->path : updated.path;
    }
    QString makeClipOnce()
    {
        // Made on first use and then shared, so two stubs in one test deliver the same file. The
        // empty string marks "not made yet", so a failed attempt would be repeated at the next
        // call.
        if (clip.isEmpty())
            clip = makeClip(folder, "clip.mp4", "teal", 1);
        return clip;
    }
    bool resting() { return !flow().isBusy(); }
    bool waitForRest()
    {
        // Runs the event loop until the flow is done or 20 seconds have passed, and returns false
        // in the second case. Tests assert on it before reading results, since the final phase,
        // the library and the staging folder are settled only at rest.
        return waitUntil([&] { return resting(); }, 20000);
    }
};

}

// ---- The whole road, as the pages drive it.

TEST(LinkImportFlow, ImportsALinkEndToEndThroughTheActions)
{
    // No preferred height, so the import has to stop at the sheet and wait for chooseResolution.
    Fixture f(0);
    const QString fragmented = f.folder.file("fragmented.mp4");
    // The movflags write a fragmented MP4, whose header carries an mvex box. That box is the mark
    // by which the test later tells whether the file was remuxed.
    ASSERT_TRUE(test::makeMedia(fragmented,
                                {"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=15", "-t", "1", "-c:v",
                                 "libx264", "-pix_fmt", "yuv420p", "-movflags", "frag_keyframe+empty_moov"}));
    // Without this check the later one, that mvex is gone, would also pass for a file that never
    // had it.
    ASSERT_TRUE(test::readAll(fragmented).contains("mvex"));
    const Stub stub(f.folder, "yt-dlp", describes(description()), downloads(fragmented));
    f.use(stub);
    AppActions* actions = f.model().actions();
    ASSERT_NE(actions, nullptr);

    QList<AppModel::LinkImport> seen;
    // Keeps a copy of the record at each change, since the model itself only holds the latest one
    // and phases such as looking would be lost.
    QObject::connect(&f.model(), &AppModel::linkChanged, &f.model(), [&] { seen << f.model().link(); });
    test::SignalCount changes(&f.model(), &AppModel::linkChanged);

    // The lambda runs at once and its printed lines are returned. An ASSERT inside it leaves only
    // the lambda, so the checks after the call still run when a wait fails.
    const QStringList lines = capturedOutput([&] {
        actions->importLink(kLink);
        ASSERT_TRUE(waitUntil([&] { return f.phase() == Phase::choosing; }, 20000));
        // Copied, because the model drops the picker once the import has taken the answer.
        const AppModel::Picker picker = *f.model().link().picker;
        EXPECT_EQ(picker.videoTitle, "Harbour at dusk");
        // The rows are indexed below, so a wrong count has to stop here.
        ASSERT_EQ(picker.rows.size(), 2);
        EXPECT_EQ(picker.rows[0].headline, "2160p · VP9 · 60fps");
        // This test starts no decoder probe, so VP9 counts as not decodable and the advice points
        // to H.264 rows.
        EXPECT_EQ(picker.rows[0].warning,
                  "This computer cannot decode VP9. Pick 1080p or lower, which is H.264 and plays as it is.");
        EXPECT_EQ(picker.rows[1].headline, "1080p · H.264 · 30fps");
        EXPECT_EQ(picker.rows[1].size, "5 MB");
        EXPECT_EQ(picker.rows[1].warning, "");
        EXPECT_EQ(picker.preselectedHeight, 1080);
        // Only delivers the answer. The fetch, the remux and the move into the library happen
        // while waitForRest runs the event loop.
        actions->chooseResolution(1080, false);
        ASSERT_TRUE(f.waitForRest());
    });

    // One change for each of the four phases at least. Progress lines add more, so the exact
    // number is not fixed.
    EXPECT_GE(changes.count, 4);
    // Neighbouring records with the same phase are folded into one. Fetching is published again
    // for each progress report, and the number of those depends on timing.
    QList<Phase> phases;
    for (const AppModel::LinkImport& record : seen)
        if (phases.isEmpty() || phases.last() != record.phase)
            phases << record.phase;
    EXPECT_EQ(phases, (QList<Phase>{Phase::looking, Phase::choosing, Phase::fetching, Phase::added}));
    EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](const AppModel::LinkImport& r) {
        return r.phase == Phase::fetching && r.downloaded == 4000 && r.total == 4000;
    }));
    const AppModel::LinkImport done = f.model().link();
    EXPECT_EQ(done.status, "Added Harbour at dusk");
    EXPECT_FALSE(done.picker);
    ASSERT_TRUE(f.model().notice());
    EXPECT_EQ(f.model().notice()->text, "Added Harbour at dusk");
    EXPECT_FALSE(f.model().notice()->isProblem);

    ASSERT_EQ(f.delegate->library().items().size(), 1);
    const LibraryItem item = f.delegate->library().items().first();
    EXPECT_EQ(item.title, "Harbour at dusk");
    EXPECT_EQ(item.author, "Ana Lima");
    EXPECT_EQ(item.sourceURL, "https://videos.example.com/watch/harbour");
    EXPECT_EQ(f.model().items().size(), 1);
    // The fragmented download was remuxed by the real ffmpeg before the library took it.
    EXPECT_FALSE(test::readAll(f.delegate->library().path(item)).contains("mvex"));
    // The "!" marks a row that cannot be played here. Together these lines tie the choice of 1080
    // to the sheet, the format id 137 and the height cap passed on.
    EXPECT_TRUE(hasLine(lines, "link: picker shown (2 rows, selected 1080p, tallest screen 1080px)"));
    EXPECT_TRUE(hasLine(lines, "link: resolutions: 2 on offer (2160p!, 1080p), preference 0, ask=true"));
    EXPECT_TRUE(hasLine(lines, "link: streams: 2160p 313 vp9 unplayable; 1080p 137 avc1.640028"));
    EXPECT_TRUE(hasLine(lines, "link: fetching Harbour at dusk at 1080p, format 137, cap 1080"));
    // The name shows that the library was given the remuxed file. A download that needs no remux
    // is logged as "from video.mp4" in the staging test below.
    EXPECT_TRUE(hasLine(lines, ") from playable.mp4"));
    EXPECT_TRUE(hasLine(lines, "link: staging removed "));
    EXPECT_TRUE(stagingFolders().isEmpty());

    // The same video again: held already.
    capturedOutput([&] {
        // The second import goes through the sheet again in full; only its end differs. It counts
        // as a success with another sentence, and the library still holds one item.
        actions->importLink(kLink);
        ASSERT_TRUE(waitUntil([&] { return f.phase() == Phase::choosing; }, 20000));
        actions->chooseResolution(1080, false);
        ASSERT_TRUE(f.waitForRest());
    });
    EXPECT_EQ(f.model().link().status, "Harbour at dusk is already in your library");
    EXPECT_EQ(f.model().notice()->text, "Harbour at dusk is already in your library");
    EXPECT_EQ(f.delegate->library().items().size(), 1);

    // A downloader that cannot describe the video.
    const Stub failing(f.folder, "failing", "echo 'ERROR: Video unavailable' >&2\nexit 1", "exit 1");
    // Replaces the updated and the shipped copy together, so a second attempt with the shipped one
    // would fail in the same way and the note stays "That video is unavailable."
    f.use(failing);
    capturedOutput([&] {
        actions->importLink(kLink);
        ASSERT_TRUE(f.waitForRest());
    });
    EXPECT_EQ(f.phase(), Phase::failed);
    EXPECT_EQ(f.model().link().status, "Not imported");
    EXPECT_EQ(f.model().link().note, "That video is unavailable.");
    EXPECT_TRUE(stagingFolders().isEmpty());
}

// ---- The downloaded file comes in through the library's import road.

namespace {

// Bytes the calling thread has read through read-like calls since it started (Linux's per-thread I/O
// accounting), to tell whether a file was hashed on it.
qint64 bytesReadByThisThread()
{
    // Uses the calling thread's own id, so reads on the import's worker threads are left out. That
    // only works if it is called from the test's thread, which is the main thread here. "rchar:"
    // is six characters long, so "rchar: 4096" gives 4096. The result is -1 where the file or the
    // line is missing, and the caller checks for that.
    const QByteArray io = test::readAll(QStringLiteral("/proc/self/task/%1/io").arg(::gettid()));
    for (const QByteArray& line : io.split('\n'))
        if (line.startsWith("rchar:"))
            return line.mid(6).trimmed().toLongLong();
    return -1;
}

QStringList entriesOf(const QString& folder)
{
    // Hidden and System take in dot files and broken links, so nothing left behind is overlooked.
    // A folder that does not exist also gives an empty list.
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
}

}

// A download of tens of megabytes is hashed and copied on the import's threads, never on the main thread,
// which only renames the staged copy in; the item keeps what the link said of the video.
TEST(LinkImportFlow, ADownloadedVideoIsStagedOffTheMainThreadAndKeepsWhatTheLinkSaid)
{
    Fixture f;
    // A real clip padded to 48 MB past its end: ffprobe still measures its track.
    const QString clip = f.makeClipOnce();
    ASSERT_FALSE(clip.isEmpty());
    const QString large = f.folder.file("large.mp4");
    ASSERT_TRUE(QFile::copy(clip, large));
    {
        QFile padded(large);
        // Growing the file by 48 MB, 50,331,648 bytes, makes one full read stand out against the
        // limit of 8 MB checked below, about six times over it. The added part is zeros after the
        // end of the clip's data.
        ASSERT_TRUE(padded.resize(padded.size() + 48 * 1024 * 1024));
    }
    // Puts a licence in front of the duration, the one key of that name in the description. The
    // other tests leave the licence out.
    const QString json =
        QString::fromUtf8(description())
            .replace("\"duration\"",
                     "\"license\": \"Creative Commons Attribution license (reuse allowed)\", \"duration\"");
    const Stub stub(f.folder, "yt-dlp", describes(json.toUtf8()), downloads(large));
    f.use(stub);

    QList<Phase> phases;
    QObject::connect(&f.model(), &AppModel::linkChanged, &f.model(), [&] {
        if (phases.isEmpty() || phases.last() != f.phase())
            phases << f.phase();
    });
    bool stagedWhileMainRan = false;
    // Taken after the clip was made and copied, so reads from the setup are not charged to the
    // import.
    const qint64 readBefore = bytesReadByThisThread();
    ASSERT_GE(readBefore, 0) << "no per-thread I/O accounting here";
    const QStringList lines = capturedOutput([&] {
        f.delegate->importLink(kLink);
        // The main thread answers while the road has the download: the phase stays at fetching.
        ASSERT_TRUE(waitUntil([&] { return f.delegate->importRoad().preparing() > 0; }, 20000));
        // Recorded while the road still has the file: the record says fetching and the library has
        // nothing yet. Once at rest this state can no longer be seen.
        stagedWhileMainRan = f.phase() == Phase::fetching && f.delegate->library().items().isEmpty();
        ASSERT_TRUE(f.waitForRest());
    });
    // Has to be taken before the comparisons further down, which read the whole large file on this
    // very thread.
    const qint64 readOnMain = bytesReadByThisThread() - readBefore;

    EXPECT_TRUE(stagedWhileMainRan);
    EXPECT_LT(readOnMain, 8 * 1024 * 1024) << "the main thread read the download";
    // There is no choosing phase, since the fixture's preference of 1080 matches a row.
    EXPECT_EQ(phases, (QList<Phase>{Phase::looking, Phase::fetching, Phase::added}));
    EXPECT_EQ(f.model().link().status, "Added Harbour at dusk");
    ASSERT_TRUE(f.model().notice());
    EXPECT_EQ(f.model().notice()->text, "Added Harbour at dusk");

    ASSERT_EQ(f.delegate->library().items().size(), 1);
    const LibraryItem item = f.delegate->library().items().first();
    EXPECT_EQ(item.kind, WallpaperKind::video);
    // Comes from the description's extractor_key.
    EXPECT_EQ(item.source, "Generic");
    EXPECT_EQ(item.title, "Harbour at dusk");
    EXPECT_EQ(item.author, "Ana Lima");
    EXPECT_EQ(item.authorURL, "https://videos.example.com/ana");
    EXPECT_EQ(item.sourceURL, "https://videos.example.com/watch/harbour");
    EXPECT_EQ(item.licence, "Creative Commons Attribution license (reuse allowed)");
    // The size measured in the clip, not the 1920 × 1080 that the description gives for the chosen
    // row.
    EXPECT_EQ(std::make_pair(item.width, item.height), std::make_pair(qint64(320), qint64(180)));
    EXPECT_EQ(item.sizeBytes, QFileInfo(large).size());
    // Byte for byte the download, padding included: a file that is playable as it is goes in
    // unchanged.
    EXPECT_EQ(test::readAll(f.delegate->library().path(item)), test::readAll(large));
    EXPECT_EQ(f.model().items().size(), 1);
    EXPECT_TRUE(hasLine(lines, "link: added " + item.id + " (Harbour at dusk) from video.mp4"));
    // The staged copy was renamed out of .incoming, so nothing may stay there.
    EXPECT_TRUE(entriesOf(f.delegate->library().root() + "/.incoming").isEmpty());
    EXPECT_TRUE(stagingFolders().isEmpty());
}

// A cancel while the download is being looked at and staged ends the import as cancelled: nothing moves
// into the library and the staged copy goes.
TEST(LinkImportFlow, ACancelWhileTheDownloadIsStagedAddsNothing)
{
    Fixture f;
    const Stub stub(f.folder, "yt-dlp", describes(description()), downloads(f.makeClipOnce()));
    f.use(stub);
    const QStringList lines = capturedOutput([&] {
        f.delegate->importLink(kLink);
        // Waiting for the road to hold the download makes the cancel land in staging. Without it
        // the cancel could come during the description or the fetch, which another test covers.
        ASSERT_TRUE(waitUntil([&] { return f.delegate->importRoad().preparing() > 0; }, 20000));
        f.delegate->cancelLink();
        ASSERT_TRUE(f.waitForRest());
    });
    // Comparing the whole record also shows that progress, note, picker and long-video question
    // are back at their defaults.
    EXPECT_EQ(f.model().link(), (AppModel::LinkImport{Phase::cancelled, "Cancelled"}));
    EXPECT_TRUE(hasLine(lines, "link: cancelled"));
    EXPECT_FALSE(hasLine(lines, "link: added")) << lines.join('\n').toStdString();
    EXPECT_EQ(f.delegate->importRoad().preparing(), 0);
    EXPECT_TRUE(f.delegate->library().items().isEmpty());
    EXPECT_TRUE(entriesOf(f.delegate->library().root() + "/items").isEmpty());
    EXPECT_TRUE(entriesOf(f.delegate->library().root() + "/.incoming").isEmpty());
    EXPECT_TRUE(stagingFolders().isEmpty());
}

// A download that is not a playable video ends as a failed link with the reason, and the library, the
// screens and the settings stay as they were.
TEST(LinkImportFlow, ADownloadThatIsNotAPlayableVideoIsRefusedAndChangesNothing)
{
    // A fragment that leaves something other than a video under an .mp4 name, with the note that
    // the person should read.
    struct Case
    {
        const char* name;
        QByteArray download;
        QString note;
    };
    const Case cases[] = {
        {"text named .mp4",
         "echo 'these are my notes, not a video' > \"$dir/video.mp4\"\necho \"$dir/video.mp4\"",
         "Not a video: it has no video track"},
        {"empty file", ": > \"$dir/video.mp4\"\necho \"$dir/video.mp4\"", "Not a video: the file is empty"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        // One item that is shown gives the library index, the settings and the current content
        // something to lose. In an empty library an unwanted change would be harder to notice.
        const std::optional<LibraryItem> held =
            f.delegate->library().importItem(makeStill(f.folder, "sea.png", Qt::blue));
        ASSERT_TRUE(held);
        f.delegate->show(held->id);
        // Lets the work started by show() finish before the state is recorded. Otherwise a late
        // write would look like a change made by the import.
        capturedOutput([&] { pump(50); });
        const QByteArray indexBefore = test::readAll(f.delegate->library().indexPath());
        const QByteArray settingsBefore = test::readAll(f.delegate->settingsPath());
        const std::optional<QString> contentBefore = f.delegate->content();

        const Stub stub(f.folder, "yt-dlp", describes(description()), c.download);
        f.use(stub);
        const QStringList lines = capturedOutput([&] {
            f.delegate->importLink(kLink);
            ASSERT_TRUE(f.waitForRest());
            // A write that comes after the flow is at rest gets the chance to happen and be caught
            // by the comparisons below.
            pump(50);
        });
        EXPECT_EQ(f.phase(), Phase::failed);
        EXPECT_EQ(f.model().link().status, "Not imported");
        EXPECT_EQ(f.model().link().note, c.note);
        // The log carries the same reason with its first letter in lower case: "Not a video: the
        // file is empty" becomes "not a video: the file is empty" after the dash.
        EXPECT_TRUE(hasLine(lines, "link: failed — " + c.note.left(1).toLower() + c.note.mid(1)))
            << lines.join('\n').toStdString();
        EXPECT_EQ(f.delegate->library().items().size(), 1);
        EXPECT_EQ(entriesOf(f.delegate->library().root() + "/items"), QStringList{held->id});
        EXPECT_EQ(test::readAll(f.delegate->library().indexPath()), indexBefore);
        EXPECT_EQ(test::readAll(f.delegate->settingsPath()), settingsBefore);
        EXPECT_EQ(f.delegate->content(), contentBefore);
        EXPECT_TRUE(entriesOf(f.delegate->library().root() + "/.incoming").isEmpty());
        EXPECT_TRUE(stagingFolders().isEmpty());
    }
}

// With no staging folder of the library's own (a file or a link in its place), a link import is refused
// with the same reason as a local one: nothing is copied on the main thread, nothing goes where the
// link leads.
TEST(LinkImportFlow, WithoutAStagingFolderOfItsOwnALinkImportIsRefusedAndSaysWhy)
{
    // What stands in the place of .incoming, and the reason expected for it.
    struct Case
    {
        const char* planted;
        QString note;
    };
    const Case cases[] = {
        {"file", "The library's staging folder .incoming is a file, not a folder"},
        {"link", "The library's staging folder .incoming is a link, not a folder of its own"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.planted);
        Fixture f;
        const QString staging = f.delegate->library().root() + "/.incoming";
        // The folder the planted link leads to, with one file in it. Its contents are listed
        // afterwards to show that nothing was written through the link.
        f.folder.write("Documents/keep/file.txt", "the user's words");
        // The QByteArray makes this a comparison of text; two plain char pointers would be
        // compared by address. The obstacle is planted after the delegate was made, so the import
        // meets it, not the start of the application.
        if (QByteArray(c.planted) == "file")
            f.folder.write("Library/.incoming", "a plain file");
        else
            ASSERT_EQ(::symlink(QFile::encodeName(f.folder.file("Documents")).constData(),
                                QFile::encodeName(staging).constData()),
                      0);
        const Stub stub(f.folder, "yt-dlp", describes(description()), downloads(f.makeClipOnce()));
        f.use(stub);
        const QStringList lines = capturedOutput([&] {
            f.delegate->importLink(kLink);
            ASSERT_TRUE(f.waitForRest());
        });
        EXPECT_EQ(f.phase(), Phase::failed);
        EXPECT_EQ(f.model().link().note, c.note);
        EXPECT_TRUE(hasLine(lines, "link: failed — the library's staging folder .incoming is a "))
            << lines.join('\n').toStdString();
        EXPECT_TRUE(f.delegate->library().items().isEmpty());
        EXPECT_TRUE(entriesOf(f.folder.file("Library/items")).isEmpty());
        EXPECT_EQ(entriesOf(f.folder.file("Documents")), QStringList{"keep"});
        EXPECT_EQ(entriesOf(f.folder.file("Documents/keep")), QStringList{"file.txt"});
        EXPECT_EQ(test::readAll(f.folder.file("Documents/keep/file.txt")), "the user's words");
        EXPECT_TRUE(stagingFolders().isEmpty());
    }
}

// A disk that takes no new file or folder: every road that makes one on the way to what a person asked for
// says the disk is full, in its own words for it, and leaves nothing behind.
TEST(LinkImportFlow, EveryRoadSaysAFullDiskThatTakesNoNewFolder)
{
    // The order of declaration matters here. Destruction runs backwards, so the fixture's delegate
    // goes before the cache variable is put back, then the small disk goes, and last the folder it
    // is mounted in.
    TempFolder outside;
    test::SmallDisk disk(outside.file("disk"), 64 << 20, 600);
    // Mounting may not be possible where the tests run. The test is then skipped with the reason.
    if (!disk.mounted())
        GTEST_SKIP() << disk.why().toStdString();
    // The work folders and the loops' caches are on the disk too.
    const QByteArray savedCache = qgetenv("XDG_CACHE_HOME");
    qputenv("XDG_CACHE_HOME", QFile::encodeName(disk.file("cache")));
    // Puts the variable back however the test ends, including the early return of a failed ASSERT,
    // so that later tests do not use a cache on a disk that is gone.
    const auto restore = qScopeGuard([&] { qputenv("XDG_CACHE_HOME", savedCache); });
    // The jobs folder has to be there already. The disk takes no new folder later, and the case to
    // be tested is a failed staging folder inside jobs.
    ASSERT_TRUE(QDir().mkpath(Paths::cacheFolder() + "/jobs"));
    AppDelegate::Setup setup;
    setup.libraryRoot = disk.file("Library");
    setup.settingsPath = disk.file("settings.json");
    // The library and the settings lie on the small disk, while the fixture's own folder stays
    // outside it. The clip and the stub can therefore be written and the stub can still note its
    // calls.
    Fixture f(1080, false, setup);
    const QString clip = f.makeClipOnce();
    const QString picture = makeStill(outside, "small.png", Qt::red, QSize(64, 36));
    const QString sha(64, u'a');
    const Stub stub(f.folder, "yt-dlp", describes(description()), downloads(clip));
    f.use(stub);
    const QString loops = disk.file("loops");
    ASSERT_TRUE(QDir().mkpath(loops + "/cache/pingpong"));
    // From here on no new file or folder fits on the disk. What the cases need beforehand, such as
    // the library, the cache folders and the loops' folder, has to be made above this line.
    ASSERT_TRUE(disk.fillEntries());

    // `run` does the work and returns the sentence it ended with, so roads that report in
    // different ways can be compared by one loop.
    struct Case
    {
        const char* road;
        std::function<QString()> run;
        QString said;
    };
    // The first, second and last case go through the delegate; the loop and the upscale call their
    // builders directly. The cases share one fixture and run in this order, so a notice stays in
    // the model until a later case replaces it.
    const Case cases[] = {
        {"a file's import",
         [&] {
             // A file import has no phase to wait for. It is over when the road is neither
             // preparing nor repackaging anything; waiting for just one of the two could end too
             // early.
             f.delegate->importFiles({clip});
             EXPECT_TRUE(waitUntil(
                 [&] {
                     return f.delegate->importRoad().preparing() == 0 &&
                            f.delegate->importRoad().repackaging().running() == 0;
                 },
                 60000));
             return f.model().notice() ? f.model().notice()->text : QString();
         },
         QStringLiteral(
             "Not imported \u2014 clip.mp4: could not be copied into the library: the disk is full")},
        {"a link's download",
         [&] {
             f.delegate->importLink(kLink);
             EXPECT_TRUE(f.waitForRest());
             return f.model().link().note.value_or(QString());
         },
         VideoImport::diskFull()},
        {"a seamless loop",
         [&] {
             return PingPongBuilder::build({.source = clip,
                                            .sha256 = sha,
                                            .cacheRoot = loops,
                                            .ffmpeg = QStringLiteral("/usr/bin/ffmpeg")},
                                           {}, {})
                 .problem.value_or(QString());
         },
         PingPong::explain(MediaTools::errorText(ENOSPC))},
        {"an upscale",
         [&] {
             return Upscaler::build({.cacheRoot = disk.file("pictures"),
                                     .source = picture,
                                     .sha256 = sha,
                                     .executable = QStringLiteral(TAVIMORA_BINARY_DIR
                                                                  "/Sources/tavimora/tavimora-upscale"),
                                     .modelDirectory = QStringLiteral(TAVIMORA_BINARY_DIR
                                                                      "/Sources/tavimora/upscaler/models")},
                                    {}, {})
                 .message;
         },
         Upscale::diskFullMessage()},
        {"a saved setting",
         [&] {
             // The notice must have been replaced: the text expected here differs from the one the
             // file import left behind.
             f.delegate->persist(QStringLiteral("a test"));
             return f.model().notice() ? f.model().notice()->text : QString();
         },
         "Could not save settings: settings could not be saved (the disk is full): " +
             disk.file("settings.json")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.road);
        // Converted to std::string so that a failure prints readable text.
        EXPECT_EQ(c.run().toStdString(), c.said.toStdString());
    }
    EXPECT_TRUE(f.delegate->library().items().isEmpty());
    EXPECT_TRUE(stagingFolders().isEmpty());
    EXPECT_TRUE(
        QDir(disk.file("Library/.incoming")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
    // A builder that fails must also take away whatever it had begun in the cache.
    EXPECT_TRUE(QDir(loops + "/cache/pingpong").isEmpty());
}

// A library another process holds cannot take the video: the import says so at once, and neither the
// updated downloader nor the shipped one is run, so nothing is described or fetched.
TEST(LinkImportFlow, ALibraryInUseElsewhereRefusesALinkBeforeAnythingIsFetched)
{
    Fixture f(1080, true);
    // Makes sure that the other process really holds the lock. Without that the refusal below
    // would be tested against a free library.
    ASSERT_TRUE(f.delegate->library().inUseElsewhere());
    // Two separate stubs, so that a run of either copy can be seen in its own calls file.
    const Stub updated(f.folder, "updated", describes(description()), downloads(f.makeClipOnce()));
    const Stub shipped(f.folder, "shipped", describes(description()), downloads(f.makeClipOnce()));
    f.use(updated, &shipped);
    const QString sentence =
        "The library at " + f.delegate->library().root() + " is in use by another Tavimora";
    QStringList lines = capturedOutput([&] {
        // The phase is checked right after the call, before the event loop runs again, so the
        // refusal has to happen inside importLink itself.
        f.delegate->importLink(kLink);
        EXPECT_EQ(f.phase(), Phase::failed);
        EXPECT_FALSE(f.flow().isBusy());
        ASSERT_TRUE(f.waitForRest());
        // Gives a downloader that was started by mistake time to write its call before the calls
        // files are read.
        test::pump(300);
    });
    EXPECT_EQ(f.phase(), Phase::failed);
    EXPECT_EQ(f.model().link().status, "Not imported");
    // Only the beginning is compared, since the note may go on after this sentence.
    EXPECT_TRUE(f.model().link().note.value_or(QString()).startsWith(sentence))
        << f.model().link().note.value_or(QString()).toStdString();
    EXPECT_TRUE(hasLine(lines, "link: failed — " + sentence)) << lines.join('\n').toStdString();
    EXPECT_FALSE(hasLine(lines, "link: with yt-dlp")) << lines.join('\n').toStdString();
    EXPECT_EQ(updated.runs(), QStringList());
    EXPECT_EQ(shipped.runs(), QStringList());
    EXPECT_TRUE(f.delegate->library().items().isEmpty());
    EXPECT_TRUE(stagingFolders().isEmpty());
}

// ---- One import at a time, and the sheets.

TEST(LinkImportFlow, APasteWhileBusyDoesNothingAndACancelEndsEveryWait)
{
    // One entry for each point at which an import can be waiting, with the fragments that make it
    // stay there.
    struct Case
    {
        const char* name;
        qint64 preferred;
        QByteArray describe;
        QByteArray download;
        std::optional<Phase> busyIn; // none: paste again before the import has shown any phase
    };
    // 900 seconds is over the ten-minute limit and brings up the question; a preference of 0
    // brings up the sheet. In the first case nothing is waited for, so the second paste and the
    // cancel come before the event loop has run.
    const QList<Case> cases{
        {"just started", 1080, describes(description()), kHangs, std::nullopt},
        {"looking", 1080, kHangs, kHangs, Phase::looking},
        {"long video", 1080, describes(description("900")), kHangs, Phase::confirmingLong},
        {"choosing", 0, describes(description()), kHangs, Phase::choosing},
        {"fetching", 1080, describes(description()), kHangs, Phase::fetching},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f(c.preferred);
        const Stub stub(f.folder, "yt-dlp", c.describe, c.download);
        f.use(stub);
        QStringList second;
        const QStringList lines = capturedOutput([&] {
            f.delegate->importLink(kLink);
            if (c.busyIn) {
                ASSERT_TRUE(waitUntil([&] { return f.phase() == *c.busyIn; }, 20000));
            }
            // The second paste is captured on its own, because it has to leave no line at all, not
            // even the one that names the action.
            second = capturedOutput([&] { f.delegate->importLink(kLink + "/other"); });
            // The cancel then stops a running downloader.
            if (c.busyIn == Phase::looking)
                waitUntil([&] { return stub.runs().size() == 1; });
            // Two calls mean that the description has ended and the download is running. The phase
            // alone does not show that the process has started.
            if (c.busyIn == Phase::fetching)
                waitUntil([&] { return stub.runs().size() == 2; });
            f.delegate->cancelLink();
            ASSERT_TRUE(f.waitForRest());
        });
        EXPECT_TRUE(second.isEmpty()) << second.join('\n').toStdString();
        EXPECT_EQ(f.phase(), Phase::cancelled);
        EXPECT_EQ(f.model().link(), (AppModel::LinkImport{Phase::cancelled, "Cancelled"}));
        EXPECT_TRUE(hasLine(lines, "action: cancel link"));
        EXPECT_TRUE(hasLine(lines, "link: cancelled"));
        // In the first case the cancel comes before the description is started, so no run is
        // expected. In the others it ran once, which also shows that the second paste started
        // none.
        EXPECT_EQ(stub.runs().count("describe"), c.busyIn ? 1 : 0);
        EXPECT_TRUE(stagingFolders().isEmpty());

        // A late answer finds nothing waiting; a new paste starts a new import.
        capturedOutput([&] {
            // Neither answer has a sheet to go to any more, and both must leave the cancelled
            // record alone.
            f.delegate->chooseResolution(1080, false);
            f.delegate->confirmLongVideo(true);
            test::pump(50);
        });
        EXPECT_EQ(f.phase(), Phase::cancelled);
        // The cancel follows at once, as what counts here is that the paste was accepted: its
        // action line is printed, unlike that of a paste while busy.
        const QStringList again = capturedOutput([&] {
            f.delegate->importLink(kLink);
            f.delegate->cancelLink();
            ASSERT_TRUE(f.waitForRest());
        });
        EXPECT_TRUE(hasLine(again, "action: link " + kLink));
    }
}

// The limit is exclusive: 600 seconds goes through and 600.5 is asked about. A video without a
// stated length is imported without a question.
TEST(LinkImportFlow, AsksAboutVideosLongerThanTenMinutesOnly)
{
    struct Case
    {
        const char* duration;
        // Also decides whether the test answers at all, and whether the "asking" line is expected.
        std::optional<bool> answer; // none: not asked
        Phase end;
    };
    const QList<Case> cases{
        {"600", std::nullopt, Phase::added},
        {"600.5", true, Phase::added},
        {"600.5", false, Phase::cancelled},
        {"null", std::nullopt, Phase::added},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.duration) + (c.answer ? (*c.answer ? " yes" : " no") : ""));
        Fixture f;
        const Stub stub(f.folder, "yt-dlp", describes(description(c.duration)), downloads(f.makeClipOnce()));
        f.use(stub);
        const QStringList lines = capturedOutput([&] {
            f.delegate->importLink(kLink);
            if (c.answer) {
                ASSERT_TRUE(waitUntil([&] { return f.phase() == Phase::confirmingLong; }, 20000));
                EXPECT_EQ(f.model().link().status, "Waiting for you…");
                // The sheet rounds 600.5 to 601 seconds, which reads as 10:01, while the log line
                // below gives the whole seconds, 600.
                EXPECT_EQ(f.model().link().longVideo, (AppModel::LongVideo{"Harbour at dusk", "10:01"}));
                f.delegate->confirmLongVideo(*c.answer);
                // The second answer is dropped.
                f.delegate->confirmLongVideo(!*c.answer);
            }
            ASSERT_TRUE(f.waitForRest());
        });
        EXPECT_EQ(f.phase(), c.end);
        EXPECT_FALSE(f.model().link().longVideo);
        EXPECT_EQ(hasLine(lines, "link: long video (600 s), asking"), c.answer.has_value());
        // A refused video must not be fetched, so the number of download runs tells the two
        // answers apart.
        EXPECT_EQ(stub.runs().count("download"), c.end == Phase::added ? 1 : 0);
        EXPECT_TRUE(stagingFolders().isEmpty());
    }
}

// Each case gives its answers in one go, without the event loop running between them. This shows
// that the first answer decides and that a later cancel still wins over it.
TEST(LinkImportFlow, TheResolutionSheetIsAnsweredAtMostOnce)
{
    struct Case
    {
        const char* name;
        // Called while the sheet is up.
        std::function<void(AppDelegate&)> answer;
        Phase end;
        QString fetched; // the format fetched, if any
    };
    const QList<Case> cases{
        {"two answers: the first counts",
         [](AppDelegate& d) {
             d.chooseResolution(1080, false);
             d.chooseResolution(2160, false);
         },
         Phase::added, "format 137"},
        {"a height no row has", [](AppDelegate& d) { d.chooseResolution(720, false); }, Phase::cancelled, {}},
        {"the sheet cancelled",
         [](AppDelegate& d) { d.chooseResolution(std::nullopt, false); },
         Phase::cancelled,
         {}},
        {"a cancel right after the answer",
         [](AppDelegate& d) {
             d.chooseResolution(1080, false);
             d.cancelLink();
         },
         Phase::cancelled,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f(0);
        const Stub stub(f.folder, "yt-dlp", describes(description()), downloads(f.makeClipOnce()));
        f.use(stub);
        const QStringList lines = capturedOutput([&] {
            f.delegate->importLink(kLink);
            ASSERT_TRUE(waitUntil([&] { return f.phase() == Phase::choosing; }, 20000));
            c.answer(*f.delegate);
            // chooseResolution only notes the answer. The import picks it up when the event loop
            // runs, so the sheet is still in the model at this point.
            EXPECT_TRUE(f.model().link().picker) << "the picker goes when the import takes the answer";
            ASSERT_TRUE(f.waitForRest());
        });
        EXPECT_EQ(f.phase(), c.end);
        EXPECT_FALSE(f.model().link().picker);
        if (!c.fetched.isEmpty()) {
            EXPECT_TRUE(hasLine(lines, c.fetched));
        }
        // Only the case that ends as added names a format, and it alone may have run a download.
        EXPECT_EQ(stub.runs().count("download"), c.fetched.isEmpty() ? 0 : 1);
        EXPECT_TRUE(stagingFolders().isEmpty());
    }

    // With nothing waiting an answer only leaves its log line.
    Fixture idle;
    const QStringList lines = capturedOutput([&] { idle.delegate->chooseResolution(1080, true); });
    EXPECT_EQ(lines, QStringList{"action: resolution 1080, remembered"});
    EXPECT_EQ(idle.phase(), Phase::idle);
    EXPECT_EQ(idle.delegate->settings().import.preferredHeight, 1080);
}

TEST(LinkImportFlow, ARememberedChoiceBecomesThePreferredHeight)
{
    Fixture f(0);
    // Turns the 1080p row into a 1440p one. The fixture starts with 0, so a 1440 found in the
    // settings, the model and the file can only have come from the answer.
    const QString json = QString::fromUtf8(description()).replace("\"height\": 1080", "\"height\": 1440");
    const Stub stub(f.folder, "yt-dlp", describes(json.toUtf8()), downloads(f.makeClipOnce()));
    f.use(stub);
    const QStringList lines = capturedOutput([&] {
        f.delegate->importLink(kLink);
        ASSERT_TRUE(waitUntil([&] { return f.phase() == Phase::choosing; }, 20000));
        // The second argument asks for the height to be remembered. The settings are then saved
        // under the reason "link import settings" while the import goes on.
        f.delegate->chooseResolution(1440, true);
        ASSERT_TRUE(f.waitForRest());
    });
    EXPECT_EQ(f.phase(), Phase::added);
    EXPECT_EQ(f.delegate->settings().import.preferredHeight, 1440);
    EXPECT_EQ(f.model().importSettings().preferredHeight, 1440);
    EXPECT_TRUE(hasLine(lines, "action: import settings height=1440 audio=false sign-in=off"));
    EXPECT_TRUE(hasLine(lines, "settings: saved (link import settings)"));
    EXPECT_TRUE(test::readAll(f.delegate->settingsPath()).contains("1440"));

    // The same height again changes nothing and writes nothing.
    ImportSettings same = f.delegate->settings().import;
    // No output means that neither the action nor a save was logged: equal settings end the call
    // early.
    EXPECT_TRUE(capturedOutput([&] { f.delegate->setImportSettings(same); }).isEmpty());
}

TEST(LinkImportFlow, ImportSettingsAreKeptInRange)
{
    // 0 stands for no preference and is outside the range, so a negative height becomes 0 and not
    // the smallest height. From there the range is 144 to 4320: 100 is raised, 9000 is lowered and
    // 720 stays.
    const QList<std::pair<qint64, qint64>> cases{{100, 144}, {9000, 4320}, {-5, 0}, {720, 720}};
    for (const auto& [given, stored] : cases) {
        SCOPED_TRACE(given);
        Fixture f;
        ImportSettings settings;
        settings.preferredHeight = given;
        capturedOutput([&] { f.delegate->setImportSettings(settings); });
        EXPECT_EQ(f.delegate->settings().import.preferredHeight, stored);
        EXPECT_EQ(f.model().importSettings().preferredHeight, stored);
    }
}

TEST(LinkImportFlow, WhatCannotBeALinkFailsAtOnce)
{
    Fixture f;
    // Blanks only. There is no wait after the call, so the failed record has to be published
    // before importLink returns.
    const QStringList lines = capturedOutput([&] { f.delegate->importLink("   "); });
    EXPECT_EQ(f.model().link(), (AppModel::LinkImport{Phase::failed, "Not imported", 0, std::nullopt,
                                                      QStringLiteral("Nothing to import")}));
    EXPECT_FALSE(f.flow().isBusy());
    EXPECT_TRUE(hasLine(lines, "link: failed — nothing to import"));
}

TEST(LinkImportFlow, AMissingDownloaderEndsTheAttemptBeforeAnyFolderIsMade)
{
    Fixture f;
    // Both copies point to a path whose folder does not exist either, so a retry with the shipped
    // one cannot help. The note then speaks of reinstalling and not of the video.
    const QString missing = f.folder.file("gone/yt-dlp");
    f.flow().currentYtDlp = [missing] {
        return LinkImportFlow::Downloader{missing, QStringLiteral("2099.01.01")};
    };
    f.delegate->bundledYtDlp = missing;
    const QStringList lines = capturedOutput([&] {
        f.delegate->importLink(kLink);
        ASSERT_TRUE(f.waitForRest());
    });
    EXPECT_EQ(f.phase(), Phase::failed);
    EXPECT_EQ(f.model().link().note, QStringLiteral("The downloader is missing. Reinstall Tavimora."));
    // Nothing ran, so there was no staging folder to remove.
    EXPECT_TRUE(hasLine(lines, "link: failed — The downloader is missing."));
    EXPECT_FALSE(hasLine(lines, "link: staging removed")) << lines.join(u'\n').toStdString();
    EXPECT_TRUE(stagingFolders().isEmpty());
}

// ---- Retrying with the shipped downloader.

TEST(LinkImportFlow, RetriesOnceWithTheShippedDownloaderAfterAPlainFailure)
{
    // The two failures lead to different notes, which is how the table can tell whose answer was
    // kept.
    const QByteArray unavailable = "echo 'ERROR: Video unavailable' >&2\nexit 1";
    const QByteArray gone = "echo 'ERROR: This video has been removed' >&2\nexit 1";
    const QByteArray asksSignIn = "echo 'ERROR: login required' >&2\nexit 1";
    // `updated` and `shipped` are the description fragments of the two copies. shippedRuns counts
    // the runs made by a retry, and 0 means that no retry is expected. Without a `note` the note
    // is not compared.
    struct Case
    {
        const char* name;
        QByteArray updated;
        QByteArray shipped;
        bool sameCopy = false;
        QString signIn = QStringLiteral("off");
        Phase end;
        std::optional<QString> note;
        int shippedRuns;
    };
    // Two shipped runs are a description and a download; one is a description that failed. When
    // the first attempt already ran the shipped copy, there is nothing else to try. When the site
    // asked for a sign-in and a browser is set, the first answer is final.
    const QList<Case> cases{
        {"updated fails, shipped works", unavailable, describes(description()), false, "off", Phase::added,
         std::nullopt, 2},
        {"both fail: the first note stands", unavailable, gone, false, "off", Phase::failed,
         QStringLiteral("That video is unavailable."), 1},
        {"the first was the shipped copy", describes(description()), unavailable, true, "off", Phase::failed,
         QStringLiteral("That video is unavailable."), 0},
        {"the description asked for a sign-in", asksSignIn, describes(description()), false, "chrome",
         Phase::failed, std::nullopt, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        // Set directly in the settings, before the import starts, so no save and no log line comes
        // from it.
        f.delegate->settings().import.signInBrowser = c.signIn;
        const Stub updated(f.folder, "updated", c.updated, downloads(f.makeClipOnce()));
        const Stub shipped(f.folder, "shipped", c.shipped, downloads(f.makeClipOnce()));
        f.use(c.sameCopy ? shipped : updated, &shipped);
        // use() has just set the version to 2099.01.01. Here the shipped copy has to report its
        // own, so that the flow sees the same downloader in both places.
        if (c.sameCopy)
            f.flow().currentYtDlp = [&] { return LinkImportFlow::Downloader{shipped.path, "2024.04.09"}; };
        const QStringList lines = capturedOutput([&] {
            f.delegate->importLink(kLink);
            ASSERT_TRUE(f.waitForRest());
        });
        EXPECT_EQ(f.phase(), c.end);
        if (c.note) {
            EXPECT_EQ(f.model().link().note, c.note);
        }
        // The shipped copy ran only for the retry, or only as the first attempt.
        EXPECT_EQ(shipped.runs().size(), c.sameCopy ? 1 : c.shippedRuns);
        // Both log lines follow from this: the announcement appears with a retry only, and "failed
        // too" only if that retry failed as well.
        const bool retried = c.shippedRuns > 0;
        EXPECT_EQ(hasLine(lines,
                          "link: the updated yt-dlp 2099.01.01 failed; trying again with the app's own "
                          "(2024.04.09)"),
                  retried);
        EXPECT_EQ(hasLine(lines, "link: the app's own failed too; the first answer stands"),
                  retried && c.end == Phase::failed);
        EXPECT_TRUE(stagingFolders().isEmpty());
        EXPECT_FALSE(f.flow().isBusy());
    }
}

TEST(LinkImportFlow, ACancelledFirstAttemptIsNotRetried)
{
    Fixture f;
    const Stub updated(f.folder, "updated", kHangs, kHangs);
    const Stub shipped(f.folder, "shipped", describes(description()), downloads(f.makeClipOnce()));
    f.use(updated, &shipped);
    capturedOutput([&] {
        f.delegate->importLink(kLink);
        // The first attempt has to be running when the cancel comes. It was stopped and so ended
        // without a description, which must not be taken for a plain failure.
        ASSERT_TRUE(waitUntil([&] { return updated.runs().size() == 1; }, 20000));
        f.delegate->cancelLink();
        ASSERT_TRUE(f.waitForRest());
    });
    EXPECT_EQ(f.phase(), Phase::cancelled);
    EXPECT_TRUE(shipped.runs().isEmpty());
}

TEST(LinkImportFlow, ProgressAfterACancelIsIgnored)
{
    Fixture f;
    // The download reports once more when it is told to stop.
    const Stub stub(f.folder, "yt-dlp", describes(description()),
                    "trap 'echo TVPROGRESS 9999 9999; exit 1' INT TERM\necho 'TVPROGRESS 10 100 NA'\n" +
                        kHangs);
    // The trap is set before the first progress line is printed, so once 10 bytes show up in the
    // model the script is ready to answer the stop signal with 9999.
    f.use(stub);
    capturedOutput([&] {
        f.delegate->importLink(kLink);
        ASSERT_TRUE(waitUntil([&] { return f.model().link().downloaded == 10; }, 20000));
        f.delegate->cancelLink();
        ASSERT_TRUE(f.waitForRest());
        // Leaves time for the late progress line to arrive. If it were taken, the record compared
        // below would carry 9999 and the phase could fall back to fetching.
        test::pump(100);
    });
    EXPECT_EQ(f.model().link(), (AppModel::LinkImport{Phase::cancelled, "Cancelled"}));
}

// A link typed without its scheme is read with "https://" before it, and hidden as that address; one the
// link bar refuses (a home server's name and port, no scheme) is said as an address too; a signature that
// a pasted link carries under a name of its own goes, while what says which video it is stays: in the
// output, the day's log and a diagnostics bundle.
TEST(LinkImportFlow, ALinksKeyOrSignatureReachesNoLogOrBundle)
{
    // `typed` is what gets pasted, `said` how the log must give it, and `values` the pieces that
    // may appear nowhere.
    struct Pasted
    {
        QString typed;
        QString said;
        QStringList values;
    };
    // Some entries list two values. The lsig signature holds a hyphen and is split there, so
    // hiding only the part before it would be noticed. The last entry lists none: the ids in a
    // watch link say which video it is and have to stay readable.
    const QList<Pasted> pasted{
        {"cdn.example.com/token/SchemelessTok42/clip.mp4",
         "action: link https://cdn.example.com/token/<redacted>/clip.mp4",
         {"SchemelessTok42"}},
        {"nas.home.example:8096/token/RefusedTok77/clip.mp4",
         "action: link nas.home.example:8096/token/<redacted>/clip.mp4",
         {"RefusedTok77"}},
        {"https://cdn.discordapp.com/attachments/111/222/clip.mp4?ex=65f1a2b3&is=65dfe0b3"
         "&hm=3b1c9f0e2d4a6b8c0e1f2a3b4c5d6e7f8091a2b3c4d5e6f708192a3b4c5d6e7f&",
         "action: link https://cdn.discordapp.com/attachments/111/222/clip.mp4?ex=<redacted>&is=<redacted>"
         "&hm=<redacted>&",
         {"3b1c9f0e2d4a6b8c0e1f2a3b4c5d6e7f"}},
        {"https://video.xx.fbcdn.net/v/t42.1790-2/10000000_n.mp4?_nc_cat=1&_nc_ohc=Xk3pQ7vL2mNAX9rT"
         "&oh=00_AfBcD3fGh1JkLmN0pQrS2tUvWxYz4Ab6Cd8Ef&oe=65F1A2B3",
         "action: link https://video.xx.fbcdn.net/v/t42.1790-2/10000000_n.mp4?_nc_cat=1&_nc_ohc=<redacted>"
         "&oh=<redacted>&oe=<redacted>",
         {"Xk3pQ7vL2mNAX9rT", "AfBcD3fGh1JkLmN0pQrS2tUvWxYz4Ab6Cd8Ef"}},
        {"https://onedrive.live.com/download?cid=ABCDEF0123456789&authkey=!AGk3pQ7vL2mNx9s",
         "action: link https://onedrive.live.com/download?cid=<redacted>&authkey=<redacted>",
         {"AGk3pQ7vL2mNx9s"}},
        {"https://rr3---sn-a.googlevideo.com/videoplayback?expire=1712345678&itag=22"
         "&lsig=AHlkHjAwRQIgVxZ3pQ7vL2mN-x9sT4kB8cD1fE6gH0jK2lM5nP7qR9sUCIQD",
         "action: link "
         "https://rr3---sn-a.googlevideo.com/videoplayback?expire=1712345678&itag=22&lsig=<redacted>",
         {"AHlkHjAwRQIgVxZ3pQ7vL2mN", "x9sT4kB8cD1fE6gH0jK2lM5nP7qR9sUCIQD"}},
        {"https://vod-adaptive-ak.vimeocdn.com/exp=1712345678~acl=%2F123456%2F%2A"
         "~hmac=0f1e2d3c4b5a69788796a5b4c3d2e1f00f1e2d3c/123456/video/clip.mp4",
         "action: link https://vod-adaptive-ak.vimeocdn.com/<redacted>/123456/video/clip.mp4",
         {"0f1e2d3c4b5a69788796a5b4c3d2e1f0"}},
        // Share links keep the key to a person's file in the path.
        {"https://drive.google.com/file/d/1AbCdEfGhIjKlMnOpQrStUvWxYz012345/view?usp=sharing",
         "action: link https://drive.google.com/file/d/<redacted>/view?usp=<redacted>",
         {"1AbCdEfGhIjKlMnOpQrStUvWxYz012345"}},
        {"https://drive.google.com/uc?export=download&id=1ZyXwVuTsRqPoNmLkJiHgFeDcBa987654",
         "action: link https://drive.google.com/uc?export=<redacted>&id=<redacted>",
         {"1ZyXwVuTsRqPoNmLkJiHgFeDcBa987654"}},
        {"https://www.dropbox.com/s/a1b2c3d4e5f6g7h/clip.mp4?dl=1",
         "action: link https://www.dropbox.com/s/<redacted>/clip.mp4?dl=1",
         {"a1b2c3d4e5f6g7h"}},
        {"https://dl.dropboxusercontent.com/s/q9w8e7r6t5y4u3i/clip.mp4",
         "action: link https://dl.dropboxusercontent.com/s/<redacted>/clip.mp4",
         {"q9w8e7r6t5y4u3i"}},
        {"https://1drv.ms/v/s!AkLmNoPqRsTuVwXyZ0123456789",
         "action: link https://1drv.ms/v/<redacted>",
         {"AkLmNoPqRsTuVwXyZ0123456789"}},
        {"https://lh3.googleusercontent.com/pw/AP1GczNkLmNoPqRsTuVw0123=w1920-h1080",
         "action: link https://lh3.googleusercontent.com/pw/<redacted>",
         {"AP1GczNkLmNoPqRsTuVw0123"}},
        {"https://assets.imgix.net/photo.jpg?w=3840&s=f52184e87289c5394937221933577669",
         "action: link https://assets.imgix.net/photo.jpg?w=3840&s=<redacted>",
         {"f52184e87289c5394937221933577669"}},
        // Typed by hand with a blank, refused, and said as one address: the blank does not end it.
        {"https://nas.example/My Videos/token/BlankTok55/clip.mp4",
         "action: link https://nas.example/My Videos/token/<redacted>/clip.mp4",
         {"BlankTok55"}},
        {"https://www.youtube.com/watch?v=dQw4w9WgXcQ&list=PLrAXtmErZgOeiKm4sgNOknGvNjby9efdf&index=3&t=42",
         "action: link https://www.youtube.com/watch?v=dQw4w9WgXcQ&list=PLrAXtmErZgOeiKm4sgNOknGvNjby9efdf"
         "&index=3&t=42",
         {}},
    };
    // The values of all links go into one list, since the log and the bundle hold every link
    // together.
    QStringList values;
    for (const Pasted& p : pasted)
        values += p.values;
    // Returns the first value found in the text, so a failure names what came through; an empty
    // string means that none did.
    const auto leaked = [&](const QString& text) {
        for (const QString& value : values)
            if (text.contains(value))
                return value;
        return QString();
    };

    TempFolder logs;
    // The log folder is shared by the whole process. It is moved to a temporary one and put back
    // below; a new run is started each time so that writing goes on in the right folder.
    const QString savedDirectory = DiagnosticLog::directory();
    DiagnosticLog::setDirectory(logs.file("logs"));
    DiagnosticLog::startNewRun();
    {
        Fixture f;
        // Each run fails at once. The links only have to pass through the logging, and nothing is
        // fetched.
        const Stub stub(f.folder, "yt-dlp", "exit 1", "exit 1");
        f.use(stub);
        for (const Pasted& p : pasted) {
            SCOPED_TRACE(p.typed.toStdString());
            const QStringList lines = capturedOutput([&] {
                f.delegate->importLink(p.typed);
                ASSERT_TRUE(f.waitForRest());
            });
            const QString all = lines.join('\n');
            // Checked together with the leak test below, because a link that was not logged at all
            // would leak nothing either.
            EXPECT_TRUE(hasLine(lines, p.said)) << all.toStdString();
            EXPECT_EQ(leaked(all), QString()) << all.toStdString();
        }
    }
    // Read after the block above has closed, when the delegate is gone and has written its last
    // lines.
    const QString daily = QString::fromUtf8(test::readAll(DiagnosticLog::current().value_or(QString())));
    for (const Pasted& p : pasted)
        EXPECT_TRUE(daily.contains(p.said)) << p.said.toStdString() << " in\n" << daily.toStdString();
    // A second message with the same address in it, which shows that the hiding is not limited to
    // the action line.
    EXPECT_TRUE(daily.contains("link: describing https://cdn.example.com/token/<redacted>/clip.mp4"))
        << daily.toStdString();
    EXPECT_EQ(leaked(daily), QString()) << daily.toStdString();

    DiagnosticsBundle bundle;
    QString zipPath;
    // The bundle is written in the background and gives its path through this signal, so an empty
    // zipPath means that it is not finished.
    QObject::connect(&bundle, &DiagnosticsBundle::finished, [&](const QString& zip) { zipPath = zip; });
    // The paths lie in the temporary folder. The test writes no settings and no crash reports
    // there, so the bundle's link texts come from the logs.
    DiagnosticsSnapshot snapshot;
    snapshot.logFolder = logs.file("logs");
    snapshot.settingsPath = logs.file("settings.json");
    snapshot.crashReportsFrom = logs.file("crashes");
    snapshot.diagnosticsTo = logs.file("out");
    bundle.save(snapshot, QDateTime(QDate(2026, 12, 14), QTime(9, 30, 5)));
    // An EXPECT and not an ASSERT: a failure must not skip the two lines that put the log folder
    // back.
    EXPECT_TRUE(waitUntil([&] { return !zipPath.isEmpty(); }, 15000));
    DiagnosticLog::setDirectory(savedDirectory);
    DiagnosticLog::startNewRun();
    const QMap<QString, QByteArray> zip = readZip(zipPath);
    QString logCopies;
    for (auto it = zip.begin(); it != zip.end(); ++it) {
        // Each entry of the archive is searched, not just the logs. The log copies are collected
        // as well, to show that the links are in there in their hidden form.
        EXPECT_EQ(leaked(QString::fromUtf8(it.value())), QString()) << it.key().toStdString();
        if (it.key().contains("/logs/"))
            logCopies += QString::fromUtf8(it.value());
    }
    for (const Pasted& p : pasted)
        EXPECT_TRUE(logCopies.contains(p.said)) << p.said.toStdString() << " in\n" << logCopies.toStdString();
}

TEST(LinkImportFlow, SecretsInTheLinkAndTheDownloadersOutputAreScrubbedOnStandardOutput)
{
    Fixture f;
    // The second secret comes from the downloader's own error text. The flow repeats that text in
    // its log, so it needs the same treatment as the pasted link.
    const Stub stub(
        f.folder, "yt-dlp",
        "echo 'ERROR: Unable to download: https://cdn.example.com/v?token=QWERTYUIOP123456' >&2\nexit 1",
        "exit 1");
    f.use(stub);
    const QStringList lines = capturedOutput([&] {
        f.delegate->importLink(kLink + "?access_token=ZXCVBNMASDF98765");
        ASSERT_TRUE(f.waitForRest());
    });
    // These two lines prove that both texts were printed. Without them the absence of the secrets
    // would say little.
    EXPECT_TRUE(hasLine(lines, "action: link "));
    EXPECT_TRUE(hasLine(lines, "yt-dlp describe failed"));
    const QString all = lines.join('\n');
    EXPECT_FALSE(all.contains("ZXCVBNMASDF98765")) << all.toStdString();
    EXPECT_FALSE(all.contains("QWERTYUIOP123456")) << all.toStdString();
}

// ---- The decoder probe.

TEST(LinkImportFlow, TheDecoderProbeSaysWhatItMeasuredAndWhatCounts)
{
    // `measured` is what the probe hands over and `published` what the application makes of it.
    // The two differ in the second case, where VP9 decodes but cannot be used without ffmpeg.
    struct Case
    {
        const char* name;
        QMap<QString, bool> answers;
        CodecSupport measured;
        bool ffmpeg;
        QString line;
        CodecSupport published;
    };
    // CodecSupport is given as VP9, AV1 and whether the measurement can be relied on. In the last
    // case H.264 itself failed, so a yes for VP9 counts for nothing; answers that are missing from
    // the map are printed as "no".
    const QList<Case> cases{
        {"all there",
         {{"h264", true}, {"vp9", true}, {"av1", false}, {"nonsense", false}},
         {true, false, true},
         true,
         "decoders: h264 yes, vp9 yes, av1 no, nonsense no -> vp9=true av1=false",
         {true, false, true}},
        {"no ffmpeg",
         {{"h264", true}, {"vp9", true}, {"av1", true}, {"nonsense", false}},
         {true, true, true},
         false,
         "decoders: h264 yes, vp9 yes, av1 yes, nonsense no -> vp9=false av1=true (no ffmpeg, so no VP9)",
         {false, true, true}},
        {"untrustworthy, no ffmpeg, an answer missing",
         {{"h264", false}, {"vp9", true}},
         {false, false, false},
         false,
         "decoders: h264 no, vp9 yes, av1 no, nonsense no -> vp9=false av1=false (NOT trustworthy: H.264 "
         "only)"
         " (no ffmpeg, so no VP9)",
         {false, false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        TempFolder empty;
        // An empty search folder makes ffmpeg impossible to find. It is put back right after
        // probeDecoders, although the answer comes later, so the tool has to be looked up when the
        // probe starts.
        if (!c.ffmpeg)
            ToolLocator::setSearchFolders({empty.path()});
        std::function<void(const DecoderProbe::Measurement&)> answer;
        // Keeps the callback instead of measuring. The test decides when the answer arrives and
        // can look at the state before it.
        f.delegate->measureDecoders = [&](std::function<void(const DecoderProbe::Measurement&)> done) {
            answer = std::move(done);
        };
        f.delegate->probeDecoders();
        ToolLocator::setSearchFolders({});
        ASSERT_TRUE(answer);
        EXPECT_FALSE(f.model().codecSupport());
        const QStringList lines = capturedOutput([&] { answer({c.measured, c.answers}); });
        EXPECT_EQ(lines, QStringList{c.line});
        EXPECT_EQ(f.model().codecSupport(), c.published);
        // Later readers get the one result at once.
        std::optional<CodecSupport> later;
        // No event loop runs between this call and the check, so await has to call back
        // immediately when the result is known.
        f.delegate->decoderProbe()->await(f.delegate.get(), [&](const CodecSupport& s) { later = s; });
        EXPECT_EQ(later, c.published);
    }
}

TEST(LinkImportFlow, TheImportWaitsForTheProbeWithoutBlocking)
{
    Fixture f(0);
    const Stub stub(f.folder, "yt-dlp", describes(description()), downloads(f.makeClipOnce()));
    f.use(stub);
    std::function<void(const DecoderProbe::Measurement&)> answer;
    f.delegate->measureDecoders = [&](std::function<void(const DecoderProbe::Measurement&)> done) {
        answer = std::move(done);
    };
    // Started but not answered: the import finds a probe that is still open and has to wait for
    // it.
    f.delegate->probeDecoders();
    capturedOutput([&] {
        f.delegate->importLink(kLink);
        ASSERT_TRUE(waitUntil([&] { return stub.runs().size() == 1; }, 20000));
        // The main thread keeps serving while the import waits for the probe.
        int ticks = 0;
        QTimer timer;
        // In 400 ms a 10 ms timer could fire about 40 times. More than five is enough to show that
        // the thread was not blocked, with room for a slow machine.
        QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
        timer.start(10);
        test::pump(400);
        EXPECT_GT(ticks, 5);
        EXPECT_EQ(f.phase(), Phase::looking);
        // VP9 yes, AV1 no, reliable. The sheet appears only after this call.
        answer({{true, false, true}, {{"h264", true}, {"vp9", true}, {"av1", false}, {"nonsense", false}}});
        ASSERT_TRUE(waitUntil([&] { return f.phase() == Phase::choosing; }, 20000));
    });
    // VP9 decodes here now: the 2160p row plays and carries no warning.
    const AppModel::Picker picker = *f.model().link().picker;
    EXPECT_TRUE(picker.rows[0].option.playable);
    EXPECT_EQ(picker.rows[0].warning, "");
    // Ends the import while the fixture and the callbacks above still exist.
    capturedOutput([&] {
        f.delegate->cancelLink();
        ASSERT_TRUE(f.waitForRest());
    });
}

// At launch the probe measures only after the first picture: a link described before then waits for its
// answer as well, and offers what it says rather than H.264 alone.
TEST(LinkImportFlow, AnImportDescribedBeforeTheLaunchProbeMeasuredWaitsForIt)
{
    Fixture f(0);
    const Stub stub(f.folder, "yt-dlp", describes(description()), downloads(f.makeClipOnce()));
    f.use(stub);
    f.delegate->playbackControllerFactory = [] {
        SystemWatcher::Sources sources;
        // A fixed answer, so the launch does not depend on the state of the real displays.
        sources.displaysAsleep = [] { return std::optional<bool>(false); };
        return std::make_unique<PlaybackController>(sources);
    };
    std::function<void(const DecoderProbe::Measurement&)> answer;
    f.delegate->measureDecoders = [&](std::function<void(const DecoderProbe::Measurement&)> done) {
        answer = std::move(done);
    };
    capturedOutput([&] {
        f.delegate->applicationDidFinishLaunching();
        f.delegate->importLink(kLink);
        // Nothing is measured inside the launch, yet there is an answer to wait for.
        EXPECT_FALSE(answer);
        ASSERT_TRUE(f.delegate->decoderProbe());
        EXPECT_FALSE(f.delegate->decoderProbe()->value());
        // Both are needed before the phase means anything: the description has run, and the probe
        // has asked for its measurement.
        ASSERT_TRUE(waitUntil([&] { return stub.runs().size() == 1 && answer; }, 20000));
        test::pump(200);
        EXPECT_EQ(f.phase(), Phase::looking);
        answer({{true, false, true}, {{"h264", true}, {"vp9", true}, {"av1", false}, {"nonsense", false}}});
        ASSERT_TRUE(waitUntil([&] { return f.phase() == Phase::choosing; }, 20000));
    });
    // Copied and checked without ending the test, so that the cancel and applicationWillTerminate
    // below are reached in any case. The ASSERT on it comes last.
    const std::optional<AppModel::Picker> picker = f.model().link().picker;
    if (picker) {
        EXPECT_TRUE(picker->rows[0].option.playable);
        EXPECT_EQ(picker->rows[0].warning, "");
    }
    capturedOutput([&] {
        f.delegate->cancelLink();
        EXPECT_TRUE(f.waitForRest());
        f.delegate->applicationWillTerminate();
    });
    ASSERT_TRUE(picker);
}

// A link pasted as the application starts waits for the launch's check of the downloader, and only then
// runs the copy that check settled on. The window thread never runs the downloader itself: the stand-in
// answers its version only while the window thread's heartbeat goes on, and says when it stopped.
TEST(LinkImportFlow, ALinkPastedAtLaunchWaitsForTheDownloaderCheckOffTheWindowThread)
{
    Fixture f;
    // With the version file gone, the launch can learn the shipped copy's version only by running
    // it.
    f.delegate->bundledYtDlpVersionFile.clear();
    const QString beat = f.folder.write("heartbeat", "0");
    const QByteArray quotedBeat = "'" + QFile::encodeName(beat) + "'";
    // The script remembers the heartbeat and polls until it changes, at most 250 times 0.02
    // seconds, about 5 seconds. If the window thread were waiting for this run, its timer could
    // not write, and the script would give up and leave "window-stopped" in the calls file.
    const QByteArray version = "start=$(cat " + quotedBeat + "); i=0\nwhile [ \"$(cat " + quotedBeat +
                               ")\" = \"$start\" ]; do\n  i=$((i+1))\n"
                               "  if [ $i -ge 250 ]; then echo window-stopped >> \"$calls\"; exit 1; fi\n"
                               "  sleep 0.02\ndone\necho 2023.03.04";
    // Describing hangs, since the test only needs to see that it began.
    const Stub stub(f.folder, "yt-dlp", kHangs, kHangs, version);
    // currentYtDlp is left as the delegate set it, so the import uses the application's own
    // choice. The other tests replace it through use().
    f.delegate->bundledYtDlp = stub.path;
    f.delegate->playbackControllerFactory = [] {
        SystemWatcher::Sources sources;
        sources.displaysAsleep = [] { return std::optional<bool>(false); };
        return std::make_unique<PlaybackController>(sources);
    };
    // Answers at once, which leaves the downloader check as the thing the import waits for.
    f.delegate->measureDecoders = [](std::function<void(const DecoderProbe::Measurement&)> done) {
        done({{true, false, true}, {{"h264", true}}});
    };
    int beats = 0;
    QTimer heartbeat;
    // The count is raised before it is written, so the first beat is "1" and already differs from
    // the "0" in the file.
    QObject::connect(&heartbeat, &QTimer::timeout,
                     [&] { f.folder.write("heartbeat", QByteArray::number(++beats)); });
    heartbeat.start(20);

    const QStringList lines = capturedOutput([&] {
        f.delegate->applicationDidFinishLaunching();
        f.delegate->importLink(kLink);
        ASSERT_TRUE(waitUntil([&] { return stub.runs().contains("describe"); }, 30000));
        f.delegate->cancelLink();
        EXPECT_TRUE(f.waitForRest());
        f.delegate->applicationWillTerminate();
    });
    const QString all = lines.join('\n');
    EXPECT_TRUE(stub.runs().contains("version")) << stub.runs().join(' ').toStdString();
    EXPECT_FALSE(stub.runs().contains("window-stopped")) << stub.runs().join(' ').toStdString();
    // Positions of the first matching lines, -1 while not found. The check has to be logged before
    // the attempt: with both missing, -1 > -1 is false and the test fails as well.
    qsizetype checked = -1;
    qsizetype attempt = -1;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (checked < 0 && lines.at(i).startsWith("downloader: using " + stub.path + " (2023.03.04)"))
            checked = i;
        if (attempt < 0 && lines.at(i).startsWith("link: with yt-dlp "))
            attempt = i;
    }
    EXPECT_GE(checked, 0) << all.toStdString();
    EXPECT_GT(attempt, checked) << all.toStdString();
    EXPECT_TRUE(lines.contains("link: with yt-dlp 2023.03.04 at " + stub.path)) << all.toStdString();
}

TEST(LinkImportFlow, TheRealProbeAnswersOnceForTheShippedClips)
{
    Fixture f;
    const QStringList lines = capturedOutput([&] {
        // Nothing replaces measureDecoders here, so the real measurement runs. The result must not
        // be there when the call returns, which shows that it works in the background.
        f.delegate->probeDecoders();
        EXPECT_FALSE(f.model().codecSupport());
        ASSERT_TRUE(waitUntil([&] { return f.model().codecSupport().has_value(); }, 60000));
    });
    ASSERT_EQ(lines.size(), 1);
    // Only H.264 is required to decode. What is said of VP9 and AV1 depends on the machine.
    EXPECT_TRUE(lines[0].startsWith("decoders: h264 yes, ")) << lines[0].toStdString();
    EXPECT_TRUE(f.model().codecSupport()->trustworthy);
}

// ---- The sweep of leftover work folders at launch.

TEST(LinkImportFlow, TheSweepRemovesOnlyOurOwnLeftoverFolders)
{
    Fixture f;
    TempFolder outside;
    const QString precious = outside.write("keep.txt", "keep");
    // Work folders live in two places, and the sweep has to cover both.
    const QString jobs = *WorkFolder::placeFolder(WorkFolder::Place::media);
    const QString small = *WorkFolder::placeFolder(WorkFolder::Place::small);

    // With nothing left behind the sweep prints no line. This also makes sure that the count below
    // starts from zero.
    EXPECT_TRUE(capturedOutput([&] { f.delegate->sweepStaleLinkFolders(); }).isEmpty());

    // A folder with a subfolder and a file in it, so that removing only empty folders would not be
    // enough.
    QDir().mkpath(jobs + "/tavimora-link-ab12cd34/tmp");
    QFile(jobs + "/tavimora-link-ab12cd34/tmp/part").open(QIODevice::WriteOnly);
    QDir().mkpath(small + "/tavimora-upscale-x9");
    // Holds the prefix in the middle of its name, so a search for it anywhere in the name would
    // wrongly take this folder.
    QDir().mkpath(jobs + "/old-tavimora-link-1");
    // A link with a matching prefix that leads out of the work area. It has to stay, and so does
    // the file behind it.
    ASSERT_TRUE(QFile::link(outside.path(), jobs + "/tavimora-pingpong-link"));
    // A folder in use by this very process. It has to survive although its prefix matches, for as
    // long as the object is held.
    Result<WorkFolder> live = WorkFolder::make(WorkFolder::kRepackPrefix);
    ASSERT_TRUE(live);

    const QStringList lines = capturedOutput([&] { f.delegate->sweepStaleLinkFolders(); });
    // Two of the five: the link import's folder in one place and the upscale folder in the other.
    EXPECT_EQ(lines, QStringList{"link: removed 2 import folder(s) an earlier run left behind"});
    EXPECT_FALSE(QFileInfo::exists(jobs + "/tavimora-link-ab12cd34"));
    EXPECT_FALSE(QFileInfo::exists(small + "/tavimora-upscale-x9"));
    EXPECT_TRUE(QFileInfo(jobs + "/old-tavimora-link-1").isDir());
    EXPECT_TRUE(QFileInfo(jobs + "/tavimora-pingpong-link").isSymLink());
    EXPECT_EQ(test::readAll(precious), "keep");
    EXPECT_TRUE(QFileInfo(live->path()).isDir());

    // The sweep is meant to leave these two, so the test takes them away itself. Otherwise they
    // would stay in the shared work area. Removing the link does not touch its target.
    QFile::remove(jobs + "/tavimora-pingpong-link");
    QDir(jobs + "/old-tavimora-link-1").removeRecursively();
}

// ---- Rules of the flow.

TEST(LinkImportFlow, RunningTimes)
{
    // Rounding to whole seconds comes before the split: 3599.4 stays at 59:59, while 3599.5
    // becomes 3600 and so 1:00:00. 4000 seconds are one hour, 6 minutes and 40 seconds; the
    // minutes get a leading zero only after an hour.
    const QList<std::pair<double, QString>> cases{{600, "10:00"}, {3599.4, "59:59"}, {3599.5, "1:00:00"},
                                                  {754, "12:34"}, {4000, "1:06:40"}, {0.4, "0:00"},
                                                  {59.5, "1:00"}};
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(LinkImportFlow::runningTime(seconds), text) << seconds;
}

TEST(LinkImportFlow, PickerRows)
{
    // The width follows from the height at 16:9 in whole numbers, so 1440 gives 2560.
    const auto option = [](const QString& id, int height, VideoCodecFamily codec, const QString& name,
                           std::optional<double> fps, bool hdr, std::optional<qint64> bytes, bool playable) {
        VideoFormatChoice format;
        format.formatID = id;
        format.width = height * 16 / 9;
        format.height = height;
        format.fps = fps;
        format.codec = codec;
        format.codecName = name;
        format.hdr = hdr;
        format.bytes = bytes;
        return ResolutionOption{format, playable};
    };
    // Each row carries one odd value: no size, HDR with a fraction in its frame rate, a rate of 0
    // that is left out of the headline, and sizes on both sides of 1 MB. 52428800 bytes are
    // exactly 50 MB.
    const QList<ResolutionOption> options{
        option("401", 4320, VideoCodecFamily::av1, "av01.0.16M.10", 24, false, std::nullopt, false),
        option("337", 2160, VideoCodecFamily::vp9, "vp9.2", 59.94, true, 52428800, true),
        option("300", 1440, VideoCodecFamily::other, "hev1", 0.0, false, 1000, false),
        option("137", 1080, VideoCodecFamily::h264, "avc1", 30.5, false, 1048576 * 3 / 2, true),
    };
    const CodecSupport support{true, false, true};
    const QList<QSize> screens{QSize(2560, 1440)};

    // No row is preselected here, and a reason is given. The reason is added to the title with a
    // dash and a full stop; the last check below shows the title alone when it is empty.
    const AppModel::Picker sheet = LinkImportFlow::picker("Title", options, std::nullopt, support, screens,
                                                          true, "your preferred 720p is not offered");
    EXPECT_EQ(sheet.subtitle, "Title — your preferred 720p is not offered.");
    EXPECT_TRUE(sheet.mayBeIncomplete);
    ASSERT_EQ(sheet.rows.size(), 4);
    EXPECT_EQ(sheet.rows[0].headline, "4320p · AV1 · 24fps");
    // VP9 decodes in this setup, so the advice may name a VP9 row. Where it does not, the
    // end-to-end test expects H.264 alone to be suggested.
    EXPECT_EQ(sheet.rows[0].warning, "This computer has no AV1 decoder. Pick a VP9 row, or 1080p or lower.");
    EXPECT_EQ(sheet.rows[0].size, "size not stated");
    EXPECT_EQ(sheet.rows[1].headline, "2160p · VP9 · 60fps · HDR");
    EXPECT_EQ(sheet.rows[1].warning, "");
    EXPECT_EQ(sheet.rows[1].size, "50 MB");
    EXPECT_EQ(sheet.rows[2].headline, "1440p · hev1");
    EXPECT_EQ(sheet.rows[2].warning,
              "This computer cannot decode this format. Pick 1080p or lower, which plays as it is.");
    EXPECT_EQ(sheet.rows[2].size, "under 1 MB");
    // 30.5 frames per second round to the even 30; 1.5 MB to the even 2.
    EXPECT_EQ(sheet.rows[3].headline, "1080p · H.264 · 30fps");
    EXPECT_EQ(sheet.rows[3].size, "2 MB");
    EXPECT_EQ(sheet.rows[3].advice, ResolutionAdvice::describeImport(1920, 1080, screens));
    // Without a preselection the first playable row is selected; with none playable, nothing.
    EXPECT_EQ(sheet.preselectedHeight, 2160);
    EXPECT_EQ(LinkImportFlow::picker("T", options, options[3], support, screens, false, "").preselectedHeight,
              1080);
    EXPECT_EQ(LinkImportFlow::picker("T", {options[0], options[2]}, std::nullopt, support, {}, false, "")
                  .preselectedHeight,
              std::nullopt);
    EXPECT_EQ(LinkImportFlow::picker("T", {}, std::nullopt, support, {}, false, "").subtitle, "T");
}

TEST(LinkImportFlow, ScreensInPixels)
{
    using Frame = LinkImportFlow::ScreenFrame;
    // Geometry times pixel ratio, each half going away from zero (never to the even neighbour, never
    // cut off), in the order the screens are given.
    const QList<Frame> screens{
        {QSize(1920, 1080), 1}, {QSize(1280, 720), 1.5}, {QSize(1707, 1001), 1.5}, {QSize(1365, 767), 1.25},
        {QSize(5, 3), 0.5},     {QSize(853, 481), 2.25}, {QSize(0, 0), 2},
    };
    // The halves tell the rounding rules apart: 2560.5 must give 2561, where rounding to even
    // would give 2560, and 958.75 must give 959, where cutting off would give 958.
    const QList<QSize> expected{
        QSize(1920, 1080), QSize(1920, 1080), QSize(2561, 1502), // 2560.5 and 1501.5
        QSize(1706, 959),                                        // 1706.25 and 958.75
        QSize(3, 2),                                             // 2.5 and 1.5
        QSize(1919, 1082),                                       // 1919.25 and 1082.25
        QSize(0, 0),
    };
    EXPECT_EQ(LinkImportFlow::pixelScreens(screens), expected);
    EXPECT_EQ(LinkImportFlow::pixelScreens(QList<Frame>{}), QList<QSize>{});

    // The connected screens: each as many pixels as the X server gives it, in the platform's order. A run
    // of this test in a child where Qt counts two pixels a point says the same.
    const QList<QSize> here = LinkImportFlow::pixelScreens(QGuiApplication::screens());
    // The child has to end here. If it went on, it would start a child of its own, and that one
    // the next.
    if (qEnvironmentVariableIsSet(kScreensChild)) {
        // The pixel ratio goes first, so the parent can tell that the scale factor took effect and
        // that equal sizes are not just an unscaled run.
        QStringList words{QString::number(qApp->devicePixelRatio())};
        for (const QSize& size : here)
            words << QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
        std::cout << "screens: " << words.join(' ').toStdString() << std::endl;
        return;
    }
    // Asks the X server itself, a source that knows nothing of Qt's scaling. It prints one
    // "dimensions" line for each of its screens.
    QProcess xdpyinfo;
    xdpyinfo.start("xdpyinfo", {});
    ASSERT_TRUE(xdpyinfo.waitForFinished(10000));
    QStringList server;
    QRegularExpressionMatchIterator found =
        QRegularExpression(R"(dimensions:\s+(\d+x\d+) pixels)")
            .globalMatch(QString::fromLocal8Bit(xdpyinfo.readAllStandardOutput()));
    while (found.hasNext())
        server << found.next().captured(1);
    // The test needs a display with two screens. With one, the order of the sizes could not be
    // checked.
    ASSERT_EQ(server.size(), 2);
    QStringList sizes;
    for (const QSize& size : here)
        sizes << QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
    EXPECT_EQ(sizes, server);

    QProcess child;
    // Starts from the parent's environment, so the child finds the same display, and adds the
    // marker and the doubled scale.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(kScreensChild, "1");
    environment.insert("QT_SCALE_FACTOR", "2");
    child.setProcessEnvironment(environment);
    // Runs this same program with a filter for this one test; the marker in the environment sends
    // it into the short branch above.
    child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=LinkImportFlow.ScreensInPixels"});
    ASSERT_TRUE(child.waitForFinished(60000));
    // The test framework prints lines of its own around the answer, so ^ and $ have to match at
    // each line.
    const QRegularExpressionMatch said =
        QRegularExpression("^screens: (.*)$", QRegularExpression::MultilineOption)
            .match(QString::fromUtf8(child.readAllStandardOutput()));
    ASSERT_TRUE(said.hasMatch()) << child.readAllStandardError().toStdString();
    // Qt reports about half the geometry at twice the ratio, and the product has to come out at
    // the server's sizes again.
    EXPECT_EQ(said.captured(1), "2 " + server.join(' '));
}
