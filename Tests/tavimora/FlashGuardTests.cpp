/*
 * Tests the flash guard against a fake application and checks what it decides, records and says.
 * FakeHost answers the guard's questions from plain fields and notes down what the guard asks of
 * it, so a test sets fields, calls refresh, tripped or framesJudged, and reads verdicts, log lines
 * and stored paths. Most tests need no playing video; the last three play short clips made with
 * ffmpeg and wait for the guard's sampler. Judgements of animated images live in the host, and the
 * guard reaches them by reference.
 */
#include "FlashGuard.h"

#include "Diagnostics/Redact.h"
#include "Library/WallpaperLibrary.h"
#include "Media/DecodedImage.h"
#include "Media/LearnedFrames.h"
#include "Media/VideoWallpaper.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QImage>

#include <memory>

using namespace tavimora;
using test::TempFolder;

namespace {

// The application as the guard sees it, kept in plain fields.
struct FakeHost : FlashGuard::Host
{
    // Keyed by screen, as are the videos and regions below; the stills are keyed by file path
    // instead.
    QMap<QString, WallpaperContent> shown;
    QMap<QString, VideoWallpaper*> videos;
    QMap<QString, DecodedImage> stills;
    QMap<QString, FitRect> regions;
    AccessibilitySettings rules;
    QList<FlashingPath> paths;
    // Keeps the reason given for each save, so tests can check both that one happened and how many
    // there were.
    QStringList persisted;
    // Borrowed from the test that sets it; null stands for an application without a library.
    WallpaperLibrary* lib = nullptr;
    int libraryPublished = 0;
    int saverPlansWritten = 0;
    bool contentFlashes = false;
    QSet<QString> intervalPlaylists;
    QList<QStringList> skipped;
    std::optional<FlashGuard::Warning> warning;
    QList<QPair<QString, bool>> notices;
    QStringList lines;
    // Lets a test play the application's part when the settings change, such as refreshing the
    // guard.
    std::function<void()> onSetAccessibility;

    QMap<QString, WallpaperContent> shownByScreen() const override { return shown; }
    QMap<QString, VideoWallpaper*> videosByScreen() const override { return videos; }
    const DecodedImage* still(const QString& path) const override
    {
        // Hands out a pointer into the map, good until the map is changed. constFind leaves the
        // map's shared data undetached, and an unknown path gives null.
        const auto it = stills.constFind(path);
        return it == stills.cend() ? nullptr : &*it;
    }
    FitRect visibleRegion(const QString& stableID) const override
    {
        // A screen without an entry shows the whole picture, so most tests can leave the regions
        // empty.
        return regions.value(stableID, FitRect::unit());
    }
    AccessibilitySettings accessibility() const override { return rules; }
    void setAccessibility(const AccessibilitySettings& value) override
    {
        // Stored before the callback runs, because the callback may call refresh, which reads the
        // rules back.
        rules = value;
        if (onSetAccessibility)
            onSetAccessibility();
    }
    QList<FlashingPath> flashingPaths() const override { return paths; }
    void setFlashingPaths(const QList<FlashingPath>& value) override { paths = value; }
    void persist(const QString& reason) override { persisted.append(reason); }
    WallpaperLibrary* library() const override { return lib; }
    void publishLibrary() override { ++libraryPublished; }
    void writeSaverPlan() override { ++saverPlansWritten; }
    void setContentFlashes(bool flashes) override { contentFlashes = flashes; }
    bool runsIntervalPlaylist(const QString& stableID) const override
    {
        return intervalPlaylists.contains(stableID);
    }
    void skipPlaylists(const QStringList& stableIDs) override { skipped.append(stableIDs); }
    std::optional<FlashGuard::Warning> flashWarning() const override { return warning; }
    void setFlashWarning(const std::optional<FlashGuard::Warning>& value) override { warning = value; }
    void notice(const QString& text, bool isProblem) override { notices.append({text, isProblem}); }
    void log(const QString& line) override { lines.append(line); }
    QMap<QString, FlashGuard::LoopJudgement> judgements;
    // A reference, not a copy: what the guard works out stays here, and a test can put a judgement
    // in by hand.
    QMap<QString, FlashGuard::LoopJudgement>& loopJudgements() override { return judgements; }

    qsizetype count(const QString& start) const
    {
        // Matches the start of a line, so tests can leave out the parts that vary, such as the
        // measured peak.
        return std::count_if(lines.cbegin(), lines.cend(),
                             [&](const QString& l) { return l.startsWith(start); });
    }
};

// Clips made once for the suite: small, so several can play at once on a shared machine.
struct Clips
{
    QString flashing; // black and white frames alternating at 30 fps
    QString fade;     // black to white over three seconds
    QString twoHertz; // two flashes a second
    QString flicker;  // 30 fps alternation by less than the swing that counts
    QString image;
    bool ok = false;

