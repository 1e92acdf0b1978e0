/*
 * Drives the building of reversed and upscaled wallpaper copies through a whole delegate, with its
 * library, placement and cache in a temporary folder. A switch on the delegate starts a job that
 * shows in the model; the work runs off the main thread, and its end arrives through the event
 * loop. So the tests wait for the model's job to vanish before they look at the item, its note,
 * the notice, the placement record and the captured log lines. Tools are real, scripted or absent,
 * according to the folders the process-wide tool locator is given. Library items are plain values,
 * so a test fetches an item again by id to see what a job changed.
 */
#include "AppTestSupport.h"
#include "AppLog.h"
#include "LockHolder.h"

#include "PingPongJobs.h"
#include "PlacementController.h"
#include "UpscaleJobs.h"

#include "Library/PingPongManifest.h"
#include "Library/Upscale.h"
#include "Loops/PingPongBuilder.h"
#include "Processes/ToolLocator.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QStandardPaths>
#include <QThread>

#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <sys/stat.h>

using namespace tavimora;
using namespace tavimora::apptest;

namespace {

// Stands for a trim with no end. With a start of 0 it gives the cache path of the untrimmed clip,
// the one whose file name ends in "-0-end".
constexpr double kEnd = std::numeric_limits<double>::infinity();

// The text must lie within a single line, at any position. Callers can therefore leave off a
// varying tail, such as the seconds after "built ... in ".
bool hasLine(const QStringList& lines, const QString& text)
{
    for (const QString& line : lines)
        if (line.contains(text))
            return true;
    return false;
}

// The tool locator looks only in the given folders while a test runs.
struct ToolFolders
{
    // The search folders are global to the process, so the object needs a name and must live as
    // long as the lookups it is meant to steer.
    explicit ToolFolders(const QStringList& folders) { ToolLocator::setSearchFolders(folders); }
    // Puts back the empty list, not the folders set before. When two of these overlap, the end of
    // the inner one also ends the effect of the outer one.
    ~ToolFolders() { ToolLocator::setSearchFolders({}); }
};

// Writes a shell script that can stand in for a tool. The owner's execute bit is added to the
// permissions the file already has, because without it the script could not be started as a
// program.
QString script(const TempFolder& folder, const QString& name, const QString& body)
{
    const QString path = folder.write(name, ("#!/bin/sh\n" + body).toUtf8());
    QFile::setPermissions(path, QFile::permissions(path) | QFile::ExeOwner);
    return path;
}

// Member order matters: the delegate and the cache path are both initialised from the folder, so
// it comes first. Destruction runs the other way, so the delegate is gone before its folder is.
struct Fixture
{
    TempFolder folder;
    std::unique_ptr<AppDelegate> delegate = makeDelegate(folder);
    QString cache = folder.file(QStringLiteral("cache"));

    Fixture() { aim(); }
    // These settings live in the delegate's own job objects, so each new delegate needs them
    // again. The fixed 1920x1080 screen keeps the upscale offers and target sizes independent of
    // the screens the tests run on.
    void aim()
    {
        delegate->pingPongJobs().cacheRoot = cache;
        delegate->upscaleJobs().cacheRoot = cache;
        delegate->upscaleJobs().screenPixelSizes = [] { return QList<QSize>{QSize(1920, 1080)}; };
    }
    // Starts again on the same library while another process holds it, as a second Tavimora would.
    std::unique_ptr<test::LockHolder> reopenHeldElsewhere()
    {
        // Copied out while the delegate still exists, since the next line destroys it along with
        // its library.
        const QString root = delegate->library().root();
        // The old delegate goes before the holder takes library.lock, so that the lock is held by
        // the other process alone when the new delegate opens the library.
        delegate.reset();
        auto holder = std::make_unique<test::LockHolder>(root + "/library.lock");
        EXPECT_TRUE(holder->holding());
        delegate = makeDelegate(folder);
        EXPECT_TRUE(delegate->library().inUseElsewhere());
        aim();
        // The caller has to keep the holder in a variable for the rest of the test; a dropped
        // result would end the hold at once.
        return holder;
    }
    // A failed import marks the test as failed with the library's reason, but still returns an
    // empty item, so the test runs on and later checks may fail as a consequence.
    LibraryItem import(const QString& path)
    {
        const std::optional<LibraryItem> item = delegate->library().importItem(path);
        EXPECT_TRUE(item) << path.toStdString() << ": "
                          << delegate->library().lastError().value_or(QString()).toStdString();
        return item.value_or(LibraryItem());
    }
    // Gives the item as the library has it now, whereas a value returned by import stays as it was
    // then. The id must still be in the library, because the result of find is dereferenced
    // unchecked.
    LibraryItem item(const QString& id) { return *delegate->library().find(id); }
    bool pingPongIdle() { return !delegate->model().pingPongJob(); }
    bool upscaleIdle() { return !delegate->model().upscaleJob(); }
    // An id without a note gives an empty string, so comparing with QString() checks that nothing
    // was told to the user.
    QString pingPongNote(const QString& id) { return delegate->model().pingPongNotes().value(id); }
    QString upscaleNote(const QString& id) { return delegate->model().upscaleNotes().value(id); }
};

}

