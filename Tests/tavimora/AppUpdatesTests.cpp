/*
 * Checks how AppDelegate runs application updates: the lines it logs, the menu item it offers, the
 * status in its model and the answers it gives the user. A scripted service takes the place of the
 * real one. Tests launch a delegate, call startAppUpdates so that the factory makes the service,
 * and then play the service's part by calling the delegate's callbacks in the order of a check.
 * The last test installs no factory and lets the delegate's own service read a feed from a
 * loopback server.
 */
#include "AppTestSupport.h"
#include "AppUpdates.h"
#include "LoopbackServer.h"

#include "Shell/MainWindow.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QMessageBox>

using namespace tavimora;
using namespace tavimora::apptest;

namespace {

// An update service that does what the test says: start or fail, report a scheduled find, end a cycle.
struct ScriptedUpdater : AppUpdater
{
    // Not owned; the factory sets it after copying the script and before the delegate gets the
    // service, so start can rely on it.
    AppUpdaterDelegate* delegate = nullptr;
    // When set, start returns it at once and the feed is never asked for.
    std::optional<AppUpdateError> startError;
    std::optional<QUrl> feed;
    bool automatic = true;
    bool canCheck = true;
    int userChecks = 0;
    int backgroundChecks = 0;

    std::optional<AppUpdateError> start() override
    {
        if (startError)
            return startError;
        // The feed comes from the delegate at start, not from the script, so a test that reads
        // `feed` checks what the delegate named.
        if (const auto named = delegate->feedUrlString())
            feed = QUrl(*named);
        return std::nullopt;
    }
    std::optional<QUrl> feedUrl() const override { return feed; }
    bool automaticallyChecksForUpdates() const override { return automatic; }
    void setAutomaticallyChecksForUpdates(bool on) override { automatic = on; }
    std::optional<QDateTime> lastUpdateCheckDate() const override { return std::nullopt; }
    bool canCheckForUpdates() const override { return canCheck; }
    // Only counts. No result follows by itself, so a test must call the callbacks that end the
    // check.
    void checkForUpdates() override { ++userChecks; }
    void checkForUpdatesInBackground() override { ++backgroundChecks; }

    void scheduledFind(const AppUpdateItem& item, bool focus)
    {
        delegate->didFindValidUpdate(item);
        // The delegate's own reply to the first question is passed back as the argument of the
        // second, so its choice of who shows the update decides what it is told next.
        delegate->willHandleShowingUpdate(delegate->shouldHandleShowingScheduledUpdate(item, focus), item);
        // No error here means that the cycle ended well, with the find standing.
        delegate->didFinishUpdateCycle(std::nullopt);
    }
};

class AppUpdatesTest : public ::testing::Test
{
protected:
    // Builds a delegate but starts nothing. The default feed is only a name to compare with, since
    // the scripted service opens no connection; std::nullopt stands for a run without a feed.
    std::unique_ptr<AppDelegate>
    launch(std::optional<QString> feed = QStringLiteral("http://127.0.0.1:9/feed.json"))
    {
        auto delegate = makeDelegate(folder);
        delegate->updateFeed = feed;
        delegate->appUpdaterFactory = [this](AppUpdaterDelegate* d) {
            // The script is copied when the factory runs. Set `script` before startAppUpdates;
            // later changes have to go through `scripted`.
            auto updater = std::make_unique<ScriptedUpdater>(script);
            updater->delegate = d;
            // The delegate takes ownership of the service, so this pointer is good only while the
            // service lives, and stays null if the factory is never called.
            scripted = updater.get();
            return updater;
        };
        return delegate;
    }
    // Asks for the item anew on each call, so the text and state are those of the moment. They are
    // read before `owner` goes out of scope. Without an item the result is "(none)" and `enabled`
    // is left as it was.
    QString itemTitle(AppDelegate& delegate, bool* enabled = nullptr)
    {
        QObject owner;
        QAction* item = delegate.appUpdateMenuItem(&owner);
        if (!item)
            return QStringLiteral("(none)");
        if (enabled)
            *enabled = item->isEnabled();
        return item->text();
    }

    // Each test's delegate is a local of the test body and is destroyed before these members, so
    // the folder is still there while the delegate shuts down.
    TempFolder folder;
    ScriptedUpdater script;
    ScriptedUpdater* scripted = nullptr;
};

}

TEST_F(AppUpdatesTest, ACheckOnItsOwnSettingsHasNoUpdates)
{
    auto delegate = launch(std::nullopt);
    const QStringList lines = capturedOutput([&] { delegate->startAppUpdates(); });
    EXPECT_EQ(lines.filter(QStringLiteral("app update: off (a check's own settings)")).size(), 1);
    // Still null, so the factory was not called: without a feed no service is even made.
    EXPECT_EQ(scripted, nullptr);
    EXPECT_EQ(itemTitle(*delegate), u"(none)");
    EXPECT_EQ(delegate->model().appUpdates(), AppUpdateStatus{});
}