    // The clips are made on the first call and shared from then on, so one ffmpeg run per clip
    // serves the whole process.
    static const Clips& get()
    {
        static const Clips clips = [] {
            // Static so that the folder outlives the lambda; as a local it would delete the clips
            // on return.
            static QTemporaryDir dir;
            Clips c;
            // An empty path stands for a failed clip; the ok flag below collects these, and the
            // video fixture's SetUp reports them.
            const auto make = [&](const QString& name, const QString& luma) {
                const QString path = dir.filePath(name);
                // Six seconds at 30 frames, so 180 tiny frames. The chroma is held at 128, which
                // leaves brightness as the only thing that changes.
                const bool made =
                    test::makeMedia(path, {"-f", "lavfi", "-i", "color=c=black:s=64x36:r=30:d=6", "-vf",
                                           "format=yuv420p,geq=lum='" + luma + "':cb=128:cr=128", "-c:v",
                                           "libx264", "-g", "30", "-pix_fmt", "yuv420p"});
                return made ? path : QString();
            };
            // Odd frames get 235 and even ones 16, so the picture swings at each frame: 30 changes
            // a second, or 15 flashes.
            c.flashing = make("flashing.mp4", "if(mod(N,2),235,16)");
            // Climbs from 16 at the start through about 125 at 1.5 seconds to 235 at three, then
            // stays there. A large change in one direction is not a flash.
            c.fade = make("fade.mp4", "16+219*min(T/3,1)");
            // floor(T*4) steps four times a second: 16 up to 0.25 s, 235 up to 0.5 s, and so on.
            // Four changes make two flashes.
            c.twoHertz = make("two-hertz.mp4", "if(mod(floor(T*4),2),235,16)");
            // A swing of 12 out of the 219 steps between black and white, about 5 per cent, though
            // it comes at each frame.
            c.flicker = make("flicker.mp4", "if(mod(N,2),128,140)");
            c.image = dir.filePath("still.png");
            QImage(8, 8, QImage::Format_RGB32).save(c.image);
            c.ok =
                !c.flashing.isEmpty() && !c.fade.isEmpty() && !c.twoHertz.isEmpty() && !c.flicker.isEmpty();
            return c;
        }();
        return clips;
    }
};

// load answers through a callback, so this waits for it. A failed load and one that doesn't answer
// in time both give false.
bool loaded(VideoWallpaper& video)
{
    bool done = false;
    bool ok = false;
    video.load([&](const Result<QSize>& result) {
        done = true;
        ok = result.ok();
    });
    test::waitUntil([&] { return done; }, 15000);
    return ok;
}

// Builds an animation of two flat colours, each shown for `delay` seconds, so a full cycle takes
// twice that: 0.05 gives ten cycles a second. The first frame is kept as an image, and both are
// kept as samples.
DecodedImage twoFrames(QColor first, QColor second, double delay)
{
    DecodedImage image;
    for (const QColor& color : {first, second}) {
        QImage frame(16, 16, QImage::Format_ARGB32);
        frame.fill(color);
        if (image.first.isNull())
            image.first = frame;
        image.samples.append(DecodedImage::sampleOf(frame));
        image.delays.append(delay);
    }
    image.width = image.height = 16;
    return image;
}

class FlashGuardTest : public ::testing::Test
{
protected:
    // Declared before the guard, which is given a reference to it on construction and is destroyed
    // first.
    FakeHost host;
    FlashGuard guard{host};
};

class FlashGuardVideoTest : public FlashGuardTest
{
protected:
    // A fatal failure in SetUp keeps the test body from running, so no test plays a clip that was
    // not made.
    void SetUp() override { ASSERT_TRUE(Clips::get().ok) << "ffmpeg could not make the test clips"; }
    const Clips& clips = Clips::get();
};

}