TEST(PingPongJobs, SwitchingOnBuildsOnceAndPlaysTheCopy)
{
    Fixture f;
    const LibraryItem clip = f.import(makeClip(f.folder, "loop.mp4", "red", 1));
    const LibraryItem still = f.import(makeStill(f.folder, "still.png", Qt::blue));

    QStringList lines = capturedOutput([&] {
        // The still comes first on purpose: had it started a job, the clip's switch right after it
        // would have been refused, as only one job runs at a time.
        f.delegate->setPingPong(still.id, true);
        f.delegate->setPingPong(clip.id, true);
        ASSERT_TRUE(f.delegate->model().pingPongJob());
        // Read straight after the call, with no event loop in between, so the job and its first
        // note must be set before setPingPong returns.
        EXPECT_EQ(f.delegate->model().pingPongJob()->note, QStringLiteral("Measuring the clip…"));
        // One job at a time: a rebuild of the same item is refused too, and leaves the job alone.
        f.delegate->rebuildPingPong(clip.id);
        EXPECT_EQ(f.pingPongNote(clip.id), QStringLiteral("Another wallpaper's reversed copy is being built. "
                                                          "Try again when it is done."));
        EXPECT_EQ(f.delegate->model().pingPongJob()->itemID, clip.id);
        ASSERT_TRUE(waitUntil([&] { return f.pingPongIdle(); }, 60000));
    });
    EXPECT_FALSE(hasLine(lines, still.id));
    EXPECT_TRUE(hasLine(lines, "action: pingpong " + clip.id + " on"));
    EXPECT_TRUE(hasLine(lines, "pingpong: building " + clip.id + " trim=0.0..end"));
    // The copy's name is made of the first 16 characters of the source's SHA-256, then the trim's
    // start and end. Here nothing is trimmed, hence "0" and "end".
    EXPECT_TRUE(hasLine(lines, "pingpong: " + clip.id + " built " + clip.sha256.left(16) +
                                   "-0-end.mp4 (1 segment(s), libx264)"));

    const LibraryItem built = f.item(clip.id);
    EXPECT_TRUE(built.pingPongEnabled);
    const std::optional<QString> copy = f.delegate->pingPongJobs().usablePingPongCopy(built);
    ASSERT_TRUE(copy);
    EXPECT_EQ(built.pingPongPath, copy);
    // The record is looked up by the path of the library's own file, but its path names the copy:
    // placement plays the copy while the item keeps its original.
    EXPECT_EQ(f.delegate->placement().record(f.delegate->library().path(built)).path, *copy);
    ASSERT_TRUE(f.delegate->model().notice());
    EXPECT_EQ(f.delegate->model().notice()->text, built.title + " now loops forwards and backwards");
    EXPECT_TRUE(f.delegate->model().hasPingPongCopy(built));

    // Off keeps the copy; on again finds it without building.
    lines = capturedOutput([&] {
        f.delegate->setPingPong(clip.id, false);
        EXPECT_FALSE(f.item(clip.id).pingPongEnabled);
        f.delegate->setPingPong(clip.id, true);
        // Checked without waiting, since a job would already show in the model at this point.
        // Being idle here means the stored copy was found and no build began.
        EXPECT_TRUE(f.pingPongIdle());
    });
    EXPECT_TRUE(hasLine(lines, "pingpong: " + clip.id + " already has a copy for this trim"));
    EXPECT_TRUE(f.item(clip.id).pingPongEnabled);
}