TEST_F(AppUpdatesTest, AFeedOnTheCommandLineStartsThemOnThatFeed)
{
    auto delegate = launch();
    const QStringList lines = capturedOutput([&] { delegate->startAppUpdates(); });
    ASSERT_NE(scripted, nullptr);
    EXPECT_EQ(scripted->feed, QUrl(QStringLiteral("http://127.0.0.1:9/feed.json")));
    // filter matches parts of lines; a size of 1 means that the message was logged exactly once.
    EXPECT_EQ(lines
                  .filter(QStringLiteral(
                      "app update: started, feed http://127.0.0.1:9/feed.json, checks automatically true"))
                  .size(),
              1);
    EXPECT_TRUE(delegate->model().appUpdates().running);
    EXPECT_TRUE(delegate->model().appUpdates().automatic);

    bool enabled = false;
    EXPECT_EQ(itemTitle(*delegate, &enabled), u"Check for Updates…");
    EXPECT_TRUE(enabled);
    scripted->canCheck = false;
    // The title is ignored here; the call is made for the enabled state, which must follow the
    // service's canCheck from true to false.
    itemTitle(*delegate, &enabled);
    EXPECT_FALSE(enabled);

    // Automatic checks: the same value logs nothing, another is set and published.
    EXPECT_TRUE(capturedOutput([&] { delegate->setAutoCheckAppUpdates(true); })
                    .filter(QStringLiteral("action:"))
                    .isEmpty());
    const QStringList off = capturedOutput([&] { delegate->setAutoCheckAppUpdates(false); });
    EXPECT_EQ(off.filter(QStringLiteral("action: check for updates automatically off")).size(), 1);
    EXPECT_FALSE(delegate->model().appUpdates().automatic);
}

TEST_F(AppUpdatesTest, AScheduledFindWaitsInTheMenuUntilTheUserLooks)
{
    auto delegate = launch();
    delegate->startAppUpdates();
    // The service is busy for this part, which would leave the plain item disabled. The waiting
    // update must enable it all the same.
    scripted->canCheck = false;
    const QStringList lines = capturedOutput([&] {
        scripted->scheduledFind({QStringLiteral("1.4.0"), QStringLiteral("140")}, false);
    });
    EXPECT_EQ(lines.filter(QStringLiteral("app update: found 1.4.0 (build 140)")).size(), 1);
    EXPECT_EQ(lines.filter(QStringLiteral("app update: 1.4.0 waits in the menu")).size(), 1);
    EXPECT_EQ(delegate->model().appUpdates().waiting, u"1.4.0");
    bool enabled = false;
    EXPECT_EQ(itemTitle(*delegate, &enabled), u"Update to Tavimora 1.4.0…");
    EXPECT_TRUE(enabled) << "a waiting update can always be chosen";

    QObject owner;
    QAction* item = delegate->appUpdateMenuItem(&owner);
    // The service is free again before the click, so the click must reach it and take userChecks
    // from 0 to 1.
    scripted->canCheck = true;
    item->trigger();
    EXPECT_EQ(scripted->userChecks, 1);
    // Once the user has seen the update it no longer waits, and the menu goes back to its plain
    // title.
    scripted->delegate->didReceiveUserAttention({QStringLiteral("1.4.0"), QStringLiteral("140")});
    EXPECT_EQ(delegate->model().appUpdates().waiting, std::nullopt);
    EXPECT_EQ(itemTitle(*delegate), u"Check for Updates…");

    // In immediate focus too: the service has no window to show it in, so it waits in the row and the menu.
    scripted->scheduledFind({QStringLiteral("1.5.0"), QStringLiteral("150")}, true);
    EXPECT_EQ(delegate->model().appUpdates().waiting, u"1.5.0");
    EXPECT_EQ(itemTitle(*delegate), u"Update to Tavimora 1.5.0…");
}