// The key is what verdicts are filed under. Two trims of one file play different frames and so
// need different keys, while images, web pages and webm files go by their path.
TEST(FlashGuardKeys, VideosAreKnownByTheirSourceOthersByTheirPath)
{
    const WallpaperContent upper = WallpaperContent::file("/v/Clip.MOV", FitMode::fill);
    const WallpaperContent m4v = WallpaperContent::file("/v/clip.m4v", FitMode::fill);
    WallpaperContent trimmed = WallpaperContent::file("/v/clip.mp4", FitMode::fill);
    trimmed.trimStart = 1;
    WallpaperContent otherTrim = trimmed;
    otherTrim.trimStart = 2;
    EXPECT_EQ(FlashGuard::flashKey(upper), upper.sourceKey());
    EXPECT_EQ(FlashGuard::flashKey(m4v), m4v.sourceKey());
    EXPECT_NE(FlashGuard::flashKey(trimmed), FlashGuard::flashKey(otherTrim));
    for (const char* path : {"/v/clip.webm", "/i/still.png", "/w/site", "/w/noext."}) {
        WallpaperContent content = WallpaperContent::file(path, FitMode::fill);
        content.kind = WallpaperKind::video; // even a video player's content: the extension decides
        EXPECT_EQ(FlashGuard::flashKey(content), QString(path)) << path;
    }
    // An analyzer belongs to one content on one screen, so its key joins both. flashContent takes
    // the screen off again, and gives a string without the separator back whole.
    const QString analyzer = FlashGuard::analyzerKey("video|/v/a.mp4|0.0|inf", "display-1");
    EXPECT_EQ(FlashGuard::flashContent(analyzer), "video|/v/a.mp4|0.0|inf");
    EXPECT_EQ(FlashGuard::flashContent("no separator"), "no separator");
    // The key holds path, speed and region, since a change of any of them can change the
    // judgement.
    EXPECT_EQ(FlashGuard::loopJudgementKey("/a.gif", 1, FitRect::unit()), "/a.gif@1.0@0.0,0.0,1.0,1.0");
}

TEST_F(FlashGuardTest, OffClearsEverythingAndStopsTheSamplerSayingSoOnlyWhenItRan)
{
    VideoWallpaper idle(Clips::get().fade); // never loaded: gives no luminance
    host.shown["A"] = WallpaperContent::file("/v/a.mp4", FitMode::fill);
    host.videos["A"] = &idle;
    // Three refreshes and one line in the log: a sampler that already runs is left alone.
    guard.refresh();
    guard.refresh();
    guard.refresh();
    EXPECT_TRUE(guard.samplerRunning());
    EXPECT_EQ(host.count("flash guard: sampling video frames"), 1);
    // The trip is made by hand, as the idle video can't cause one; it gives the switch-off
    // something to clear.
    guard.tripped(FlashGuard::flashKey(host.shown["A"]), host.shown["A"], 5);
    ASSERT_FALSE(guard.verdicts().isEmpty());

    host.rules.flashGuard = false;
    guard.refresh();
    EXPECT_TRUE(guard.verdicts().isEmpty());
    EXPECT_TRUE(guard.analyzers().isEmpty());
    EXPECT_FALSE(host.warning.has_value());
    EXPECT_FALSE(host.contentFlashes);
    EXPECT_FALSE(guard.samplerRunning());
    EXPECT_EQ(host.count("flash guard: sampler stopped"), 1);
    // A second refresh while off finds nothing running and stays silent.
    guard.refresh();
    EXPECT_EQ(host.count("flash guard: sampler stopped"), 1);

    // Back on, but no video placed: no timer.
    host.rules.flashGuard = true;
    host.videos.clear();
    guard.refresh();
    EXPECT_FALSE(guard.samplerRunning());
}