TEST(PingPongJobs, SwitchingOffWinsAndARemovedItemTakesItsCopy)
{
    Fixture f;
    const LibraryItem clip = f.import(makeClip(f.folder, "loop.mp4", "green", 2));
    // Off follows on before the event loop has run, so the job is cancelled at its very start and
    // leaves no usable copy.
    f.delegate->setPingPong(clip.id, true);
    f.delegate->setPingPong(clip.id, false);
    ASSERT_TRUE(waitUntil([&] { return f.pingPongIdle(); }, 60000));
    EXPECT_FALSE(f.item(clip.id).pingPongEnabled);
    EXPECT_EQ(f.pingPongNote(clip.id), QStringLiteral("The reversed copy was cancelled."));
    EXPECT_EQ(f.delegate->pingPongJobs().usablePingPongCopy(clip), std::nullopt);

    // Off after the copy was stored but before the job's end reached the main thread: off still wins.
    f.delegate->setPingPong(clip.id, true);
    // The manifest is the sign that the copy has been stored, and its path is worked out from the
    // cache root, the source's hash and the trim.
    const QString manifest = PingPong::manifestPath(PingPong::cachePath(f.cache, clip.sha256, 0, kEnd));
    // Waits up to 600 times 100 ms, which is 60 seconds. Sleeping blocks the main thread, so the
    // job can finish its work while its end stays queued; waitUntil would let that end through and
    // lose the moment under test.
    for (int i = 0; i < 600 && !QFileInfo::exists(manifest); ++i)
        QThread::msleep(100); // without running the event loop
    ASSERT_TRUE(QFileInfo::exists(manifest));
    f.delegate->setPingPong(clip.id, false);
    ASSERT_TRUE(waitUntil([&] { return f.pingPongIdle(); }, 60000));
    EXPECT_FALSE(f.item(clip.id).pingPongEnabled);
    EXPECT_EQ(f.pingPongNote(clip.id), QStringLiteral("The reversed copy was cancelled."));
    EXPECT_FALSE(f.delegate->model().notice());

    // The item goes while its copy is built (once the source is open for the forward run): the finished
    // copy goes too.
    QDir(f.cache + "/cache/pingpong").removeRecursively();
    // The cache was emptied first because the copy stored above could otherwise be found again,
    // and no build would be running when the item is removed.
    f.delegate->setPingPong(clip.id, true);
    ASSERT_TRUE(waitUntil([&] { return f.delegate->model().pingPongJob()->progress > 0.5; }, 60000));
    ASSERT_TRUE(f.delegate->library().remove(clip.id));
    ASSERT_TRUE(waitUntil([&] { return f.pingPongIdle(); }, 60000));
    // The path holds "cache" twice: the fixture's cache root is itself a folder of that name, and
    // the jobs keep their files under cache/pingpong inside it.
    EXPECT_TRUE(QDir(f.cache + "/cache/pingpong").entryList({"*.mp4"}, QDir::Files).isEmpty());
}

// A copy built for a library that then refuses to record it plays nowhere: no notice, the item unchanged,
// and the library's reason in the log.
TEST(PingPongJobs, ACopyTheLibraryDoesNotRecordIsNotAnnounced)
{
    Fixture f;
    // Imported while this delegate still owns the library; the item is then read back by the
    // delegate that finds the library held elsewhere.
    const LibraryItem clip = f.import(makeClip(f.folder, "loop.mp4", "red", 1));
    const auto holder = f.reopenHeldElsewhere();
    const QStringList lines = capturedOutput([&] {
        f.delegate->setPingPong(clip.id, true);
        ASSERT_TRUE(f.delegate->model().pingPongJob());
        ASSERT_TRUE(waitUntil([&] { return f.pingPongIdle(); }, 60000));
    });
    // The build itself succeeds. Only recording it on the item is refused, which the next line of
    // the log tells with the library's reason.
    EXPECT_TRUE(hasLine(lines, "pingpong: " + clip.id + " built ")) << lines.join('\n').toStdString();
    EXPECT_TRUE(hasLine(lines, "pingpong: " + clip.id + " not stored — The library at " +
                                   f.delegate->library().root() + " is in use by another Tavimora"))
        << lines.join('\n').toStdString();
    EXPECT_FALSE(f.delegate->model().notice());
    EXPECT_EQ(f.pingPongNote(clip.id), QString());
    EXPECT_FALSE(f.item(clip.id).pingPongEnabled);
    EXPECT_EQ(f.item(clip.id).pingPongPath, std::nullopt);
}

