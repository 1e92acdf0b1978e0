/*
 * Drives the embedded video browser against a loopback copy of the video site and judges it by its
 * log lines, its status text and the requests the site received. The fixture hands the browser a
 * log callback and a clock, so a test reads each step back from a string list and moves time by
 * assignment. A test sets the start address, opens the browser, then follows links by script or
 * mouse and waits for the page and status to settle. Navigation, new windows, load time limits,
 * reloads and closing are covered this way, while the rules tests call the address and reload
 * functions directly. The last test runs this program again as a child process to see what
 * survives an abrupt exit.
 */
#include "Browser/BrowserRules.h"
#include "Browser/VideoSiteBrowser.h"
#include "Import/BrowserSignIns.h"
#include "OwnXvfb.h"
#include "TestSite.h"
#include "Web/WebWallpaper.h"

#include <QAction>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMap>
#include <QNetworkCookie>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineCookieStore>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <gtest/gtest.h>

#include <memory>

#include <algorithm>
#include <csignal>
#include <cstdio>

#include <unistd.h>

namespace tavimora {
namespace {

using test::TestSite;
using test::waitFor;

// Plain http, because the loopback site serves no https.
QString address(const QString& hostAndPath)
{
    return QStringLiteral("http://") + hostAndPath;
}

// The video site's pages on the loopback: links to each kind of video page, a sign-in link carrying a
// token, another site, new-window links and a page with frames.
class BrowserTest : public ::testing::Test
{
protected:
    // A fatal failure here skips the test body, but TearDown still runs and then closes a browser
    // that was not opened.
    void SetUp() override
    {
        ASSERT_TRUE(site.ok()) << "no loopback port for the test site";
        // Each link has an id for follow(). Between them they cover four forms of video address
        // and the two kinds of refusal, sign-in and another site.
        const QByteArray links =
            "<a id=watch href='/watch?v=abcdefghijk'>watch</a>"
            "<a id=shorts href='/shorts/ABCDEFGHIJK'>shorts</a>"
            "<a id=embed href='http://m.youtube.com/embed/a_b-c_d-e_f'>embed</a>"
            "<a id=short href='http://youtu.be/Zyxwvutsrqp'>short link</a>"
            "<a id=signin "
            "href='http://accounts.google.com/ServiceLogin?continue=secret-token#more-secret'>in</a>"
            "<a id=other href='http://other.example/page?x=1'>other</a>"
            "<a id=frames href='/frames'>frames</a>";
        const QByteArray page = "<html><body>" + links + "</body></html>";
        // Pages are registered by path alone, while the links carry a query: /watch?v=abcdefghijk
        // is answered by the /watch page. The same page is served at each address, so every link
        // is still there after a navigation.
        for (const char* path : {"/", "/watch", "/shorts/ABCDEFGHIJK", "/frames2"})
            site.page("www.youtube.com", path, page);
        site.page("m.youtube.com", "/embed/a_b-c_d-e_f", page);
        site.page("youtu.be", "/Zyxwvutsrqp", page);
        // With no margin, the three blocks stack at known heights: the first covers y 0 to 149,
        // the second 150 to 299, the third 300 to 449. The mouse tests click at y 50, 200 and 350,
        // so changing a height here means changing those points.
        site.page("www.youtube.com", "/newwindow",
                  "<html><body style='margin:0'>"
                  "<a id=here target=_blank href='/watch?v=newwindow01' "
                  "style='display:block;width:300px;height:150px;background:red'>new window</a>"
                  "<a id=away target=_blank href='http://other.example/popup' "
                  "style='display:block;width:300px;height:150px;background:blue'>elsewhere</a>"
                  "<a id=blank target=_blank href='about:blank' "
                  "style='display:block;width:300px;height:150px;background:green'>blank</a>"
                  "</body></html>");
        // One frame of each kind: plain web, a web socket address, and the wallpaper scheme, whose
        // name is taken from the code so that the test follows a rename. This page has no links,
        // so a test has to leave it by loading an address.
        site.page("www.youtube.com", "/frames",
                  "<html><body><iframe src='http://other.example/frame'></iframe>"
                  "<iframe src='ws://other.example/socket'></iframe>"
                  "<iframe src='" +
                      WebWallpaper::scheme().toLatin1() + "://page/index.html'></iframe></body></html>");
        site.page("other.example", "/frame", "<html><body>a frame</body></html>");
        site.page("other.example", "/page", "<html><body>elsewhere</body></html>");
        site.page("other.example", "/popup", "<html><body>elsewhere</body></html>");
    }