TEST_F(FlashGuardTest, KnownFlashersAreHeldBeforeTheyPlayUnlessTheRuleIsKeep)
{
    TempFolder temp;
    // The empty write supplies the path, and the line after it overwrites the file with a real
    // image that the library can import.
    const QString file = temp.write("source/blink.png", QByteArray());
    QImage(4, 4, QImage::Format_RGB32).save(file);
    WallpaperLibrary library(temp.file("library"));
    auto item = library.importItem(file);
    ASSERT_TRUE(item.has_value()) << library.lastError().value_or("").toStdString();
    item->flashedAt = QDateTime::currentDateTimeUtc();
    item->flashPeakPerSecond = 9;
    ASSERT_TRUE(library.update(*item));
    host.lib = &library;
    host.shown["A"] = WallpaperContent::from(*item, library.path(*item));
    host.shown["B"] = WallpaperContent::file("/elsewhere/remembered.gif", FitMode::fill);
    // Written in another case than the path shown on screen B. The guard still finds it, so
    // remembered paths are matched without regard to case.
    host.paths = {FlashingPath{"/ELSEWHERE/remembered.gif", QDateTime::currentDateTimeUtc(), 7}};
    // The remembered path is missing from the set because it belongs to no library item.
    EXPECT_EQ(guard.knownFlashingIDs(), QSet<QString>{item->id});

    host.rules.onFlashing = PauseAction::keepRunning;
    // Under the keep rule a known flasher gets no verdict, so it isn't held.
    guard.refresh();
    EXPECT_TRUE(guard.verdicts().isEmpty());
    EXPECT_FALSE(host.contentFlashes);

    host.rules.onFlashing = PauseAction::pause;
    // Refreshed twice on purpose: the counts of one below show that a held file is announced once
    // and not at each refresh.
    guard.refresh();
    guard.refresh();
    // The verdict carries the recorded peak, 9 from the library item and 7 from the remembered
    // path; nothing was measured here.
    EXPECT_EQ(guard.verdicts().value(FlashGuard::flashKey(host.shown["A"])), 9);
    EXPECT_EQ(guard.verdicts().value("/elsewhere/remembered.gif"), 7);
    EXPECT_TRUE(host.contentFlashes);
    // The last in key order is the warning that stays.
    ASSERT_TRUE(host.warning.has_value());
    EXPECT_EQ(host.warning->title, item->title);
    EXPECT_FALSE(host.warning->stillPlaying);
    EXPECT_EQ(host.count("flash guard: '" + item->title +
                         "' is known to flash (peaked at 9/s); held before it plays"),
              1);
    EXPECT_EQ(host.count("flash guard: 'remembered.gif' is known to flash (peaked at 7/s)"), 1);

    // The rule changing under a shown warning flips whether it still plays.
    host.rules.onFlashing = PauseAction::keepRunning;
    // The warning stays up while the rule changes; what is brought up to date is its stillPlaying
    // flag.
    guard.refresh();
    EXPECT_TRUE(host.warning->stillPlaying);
    host.rules.onFlashing = PauseAction::stop;
    guard.refresh();
    EXPECT_FALSE(host.warning->stillPlaying);

    // Content that left every screen loses its verdict and its warning.
    host.shown.remove("A");
    guard.refresh();
    EXPECT_FALSE(
        guard.verdicts().contains(FlashGuard::flashKey(WallpaperContent::from(*item, library.path(*item)))));
    // The warning was about the content of screen A, so it goes with it although B still flashes.
    EXPECT_FALSE(host.warning.has_value());
    host.shown.clear();
    guard.refresh();
    EXPECT_FALSE(host.contentFlashes);
}

TEST_F(FlashGuardTest, ATripIsRecordedOnceAndAnsweredByASkipOrAPause)
{
    const WallpaperContent outside = WallpaperContent::file("/videos/strobe.mp4", FitMode::fill);
    const QString key = FlashGuard::flashKey(outside);
    host.shown["A"] = outside;
    host.shown["B"] = outside;
    host.shown["C"] = WallpaperContent::file("/videos/calm.mp4", FitMode::fill);
    // B shows the strobe and runs an interval playlist, A shows it without one, and C runs one but
    // shows the calm clip. That leaves B as the one screen to skip.
    host.intervalPlaylists = {"B", "C"};

    // Keep: warned, nothing recorded, nothing skipped, no saver plan.
    host.rules.onFlashing = PauseAction::keepRunning;
    host.rules.skipFlashingWallpaper = true;
    guard.tripped(key, outside, 6);
    EXPECT_TRUE(host.lines.last().endsWith("Rule is keep: continuing."));
    EXPECT_TRUE(host.warning->stillPlaying);
    EXPECT_TRUE(host.paths.isEmpty());
    EXPECT_TRUE(host.persisted.isEmpty());
    EXPECT_TRUE(host.skipped.isEmpty());
    EXPECT_EQ(host.saverPlansWritten, 0);

    host.rules.onFlashing = PauseAction::pause;
    // The same trip under the pause rule is remembered, saved, answered with a skip and followed
    // by a new saver plan, each once.
    guard.tripped(key, outside, 6);
    EXPECT_EQ(
        host.count("FLASH WARNING: this content exceeds 3 flashes/s (peak 6/s) - WCAG 2.3.1 seizure risk. "
                   "Applying the 'flashing' rule. Set accessibility.onFlashing to keep to override."),
        1);
    ASSERT_EQ(host.paths.size(), 1);
    EXPECT_EQ(host.paths[0].path, "/videos/strobe.mp4");
    EXPECT_EQ(host.paths[0].peakFlashesPerSecond, 6);
    EXPECT_EQ(host.persisted, QStringList{"flashing paths"});
    EXPECT_EQ(host.count("remembered that 'strobe.mp4' flashes"), 1);
    // Only the screen on an interval playlist that shows the flasher is skipped.
    EXPECT_EQ(host.skipped, QList<QStringList>{{"B"}});
    EXPECT_EQ(host.saverPlansWritten, 1);
    EXPECT_FALSE(host.warning->stillPlaying);

    // Already remembered: nothing more on disk, but the playlist is skipped again.
    guard.tripped(key, outside, 8);
    EXPECT_EQ(host.paths.size(), 1);
    EXPECT_EQ(host.persisted.size(), 1);
    EXPECT_EQ(host.skipped.size(), 2);

    // No playlist to skip to: paused instead, and said so.
    host.intervalPlaylists.clear();
    guard.tripped(key, outside, 6);
    EXPECT_EQ(
        host.count("content flashes beyond the WCAG limit; there is no playlist to skip to, so playback "
                   "paused instead"),
        1);
    EXPECT_EQ(host.skipped.size(), 2);
}