TEST(PingPongJobs, RefusalsAndTheDecisionAfterAnEdit)
{
    Fixture f;
    const LibraryItem clip = f.import(makeClip(f.folder, "loop.mp4", "red", 1));
    {
        // Kept in a block of its own so that the empty tool folder stops applying before the next
        // step, which needs the real ffmpeg and ffprobe.
        ToolFolders none({f.folder.file("no-tools")});
        f.delegate->setPingPong(clip.id, true);
        EXPECT_EQ(
            f.pingPongNote(clip.id),
            QStringLiteral("Tavimora's copy of ffmpeg is missing, so the reversed copy cannot be built."));
        EXPECT_TRUE(f.pingPongIdle());
    }

    // An enabled item whose trim changed: a short window is rebuilt at once.
    LibraryItem trimmed = clip;
    trimmed.pingPongEnabled = true;
    trimmed.trimEnd = 0.5;
    // The edit is stored before afterEdit is told of it, as the outcome is checked on the
    // library's item and not on this local copy.
    ASSERT_TRUE(f.delegate->library().update(trimmed));
    QStringList lines = capturedOutput([&] {
        f.delegate->pingPongJobs().afterEdit(trimmed);
        // The clip is measured before any job appears, so idle is also true at the beginning.
        // Waiting for the job first keeps the second wait from passing before the build has
        // started.
        ASSERT_TRUE(waitUntil([&] { return f.delegate->model().pingPongJob().has_value(); }, 20000));
        ASSERT_TRUE(waitUntil([&] { return f.pingPongIdle(); }, 60000));
    });
    EXPECT_TRUE(hasLine(lines, "pingpong: " + clip.id + " after the edit: rebuildNow (0.50 s kept)"));
    EXPECT_TRUE(hasLine(lines, "trim=0.0..0.5"));
    EXPECT_TRUE(f.delegate->pingPongJobs().usablePingPongCopy(f.item(clip.id)));

    // A long window only asks; the cost is told for the whole file.
    test::TempFolder tools;
    // Measuring needs only the ffprobe script, which reports 120 seconds. The ffmpeg script has to
    // be there to be found, but fails at once if anything runs it.
    script(tools, "ffmpeg", "exit 1\n");
    script(tools, "ffprobe",
           "echo '{\"streams\": [{\"codec_type\": \"video\", \"width\": 320, \"height\": 180, "
           "\"r_frame_rate\": \"30/1\"}], \"format\": {\"duration\": \"120.000000\"}}'\n");
    ToolFolders fake({tools.path()});
    // With no trim start, 100 of the reported 120 seconds are kept, the figure in the log line
    // below. The 0.5 seconds kept above were rebuilt unasked; this much leads only to a question
    // in the note.
    trimmed.trimEnd = 100;
    ASSERT_TRUE(f.delegate->library().update(trimmed));
    lines = capturedOutput([&] {
        f.delegate->pingPongJobs().afterEdit(trimmed);
        ASSERT_TRUE(waitUntil([&] { return f.pingPongNote(clip.id).startsWith(u"The new trim"); }, 20000));
    });
    EXPECT_TRUE(hasLine(lines, "after the edit: offerRebuild (100.00 s kept)"));
    EXPECT_TRUE(
        f.pingPongNote(clip.id).startsWith(u"The new trim needs the reversed copy built again. About 1 MB"));
    EXPECT_TRUE(f.pingPongIdle());
}