    // Closes while the site, the log list and the clock still exist, since closing writes a log
    // line through the callback.
    void TearDown() override { browser.close(QStringLiteral("the test ended")); }

    bool lineLogged(const QString& line) const { return lines.contains(line); }
    int count(const QString& line) const { return int(lines.count(line)); }

    // Clicks a link as the page's own script would.
    // The page may still be parsing when its address shows, so the link is clicked once it is there,
    // one try at a time so that it is never clicked twice.
    void follow(const char* id)
    {
        // Held by a shared pointer that the script callback copies: the answer may arrive after
        // the wait has given up and this function has returned.
        struct State
        {
            bool asking = false;
            bool clicked = false;
        };
        auto state = std::make_shared<State>();
        const QString script = QStringLiteral("(function() { const e = document.getElementById('%1');"
                                              " if (!e) return false; e.click(); return true; })()")
                                   .arg(id);
        waitFor([&] {
            // A new try starts only when the last one has answered and found no element. Without
            // the first flag, each poll would queue another script, and two of them could both
            // click.
            if (!state->asking && !state->clicked) {
                state->asking = true;
                browser.page()->runJavaScript(script, [state](const QVariant& answer) {
                    state->asking = false;
                    state->clicked = answer.toBool();
                });
            }
            return state->clicked;
        });
    }

    // Compares host and path without the query, so any video on /watch matches; tests that care
    // which video it is check videoURL() too. Also waits for a status text, and copes with a
    // closed browser, which has no page.
    bool at(const QString& hostAndPath)
    {
        return waitFor([&] {
            const QUrl url = browser.page() ? browser.page()->url() : QUrl();
            return url.host() + url.path() == hostAndPath && !browser.status().isEmpty();
        });
    }

    // The start address has to be set before open(). A failed assertion in here returns from this
    // helper, not from the test that called it.
    void openAt(const QString& path)
    {
        browser.setStartURL(QUrl(address(QStringLiteral("www.youtube.com") + path)));
        browser.open();
        ASSERT_TRUE(at(QStringLiteral("www.youtube.com") + path));
        // The address shows before the page is complete, so the load is waited for separately.
        ASSERT_TRUE(waitFor([&] { return !browser.page()->isLoading(); }));
    }

