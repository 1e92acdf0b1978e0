/*
 * Drives the whole window with the real web engine against the loopback site, from the browse
 * page's open button to the import of a video and the closing of the browser. SiteFixture serves
 * the pages, points the browser's home at them, gives the browser to the model and then shows the
 * window. The tests click as a user would and wait for each load to finish before they look. The
 * web view is reached through the page that hosts it, so what is checked is the view in its place
 * on the page, at the end as pixels on the screen.
 */
#include "Pages/Browse/BrowsePage.h"

#include "Browser/VideoSiteBrowser.h"
#include "Lookup.h"
#include "Model/PageInfo.h"
#include "ModelFixture.h"
#include "Shell/RootView.h"
#include "TestSite.h"
#include "OnScreen.h"
#include "Screenshots.h"

#include <QElapsedTimer>
#include <QPushButton>
#include <QToolButton>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <gtest/gtest.h>

namespace tavimora::test {

namespace {

// The window over the real browser, whose home is the loopback site's video-site home page.
struct SiteFixture
{
    TestSite site;
    ModelFixture f;
    QStringList lines;
    VideoSiteBrowser* browser = new VideoSiteBrowser([this](const QString& line) { lines << line; });
    // Declared last and so destroyed first: the window goes before the model, the services and the
    // site it was built on.
    std::unique_ptr<RootView> root;

    SiteFixture()
    {
        // With no body margin the link covers the view's top left 400 by 200 pixels, so the click
        // at (100, 100) lands on it.
        site.page("www.youtube.com", "/",
                  "<html><head><title>Home</title></head><body style='margin:0'>"
                  "<a id=watch href='/watch?v=abcdefghijk' "
                  "style='display:block;width:400px;height:200px;background:#c33'>a video</a></body></html>");
        site.page("www.youtube.com", "/watch",
                  "<html><head><title>Watch</title></head><body><h1>A video</h1></body></html>");
        // Plain http, because an https address would be asked for through a tunnel, which the site
        // gives no page.
        browser->setStartURL(QUrl(QStringLiteral("http://www.youtube.com/")));
        f.model.setBrowser(browser);
        root = std::make_unique<RootView>(f.model, f.services);
        root->resize(1200, 800);
        root->show();
        root->windowShown();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(root.get()));
    }

    // Null while another page is current, so tests assert it before they use get().
    BrowsePage* page() const { return qobject_cast<BrowsePage*>(root->currentPage()); }
    template <typename T = QWidget> T* get(const QString& id) { return byId<T>(page(), id); }
    QWebEngineView* shownView()
    {
        // Null until the browser is opened, and again once it is closed.
        return page() ? page()->viewHost()->findChild<QWebEngineView*>() : nullptr;
    }
};

}

