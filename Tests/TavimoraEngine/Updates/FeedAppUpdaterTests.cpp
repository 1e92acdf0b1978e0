/*
 * Lets a FeedAppUpdater fetch its feed from a local server and checks which delegate calls follow,
 * in which order and with which texts. The fixture builds updaters on one state file and one
 * delegate; a test sets the server's route, runs a check to its end and compares the recorded
 * calls. Because state file and delegate are shared, a second updater in the same test sees what
 * the first one saved. The rest covers start() without a usable feed, version comparison and
 * destruction in the middle of a check.
 */
#include "LoopbackServer.h"
#include "TestSupport.h"
#include "Support/Rfc3339.h"
#include "Updates/FeedAppUpdater.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

using namespace tavimora;
using tavimora::test::TempFolder;

namespace {

// Turns each callback into one line of text, so a single list comparison checks which calls came,
// their order and their values.
struct Recorder : AppUpdaterDelegate
{
    // While this is empty the updater falls back to the feed built into its options, if there is
    // one.
    std::optional<QString> feed;
    bool letTheServiceShow = false;
    QStringList calls;

    std::optional<QString> feedUrlString() override { return feed; }
    void didFindValidUpdate(const AppUpdateItem& item) override
    {
        calls << QStringLiteral("found %1 (%2)").arg(item.displayVersion, item.version);
    }
    void didNotFindUpdate(const AppUpdateError& e) override
    {
        calls << QStringLiteral("nothing %1").arg(e.code);
    }
    void didAbort(const AppUpdateError& e) override
    {
        calls << QStringLiteral("abort %1: %2").arg(e.code).arg(e.description);
    }
    void didFinishUpdateCycle(const std::optional<AppUpdateError>& e) override
    {
        // A cycle that ended without an error is written as 0.
        calls << QStringLiteral("cycle %1").arg(e ? e->code : 0);
    }
    bool shouldHandleShowingScheduledUpdate(const AppUpdateItem&, bool) override { return letTheServiceShow; }
    void willHandleShowingUpdate(bool shows, const AppUpdateItem& item) override
    {
        calls
            << QStringLiteral("show %1 %2").arg(shows ? "itself" : "in the application", item.displayVersion);
    }
    void didReceiveUserAttention(const AppUpdateItem& item) override
    {
        calls << QStringLiteral("attention ") + item.displayVersion;
    }
    void willFinishUpdateSession() override { calls << QStringLiteral("session ends"); }
};

class FeedAppUpdaterTest : public ::testing::Test
{
protected:
    // The delegate is passed as a plain pointer; it belongs to the fixture and so outlives an
    // updater held by a test. The state file has a fixed name, which lets one updater continue
    // where another left off.
    std::unique_ptr<FeedAppUpdater> make(int timeoutMs = 5000)
    {
        FeedAppUpdater::Options options;
        options.stateFile = folder.file(QStringLiteral("app-updates.json"));
        options.builtInFeed = server.url(QStringLiteral("/built-in.json"));
        options.runningVersion = QStringLiteral("120");
        options.timeoutMs = timeoutMs;
        options.maxFeedBytes = 4096;
        return std::make_unique<FeedAppUpdater>(options, &delegate);
    }
    QStringList checkOnce(FeedAppUpdater& updater, bool user)
    {
        delegate.calls.clear();
        int done = 0;
        // Connected before the check begins, so that even an immediate finish is counted.
        const auto connection = QObject::connect(&updater, &FeedAppUpdater::checkFinished, [&] { ++done; });
        user ? updater.checkForUpdates() : updater.checkForUpdatesInBackground();
        // Far longer than the updater's own timeout of 5 seconds at most, so a stalled feed ends
        // by the updater's doing and not by this wait.
        EXPECT_TRUE(test::waitUntil([&] { return done > 0; }, 20000));
        QObject::disconnect(connection);
        return delegate.calls;
    }

    TempFolder folder;
    LoopbackServer server;
    Recorder delegate;
};

}