// The loop is switched off while the clip is measured after a trim edit: the decision that follows finds
// it off and neither builds nor switches it back on.
TEST(PingPongJobs, ALoopSwitchedOffWhileMeasuredAfterAnEditStaysOff)
{
    Fixture f;
    const LibraryItem clip = f.import(makeClip(f.folder, "loop.mp4", "red", 1));
    LibraryItem trimmed = clip;
    trimmed.pingPongEnabled = true;
    trimmed.trimEnd = 0.5;
    ASSERT_TRUE(f.delegate->library().update(trimmed));

    // ffprobe waits at a gate the first time it measures, after saying so; the tools are otherwise real.
    test::TempFolder tools;
    // Looked up by absolute path before the search folders change, because the scripts written
    // below hand over to these programs.
    const QString realProbe = QStandardPaths::findExecutable(QStringLiteral("ffprobe"));
    const QString realFfmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    ASSERT_FALSE(realProbe.isEmpty());
    ASSERT_FALSE(realFfmpeg.isEmpty());
    const QString gate = tools.file(QStringLiteral("gate"));
    // A named pipe makes a gate without polling: a reader that opens it blocks until somebody
    // opens it for writing.
    ASSERT_EQ(::mkfifo(QFile::encodeName(gate).constData(), 0600), 0);
    script(tools, "ffmpeg", "exec '" + realFfmpeg + "' \"$@\"\n");
    // On its first run the script creates "measuring" and then hangs in cat on the pipe. Once
    // "released" exists, it skips the gate and goes straight to the real ffprobe with the same
    // arguments.
    script(tools, "ffprobe",
           "if [ ! -e '" + tools.file("released") + "' ]; then\n  touch '" + tools.file("measuring") +
               "'\n  cat '" + gate + "' >/dev/null\nfi\nexec '" + realProbe + "' \"$@\"\n");
    ToolFolders fake({tools.path()});

    // The decision is known once its line reaches the log's transcript, which earlier runs share.
    const QString decided = "pingpong: " + clip.id + " after the edit: ";
    // Counts the matching lines instead of asking whether one exists, since a line from an earlier
    // run could match too. Only a count above the one taken before the edit is this test's
    // decision.
    const auto decisions = [&] {
        return QString::fromUtf8(test::readAll(AppLog::transcriptPath())).count(decided);
    };
    const qsizetype before = decisions();
    const auto hasDecided = [&] { return decisions() > before; };
    const QStringList lines = capturedOutput([&] {
        f.delegate->pingPongJobs().afterEdit(trimmed);
        ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(tools.file("measuring")); }, 20000));
        f.delegate->setPingPong(clip.id, false);
        ASSERT_FALSE(f.item(clip.id).pingPongEnabled);
        // Written before the gate opens, so a further ffprobe run finds it and does not block on a
        // pipe that nobody will open again.
        ASSERT_FALSE(tools.write("released", "").isEmpty());
        QFile opening(gate);
        // Opening for writing waits for the reader and lets it go on; closing then gives cat its
        // end of file, and the script continues with the real measurement.
        ASSERT_TRUE(opening.open(QIODevice::WriteOnly));
        opening.close();
        ASSERT_TRUE(waitUntil(hasDecided, 20000));
        // A build the decision started would show as a job now; let any such job end before looking.
        const bool startedBuild = !f.pingPongIdle();
        EXPECT_FALSE(startedBuild);
        ASSERT_TRUE(waitUntil([&] { return f.pingPongIdle(); }, 60000));
    });
    EXPECT_TRUE(hasLine(lines, decided + "nothing")) << lines.join('\n').toStdString();
    EXPECT_FALSE(hasLine(lines, "trim=0.0..0.5")) << lines.join('\n').toStdString();
    EXPECT_FALSE(f.item(clip.id).pingPongEnabled);
    EXPECT_FALSE(f.delegate->model().notice());
    EXPECT_EQ(f.pingPongNote(clip.id), QString());
}

