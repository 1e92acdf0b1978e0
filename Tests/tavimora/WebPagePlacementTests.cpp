// Web pages on the two test screens as the placement pass makes, keeps, replaces and closes them, their
// thumbnails, and the decoders a pass gives back; real local pages, real clips made by ffmpeg.
#include "AppTestSupport.h"

#include "AppLog.h"
#include "PlacementController.h"

#include "Media/VideoWallpaper.h"
#include "Surfaces/ContentItem.h"
#include "Surfaces/DisplayInfo.h"
#include "Surfaces/ScreenSurface.h"
#include "Web/WebWallpaper.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImageReader>
#include <QPointer>
#include <QScreen>

using namespace tavimora;
using namespace tavimora::apptest;

namespace {

// Fixture for the tests below. A test calls start() first, since the other helpers that touch
// screens or pages go through m_delegate; assign() then changes the model, and load() or reapply()
// carries the change to the screens.
class WebPages : public TwoScreenDelegateTest
{
protected:
    AppDelegate& start(AppDelegate::Setup setup = {})
    {
        m_delegate = makeDelegate(m_folder, setup);
        m_delegate->session().start();
        m_delegate->publishScreens();
        return *m_delegate;
    }

    // A page folder whose page is one colour; returns the folder.
    QString makePage(const QString& name, const char* colour)
    {
        // No margin and one flat colour, so the pixel at the middle of the screen is enough to
        // tell which page is showing.
        m_folder.write(name + QStringLiteral("/index.html"),
                       QByteArray("<!DOCTYPE html><body style='margin:0; background: ") + colour +
                           "'></body>");
        return m_folder.file(name);
    }

    // Runs a full content load, waits up to 20 seconds for its completion callback and returns the
    // lines logged meanwhile. A timeout is not reported here; the checks that follow a call have
    // to notice it.
    QStringList load()
    {
        return capturedOutput([&] {
            bool done = false;
            m_delegate->placement().loadEverything(false, [&] { done = true; });
            waitUntil([&] { return done; }, 20000);
        });
    }

    // Gives items.at(i) to screen i. A shorter list leaves the remaining screens without an
    // assignment of their own, so they show the delegate's general content, if there is any. The
    // list must not be longer than m_ids.
    void assign(const QList<QString>& items, bool pausedSecond = false)
    {
        MonitorAssignmentMap map;
        for (int i = 0; i < items.size(); ++i)
            map.insert(m_ids.at(i), MonitorAssignment{items.at(i), std::nullopt, i == 1 && pausedSecond});
        m_delegate->model().setAssignments(map);
    }

    // Looked up by position, while page() goes through m_ids; index means the same screen in both
    // only as long as the two lists share their order.
    ScreenSurface* surface(int index) const { return m_delegate->session().surfaces().at(index); }
    WebWallpaper* page(int index) const
    {
        // value() gives a default entry for a screen that is not in the map, so the result is null
        // when the screen has no page.
        return m_delegate->placement().webByScreen.value(m_ids.at(index)).page.data();
    }
    static QColor centre(ScreenSurface* surface)
    {
        // Grabs the window itself, so the colour is what was really drawn and not what the page
        // claims to show.
        const QImage shot = surface->window()->grabWindow();
        return shot.pixelColor(shot.width() / 2, shot.height() / 2);
    }
    bool shows(int index, const QColor& colour) const
    {
        // Grabs anew on each try for up to 15 seconds, because a page or a still may be drawn some
        // time after its pass has ended. Each colour channel may be off by a little.
        return waitUntil([&] { return near(centre(surface(index)), colour, 8); }, 15000);
    }
    static bool contains(const QStringList& lines, const QString& text)
    {
        // Matches a part of a line. QStringList::contains() and count(), which the tests also use,
        // match only whole lines, so the two are not interchangeable.
        for (const QString& line : lines)
            if (line.contains(text))
                return true;
        return false;
    }

