#include "SurfaceTestSupport.h"

#include "Surfaces/DisplayInfo.h"
#include "Surfaces/WallpaperSession.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>

using namespace tavimora;
using namespace tavimora::surfacetest;

namespace {

// A session over a screen list the test controls, recording what it reports.
struct Recorder
{
    QList<QScreen*> screens;
    QStringList notes;
    QList<QList<ScreenSurface*>> rebuilds;

    std::unique_ptr<WallpaperSession> makeSession()
    {
        auto session = std::make_unique<WallpaperSession>([this] { return screens; });
        session->onNote = [this](const QString& note) { notes << note; };
        session->onRebuild = [this](const QList<ScreenSurface*>& surfaces) { rebuilds << surfaces; };
        return session;
    }
};

QScreen* screenAt(int index)
{
    return QGuiApplication::screens().value(index);
}

}

TEST(WallpaperSession, StartMakesAShownSurfacePerScreenWithoutANote)
{
    Recorder r;
    r.screens = QGuiApplication::screens();
    auto session = r.makeSession();
    EXPECT_FALSE(session->observing());
    session->start();
    EXPECT_TRUE(session->observing());
    ASSERT_EQ(r.rebuilds.size(), 1);
    ASSERT_EQ(session->surfaces().size(), 2);
    EXPECT_EQ(r.rebuilds[0], session->surfaces());
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(session->surfaces()[i]->screen(), r.screens[i]);
        EXPECT_TRUE(session->surfaces()[i]->window()->isVisible());
    }
    EXPECT_TRUE(r.notes.isEmpty());
    EXPECT_EQ(session->rebuilds(), 0);
}

// A launch leaves the first surfaces for their content to show; a later rebuild shows its surfaces at once.
TEST(WallpaperSession, StartCanLeaveItsSurfacesForTheirContentToShow)
{
    Recorder r;
    r.screens = QGuiApplication::screens();
    auto session = r.makeSession();
    session->start(WallpaperSession::StartSurfaces::leftForContent);
    ASSERT_EQ(session->surfaces().size(), 2);
    for (ScreenSurface* surface : session->surfaces())
        EXPECT_FALSE(surface->window()->isVisible());
    session->surfaces().first()->show();
    EXPECT_TRUE(session->surfaces().first()->window()->isVisible());

    r.screens = {screenAt(0)};
    session->screenParametersChanged();
    ASSERT_TRUE(waitUntil([&] { return session->rebuilds() == 1; }));
    ASSERT_EQ(session->surfaces().size(), 1);
    EXPECT_TRUE(session->surfaces().first()->window()->isVisible());
}

TEST(WallpaperSession, AScreenArrivingRebuildsEverySurfaceOnceAndCountsTheChange)
{
    Recorder r;
    r.screens = {screenAt(0)};
    auto session = r.makeSession();
    session->start();
    ASSERT_EQ(session->surfaces().size(), 1);
    ScreenSurface* before = session->surfaces()[0];
    QPointer<WallpaperWindow> oldWindow = before->window();

    // A second screen: the platform reports it with several signals in one turn.
    r.screens = {screenAt(0), screenAt(1)};
    session->screenParametersChanged();
    session->screenParametersChanged();
    Q_EMIT screenAt(0)->geometryChanged(screenAt(0)->geometry());
    EXPECT_EQ(session->rebuilds(), 0) << "the change waits for the next turn of the event loop";
    ASSERT_TRUE(waitUntil([&] { return session->rebuilds() == 1; }));
    pump(50);
    EXPECT_EQ(session->rebuilds(), 1);
    EXPECT_EQ(r.notes, QStringList{QString::fromUtf8("screen parameters changed (#1) \u2014 rebuilding")});
    ASSERT_EQ(r.rebuilds.size(), 2);
    ASSERT_EQ(r.rebuilds.last().size(), 2);
    EXPECT_NE(r.rebuilds.last()[0], before);
    EXPECT_TRUE(!oldWindow || !oldWindow->isVisible());

    // A change of parameters counts on.
    session->screenParametersChanged();
    ASSERT_TRUE(waitUntil([&] { return session->rebuilds() == 2; }));
    EXPECT_EQ(r.notes.last(), QString::fromUtf8("screen parameters changed (#2) \u2014 rebuilding"));

    // Every screen gone: the owner still hears of it, with an empty list.
    r.screens = {};
    session->screenParametersChanged();
    ASSERT_TRUE(waitUntil([&] { return session->rebuilds() == 3; }));
    EXPECT_TRUE(r.rebuilds.last().isEmpty());
    EXPECT_TRUE(session->surfaces().isEmpty());
}

TEST(WallpaperSession, StartingTwiceRebuildsAgainButListensOnce)
{
    Recorder r;
    r.screens = {screenAt(0)};
    auto session = r.makeSession();
    session->start();
    session->start();
    EXPECT_EQ(r.rebuilds.size(), 2);
    Q_EMIT qGuiApp->primaryScreenChanged(screenAt(0));
    ASSERT_TRUE(waitUntil([&] { return session->rebuilds() == 1; }));
    pump(100);
    EXPECT_EQ(session->rebuilds(), 1);
    EXPECT_EQ(r.notes.size(), 1);
}

TEST(WallpaperSession, StableIDsFollowThePresentScreensAndBindSavedKeys)
{
    Recorder r;
    r.screens = {screenAt(0)};
    auto session = r.makeSession();
    session->start();
    const DisplayInfo first = DisplayInfo::read(screenAt(0));
    const DisplayInfo second = DisplayInfo::read(screenAt(1));
    ASSERT_NE(first.outputID, 0u);
    ASSERT_NE(second.outputID, 0u);

    // Alone, a display without EDID numbers is named by its display number.
    const QString alone = QStringLiteral("display-%1|1920x1080").arg(first.outputID);
    EXPECT_EQ(session->stableIDs(), QList<QString>{alone});

    // Two displays that both report no numbers are twins: each carries its display number.
    r.screens = {screenAt(0), screenAt(1)};
    session->start();
    const QList<QString> ids = session->stableIDs();
    EXPECT_EQ(ids, (QList<QString>{QStringLiteral("0000-0000-00000000-%1|1920x1080").arg(first.outputID),
                                   QStringLiteral("0000-0000-00000000-%1|1280x1024").arg(second.outputID)}));

    // The key saved while the first screen was alone is a different device name now: nothing binds it.
    const QList<MonitorBinding> bindings = session->bindings({alone, ids[1]});
    ASSERT_EQ(bindings.size(), 2);
    EXPECT_EQ(bindings[0].quality, MonitorMatch::none);
    EXPECT_EQ(bindings[1].quality, MonitorMatch::exact);
    EXPECT_EQ(bindings[1].savedKey, ids[1]);
}