TEST_F(FlashGuardTest, RememberedPathsKeepTheFiftyMostRecent)
{
    // 55 trips go five over the limit. The newest stands first, so 54 leads, 0 to 4 are dropped
    // and 5 is the last one left.
    for (int i = 0; i < 55; ++i) {
        const WallpaperContent content = WallpaperContent::file(QString("/v/%1.webm").arg(i), FitMode::fill);
        guard.tripped(FlashGuard::flashKey(content), content, 4);
    }
    ASSERT_EQ(host.paths.size(), 50);
    EXPECT_EQ(host.paths.first().path, "/v/54.webm");
    EXPECT_EQ(host.paths.last().path, "/v/5.webm");
}

TEST_F(FlashGuardTest, TheUsersAnswers)
{
    // Play it anyway: the guard goes off through the settings, with a notice.
    int placements = 0;
    // Refreshes from within the change of settings, so the guard has to cope with being called
    // back while it handles the user's answer.
    host.onSetAccessibility = [&] {
        ++placements;
        guard.refresh();
    };
    guard.playFlashingAnyway();
    EXPECT_FALSE(host.rules.flashGuard);
    // The settings are written once, so the screens are refreshed once for this answer.
    EXPECT_EQ(placements, 1);
    EXPECT_EQ(host.lines.last(), "action: flash guard off (play it anyway)");
    ASSERT_EQ(host.notices.size(), 1);
    EXPECT_EQ(host.notices[0].first,
              QString::fromUtf8("Flash guard turned off. Settings ▸ Accessibility turns it back on."));
    EXPECT_FALSE(host.notices[0].second);

    // Forgetting a path compares exactly and persists even when nothing matched.
    host.paths = {FlashingPath{"/a/B.gif", QDateTime::currentDateTimeUtc(), 5},
                  FlashingPath{"/a/b.gif", QDateTime::currentDateTimeUtc(), 5}};
    guard.forgetFlashingPath("/a/b.gif");
    ASSERT_EQ(host.paths.size(), 1);
    EXPECT_EQ(host.paths[0].path, "/a/B.gif");
    guard.forgetFlashingPath("/not/there.gif");
    // One save for the path that matched and one for the path that didn't; the saver plan is
    // written along with both.
    EXPECT_EQ(host.persisted, (QStringList{"flashing paths", "flashing paths"}));
    EXPECT_EQ(host.saverPlansWritten, 2);
    EXPECT_EQ(host.lines.last(), "action: forget that 'there.gif' flashes");
    // An address ending in a key's value keeps the key's name beside it, so the log's scrubbing finds it.
    guard.forgetFlashingPath("https://e.invalid/v1/api_key/S3CR3TV4LU3");
    EXPECT_FALSE(Redact::secrets(host.lines.last()).contains("S3CR3TV4LU3")) << host.lines.last().toStdString();

    // Check again: nothing for an unknown id or an item without a record; else the record goes.
    TempFolder temp;
    const QString file = temp.file("blink.png");
    QImage(4, 4, QImage::Format_RGB32).save(file);
    WallpaperLibrary library(temp.file("library"));
    auto item = library.importItem(file);
    ASSERT_TRUE(item.has_value());
    host.lib = &library;
    // Neither an unknown id nor an item without a record may leave a trace, so the log is measured
    // before both calls.
    const auto before = host.lines.size();
    guard.checkAgain("nosuchitem00");
    guard.checkAgain(item->id);
    EXPECT_EQ(host.lines.size(), before);
    EXPECT_EQ(host.notices.size(), 1);
    item->flashedAt = QDateTime::currentDateTimeUtc();
    item->flashPeakPerSecond = 12;
    ASSERT_TRUE(library.update(*item));
    guard.checkAgain(item->id);
    // Clearing the record means both the time and the peak; a peak left behind would describe a
    // flash no longer on record.
    EXPECT_FALSE(library.find(item->id)->knownToFlash());
    EXPECT_EQ(library.find(item->id)->flashPeakPerSecond, 0);
    EXPECT_EQ(host.notices.last().first,
              "'" + item->title + "' will be checked again the next time it plays");
    // Counted once, which also shows that the two calls without effect did not publish.
    EXPECT_EQ(host.libraryPublished, 1);
}