TEST(PingPongJobs, KeptSecondsAndTrimText)
{
    LibraryItem item;
    EXPECT_EQ(PingPongJobs::keptSeconds(item, 10), 10);
    item.trimStart = 0.0005;
    item.trimEnd = 9.96;
    // From 0.0005 to 9.96 is 9.9595 seconds, yet the answer is the full 10: a trim this close to
    // the clip's ends counts as no trim.
    EXPECT_EQ(PingPongJobs::keptSeconds(item, 10), 10);
    item.trimStart = 2;
    item.trimEnd = 20;
    // The end at 20 lies past the clip and is cut to its 10 seconds, so 10 - 2 leaves 8. With a
    // length of 0, as below, nothing is kept and the result does not go negative.
    EXPECT_EQ(PingPongJobs::keptSeconds(item, 10), 8);
    EXPECT_EQ(PingPongJobs::keptSeconds(item, 0), 0);
    // The shortest decimal that reads back, always with a fraction and never in exponent form.
    const QList<QPair<double, QString>> trims{
        {0, "0.0"},
        {12.5, "12.5"},
        {0.1, "0.1"},
        {0.0005, "0.0005"},
        {0.00001, "0.00001"},
        {1e-7, "0.0000001"},
        {0.1 + 0.2, "0.30000000000000004"},
        {3600, "3600.0"},
        {1e16, "10000000000000000.0"},
        {1e21, "1000000000000000000000.0"},
    };
    for (const auto& [seconds, text] : trims)
        EXPECT_EQ(PingPongJobs::trimText(seconds), text);

    // Any trim, within two hours or anywhere from the smallest to the largest a double holds, reads back
    // as itself from a plain decimal, and one digit fewer would not.
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> twoHours(0, 7200);
    for (int i = 0; i < 20000; ++i) {
        // Odd rounds draw a realistic trim time. Even rounds read 64 random bits as a double,
        // which reaches very small and very large magnitudes alike; abs drops the sign, as trims
        // are not negative.
        const double seconds = i % 2 ? twoHours(random) : std::abs(std::bit_cast<double>(random()));
        // Some bit patterns are infinities or NaN, which have no decimal form to test.
        if (!std::isfinite(seconds))
            continue;
        const QString text = PingPongJobs::trimText(seconds);
        SCOPED_TRACE(text.toStdString());
        ASSERT_TRUE(text.contains(u'.'));
        ASSERT_FALSE(text.contains(u'e'));
        bool ok = false;
        ASSERT_EQ(text.toDouble(&ok), seconds);
        ASSERT_TRUE(ok);
        // Applies only with two or more digits after the point. "0.25" has 4 - 1 = 3, so "0.2"
        // must read differently; "12.5" has 4 - 2 = 2 and is left out, since the one digit there
        // is required even when it is a zero, as in "3600.0".
        if (text.size() - text.indexOf(u'.') > 2)
            ASSERT_NE(text.chopped(1).toDouble(), seconds);
    }
}