    // Declaration order matters: members are destroyed in reverse, so the browser goes first,
    // while the list and the clock its callbacks refer to are still alive.
    TestSite site;
    QStringList lines;
    // Stands still unless a test assigns to it, so limits counted in minutes are tested without
    // waiting.
    QDateTime clock = QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);
    VideoSiteBrowser browser{[this](const QString& line) { lines.append(line); }, [this] { return clock; }};
};

TEST_F(BrowserTest, OpensOnceOnItsOwnProfileAndFollowsVideoPages)
{
    openAt(QStringLiteral("/"));
    // A second open() on an open browser changes nothing, which the single log line shows.
    browser.open();
    EXPECT_EQ(count("browser: opened"), 1);
    ASSERT_NE(browser.webView(), nullptr);
    EXPECT_EQ(browser.webView()->objectName(), "browser.page");
    EXPECT_TRUE(browser.isOpen());
    EXPECT_EQ(browser.status(), "Find a video, then use the button on the right.");
    EXPECT_FALSE(browser.videoURL());

    // A persistent profile of its own, without the wallpaper pages' scheme, announcing the engine it
    // is built on rather than Qt's wrapper.
    QWebEngineProfile* profile = browser.profile();
    EXPECT_EQ(profile->storageName(), VideoSiteBrowser::kStoreID);
    EXPECT_FALSE(profile->isOffTheRecord());
    EXPECT_NE(profile, QWebEngineProfile::defaultProfile());
    EXPECT_EQ(profile->urlSchemeHandler(WebWallpaper::scheme().toLatin1()), nullptr);
    EXPECT_FALSE(profile->httpUserAgent().contains("QtWebEngine"));
    EXPECT_TRUE(profile->httpUserAgent().contains("Chrome/"));

    struct Case
    {
        const char* link;
        QString landsAt;
        QString video;
    };
    const Case cases[] = {
        {"watch", "www.youtube.com/watch", "https://www.youtube.com/watch?v=abcdefghijk"},
        {"shorts", "www.youtube.com/shorts/ABCDEFGHIJK", "https://www.youtube.com/watch?v=ABCDEFGHIJK"},
        {"embed", "m.youtube.com/embed/a_b-c_d-e_f", "https://www.youtube.com/watch?v=a_b-c_d-e_f"},
        {"short", "youtu.be/Zyxwvutsrqp", "https://www.youtube.com/watch?v=Zyxwvutsrqp"},
    };
    for (const Case& c : cases) {
        follow(c.link);
        // The video address is waited for first, because the landing check ignores the query.
        ASSERT_TRUE(waitFor([&] { return browser.videoURL() == c.video; })) << c.link;
        EXPECT_TRUE(at(c.landsAt)) << c.link;
        EXPECT_EQ(browser.status(), "Ready to import this video.") << c.link;
        // The next link is on this same page, so the load is left to finish before it is clicked.
        ASSERT_TRUE(waitFor([&] { return !browser.page()->isLoading(); }));
    }
    EXPECT_TRUE(browser.canGoBack());
    browser.goHome();
    // The home page is no video page, so the address of the last video has to be dropped again.
    ASSERT_TRUE(waitFor([&] { return !browser.videoURL(); }));
    EXPECT_EQ(browser.status(), "Find a video, then use the button on the right.");

    browser.pauseMedia();
    // The pause is logged some time after the call, hence the wait.
    EXPECT_TRUE(waitFor([&] { return lineLogged("browser: paused its media"); }));

    QSignalSpy openChanged(&browser, &YouTubeBrowser::isOpenChanged);
    browser.close(QStringLiteral("closed from its page"));
    // The reason given to close() ends up in brackets in the log, which lets the tests tell one
    // close from another.
    EXPECT_TRUE(lineLogged("browser: closed (closed from its page)"));
    EXPECT_FALSE(browser.isOpen());
    // From here on the page and view are gone, so a caller must not keep a view pointer across
    // close().
    EXPECT_EQ(browser.webView(), nullptr);
    EXPECT_EQ(browser.status(), "");
    EXPECT_FALSE(browser.videoURL());
    EXPECT_FALSE(browser.canGoBack());
    EXPECT_EQ(openChanged.count(), 1);

    // Closed: nothing to close, nothing to pause, nothing logged.
    const qsizetype logged = lines.size();
    browser.close(QStringLiteral("again"));
    browser.pauseMedia();
    // Gives a late line time to appear, as the pause above was logged with a delay too.
    QTest::qWait(100);
    EXPECT_EQ(lines.size(), logged);
}

TEST_F(BrowserTest, APageThatDoesNotLoadInTimeIsStoppedAndOneThatDoesIsNot)
{
    // The request is recorded but the page stays loading, so only the browser's own limit can end
    // it.
    site.silent(QStringLiteral("www.youtube.com"), QStringLiteral("/slow"));
    browser.setLoadTimeout(1500);
    browser.setStartURL(QUrl(address(QStringLiteral("www.youtube.com/slow"))));
    // Real elapsed time; this local hides the fixture's clock, which stands still.
    QElapsedTimer clock;
    clock.start();
    browser.open();
    // Waits until the request has gone out, so that the next wait cannot pass merely because
    // loading has not begun.
    ASSERT_TRUE(waitFor([&] { return site.requests().contains("www.youtube.com/slow"); }, 10000));
    ASSERT_TRUE(waitFor([&] { return !browser.page()->isLoading(); }, 10000)) << "still loading";
    // 100 ms under the limit of 1500, so that a timer firing slightly early still passes.
    EXPECT_GE(clock.elapsed(), 1400);
    // The message counts whole seconds, so 1500 ms reads as 1. The address in the middle is left
    // out of the comparison.
    EXPECT_TRUE(std::any_of(lines.cbegin(), lines.cend(), [](const QString& line) {
        return line.startsWith("browser: ") && line.endsWith(" did not load within 1 seconds; stopped");
    })) << lines.join('\n').toStdString();

    // Home answers in time: nothing is stopped, however long the page then stays.
    lines.clear();
    // Home is not the start address set above: this goes to /, not back to /slow.
    browser.goHome();
    ASSERT_TRUE(at(QStringLiteral("www.youtube.com/")));
    ASSERT_TRUE(waitFor([&] { return !browser.page()->isLoading(); }));
    // Longer than the 1500 ms limit, so a time limit left running after the load would fire within
    // this wait.
    QTest::qWait(2000);
    EXPECT_FALSE(std::any_of(lines.cbegin(), lines.cend(),
                             [](const QString& line) { return line.contains("did not load within"); }));
}

TEST_F(BrowserTest, RefusesOtherSitesAndSignInAndKeepsTheRefusalForOnePageUpdate)
{
    openAt(QStringLiteral("/"));

    follow("signin");
    // The link's query and fragment are missing from the expected line: the log keeps scheme, host
    // and path.
    ASSERT_TRUE(waitFor(
        [&] { return lineLogged("browser: refused http://accounts.google.com/ServiceLogin (sign-in)"); }));
    const QString signIn = "Signing in does not work in an embedded browser, so Tavimora does not offer it.";
    EXPECT_EQ(browser.status(), signIn);
    // A refusal leaves the current page in place.
    EXPECT_TRUE(at("www.youtube.com/"));

    // The next page still shows the refusal; the one after that the normal status.
    follow("frames");
    ASSERT_TRUE(at("www.youtube.com/frames"));
    EXPECT_EQ(browser.status(), signIn);
    // The /frames page has no links, so the next page is loaded directly. It carries the link list
    // again, which the step after it needs.
    browser.page()->load(QUrl(address("www.youtube.com/frames2")));
    ASSERT_TRUE(at("www.youtube.com/frames2"));
    EXPECT_EQ(browser.status(), "Find a video, then use the button on the right.");

    follow("other");
    ASSERT_TRUE(
        waitFor([&] { return lineLogged("browser: refused http://other.example/page (not YouTube)"); }));
    EXPECT_EQ(browser.status(), "Tavimora's browser stays on YouTube.");

    // A main frame on another scheme is another site, even on the site's host.
    browser.page()->load(QUrl("data:text/html,<p>hi</p>"));
    // The list already holds lines by now, so last() is valid. Only the start and end are
    // compared, as the address's markup may be written in another form.
    EXPECT_TRUE(waitFor([&] {
        return lines.last().startsWith("browser: refused data:text/html,") &&
               lines.last().endsWith("(not YouTube)");
    })) << lines.join("\n").toStdString();

    // No token of the sign-in link reached the log, and nothing was asked of the other site's page.
    for (const QString& line : lines)
        EXPECT_FALSE(line.contains("secret")) << line.toStdString();
    // The log line alone would not prove that nothing was sent; the site's own record of requests
    // does.
    EXPECT_FALSE(site.requests().contains("accounts.google.com/ServiceLogin"));
    EXPECT_FALSE(site.requests().contains("other.example/page"));
}

TEST_F(BrowserTest, AStartPageOffTheSiteIsRefusedAndHomeLoads)
{
    browser.setStartURL(QUrl("file:///etc/hostname"));
    browser.open();
    // Checked without waiting: the start address is judged before open() returns.
    EXPECT_TRUE(lineLogged("browser: refused file:///etc/hostname (not YouTube)"));
    // The real home page is https; the loopback site serves none, so only the request is looked at.
    EXPECT_TRUE(waitFor([&] { return browser.page()->url().host() == "www.youtube.com"; }));
}

TEST_F(BrowserTest, FramesLoadOnlyTheWebsOwnSchemes)
{
    openAt(QStringLiteral("/frames"));
    // A web frame loads; a frame on another scheme the engine asks about is refused.
    EXPECT_TRUE(waitFor([&] { return site.requests().contains("other.example/frame"); }));
    // A refused frame has its own wording, and the status for the main page is not what is tested
    // here.
    EXPECT_TRUE(waitFor([&] { return lineLogged("browser: refused a frame at ws://other.example/socket"); }))
        << lines.join("\n").toStdString();
    // The wallpaper scheme has no handler on this profile: the engine does not even ask for that frame.
    QTest::qWait(500);
    EXPECT_FALSE(std::any_of(lines.cbegin(), lines.cend(),
                             [](const QString& line) { return line.contains("index.html"); }));
    // The refusal came before any connection was made.
    EXPECT_FALSE(site.requests().contains("other.example/socket"));
}

TEST_F(BrowserTest, ANewWindowOpensHereOrIsRefused)
{
    openAt(QStringLiteral("/newwindow"));
    QWebEngineView* view = browser.webView();
    // The view has to be shown and sized before mouse events can reach a link; the other tests
    // work on a hidden view.
    view->resize(600, 400);
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view));
    // The web view takes input through an inner widget, its focus proxy, which may not exist yet.
    // Clicks have to go to that widget rather than to the view.
    ASSERT_TRUE(waitFor([&] { return view->focusProxy() != nullptr; }));
    QTest::qWait(300);

    // y 200 lies in the second block, the link to the other site. This one goes first because its
    // refusal leaves the page in place, while the next click navigates away from it.
    QTest::mouseClick(view->focusProxy(), Qt::LeftButton, {}, QPoint(50, 200));
    ASSERT_TRUE(
        waitFor([&] { return lineLogged("browser: refused http://other.example/popup (not YouTube)"); }));
    EXPECT_EQ(browser.status(), "Tavimora's browser stays on YouTube.");

    // y 50 lies in the first block, whose target is a video page.
    QTest::mouseClick(view->focusProxy(), Qt::LeftButton, {}, QPoint(50, 50));
    ASSERT_TRUE(waitFor([&] { return browser.videoURL() == "https://www.youtube.com/watch?v=newwindow01"; }));
    // The logged address again lacks the query, although the browser itself went to the full one.
    EXPECT_TRUE(
        lineLogged("browser: a new window asked for http://www.youtube.com/watch, opened here instead"));
    EXPECT_FALSE(site.requests().contains("other.example/popup"));
}

