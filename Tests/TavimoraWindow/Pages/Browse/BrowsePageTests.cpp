/*
 * Tests the browse page by itself, with LoopbackBrowser standing in for the site's browser.
 * BrowseFixture gives the browser to the model and records the page's log lines and the links it
 * asks to use; show() must be called before any control can be looked up. The tests cover the
 * closed panel, the toolbar as browser and import change, and who owns the web view: the page only
 * hosts it, and closing the browser deletes it.
 */
#include "Pages/Browse/BrowsePage.h"

#include "LoopbackBrowser.h"
#include "Lookup.h"
#include "ModelFixture.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QWebEngineView>

#include <gtest/gtest.h>

namespace tavimora::test {

namespace {

struct BrowseFixture : ModelFixture
{
    LoopbackBrowser* browser = new LoopbackBrowser;
    QStringList logged;
    QStringList used;
    std::unique_ptr<BrowsePage> page;

    BrowseFixture()
    {
        model.setBrowser(browser);
        services.log = [this](const QString& line) { logged << line; };
    }

    BrowsePage& show()
    {
        // A second call builds the new page before the assignment destroys the old one. A test
        // that needs the old page gone first resets `page` itself.
        page = std::make_unique<BrowsePage>(model, services);
        QObject::connect(page.get(), &BrowsePage::useVideo, [this](const QString& link) { used << link; });
        page->resize(1000, 700);
        page->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(page.get()));
        return *page;
    }
    template <typename T = QWidget> T* get(const QString& id) { return byId<T>(page.get(), id); }
    bool shows(const QString& id)
    {
        // False for a control that does not exist as well as for a hidden one.
        return findById(page.get(), id) && findById(page.get(), id)->isVisible();
    }
};

}

TEST(BrowsePage, ClosedShowsThePanelAndMakesNoView)
{
    BrowseFixture f;
    f.show();
    EXPECT_TRUE(f.shows("browser.open"));
    EXPECT_EQ(f.get<QPushButton>("browser.open")->accessibleName(), "Open the YouTube browser");
    EXPECT_FALSE(f.shows("browser.use"));
    EXPECT_EQ(f.browser->webView(), nullptr);
    EXPECT_EQ(f.page->findChild<QWebEngineView*>(), nullptr);
}

TEST(BrowsePage, OpenToolbarFollowsTheBrowser)
{
    BrowseFixture f;
    f.show();
    QTest::mouseClick(f.get<QPushButton>("browser.open"), Qt::LeftButton);
    ASSERT_NE(f.browser->webView(), nullptr);
    EXPECT_TRUE(f.shows("browser.home"));
    EXPECT_FALSE(f.shows("browser.open"));
    EXPECT_EQ(f.browser->webView()->parentWidget(), f.page->viewHost());
    // Of the page's 700 pixels the view gets at least 420, which leaves at most 280 for all the
    // rest.
    EXPECT_GE(f.page->viewHost()->height(), 420);
    EXPECT_EQ(f.get<QLabel>("browser.status")->text(), "Find a video, then use the button on the right.");
    EXPECT_EQ(f.get<QLabel>("browser.status")->textFormat(), Qt::PlainText);

    // Back waits for a page to go back to.
    EXPECT_FALSE(f.get<QToolButton>("browser.back")->isEnabled());
    ASSERT_TRUE(f.browser->load("/watch"));
    // The history changes only once the load has gone through, so the button is polled instead of
    // read once.
    QTRY_VERIFY(f.get<QToolButton>("browser.back")->isEnabled());
    QTest::mouseClick(f.get<QToolButton>("browser.back"), Qt::LeftButton);
    QTRY_COMPARE(f.browser->webView()->url().path(), QString("/home"));

    // Use needs a video link and a free link import, in every phase.
    EXPECT_FALSE(f.get<QPushButton>("browser.use")->isEnabled());
    const QString link = QStringLiteral("https://www.youtube.com/watch?v=abcdefghijk");
    f.browser->showVideo(link);
    using Phase = AppModel::LinkImport::Phase;
    // The order matters at the end: cancelled is a free phase and leaves the button enabled for
    // the click that follows the loop. With a busy phase last, that click would do nothing.
    for (Phase phase : {Phase::idle, Phase::looking, Phase::choosing, Phase::confirmingLong, Phase::fetching,
                        Phase::added, Phase::failed, Phase::cancelled}) {
        // Changes the phase on the model alone, so the page already on show has to follow by
        // itself.
        f.model.editLink([phase](AppModel::LinkImport& link) { link.phase = phase; });
        const bool busy = phase == Phase::looking || phase == Phase::choosing ||
                          phase == Phase::confirmingLong || phase == Phase::fetching;
        EXPECT_EQ(f.get<QPushButton>("browser.use")->isEnabled(), !busy) << int(phase);
    }
    QTest::mouseClick(f.get<QPushButton>("browser.use"), Qt::LeftButton);
    // Comparing whole lists also proves that one click logs once and signals once.
    EXPECT_EQ(f.logged, QStringList({"action: use video " + link}));
    EXPECT_EQ(f.used, QStringList({link}));

    QTest::mouseClick(f.get<QPushButton>("browser.close"), Qt::LeftButton);
    EXPECT_EQ(f.browser->closeReasons, QStringList({"closed from its page"}));
    EXPECT_TRUE(f.shows("browser.open"));
    EXPECT_EQ(f.browser->webView(), nullptr);
}

TEST(BrowsePage, ThePageLendsTheViewAPlaceAndGivesItBack)
{
    BrowseFixture f;
    // Opened before any page exists, so the page has to take in a view that is already there.
    f.browser->open();
    QPointer<QWebEngineView> view = f.browser->webView();
    ASSERT_TRUE(f.browser->load("/watch"));
    // Counted after the load above, as the mark that coming back must not pass.
    const int loads = f.browser->loads;

    f.show();
    EXPECT_EQ(view->parentWidget(), f.page->viewHost());
    // The page goes, as on every switch of pages: the view stays the browser's.
    f.page.reset();
    ASSERT_FALSE(view.isNull());
    // A view still parented to the page would have been deleted along with it.
    EXPECT_EQ(view->parentWidget(), nullptr);

    // Coming back shows the same page without loading it again.
    f.show();
    EXPECT_EQ(f.browser->webView(), view.data());
    EXPECT_EQ(view->parentWidget(), f.page->viewHost());
    EXPECT_TRUE(view->isVisible());
    EXPECT_EQ(view->url().path(), "/watch");
    // Gives an unwanted reload time to start and be counted before the comparison.
    QTest::qWait(200);
    EXPECT_EQ(f.browser->loads, loads);

    // Only the browser deletes it.
    f.browser->close("the window closed");
    // The browser is closed here without the page's button, and the page on show still has to fall
    // back to its panel.
    EXPECT_TRUE(view.isNull());
    EXPECT_TRUE(f.shows("browser.open"));
}

}