TEST(UpscaleJobs, OfferAndABuildWithTheStandIn)
{
    Fixture f;
    // Imported while ffprobe can still be found: the import measures the clip's track.
    const LibraryItem small = f.import(makeStill(f.folder, "small.png", Qt::darkGreen, {960, 540}));
    const LibraryItem large = f.import(makeStill(f.folder, "large.png", Qt::darkGreen, {1900, 1000}));
    const LibraryItem clip = f.import(makeClip(f.folder, "clip.mp4", "red", 1));
    ToolFolders tools({QStringLiteral(TAVIMORA_BINARY_DIR "/Sources/tavimora")});

    // 960x540 doubled is exactly the 1920x1080 of the fixture's screen. The 1900x1000 picture is
    // close enough to that size to get no offer.
    EXPECT_EQ(
        f.delegate->model().upscaleOffer(small),
        (AppModel::UpscaleOffer{true, false,
                                "Rebuilds this wallpaper once, at 1920x1080, about 23 seconds on a GPU like "
                                "this one, roughly 2 MB on disk."}));
    EXPECT_FALSE(f.delegate->model().upscaleOffer(large).available);
    f.delegate->setUpscale(large.id, true);
    EXPECT_TRUE(f.upscaleNote(large.id).startsWith(u"This wallpaper is already large enough"));

    const QStringList lines = capturedOutput([&] {
        // The clip is tried first and must neither start a job nor write a line; a job of its own
        // would stand in the way of the still's.
        f.delegate->setUpscale(clip.id, true);
        f.delegate->setUpscale(small.id, true);
        ASSERT_TRUE(f.delegate->model().upscaleJob());
        EXPECT_TRUE(f.delegate->model().upscaleJob()->note.startsWith(u"Building a larger copy: 1920x1080"));
        ASSERT_TRUE(waitUntil([&] { return f.upscaleIdle(); }, 60000));
    });
    EXPECT_FALSE(hasLine(lines, clip.id));
    EXPECT_TRUE(hasLine(lines, "upscale: building " + small.id + " x2 for 1920x1080"));
    EXPECT_TRUE(hasLine(lines, "upscale: 960x540 x2 with realesrgan-x4plus"));
    EXPECT_TRUE(hasLine(lines, "upscale: " + small.id + " built " + small.sha256.left(16) +
                                   "-realesrgan-x4plus-x2.png in "));

    const LibraryItem built = f.item(small.id);
    EXPECT_TRUE(built.upscaleEnabled);
    EXPECT_EQ(f.upscaleNote(small.id), QStringLiteral("Upscaled to 1920x1080."));
    EXPECT_EQ(f.delegate->model().notice()->text, built.title + " now shows a larger copy");
    EXPECT_EQ(f.delegate->model().upscaleOffer(built).note, QStringLiteral("Playing the larger copy."));
    const QString shown = f.delegate->placement().record(f.delegate->library().path(built)).path;
    EXPECT_EQ(QImage(shown).size(), QSize(1920, 1080));

    // The copy evicted: the offer asks for a rebuild.
    QFile::remove(shown);
    // The second flag follows the item's switch: it was false in the offer for the item as
    // imported and is true for the built one, even though its copy is gone.
    EXPECT_EQ(f.delegate->model().upscaleOffer(built),
              (AppModel::UpscaleOffer{
                  true, true, "The larger copy is missing or out of date, so the original is showing."}));

    // Replaces the folders set further up while that object is still in scope. The offer looks for
    // the tool whenever it is asked, so the same item now gets a different answer.
    ToolFolders none({f.folder.file("no-tools")});
    EXPECT_EQ(f.delegate->model().upscaleOffer(small).note,
              QStringLiteral("Tavimora's copy of the upscaler is missing, so this cannot be done."));
}