    TempFolder m_folder;
};

TEST_F(WebPages, APageShownAgainIsKeptAndPutBackInItsContentItem)
{
    const QString red = makePage("red", "rgb(255, 0, 0)");
    start();
    assign({red + "/index.html", makeStill(m_folder, "green.png", Qt::green)});
    load();
    // A QPointer turns null once the page is destroyed. It tells a page that was kept from one
    // that was deleted and made again, which a raw pointer could not do reliably.
    QPointer<WebWallpaper> first = page(0);
    ASSERT_TRUE(first);
    ASSERT_TRUE(waitUntil([&] { return first->isLoaded(); }, 15000));
    ASSERT_TRUE(shows(0, Qt::red)) << centre(surface(0)).name().toStdString();

    // Every pass clears the content item first; the kept page must be shown in it again.
    for (const bool throughLoad : {false, true}) {
        SCOPED_TRACE(throughLoad ? "a content load" : "a pass");
        // Two ways into a pass: reapply() alone, and loadEverything() through load(). Neither may
        // cost the page its life or a reload.
        const QStringList lines =
            throughLoad ? load() : capturedOutput([&] { m_delegate->placement().reapply(false); });
        EXPECT_EQ(page(0), first.data());
        // Needed beside the comparison above, which would also hold if the page were gone and both
        // pointers were null.
        ASSERT_TRUE(first);
        EXPECT_FALSE(first->isStopped());
        // Being alive is not enough: the view must hang in the surface's content item again, or
        // the screen would stay empty.
        EXPECT_EQ(first->webView()->parentItem(), surface(0)->contentItem());
        EXPECT_FALSE(contains(lines, "web page closed on")) << lines.join('\n').toStdString();
        EXPECT_FALSE(contains(lines, "web: loading")) << "loaded again";
        EXPECT_TRUE(shows(0, Qt::red)) << centre(surface(0)).name().toStdString();
        EXPECT_TRUE(shows(1, Qt::green));
    }
}

TEST_F(WebPages, AChangedNetworkPermissionGetsANewPage)
{
    const QString folder = makePage("blue", "rgb(0, 0, 255)");
    AppDelegate& delegate = start();
    // Not const, as the same item is edited and handed back to the library further down.
    auto item = delegate.library().importItem(folder);
    ASSERT_TRUE(item.has_value()) << delegate.library().lastError().value_or("").toStdString();
    ASSERT_EQ(item->kind, WallpaperKind::web);
    assign({item->id});
    load();
    QPointer<WebWallpaper> sandboxed = page(0);
    ASSERT_TRUE(sandboxed);
    EXPECT_FALSE(sandboxed->allowNetwork());
    // Kept to show that the permission is part of what identifies a page: folder and screen stay
    // the same, yet the key must change.
    const QString oldKey = delegate.placement().webByScreen.value(m_ids.at(0)).key;

    // The assignment is left alone. The library update together with the next load must be enough
    // to bring the new permission to the screen.
    item->allowNetwork = true;
    ASSERT_TRUE(delegate.library().update(*item));
    const QStringList lines = load();
    QPointer<WebWallpaper> open = page(0);
    ASSERT_TRUE(open);
    EXPECT_NE(open.data(), sandboxed.data());
    EXPECT_TRUE(open->allowNetwork());
    EXPECT_NE(delegate.placement().webByScreen.value(m_ids.at(0)).key, oldKey);
    EXPECT_TRUE(contains(lines, "WITH network access")) << lines.join('\n').toStdString();
    // This line is for a screen that ends up without a page. Here one page takes the place of
    // another, so it must not appear.
    EXPECT_FALSE(contains(lines, "web page closed on")) << "the screen still shows a page";
    // The old page may outlive the pass for a moment, so its end is waited for. A sandboxed page
    // left behind would go on using memory unseen.
    EXPECT_TRUE(waitUntil([&] { return sandboxed.isNull(); }, 5000)) << "the old page lives on";
    EXPECT_TRUE(shows(0, Qt::blue)) << centre(surface(0)).name().toStdString();
}

TEST_F(WebPages, AStoppedPageIsReplacedByANewOne)
{
    const QString red = makePage("red", "rgb(255, 0, 0)");
    AppDelegate& delegate = start();
    // Both screens show the same address, each through its own page, so that one can be stopped
    // while the other serves as the control.
    assign({red + "/index.html", red + "/index.html"});
    load();
    QPointer<WebWallpaper> stopped = page(0);
    ASSERT_TRUE(stopped);
    ASSERT_TRUE(waitUntil([&] { return stopped->isLoaded(); }, 15000));

    // A page that stopped while it was still listed for its screen cannot run again: a pass makes anew.
    stopped->stop();
    ASSERT_TRUE(stopped->isStopped());
    // The address is unchanged, so only the stopped state can make this pass replace the page.
    delegate.placement().reapply(false);
    QPointer<WebWallpaper> fresh = page(0);
    ASSERT_TRUE(fresh);
    EXPECT_NE(fresh.data(), stopped.data());
    EXPECT_TRUE(waitUntil([&] { return stopped.isNull(); }, 5000));
    EXPECT_TRUE(waitUntil([&] { return fresh->isLoaded(); }, 15000));
    EXPECT_TRUE(shows(0, Qt::red)) << centre(surface(0)).name().toStdString();

    // Stopped by a decision: the page goes, its screen is released, and the next running decision
    // rebuilds it with a new page while the other screen keeps its own.
    QPointer<WebWallpaper> other = page(1);
    PlaybackDecision decision;
    // One entry per screen: screen 0 is stopped and screen 1 runs on, so a release that reached
    // too far would show on screen 1.
    decision.monitors = {MonitorPlayback{m_ids.at(0), PlaybackMode::stopped, false, {}},
                         MonitorPlayback{m_ids.at(1), PlaybackMode::running, false, {}}};
    // The wait sits inside the capture because the release may be logged after applyDecision() has
    // returned.
    QStringList lines = capturedOutput([&] {
        delegate.applyDecision(decision);
        waitUntil([&] { return fresh.isNull(); }, 10000);
    });
    EXPECT_TRUE(fresh.isNull());
    EXPECT_TRUE(lines.contains("web page released")) << lines.join('\n').toStdString();
    // A released screen leaves webByScreen and is noted in released instead; that note is what the
    // next running decision rebuilds from.
    EXPECT_FALSE(delegate.placement().webByScreen.contains(m_ids.at(0)));
    EXPECT_EQ(delegate.placement().released, QSet<QString>{m_ids.at(0)});
    EXPECT_TRUE(shows(0, Qt::red)) << "the stopped page's last picture stays";

    decision.monitors[0].mode = PlaybackMode::running;
    // No wait here: the new page must already be listed when applyDecision() returns. Only its
    // loading is waited for below.
    lines = capturedOutput([&] { delegate.applyDecision(decision); });
    // The count is 1 because screen 0 alone was released. Pages are counted as decoders in this
    // line.
    EXPECT_TRUE(lines.contains("playback: rebuilding 1 released decoder(s)"))
        << lines.join('\n').toStdString();
    ASSERT_NE(page(0), nullptr);
    EXPECT_FALSE(page(0)->isStopped());
    // The same object as before both decisions, so screen 1 was neither released nor rebuilt.
    EXPECT_EQ(page(1), other.data());
    EXPECT_TRUE(waitUntil([&] { return page(0) && page(0)->isLoaded(); }, 15000));
    EXPECT_TRUE(shows(0, Qt::red)) << centre(surface(0)).name().toStdString();
}

TEST_F(WebPages, PagesOfScreensThatNoLongerShowOneAreClosed)
{
    const QString red = makePage("red", "rgb(255, 0, 0)");
    const QString green = makeStill(m_folder, "green.png", Qt::green);
    AppDelegate::Setup setup;
    // General content instead of assignments: both screens fall back to this page, which lets
    // screen 0 alone be given something else later.
    setup.content = red + "/index.html";
    AppDelegate& delegate = start(setup);
    load();
    QPointer<WebWallpaper> first = page(0);
    QPointer<WebWallpaper> second = page(1);
    ASSERT_TRUE(first && second);
    EXPECT_NE(first.data(), second.data()) << "each screen has a page of its own";

    // Only screen 0 gets an assignment; screen 1 still takes the general content and must keep its
    // page.
    assign({green});
    QStringList lines = load();
    // count() compares whole lines, so this asks for exactly one closing of screen 0's page,
    // neither none nor two.
    EXPECT_EQ(lines.count("web page closed on " + m_ids.at(0)), 1) << lines.join('\n').toStdString();
    EXPECT_FALSE(contains(lines, "web page closed on " + m_ids.at(1)));
    EXPECT_TRUE(waitUntil([&] { return first.isNull(); }, 5000));
    EXPECT_EQ(page(1), second.data());
    // Compares the full key list, so an entry left over for screen 0 would fail as well as a
    // missing one for screen 1.
    EXPECT_EQ(delegate.placement().webByScreen.keys(), QList<QString>{m_ids.at(1)});
    EXPECT_TRUE(shows(0, Qt::green)) << centre(surface(0)).name().toStdString();

    // Nothing to show on either screen: the last page goes too, and a further pass closes nothing.
    delegate.setContent(std::nullopt);
    lines = load();
    EXPECT_TRUE(lines.contains("web page closed on " + m_ids.at(1))) << lines.join('\n').toStdString();
    EXPECT_TRUE(delegate.placement().webByScreen.isEmpty());
    EXPECT_TRUE(waitUntil([&] { return second.isNull(); }, 5000));
    // Closing is tied to a page that is still listed. With the map empty, another pass has nothing
    // to close and must not log it again.
    lines = load();
    EXPECT_FALSE(contains(lines, "web page closed on"));
}

TEST_F(WebPages, ALibraryPageGetsItsThumbnailFromItsOwnPictureOnce)
{
    const QString folder = makePage("magenta", "rgb(255, 0, 255)");
    const QString loose = makePage("loose", "rgb(0, 0, 255)");
    AppDelegate& delegate = start();
    const auto item = delegate.library().importItem(folder);
    ASSERT_TRUE(item.has_value());
    const QString thumbnail = delegate.library().thumbnailPath(*item);
    // Starts without a file, so whatever appears at this path later was written by the page and
    // not by the import.
    QFile::remove(thumbnail);
    const QString thumbs = QFileInfo(thumbnail).absolutePath();
    // Taken before the first load as the base: each thumbnail written must raise it by one, hence
    // + 1 and later + 2.
    const qint64 generation = delegate.model().thumbnailGeneration();

    assign({item->id, loose + "/index.html"});
    QStringList lines = capturedOutput([&] {
        load();
        // Bounded, so a thumbnail that never comes ends in the failed check below, with the log
        // attached.
        waitUntil([&] { return QFileInfo::exists(thumbnail); }, 20000);
        // Goes on a little after the file has appeared, so that the log line, the new generation
        // and a possible second write are seen too.
        pump(200);
    });
    ASSERT_TRUE(QFileInfo::exists(thumbnail)) << lines.join('\n').toStdString();
    EXPECT_EQ(lines.count("web: thumbnail written for " + item->id), 1) << lines.join('\n').toStdString();
    EXPECT_EQ(delegate.model().thumbnailGeneration(), generation + 1);
    const QImage written(thumbnail);
    // The thumbnail is 320 by 180, so pixel (160, 90) below is its middle.
    EXPECT_EQ(written.size(), QSize(320, 180));
    EXPECT_TRUE(near(written.pixelColor(160, 90), QColor(255, 0, 255), 16))
        << written.pixelColor(160, 90).name().toStdString();
    // The page that is no library item gets none.
    EXPECT_EQ(QDir(thumbs).entryList(QDir::Files), QStringList{QFileInfo(thumbnail).fileName()});

    // Both screens show the item, each with a new page of its own: one of them writes the thumbnail.
    const QString still = makeStill(m_folder, "still.png", Qt::gray);
    // Stills on both screens close the old pages. Without this step screen 0 would keep its loaded
    // page, and only screen 1 would start a new one.
    assign({still, still});
    load();
    QFile::remove(thumbnail);
    assign({item->id, item->id});
    lines = capturedOutput([&] {
        load();
        waitUntil([&] { return QFileInfo::exists(thumbnail); }, 20000);
        // Longer than the wait in the first half: the page on the other screen needs the time to
        // write a second thumbnail, if it wrongly would.
        pump(2500);
    });
    EXPECT_EQ(lines.count("web: thumbnail written for " + item->id), 1) << lines.join('\n').toStdString();
    EXPECT_EQ(delegate.model().thumbnailGeneration(), generation + 2);

    // With the file there, a later load of the page writes nothing.
    const QDateTime stamp = QFileInfo(thumbnail).lastModified();
    lines = capturedOutput([&] {
        // Calls the step directly instead of loading the page again; the file check inside it is
        // what is tested.
        delegate.placement().writeWebThumbnailIfMissing(item->id, page(0));
        pump(2200);
    });
    EXPECT_FALSE(contains(lines, "web: thumbnail written")) << lines.join('\n').toStdString();
    EXPECT_EQ(delegate.model().thumbnailGeneration(), generation + 2);
    // Catches a rewrite with the same picture, which the existence of the file alone would not
    // show.
    EXPECT_EQ(QFileInfo(thumbnail).lastModified(), stamp);
}

TEST_F(WebPages, APausedPageGivesItsLastPictureForAThumbnailAndNeverABlankOne)
{
    const QString folder = makePage("magenta", "rgb(255, 0, 255)");
    AppDelegate& delegate = start();
    const auto item = delegate.library().importItem(folder);
    ASSERT_TRUE(item.has_value());
    const QString thumbnail = delegate.library().thumbnailPath(*item);
    QFile::remove(thumbnail);
    PlaybackDecision decision;
    decision.monitors = {MonitorPlayback{m_ids.at(0), PlaybackMode::paused, false, {}},
                         MonitorPlayback{m_ids.at(1), PlaybackMode::paused, false, {}}};
    // Applied before anything is assigned, so the page is created on a screen that is already
    // paused and never gets to show.
    capturedOutput([&] { delegate.applyDecision(decision); });

    // Paused before it ever showed: its view is hidden and there is no picture to take.
    assign({item->id});
    QStringList lines = capturedOutput([&] {
        load();
        waitUntil([&] { return page(0) && page(0)->isLoaded(); }, 15000);
        // Nothing signals that a thumbnail was not written, so the test waits a while after the
        // load before it checks that the file is absent.
        pump(2500);
    });
    EXPECT_FALSE(QFileInfo::exists(thumbnail)) << "a thumbnail of nothing was written";
    EXPECT_FALSE(contains(lines, "web: thumbnail written")) << lines.join('\n').toStdString();

    // Paused after it showed: the picture it left is the thumbnail.
    for (MonitorPlayback& monitor : decision.monitors)
        monitor.mode = PlaybackMode::running;
    capturedOutput([&] { delegate.applyDecision(decision); });
    // The page must really have been on screen before the next pause, or there would be no last
    // picture to take.
    ASSERT_TRUE(shows(0, QColor(255, 0, 255))) << centre(surface(0)).name().toStdString();
    for (MonitorPlayback& monitor : decision.monitors)
        monitor.mode = PlaybackMode::paused;
    capturedOutput([&] { delegate.applyDecision(decision); });
    // Once the view is hidden, a live grab of it can no longer supply the thumbnail; the picture
    // has to be the one it left behind.
    ASSERT_TRUE(waitUntil([&] { return !page(0)->webView()->isVisible(); }, 5000));
    lines = capturedOutput([&] {
        // Asked for explicitly, since the page is already loaded and no new load will prompt it.
        delegate.placement().writeWebThumbnailIfMissing(item->id, page(0));
        waitUntil([&] { return QFileInfo::exists(thumbnail); }, 5000);
    });
    ASSERT_TRUE(QFileInfo::exists(thumbnail)) << lines.join('\n').toStdString();
    const QImage written(thumbnail);
    EXPECT_TRUE(near(written.pixelColor(160, 90), QColor(255, 0, 255), 16))
        << written.pixelColor(160, 90).name().toStdString();
}

TEST_F(WebPages, ContentPlacedUnderAPauseIsPausedOnceItHasLoaded)
{
    const QString red = makePage("red", "rgb(255, 0, 0)");
    const QString clip = makeClip(m_folder, "clip.mp4", "blue", 3);
    ASSERT_FALSE(clip.isEmpty());
    AppDelegate& delegate = start();
    PlaybackDecision decision;
    decision.monitors = {MonitorPlayback{m_ids.at(0), PlaybackMode::paused, false, {}},
                         MonitorPlayback{m_ids.at(1), PlaybackMode::paused, false, {}}};
    // The pause comes first and the content second. Both the page and the video are then made for
    // screens that are paused already, and must take that state over.
    capturedOutput([&] { delegate.applyDecision(decision); });

    assign({red + "/index.html", clip});
    load();
    QPointer<WebWallpaper> shown = page(0);
    QPointer<VideoWallpaper> video = delegate.placement().videosByScreen.value(m_ids.at(1)).data();
    ASSERT_TRUE(shown && video);
    // Loaded and paused together: the pause must not keep the page from loading, and the load must
    // not undo the pause.
    EXPECT_TRUE(waitUntil([&] { return shown && shown->isLoaded() && shown->isPaused(); }, 15000));
    EXPECT_TRUE(waitUntil([&] { return video && video->isLoaded(); }, 15000));
    // Gives a video that wrongly starts after loading the time to do so. The next line then makes
    // sure that it still exists before it is asked.
    pump(300);
    ASSERT_TRUE(video);
    EXPECT_FALSE(video->isPlaying()) << "the video plays although its screen is paused";
}

TEST_F(WebPages, APassGivesBackTheDecodersOfVideosNoScreenShowsAnyMore)
{
    const QString clip = makeClip(m_folder, "clip.mp4", "blue", 2);
    const QString still = makeStill(m_folder, "green.png", Qt::green);
    ASSERT_FALSE(clip.isEmpty());
    AppDelegate& delegate = start();
    PlacementController& placement = delegate.placement();
    assign({clip, clip});
    load();
    QPointer<VideoWallpaper> video = placement.videosByScreen.value(m_ids.at(0)).data();
    ASSERT_TRUE(video);
    // Two screens with the same clip share one decoder, so the count is 1 and not 2.
    EXPECT_EQ(placement.decoders().liveCount(), 1);

    // One screen still shows the clip: its decoder stays, the same object.
    assign({clip, still});
    QStringList lines = load();
    EXPECT_FALSE(contains(lines, "decoder released")) << lines.join('\n').toStdString();
    EXPECT_EQ(placement.videosByScreen.value(m_ids.at(0)).data(), video.data());
    EXPECT_EQ(placement.decoders().liveCount(), 1);
    // The key is held once per clip and not once per screen, so it stays at one when a screen
    // drops out.
    EXPECT_EQ(placement.heldKeys.size(), 1);

    // None does: the decoder goes after the pass, with the measured size.
    assign({still, still});
    lines = load();
    // Exactly one line for the one shared decoder, although two screens had shown the clip in the
    // beginning.
    EXPECT_EQ(lines.count("decoder released"), 1) << lines.join('\n').toStdString();
    EXPECT_EQ(placement.decoders().liveCount(), 0);
    EXPECT_TRUE(placement.heldKeys.isEmpty());
    EXPECT_TRUE(placement.videosByScreen.isEmpty());
    // The size remembered for the clip goes with its decoder, so no entry is left for a clip that
    // is no longer shown.
    EXPECT_FALSE(placement.videoSizes.contains(clip));
    EXPECT_TRUE(waitUntil([&] { return video.isNull(); }, 5000)) << "the video object lives on";
    EXPECT_TRUE(shows(0, Qt::green)) << centre(surface(0)).name().toStdString();
}

}