namespace {

// Global because a Qt message handler is a plain function and cannot capture a test's locals.
QStringList engineWarnings;

// While this is installed, messages of other types are dropped and warnings are kept instead of
// printed.
void keepWarning(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type == QtWarningMsg)
        engineWarnings << message;
}

}

// A new window that has not navigated yet is a page of the browser's profile too: closing the browser
// ends it before the profile, so the engine never releases a profile that a page still uses.
TEST_F(BrowserTest, ClosingWithANewWindowWaitingEndsThatPageBeforeItsProfile)
{
    openAt(QStringLiteral("/newwindow"));
    QWebEngineView* view = browser.webView();
    // Tall enough for the third block, which ends at y 449.
    view->resize(600, 500);
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view));
    ASSERT_TRUE(waitFor([&] { return view->focusProxy() != nullptr; }));
    QTest::qWait(300);
    // Becomes null when the profile is destroyed, which is how the test sees that closing really
    // freed it.
    QPointer<QWebEngineProfile> profile = browser.page()->profile();
    // about:blank is no address to take over: its window waits.
    QTest::mouseClick(view->focusProxy(), Qt::LeftButton, {}, QPoint(50, 350));
    // Time for the engine to create the new window's page; otherwise there would be nothing
    // waiting when the browser closes.
    QTest::qWait(1000);

    engineWarnings.clear();
    // Installed just around the close, so earlier warnings do not count and a failing assertion
    // cannot leave the handler in place.
    const QtMessageHandler previous = qInstallMessageHandler(keepWarning);
    browser.close(QStringLiteral("the test ended"));
    // Deletions put off to the event loop happen in this wait, so the handler has to stay in place
    // until it is over.
    QTest::qWait(300);
    qInstallMessageHandler(previous);
    EXPECT_TRUE(profile.isNull());
    for (const QString& warning : std::as_const(engineWarnings))
        EXPECT_FALSE(warning.contains(QStringLiteral("WebEnginePage still not deleted")))
            << warning.toStdString();
}