TEST_F(FeedAppUpdaterTest, ReportsWhatTheFeedSays)
{
    delegate.feed = server.url(QStringLiteral("/feed.json")).toString();
    // The short timeout is for the stall below and appears in its message as "1 seconds".
    auto updater = make(1000);
    ASSERT_EQ(updater->start(), std::nullopt);
    // The delegate's feed takes precedence over the built-in one.
    EXPECT_EQ(updater->feedUrl(), server.url(QStringLiteral("/feed.json")));
    EXPECT_TRUE(updater->canCheckForUpdates());

    struct Case
    {
        const char* what;
        LoopbackServer::Route route;
        QStringList calls;
    };
    // The newer build has to come last: a find stays waiting, and the user's next check would then
    // begin with an "attention" call. It is also the one case without "session ends". The body
    // that is too large has 8192 spaces, twice the limit of 4096 bytes.
    const Case cases[] = {
        {"the same build",
         {200, R"({"version": "120", "displayVersion": "1.2.0"})"},
         {"nothing 1001", "cycle 1001", "session ends"}},
        {"an older build", {200, R"({"version": "119.9"})"}, {"nothing 1001", "cycle 1001", "session ends"}},
        {"not found",
         {404, "missing"},
         {"abort 5: The update feed answered with HTTP status 404.", "cycle 5", "session ends"}},
        {"not JSON",
         {200, "<rss/>"},
         {"abort 7: The update feed could not be read: it is not a JSON object.", "cycle 7", "session ends"}},
        {"no version",
         {200, R"({"displayVersion": "2.0"})"},
         {"abort 7: The update feed could not be read: it names no build version.", "cycle 7",
          "session ends"}},
        {"too large",
         {200, QByteArray(8192, ' ') + "{}"},
         {"abort 3: The update feed is larger than 4096 bytes.", "cycle 3", "session ends"}},
        {"a stall",
         {200, R"({"version": "140", "displayVersion": "1.4.0"})", {}, {}, LoopbackServer::Behaviour::stall},
         {"abort 4: The update feed did not answer within 1 seconds.", "cycle 4", "session ends"}},
        // The user's own check too: the service has no window, so the find waits in the application.
        {"a newer build",
         {200, R"({"version": "140", "displayVersion": "1.4.0"})"},
         {"found 1.4.0 (140)", "show in the application 1.4.0", "cycle 0"}},
    };
    // One updater serves all the cases, so an aborted check must leave it able to run the next.
    for (const Case& c : cases) {
        server.route(QStringLiteral("/feed.json"), c.route);
        EXPECT_EQ(checkOnce(*updater, true), c.calls) << c.what;
    }
    // It fetched the feed it was given and nothing else.
    for (const QString& request : server.requests())
        EXPECT_EQ(request, u"GET /feed.json");
    EXPECT_TRUE(updater->lastUpdateCheckDate().has_value());
}

TEST_F(FeedAppUpdaterTest, AScheduledFindWaitsForTheUser)
{
    // The delegate names no feed here, so the built-in address is the one fetched.
    server.route(QStringLiteral("/built-in.json"), {200, R"({"version": "140", "displayVersion": "1.4.0"})"});
    auto updater = make();
    ASSERT_EQ(updater->start(), std::nullopt);
    // Even a delegate that would let the service show it gets it: the service has nowhere to show it.
    delegate.letTheServiceShow = true;
    // "In the application" records that the updater reported it would not show the find itself,
    // although the delegate had allowed it.
    EXPECT_EQ(checkOnce(*updater, false),
              (QStringList{"found 1.4.0 (140)", "show in the application 1.4.0", "cycle 0"}));
    // The user's own check first tells that the waiting update was attended to.
    EXPECT_EQ(checkOnce(*updater, true).mid(0, 2), (QStringList{"attention 1.4.0", "found 1.4.0 (140)"}));
}