TEST(BrowsePageOnSite, OpensTheRealBrowserInThePageAndImportsTheVideoShown)
{
    SiteFixture s;
    ASSERT_TRUE(s.site.ok()) << "no loopback port for the test site";
    QTest::mouseClick(byId(s.root.get(), pageIdentifier(Page::browse)), Qt::LeftButton);
    ASSERT_NE(s.page(), nullptr);
    EXPECT_EQ(s.shownView(), nullptr);

    QTest::mouseClick(s.get<QPushButton>("browser.open"), Qt::LeftButton);
    ASSERT_TRUE(s.browser->isOpen());
    QWebEngineView* view = s.shownView();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view, s.browser->webView());
    EXPECT_TRUE(view->isVisible());
    // The title can arrive while the page is still loading, so both are waited for.
    ASSERT_TRUE(waitFor([&] { return view->title() == "Home" && !view->page()->isLoading(); }));
    EXPECT_TRUE(s.site.requests().contains("www.youtube.com/"));
    EXPECT_FALSE(s.get<QPushButton>("browser.use")->isEnabled());
    // The view hands its input to an inner widget, its focus proxy, which may come later than the
    // view. The click below has to go to that widget.
    ASSERT_TRUE(waitFor([&] { return view->focusProxy() != nullptr; }));
    // A finished load does not mean a drawn page; the pause gives it time to appear before the
    // picture and the click.
    QTest::qWait(300);
    saveGrabOnFailure(*s.root, "browse-page-site");

    // A real click on the watch link in the page shown.
    QTest::mouseClick(view->focusProxy(), Qt::LeftButton, {}, QPoint(100, 100));
    ASSERT_TRUE(waitFor([&] { return s.get<QPushButton>("browser.use")->isEnabled(); }));
    // The page was loaded over http, yet the link handed out is the https one.
    EXPECT_EQ(s.browser->videoURL(), "https://www.youtube.com/watch?v=abcdefghijk");
    EXPECT_TRUE(s.get<QToolButton>("browser.back")->isEnabled());

    QTest::mouseClick(s.get<QPushButton>("browser.use"), Qt::LeftButton);
    const auto imports = s.f.actions.named("importLink");
    ASSERT_EQ(imports.size(), 1u);
    EXPECT_EQ(imports[0].arg<QString>(0), "https://www.youtube.com/watch?v=abcdefghijk");
    // The import shows on the library page; the browser stays open behind it.
    EXPECT_EQ(s.root->currentPage()->objectName(), "page.library");
    EXPECT_TRUE(s.browser->isOpen());

    // Back on the browse page, the same view shows the same page; closing it there frees it.
    QTest::mouseClick(byId(s.root.get(), pageIdentifier(Page::browse)), Qt::LeftButton);
    ASSERT_NE(s.page(), nullptr);
    // A guarded pointer, which turns null when the view is deleted; the check after the close
    // relies on that.
    QPointer<QWebEngineView> again = s.shownView();
    EXPECT_EQ(again.data(), s.browser->webView());
    EXPECT_EQ(again->url().path(), "/watch");
    QTest::mouseClick(s.get<QPushButton>("browser.close"), Qt::LeftButton);
    EXPECT_FALSE(s.browser->isOpen());
    EXPECT_TRUE(again.isNull());
    EXPECT_EQ(s.shownView(), nullptr);
    EXPECT_TRUE(s.get<QPushButton>("browser.open")->isVisible());
    EXPECT_TRUE(s.lines.contains("browser: closed (closed from its page)"));
}

TEST(BrowsePageOnSite, TheWebViewIsClippedToTheFramesRoundedCorners)
{
    SiteFixture s;
    ASSERT_TRUE(s.site.ok()) << "no loopback port for the test site";
    // Replaces the fixture's home page. This has to come before the browser is opened, or the
    // first load would show the old one.
    s.site.page("www.youtube.com", "/",
                "<html><head><title>Blue</title></head><body style='margin:0;background:#0000ff'></body></html>");
    QTest::mouseClick(byId(s.root.get(), pageIdentifier(Page::browse)), Qt::LeftButton);
    QTest::mouseClick(s.get<QPushButton>("browser.open"), Qt::LeftButton);
    QWebEngineView* view = s.shownView();
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(waitFor([&] { return view->title() == "Blue" && !view->page()->isLoading(); }));

    // Leaves some room around pure blue (0, 0, 255) for small colour shifts on the way to the
    // screen.
    const auto blue = [](const QColor& c) { return c.blue() > 200 && c.red() < 60 && c.green() < 60; };
    QWidget* frame = s.page()->viewHost();
    QImage seen;
    // Takes new pictures until the centre is blue, for up to 15 seconds. The last picture stays in
    // `seen`, and the points below are read from it.
    ASSERT_TRUE(waitFor(
        [&] {
            seen = seenOnScreen(frame);
            return !seen.isNull() && blue(seen.pixelColor(seen.width() / 2, seen.height() / 2));
        },
        15000))
        << "the page never showed";
    const int w = seen.width();
    const int h = seen.height();
    // The page reaches the frame's straight edges but not its corners.
    for (const QPoint edge : {QPoint(w / 2, 2), QPoint(2, h / 2), QPoint(w - 3, h / 2), QPoint(w / 2, h - 3)})
        EXPECT_TRUE(blue(seen.pixelColor(edge))) << edge.x() << "," << edge.y();
    // In a picture 100 pixels wide the corners are read at x 1 and 98, one pixel in from each
    // side, and the edges above at 2 and 97, two pixels in.
    for (const QPoint corner : {QPoint(1, 1), QPoint(w - 2, 1), QPoint(1, h - 2), QPoint(w - 2, h - 2)})
        EXPECT_FALSE(blue(seen.pixelColor(corner))) << corner.x() << "," << corner.y();
    // Comes after the pixel checks so that a failure in one of them leaves a picture.
    saveGrabOnFailure(*s.root, "browse-page-rounded");
}

}