TEST_F(BrowserTest, APageWhoseProcessKeepsEndingIsReloadedThreeTimesAMinute)
{
    openAt(QStringLiteral("/watch"));
    // Ends the page's process from outside, as a crash would, and returns once the browser has
    // logged it.
    const auto killRenderer = [&] {
        const qint64 pid = browser.page()->renderProcessPid();
        ASSERT_GT(pid, 0);
        // The count taken beforehand keeps the line of an earlier kill from satisfying the wait.
        const qsizetype before = lines.size();
        ::kill(pid_t(pid), SIGKILL);
        ASSERT_TRUE(waitFor([&] { return lines.size() > before && lines.last().contains("process ended"); }));
    };
    // Needs a live process as well as a finished load, because the next kill needs a process id.
    const auto reloaded = [&] {
        return waitFor(
            [&] { return !browser.page()->isLoading() && browser.page()->renderProcessPid() > 0; });
    };
    for (int i = 0; i < 3; ++i) {
        // The kills fall at 12:00:10, 12:00:20 and 12:00:30 on the fixture's clock, and each is
        // answered with a reload.
        clock = clock.addSecs(10);
        killRenderer();
        EXPECT_EQ(lines.last(), "browser: the page's process ended; reloading");
        ASSERT_TRUE(reloaded());
    }
    // 12:00:40, with all three reloads inside the last minute, so the fourth end is not answered.
    clock = clock.addSecs(10);
    killRenderer();
    EXPECT_EQ(lines.last(), "browser: the page's process ended again; not reloading it");
    EXPECT_EQ(browser.status(), BrowserRules::kKeepsFailingStatus);

    // A minute after the first reload the budget has room again.
    clock = clock.addSecs(40);
    // The browser gave up, so the test reloads by hand to get a process to end. It is now
    // 12:01:20: the reloads of 12:00:10 and 12:00:20 are a minute old or more and no longer count.
    browser.page()->triggerAction(QWebEnginePage::Reload);
    ASSERT_TRUE(reloaded());
    killRenderer();
    EXPECT_EQ(lines.last(), "browser: the page's process ended; reloading");
}