// An upscaled copy the library cannot record (its index cannot be written, or another process holds it)
// is not announced: no notice, no "Upscaled to" note, and the library's reason in the log.
TEST(UpscaleJobs, ACopyTheLibraryDoesNotRecordIsNotAnnounced)
{
    struct Case
    {
        const char* name;
        bool heldElsewhere;
        QString reason;
    };
    const Case cases[] = {
        {"the index cannot be written", false, "library index could not be written ("},
        {"in use by another process", true, " is in use by another Tavimora"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        ToolFolders tools({QStringLiteral(TAVIMORA_BINARY_DIR "/Sources/tavimora")});
        const LibraryItem small = f.import(makeStill(f.folder, "small.png", Qt::darkGreen, {960, 540}));
        // Declared outside the branch so that the hold lasts until the checks at the end of the
        // pass, and after the fixture so that it is let go before the fixture is torn down.
        std::unique_ptr<test::LockHolder> holder;
        if (c.heldElsewhere) {
            holder = f.reopenHeldElsewhere();
        } else {
            // A folder in the index's place: the atomic rename over it fails.
            const QString index = f.delegate->library().indexPath();
            // The import has already written the index file, which must go first because a folder
            // cannot be created under a name in use.
            ASSERT_TRUE(QFile::remove(index));
            ASSERT_TRUE(QDir().mkdir(index));
        }
        const QStringList lines = capturedOutput([&] {
            f.delegate->setUpscale(small.id, true);
            ASSERT_TRUE(f.delegate->model().upscaleJob());
            ASSERT_TRUE(waitUntil([&] { return f.upscaleIdle(); }, 60000));
        });
        EXPECT_TRUE(hasLine(lines, "upscale: " + small.id + " built ")) << lines.join('\n').toStdString();
        EXPECT_TRUE(hasLine(lines, "upscale: " + small.id + " not stored — "))
            << lines.join('\n').toStdString();
        EXPECT_TRUE(hasLine(lines, c.reason)) << lines.join('\n').toStdString();
        EXPECT_FALSE(f.delegate->model().notice());
        EXPECT_EQ(f.upscaleNote(small.id), QString());
        if (c.heldElsewhere) {
            EXPECT_FALSE(f.item(small.id).upscaleEnabled);
        }
    }
}

TEST(UpscaleJobs, SwitchingOffWinsOverARunningUpscale)
{
    Fixture f;
    test::TempFolder tools;
    // Reports 5% on its error output, so the job shows progress, and then sleeps for 30 seconds.
    // That is longer than the 20 second wait after the switch, so the job is expected to end by
    // the cancel and not by itself.
    const QString slow = script(tools, "slow", "echo '5.0%' >&2\nsleep 30\n");
    f.delegate->upscaleJobs().findTool = [&] { return Upscaler::Tool{slow, tools.path()}; };
    // The model's two files sit in the folder the tool names as its own, with placeholder
    // contents, as the script reads neither.
    tools.write("realesrgan-x4plus.param", "7767517\n");
    tools.write("realesrgan-x4plus.bin", "w");
    const LibraryItem small = f.import(makeStill(f.folder, "small.png", Qt::red, {64, 48}));
    f.delegate->setUpscale(small.id, true);
    // Waits for the script's first progress, so that the cancel meets a running process and not a
    // job still being prepared.
    ASSERT_TRUE(waitUntil([&] { return f.delegate->model().upscaleJob()->progress > 0; }, 20000));
    const QStringList lines = capturedOutput([&] {
        f.delegate->setUpscale(small.id, false);
        ASSERT_TRUE(waitUntil([&] { return f.upscaleIdle(); }, 20000));
    });
    EXPECT_TRUE(hasLine(lines, "action: upscale cancel " + small.id));
    EXPECT_TRUE(hasLine(lines, "upscale: " + small.id + " not built — The upscale was cancelled."));
    EXPECT_FALSE(f.item(small.id).upscaleEnabled);
    EXPECT_EQ(f.upscaleNote(small.id), QStringLiteral("The upscale was cancelled."));
}

TEST(UpscaleJobs, RemovingAFileForgetsItsDerivedCopies)
{
    Fixture f;
    const LibraryItem still = f.import(makeStill(f.folder, "still.png", Qt::red));
    const QString mine = still.sha256.left(16);
    // The log counts pictures and videos, not the JSON files beside them: one upscaled and two
    // ping-pong copies out of five files. The "-1-2.mp4" copy has no JSON and must go as well. The
    // two names starting with zeros belong to another source.
    const QStringList files{"cache/upscale/" + mine + "-realesrgan-x4plus-x2.png",
                            "cache/upscale/" + mine + "-realesrgan-x4plus-x2.json",
                            "cache/pingpong/" + mine + "-0-end.mp4",
                            "cache/pingpong/" + mine + "-0-end.json",
                            "cache/pingpong/" + mine + "-1-2.mp4",
                            "cache/pingpong/0000000000000000-0-end.mp4",
                            "cache/upscale/0000000000000000-realesrgan-x4plus-x2.png"};
    for (const QString& name : files)
        f.folder.write("cache/" + name, "x");
    // Started before the item is removed, so that the housekeeping is in place when the library
    // drops the file.
    f.delegate->upscaleJobs().startUpscaleHousekeeping();
    const QStringList lines = capturedOutput([&] { ASSERT_TRUE(f.delegate->library().remove(still.id)); });
    EXPECT_TRUE(hasLine(lines, "library: forgot 1 upscaled and 2 ping-pong cop(ies) of " + mine));
    // A file may remain exactly when its name carries the other source's hash, so one comparison
    // covers both the deletions and the files that must be spared.
    for (const QString& name : files)
        EXPECT_EQ(QFileInfo::exists(f.cache + "/" + name), name.contains("0000000000000000"))
            << name.toStdString();
}