TEST_F(FlashGuardTest, ATripOfALibraryItemIsStoredOnTheItem)
{
    TempFolder temp;
    const QString file = temp.file("blink.png");
    QImage(4, 4, QImage::Format_RGB32).save(file);
    WallpaperLibrary library(temp.file("library"));
    const auto item = library.importItem(file);
    ASSERT_TRUE(item.has_value());
    host.lib = &library;
    // Made from the item and not from a bare path, which is how the guard can find the item to
    // store the trip on.
    const WallpaperContent content = WallpaperContent::from(*item, library.path(*item));
    host.shown["A"] = content;
    guard.tripped(FlashGuard::flashKey(content), content, 11);
    const auto stored = library.find(item->id);
    EXPECT_TRUE(stored->knownToFlash());
    EXPECT_EQ(stored->flashPeakPerSecond, 11);
    // The record is kept in one place: a library item doesn't also enter the list of remembered
    // paths.
    EXPECT_TRUE(host.paths.isEmpty());
    EXPECT_EQ(host.libraryPublished, 1);
    EXPECT_EQ(host.warning->title, item->title);
    // Survives a reload of the index.
    WallpaperLibrary again(temp.file("library"));
    EXPECT_TRUE(again.find(item->id)->knownToFlash());
}

TEST_F(FlashGuardTest, AnimatedImagesAreJudgedOncePerScaleAndRegion)
{
    // Frames of 0.05 s make a cycle of 0.1 s, ten flashes a second. The other loop changes once a
    // second and stays under the limit.
    host.stills["/i/strobe.gif"] = twoFrames(Qt::black, Qt::white, 0.05);
    host.stills["/i/slow.gif"] = twoFrames(Qt::black, Qt::white, 1.0);
    host.shown["A"] = WallpaperContent::file("/i/strobe.gif", FitMode::fill);
    host.shown["B"] = WallpaperContent::file("/i/slow.gif", FitMode::fill);
    guard.refresh();
    // The second refresh must use the stored judgements; the counts of one below would be two if
    // the loops were judged again.
    guard.refresh();
    EXPECT_EQ(host.count("flash guard: strobe.gif at 1.00x peaks at "), 1);
    EXPECT_EQ(host.count("flash guard: slow.gif at 1.00x peaks at "), 1);
    EXPECT_TRUE(guard.verdicts().contains("/i/strobe.gif"));
    EXPECT_FALSE(guard.verdicts().contains("/i/slow.gif"));
    EXPECT_EQ(host.count("FLASH WARNING"), 1);
    EXPECT_TRUE(host.contentFlashes);
    EXPECT_EQ(guard.loopJudgements().size(), 2);

    // A slower motion scale is a new judgement; at 0.1x, 10 changes a second become one.
    host.rules.motionScale = 0.1;
    guard.refresh();
    EXPECT_EQ(host.count("flash guard: strobe.gif at 0.10x"), 1);
    EXPECT_FALSE(guard.verdicts().contains("/i/strobe.gif"));
    EXPECT_FALSE(host.contentFlashes);

    // Two screens, two regions: one flashing half is enough, with the larger peak.
    DecodedImage halves = twoFrames(Qt::black, Qt::black, 0.05);
    QImage leftWhite(16, 16, QImage::Format_ARGB32);
    leftWhite.fill(Qt::black);
    for (int x = 0; x < 8; ++x)
        for (int y = 0; y < 16; ++y)
            leftWhite.setPixelColor(x, y, Qt::white);
    halves.samples[1] = DecodedImage::sampleOf(leftWhite);
    host.rules.motionScale = 1;
    host.stills["/i/half.gif"] = halves;
    host.shown = {{"A", WallpaperContent::file("/i/half.gif", FitMode::fill)},
                  {"B", WallpaperContent::file("/i/half.gif", FitMode::fill)}};
    // A sees the right half, which stays black, and B the left half, which flashes. Verdicts go by
    // file, so B's is enough to hold it on both.
    host.regions = {{"A", FitRect{0.5, 0, 0.5, 1}}, {"B", FitRect{0, 0, 0.5, 1}}};
    guard.refresh();
    EXPECT_EQ(host.count("flash guard: half.gif at 1.00x"), 2);
    EXPECT_TRUE(guard.verdicts().contains("/i/half.gif"));
}