TEST(BrowserRulesTest, AddressesAndSchemes)
{
    // User name, password, query and fragment are all dropped, so none of them can reach the log.
    // An empty address still gives a readable word.
    EXPECT_EQ(BrowserRules::logAddress(QUrl("https://user:pw@accounts.google.com/o?token=1#t=2")),
              "https://accounts.google.com/o");
    EXPECT_EQ(BrowserRules::logAddress(QUrl()), "nothing");
    struct Case
    {
        const char* url;
        bool main;
        bool frame;
    };
    // The main frame takes http and https on the site's hosts; a frame also takes other web hosts
    // and the about:blank, data and blob addresses. Upper case makes no difference, since QUrl
    // lowers scheme and host.
    const Case cases[] = {
        {"https://www.youtube.com/watch?v=x", true, true},
        {"HTTP://YOUTU.BE/x", true, true},
        {"https://other.example/", false, true},
        {"about:blank", false, true},
        {"about:srcdoc", false, false},
        {"data:text/html,x", false, true},
        {"blob:https://www.youtube.com/1234", false, true},
        {"file:///etc/passwd", false, false},
        {"javascript:alert(1)", false, false},
        {"tavimora-wallpaper://page/index.html", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(BrowserRules::mainFrameAllowed(QUrl(c.url)), c.main) << c.url;
        EXPECT_EQ(BrowserRules::subFrameAllowed(QUrl(c.url)), c.frame) << c.url;
    }
    // Just the QtWebEngine token and one space go; the engine's own version stays as it was.
    EXPECT_EQ(
        BrowserRules::userAgent("Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
                                "QtWebEngine/6.4.2 Chrome/102.0.5005.177 Safari/537.36"),
        "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/102.0.5005.177 "
        "Safari/537.36");
}

TEST(BrowserRulesTest, ReloadBudget)
{
    const QDateTime t0(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC);
    // With no earlier reloads there is always room.
    EXPECT_TRUE(BrowserRules::mayReload({}, t0));
    EXPECT_TRUE(BrowserRules::mayReload({t0, t0.addSecs(1)}, t0.addSecs(2)));
    // At 59 s all three reloads are less than a minute old, so the budget is used up.
    EXPECT_FALSE(BrowserRules::mayReload({t0, t0.addSecs(1), t0.addSecs(2)}, t0.addSecs(59)));
    // At exactly 60 s the first one has aged out, which leaves two and room for one more.
    EXPECT_TRUE(BrowserRules::mayReload({t0, t0.addSecs(1), t0.addSecs(2)}, t0.addSecs(60)));
}

// As root with the web engine's sandbox on, the engine would end the whole application as it starts: the
// browser does not open, and says why in the log and in its status.
TEST_F(BrowserTest, AsRootWithTheSandboxOnItDoesNotOpen)
{
    // For any other user open() would go ahead, so there would be no refusal to test.
    if (::geteuid() != 0)
        GTEST_SKIP() << "the engine refuses only root";
    // Kept and put back straight after open(), since later tests in this process may depend on it.
    const QByteArray kept = qgetenv("QTWEBENGINE_DISABLE_SANDBOX");
    qunsetenv("QTWEBENGINE_DISABLE_SANDBOX");
    browser.open();
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", kept);
    EXPECT_FALSE(browser.isOpen());
    EXPECT_EQ(browser.webView(), nullptr);
    EXPECT_EQ(browser.profile(), nullptr);
    // Compares the whole list: no "opened" line may come before or after the refusal.
    EXPECT_EQ(lines, QStringList{"browser: not opened: web pages are not shown while Tavimora runs as root"});
    EXPECT_EQ(browser.status(),
              "The browser cannot open: web pages are not shown while Tavimora runs as root.");
}

// A cookie set 3 s before the quit is in the browser's store on disk, from which the next launch loads
// it, though the process ends without the toolkit's shutdown, as the application's quit does (in a run of
// its own).
TEST_F(BrowserTest, ACookieSetJustBeforeAQuitIsInTheStoreAtTheNextLaunch)
{
    // The test plays two parts: the parent starts the program again with this variable set, and
    // the child takes the branch below.
    const QString phase = qEnvironmentVariable("TAVIMORA_TEST_BROWSER_RUN");
    if (test::isChildRun() && phase == QLatin1String("set")) {
        openAt(QStringLiteral("/"));
        QStringList added;
        QWebEngineCookieStore* store = browser.profile()->cookieStore();
        // Setting a cookie is asynchronous; this signal tells when the store has taken it.
        QObject::connect(store, &QWebEngineCookieStore::cookieAdded, [&](const QNetworkCookie& cookie) {
            added.append(QString::fromLatin1(cookie.name()));
        });
        // As the site's consent answer sets it: a cookie kept for a year.
        QNetworkCookie consent("CONSENT", "YES+42");
        // The leading dot makes it valid for the whole domain, and it is the same text the parent
        // later looks up as host_key.
        consent.setDomain(".youtube.com");
        consent.setPath("/");
        // Without an expiry date it would be a session cookie, which is not meant to outlive the
        // process.
        consent.setExpirationDate(QDateTime::currentDateTimeUtc().addYears(1));
        store->setCookie(consent, QUrl("http://www.youtube.com/"));
        ASSERT_TRUE(waitFor([&] { return added.contains("CONSENT"); })) << added.join(' ').toStdString();
        QTest::qWait(3000);
        browser.endAtQuit(1000);
        // One line with a fixed prefix, so the parent can pick it out of the child's other output.
        std::printf("quit: %s\n", qPrintable(lines.join(" | ")));
        // _exit() does not flush stdio buffers, so without this the line could be lost.
        std::fflush(stdout);
        ::_exit(0);
    }
    // A child started for any other phase stops here, or it would start children of its own.
    if (test::isChildRun())
        return;

    test::TempFolder home;
    // Has to match this test's suite and name, as the child is told by it which test to run.
    const QString test = QStringLiteral("BrowserTest.ACookieSetJustBeforeAQuitIsInTheStoreAtTheNextLaunch");
    const QString display = qEnvironmentVariable("DISPLAY");
    // Points data and cache into a temporary folder, so the run starts with an empty store and
    // leaves the user's own alone.
    const QMap<QString, QString> environment{{"XDG_DATA_HOME", home.file("data")},
                                             {"XDG_CACHE_HOME", home.file("cache")}};
    QMap<QString, QString> setting = environment;
    setting.insert("TAVIMORA_TEST_BROWSER_RUN", "set");
    const test::ChildRun set = test::runSelf(test, display, setting);
    // Exactly one line shows that the child reached its end; a failed assertion in it would have
    // returned before printing.
    ASSERT_EQ(set.lines("quit: ").size(), 1) << set.output.toStdString();
    EXPECT_TRUE(set.lines("quit: ").first().contains("browser: closed (quitting)"))
        << set.output.toStdString();

    // The store the engine loads at the next launch, read as a copy.
    const QString database = home.file("data/" + QCoreApplication::applicationName() + "/QtWebEngine/" +
                                       VideoSiteBrowser::kStoreID + "/Cookies");
    ASSERT_TRUE(QFileInfo::exists(database)) << set.output.toStdString();
    const std::optional<QList<QStringList>> rows = BrowserSignIns::query(
        database, QStringLiteral("SELECT name, value FROM cookies WHERE host_key = ?"), ".youtube.com");
    // A query that failed is told apart here from one that found no rows.
    ASSERT_TRUE(rows.has_value());
    EXPECT_EQ(*rows, (QList<QStringList>{{"CONSENT", "YES+42"}})) << set.output.toStdString();
}

}
}