TEST_F(FeedAppUpdaterTest, KeepsItsFlagAndLastCheckInItsOwnFile)
{
    {
        // The inner scope destroys this updater before the file is read, so what is found there
        // has outlived it.
        auto updater = make();
        ASSERT_EQ(updater->start(), std::nullopt);
        EXPECT_TRUE(updater->automaticallyChecksForUpdates());
        EXPECT_FALSE(updater->lastUpdateCheckDate());
        updater->setAutomaticallyChecksForUpdates(false);
        // Build 1 is older than the running 120. The check finds nothing, but it still counts as
        // the last check.
        server.route(QStringLiteral("/built-in.json"), {200, R"({"version": "1"})"});
        checkOnce(*updater, true);
    }
    const QJsonObject state =
        QJsonDocument::fromJson(test::readAll(folder.file(QStringLiteral("app-updates.json")))).object();
    EXPECT_EQ(state.value(QStringLiteral("automatic")), false);
    ASSERT_TRUE(Rfc3339::parse(state.value(QStringLiteral("lastCheck")).toString()));

    // A second updater on the same file must take up both values, the flag and the time.
    auto again = make();
    ASSERT_EQ(again->start(), std::nullopt);
    EXPECT_FALSE(again->automaticallyChecksForUpdates());
    EXPECT_TRUE(again->lastUpdateCheckDate().has_value());

    // A broken state file is read as the defaults.
    folder.write(QStringLiteral("app-updates.json"), "{ not json");
    // The damaged file does not keep it from starting; the flag is simply back to true, although
    // it was saved as false.
    auto fresh = make();
    ASSERT_EQ(fresh->start(), std::nullopt);
    EXPECT_TRUE(fresh->automaticallyChecksForUpdates());
}

TEST_F(FeedAppUpdaterTest, StartsOnlyWithAWebFeed)
{
    // No built-in feed is set, and the first delegate offers none either, which leaves no address
    // at all.
    FeedAppUpdater::Options options;
    options.stateFile = folder.file(QStringLiteral("state.json"));
    Recorder none;
    FeedAppUpdater noFeed(options, &none);
    EXPECT_EQ(noFeed.start()->description, u"This build has no update feed.");
    EXPECT_FALSE(noFeed.canCheckForUpdates());

    // Two well-formed addresses with other schemes and a text that is no address get the same
    // refusal.
    for (const char* bad : {"file:///etc/passwd", "not a url", "ftp://example.org/feed.json"}) {
        Recorder named;
        named.feed = QString::fromLatin1(bad);
        FeedAppUpdater updater(options, &named);
        EXPECT_EQ(updater.start()->description, u"The update feed is not a web address.") << bad;
    }
    // Parts compare as numbers: 10 is more than 9, although "1.10" sorts before "1.9" as text. A
    // missing part counts as 0, so 140 equals 140.0, and a part that is no number gives no result
    // at all, which differs from the 0 of equal versions.
    EXPECT_EQ(FeedAppUpdater::compareVersions(QStringLiteral("1.10"), QStringLiteral("1.9")), 1);
    EXPECT_EQ(FeedAppUpdater::compareVersions(QStringLiteral("140"), QStringLiteral("140.0")), 0);
    EXPECT_FALSE(FeedAppUpdater::compareVersions(QStringLiteral("1.x"), QStringLiteral("1")));
}

TEST_F(FeedAppUpdaterTest, ACheckUnderWayEndsQuietlyWithItsService)
{
    server.route(QStringLiteral("/built-in.json"),
                 {200, R"({"version": "140"})", {}, {}, LoopbackServer::Behaviour::stall});
    auto updater = make();
    ASSERT_EQ(updater->start(), std::nullopt);
    updater->checkForUpdates();
    // Once the request has reached the server the check is really under way, and the stall keeps
    // it there.
    EXPECT_TRUE(test::waitUntil([&] { return !server.requests().isEmpty(); }));
    EXPECT_FALSE(updater->canCheckForUpdates());
    updater.reset();
    // Gives anything left over from the destroyed updater a chance to reach the delegate. Not even
    // an abort or the end of the session may be reported.
    test::pump(100);
    EXPECT_EQ(delegate.calls, QStringList());
}