TEST_F(AppUpdatesTest, AFailedCheckMarksTheItemUntilACheckEndsWell)
{
    auto delegate = launch();
    delegate->startAppUpdates();
    const QStringList lines = capturedOutput([&] {
        // The log carries both the message and the detail in brackets, while the model's failure
        // holds the message alone.
        scripted->delegate->didFinishUpdateCycle(
            AppUpdateError{5, QStringLiteral("The feed broke."), QStringLiteral("socket closed")});
    });
    EXPECT_EQ(lines.filter(QStringLiteral("app update: stopped: The feed broke. (socket closed)")).size(), 1);
    EXPECT_EQ(itemTitle(*delegate), u"Check for Updates… (the last check failed)");
    EXPECT_EQ(delegate->model().appUpdates().failure, u"The feed broke.");

    const QStringList nothing = capturedOutput([&] {
        // Finding nothing new arrives as an error too, but its code marks a check that ended well:
        // nothing is logged as stopped and the earlier failure is cleared.
        scripted->delegate->didFinishUpdateCycle(
            AppUpdateError{AppUpdateError::noUpdateFound, QStringLiteral("Up to date.")});
    });
    EXPECT_TRUE(nothing.filter(QStringLiteral("stopped")).isEmpty());
    EXPECT_EQ(itemTitle(*delegate), u"Check for Updates…");
    EXPECT_EQ(delegate->model().appUpdates().failure, std::nullopt);
}

TEST_F(AppUpdatesTest, AServiceThatWillNotStartLeavesNoItem)
{
    // Set before the start, because the factory copies the script at that point.
    script.startError = AppUpdateError{1, QStringLiteral("This build has no update feed.")};
    auto delegate = launch();
    // Asks for a check at launch as well, to show that a failed start also keeps that check from
    // being made.
    delegate->checkForAppUpdatesAtLaunch = true;
    const QStringList lines = capturedOutput([&] { delegate->startAppUpdates(); });
    EXPECT_EQ(
        lines.filter(QStringLiteral("app update: could not start: This build has no update feed.")).size(),
        1);
    EXPECT_TRUE(lines.filter(QStringLiteral("action: check for updates")).isEmpty());
    EXPECT_EQ(itemTitle(*delegate), u"(none)");
    EXPECT_FALSE(delegate->model().appUpdates().running);
    EXPECT_EQ(delegate->model().appUpdates().problem, u"This build has no update feed.");
}

TEST_F(AppUpdatesTest, OnlyACheckTheUserAskedForIsAnswered)
{
    auto delegate = launch();
    int raised = 0;
    // Replaces the opening of the window with a counter, so no window exists in this test and the
    // calls can be added up at the end.
    delegate->showMainWindow = [&] { ++raised; };
    delegate->startAppUpdates();
    // Without a main window the answer reaches the log alone.
    const QString told = QStringLiteral("app update: told the user: ");
    // Runs the body and returns what follows the prefix in each logged answer, in order. Other
    // lines are dropped, so an empty list means that nobody was answered.
    const auto answersOf = [&](const std::function<void()>& body) {
        QStringList answers;
        for (const QString& line : capturedOutput(body))
            if (const qsizetype at = line.indexOf(told); at >= 0)
                answers << line.mid(at + told.size());
        return answers;
    };

    // A scheduled find answers nobody.
    EXPECT_TRUE(answersOf([&] {
                    scripted->scheduledFind({QStringLiteral("1.4.0"), QStringLiteral("140")}, false);
                }).isEmpty());
    // Takes 1.4.0 out of the waiting state, so that the cases below start without an update left
    // over.
    scripted->delegate->didReceiveUserAttention({QStringLiteral("1.4.0"), QStringLiteral("140")});

    // One way a check can end: `found` is reported before the cycle finishes, `error` is what the
    // cycle finishes with, and `answer` is the one text the user should get.
    struct Case
    {
        std::optional<AppUpdateItem> found;
        std::optional<AppUpdateError> error;
        QString answer;
    };
    for (const Case& c : std::initializer_list<Case>{
             {AppUpdateItem{QStringLiteral("1.5.0"), QStringLiteral("150")}, std::nullopt,
              QStringLiteral("Tavimora 1.5.0 is available.")},
             {std::nullopt,
              AppUpdateError{AppUpdateError::noUpdateFound,
                             QStringLiteral("You're up to date: Tavimora 1.4.0 is the newest version.")},
              QStringLiteral("You're up to date: Tavimora 1.4.0 is the newest version.")},
             {std::nullopt, AppUpdateError{5, QStringLiteral("The feed broke.")},
              QStringLiteral("The last check for updates failed: The feed broke.")},
         }) {
        const QStringList answers = answersOf([&] {
            delegate->checkForAppUpdates();
            if (c.found) {
                // The service shows nothing itself, for the user's check too.
                scripted->delegate->didFindValidUpdate(*c.found);
                scripted->delegate->willHandleShowingUpdate(false, *c.found);
            }
            scripted->delegate->didFinishUpdateCycle(c.error);
            // Answered once: a later cycle of its own says nothing.
            scripted->delegate->didFinishUpdateCycle(std::nullopt);
        });
        // The list must hold exactly one answer although two cycles ended, so the second end must
        // find no question still open.
        EXPECT_EQ(answers, QStringList{c.answer});
        // A found update shows in the updates row whoever started the check.
        EXPECT_EQ(delegate->model().appUpdates().waiting,
                  c.found ? std::optional<QString>(c.found->displayVersion) : std::nullopt);
        // Closes the session before the next case: the second case expects nothing waiting,
        // although the first one left 1.5.0.
        scripted->delegate->willFinishUpdateSession();
    }
    // Each check the user asked for brings the window up, and its answer does again while no window is
    // there to take it.
    EXPECT_EQ(raised, 6);

    // A click while a check already runs is answered when that check ends, with what it found.
    scripted->canCheck = false;
    EXPECT_EQ(answersOf([&] {
                  delegate->checkForAppUpdates();
                  // This finishes the cycle that was already running. The same scheduled find
                  // without a click was answered to nobody above; here the click before it makes
                  // the difference.
                  scripted->scheduledFind({QStringLiteral("1.6.0"), QStringLiteral("160")}, true);
              }),
              QStringList{"Tavimora 1.6.0 is available."});
    EXPECT_EQ(delegate->model().appUpdates().waiting, u"1.6.0");
}