// A loop of 0.1 s frames learned a frame at a time: calm grey, then from the 40th frame white and black
// in turn for three seconds.
TEST_F(FlashGuardTest, ALoopBeingLearnedShowsOnlyFramesWhoseNextSecondIsJudged)
{
    const auto sample = [](int i) {
        QImage frame(8, 8, QImage::Format_ARGB32);
        // Indexes 39 to 68 alternate, beginning with white: thirty frames of 0.1 s, three seconds.
        // Before and after that the loop is grey.
        frame.fill(i >= 39 && i < 69 ? ((i - 39) % 2 ? Qt::black : Qt::white) : Qt::gray);
        return DecodedImage::sampleOf(frame);
    };
    const WallpaperContent content = WallpaperContent::file("/i/long.webp", FitMode::fill);
    host.shown["A"] = content;
    DecodedImage learning;
    // Marks the still as a loop with 100 frames to learn; its frames come in through LearnedFrames
    // and not through this image.
    learning.framesToLearn = 100;
    host.stills[content.path] = learning;
    LearnedFrames learned(100);
    // Adds frames until `count` are learned and returns how many may be shown. Frames are not
    // taken back, so successive calls have to ask for growing counts.
    const auto learnTo = [&](int count) {
        while (learned.learned() < count)
            learned.add(0.1, sample(learned.learned()));
        return guard.framesJudged("A", content, learned);
    };
    EXPECT_EQ(learnTo(1), 1) << "the first frame shows from the start";
    EXPECT_EQ(learnTo(11), 1) << "no second after the first is judged yet";
    // 46 frames last 4.6 s. The last second and a little more is held back because what follows it
    // is unknown, which leaves 34 or 35.
    const int calm = learnTo(46);
    EXPECT_GE(calm, 34);
    EXPECT_LE(calm, 35);
    EXPECT_FALSE(host.warning.has_value()) << "seven reversals are not yet a flashing second";
    // The eighth reversal, at the 48th frame: the guard trips and no frame of that second shows.
    const int stopped = learnTo(48);
    // The white begins after 39 frames, so fewer than 39 means the loop halts in the calm part.
    // The lower bound of 35 keeps it from falling behind what was already allowed to show.
    EXPECT_LT(stopped, 39);
    EXPECT_GE(stopped, 35);
    ASSERT_TRUE(host.warning.has_value());
    EXPECT_TRUE(guard.verdicts().contains(content.path));
    EXPECT_TRUE(host.contentFlashes);
    // The loop turns grey again from the 70th frame, yet learning the rest moves nothing: once
    // tripped, the count stays.
    EXPECT_EQ(learnTo(100), stopped);
    EXPECT_EQ(host.count("FLASH WARNING"), 1);

    // To keep running is to show every frame judged; with the guard off, every frame learned.
    host.rules.onFlashing = PauseAction::keepRunning;
    // Even under keep the last second is unjudged, hence 88 or more and not the full 100.
    EXPECT_GE(guard.framesJudged("A", content, learned), 88);
    host.rules.flashGuard = false;
    EXPECT_EQ(guard.framesJudged("A", content, learned), 100);
}

TEST_F(FlashGuardTest, ALoopLearnedWholeShowsEveryFrameOnceItsWholeJudgementIsFree)
{
    const WallpaperContent content = WallpaperContent::file("/i/calm.webp", FitMode::fill);
    host.shown["A"] = content;
    // Thirty frames of 0.1 s, three seconds of plain grey with nothing in it to trip on.
    LearnedFrames learned(30);
    QImage grey(8, 8, QImage::Format_ARGB32);
    grey.fill(Qt::gray);
    for (int i = 0; i < 30; ++i)
        learned.add(0.1, DecodedImage::sampleOf(grey));
    EXPECT_LT(guard.framesJudged("A", content, learned), 30) << "the loop's end is judged with its start";
    learned.finish(false);
    // Put in by hand under the path, normal speed and whole region, the region the host gives for
    // a screen without one. It says the loop doesn't flash, with a peak of 0, and that frees the
    // frames held back at the end.
    host.judgements.insert(FlashGuard::loopJudgementKey(content.path, 1, FitRect::unit()), {false, 0});
    EXPECT_EQ(guard.framesJudged("A", content, learned), 30);
}

TEST_F(FlashGuardVideoTest, AThirtyHertzAlternationTripsWithinASecondOfPlay)
{
    VideoWallpaper video(clips.flashing);
    ASSERT_TRUE(loaded(video));
    const WallpaperContent content = WallpaperContent::file(clips.flashing, FitMode::fill);
    host.shown["display-1"] = content;
    host.videos["display-1"] = &video;
    guard.refresh();
    ASSERT_TRUE(guard.samplerRunning());
    // Read once the sampler runs, so that loading time isn't counted against the guard.
    const double start = video.position();
    ASSERT_TRUE(test::waitUntil([&] { return !guard.verdicts().isEmpty(); }, 10000))
        << "analyzers: " << guard.analyzers().size();
    // Measured on the clip's own clock, which a loaded machine does not stretch.
    EXPECT_LT(video.position() - start, 1.0);
    EXPECT_TRUE(host.contentFlashes);
    EXPECT_EQ(host.count("FLASH WARNING: this content exceeds 3 flashes/s"), 1);
    // The limit is three flashes a second, so four is the lowest peak that can trip.
    EXPECT_GE(guard.verdicts().value(FlashGuard::flashKey(content)), 4);
    ASSERT_EQ(host.paths.size(), 1);
    EXPECT_EQ(host.paths[0].path, clips.flashing);

    // Held: no further sampling of that source while its verdict lasts.
    const FlashAnalyzer history = guard.analyzers().first();
    test::pump(300);
    EXPECT_EQ(guard.analyzers().first(), history);
    EXPECT_EQ(host.count("FLASH WARNING"), 1);

    // Gone from the screens: the sampler stops.
    host.shown.clear();
    host.videos.clear();
    // Needs a refresh to take effect: the guard learns from it that nothing is shown, drops its
    // analyzers and stops.
    guard.refresh();
    EXPECT_FALSE(guard.samplerRunning());
    EXPECT_TRUE(guard.analyzers().isEmpty());
}

// Three clips play side by side, each safe for a different reason: one direction only, too few
// flashes, and too small a swing.
TEST_F(FlashGuardVideoTest, FadesSlowFlashesAndFineFlickerNeverTrip)
{
    VideoWallpaper fade(clips.fade);
    VideoWallpaper twoHertz(clips.twoHertz);
    VideoWallpaper flicker(clips.flicker);
    ASSERT_TRUE(loaded(fade));
    ASSERT_TRUE(loaded(twoHertz));
    ASSERT_TRUE(loaded(flicker));
    const QList<QPair<QString, VideoWallpaper*>> screens{{"a", &fade}, {"b", &twoHertz}, {"c", &flicker}};
    for (const auto& [screen, video] : screens) {
        host.shown[screen] = WallpaperContent::file(video->path(), FitMode::fill);
        host.videos[screen] = video;
    }
    guard.refresh();
    // Four seconds of each clip's own time, so every pattern ran through several cycles.
    const double start = twoHertz.position();
    // Four seconds hold about eight flashes of the two-hertz clip and more than the whole
    // three-second fade.
    test::waitUntil([&] { return twoHertz.position() - start >= 4.0; }, 30000);
    EXPECT_TRUE(guard.verdicts().isEmpty());
    EXPECT_EQ(host.count("FLASH WARNING"), 0);
    EXPECT_FALSE(host.contentFlashes);
    // One analyzer for each screen proves that the clips were sampled; without this, a guard that
    // looked at nothing would pass as well.
    ASSERT_EQ(guard.analyzers().size(), 3);
    for (const FlashAnalyzer& analyzer : guard.analyzers())
        EXPECT_FALSE(analyzer.violated());
    // The two-hertz clip did flash, just not too often.
    const FlashAnalyzer slow =
        guard.analyzers().value(FlashGuard::analyzerKey(FlashGuard::flashKey(host.shown["b"]), "b"));
    EXPECT_GE(slow.peakFlashesPerSecond(), 1);
    // Two flashes a second are expected; the range leaves room for where the sampled second
    // happens to begin.
    EXPECT_LE(slow.peakFlashesPerSecond(), 3);
}

TEST_F(FlashGuardVideoTest, ScreensSharingAVideoAreReadTogetherAndTripOnce)
{
    VideoWallpaper video(clips.flashing);
    ASSERT_TRUE(loaded(video));
    WallpaperContent first = WallpaperContent::file(clips.flashing, FitMode::fill);
    WallpaperContent second = first;
    second.fit = FitMode::fit; // another screen's placement of the same source
    host.shown = {{"display-1", first}, {"display-2", second}};
    host.videos = {{"display-1", &video}, {"display-2", &video}, {"display-3", &video}};
    // The two screens show opposite halves, so they need an analyzer each although they share one
    // player and one key.
    host.regions = {{"display-1", FitRect{0, 0, 0.5, 1}}, {"display-2", FitRect{0.5, 0, 0.5, 1}}};
    guard.refresh();
    ASSERT_TRUE(test::waitUntil([&] { return !guard.verdicts().isEmpty(); }, 10000));
    // Plays on past the trip, so that a second warning for the other screen would show up in the
    // count below.
    test::pump(200);
    // One read per tick hands out each frame once: both screens got values only if they shared it.
    const QString key = FlashGuard::flashKey(first);
    EXPECT_TRUE(guard.analyzers().contains(FlashGuard::analyzerKey(key, "display-1")));
    EXPECT_TRUE(guard.analyzers().contains(FlashGuard::analyzerKey(key, "display-2")));
    // A screen with a player but nothing shown is not sampled.
    EXPECT_FALSE(guard.analyzers().contains(FlashGuard::analyzerKey(key, "display-3")));
    EXPECT_EQ(host.count("FLASH WARNING"), 1);
    // The warning carries the key of the source, which both placements have in common, and not
    // that of a screen.
    EXPECT_EQ(host.warning->key, key);
}