// A check started from the tray with the window closed, or never opened, opens the window and answers
// there; closed again while the check runs, it opens once more for the answer.
TEST_F(AppUpdatesTest, ACheckFromTheTrayOpensTheWindowForItsAnswer)
{
    auto delegate = launch();
    delegate->startAppUpdates();
    // Makes sure that no window exists yet, so the one found after the click was opened by the
    // check.
    ASSERT_EQ(delegate->window(), nullptr);
    QObject owner;
    QAction* item = delegate->appUpdateMenuItem(&owner);
    ASSERT_NE(item, nullptr);
    item->trigger();
    EXPECT_EQ(scripted->userChecks, 1);
    MainWindow* window = delegate->window();
    ASSERT_NE(window, nullptr) << "the check opened no window";
    EXPECT_TRUE(window->isVisible());

    // The pointer is used again below, so closing must hide this window and not destroy it. The
    // answer has to bring the same one back.
    window->close();
    const AppUpdateItem found{QStringLiteral("1.5.0"), QStringLiteral("150")};
    scripted->delegate->didFindValidUpdate(found);
    scripted->delegate->willHandleShowingUpdate(false, found);
    scripted->delegate->didFinishUpdateCycle(std::nullopt);
    EXPECT_TRUE(window->isVisible());
    // The answer box is looked up by object name among the window's children, so renaming it or
    // giving it another parent breaks this test.
    auto* box = window->findChild<QMessageBox*>(QStringLiteral("updates.answer"));
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isVisible());
    EXPECT_EQ(box->text(), "Tavimora 1.5.0 is available.");
    EXPECT_EQ(delegate->model().appUpdates().waiting, u"1.5.0");
    // The box is dismissed before its window is closed and the delegate quits, so no open question
    // is left behind.
    box->accept();
    window->close();
    delegate->quit();
}

TEST(AppUpdatesFeed, TheRealServiceReadsOnlyTheFeed)
{
    TempFolder folder;
    LoopbackServer server;
    // The feed's `version` is the build number and `displayVersion` the text shown to people,
    // which is why the log line below reads 9.9.9 (build 999).
    server.route(QStringLiteral("/feed.json"), {200, R"({"version": "999", "displayVersion": "9.9.9"})"});
    auto delegate = makeDelegate(folder);
    delegate->updateFeed = server.url(QStringLiteral("/feed.json")).toString();
    delegate->checkForAppUpdatesAtLaunch = true;
    const QStringList lines = capturedOutput([&] {
        // A last check kept from an earlier run does not count: this run's check must end.
        const QDateTime before = QDateTime::currentDateTimeUtc();
        delegate->startAppUpdates();
        // The wait stays inside the captured body, because the line about the find is logged only
        // while the check is running.
        EXPECT_TRUE(waitUntil(
            [&] {
                const auto last = delegate->model().appUpdates().lastCheck;
                return last && *last >= before;
            },
            30000));
    });
    EXPECT_EQ(lines.filter(QStringLiteral("action: check for updates")).size(), 1);
    EXPECT_EQ(lines.filter(QStringLiteral("app update: found 9.9.9 (build 999)")).size(), 1);
    // Comparing the whole list shows two things: the feed was fetched once, and nothing else was
    // requested from this server, even though a newer version was found.
    EXPECT_EQ(server.requests(), QStringList{QStringLiteral("GET /feed.json")});
}
