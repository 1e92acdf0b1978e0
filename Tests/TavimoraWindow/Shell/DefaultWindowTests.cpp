// The main window at the size it opens at, on the scaled screens it meets most (1366 × 768 at 125 % and
// 1920 × 1080 at 200 %) with a panel along their bottom: the first screen reads whole without scrolling, a
// notice covers nothing of the page, and Apply on a card leaves the page and the focus where they were.
#include "Controls/LazyGrid.h"
#include "Controls/PageHeader.h"
#include "FitChecks.h"
#include "Lookup.h"
#include "Model/PageInfo.h"
#include "OwnXvfb.h"
#include "ScreenReader.h"
#include "Screenshots.h"
#include "Shell/NoticeBanner.h"
#include "Shell/RootView.h"
#include "TestSupport.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

namespace tavimora::test {

namespace {

const QList<FitDisplay> kScaled{{"1366x768", "1.25", true}, {"1920x1080", "2", true}};

// The shown one: a page left behind lingers, hidden, until the event loop deletes it.
template <typename T = QWidget> T* shownById(QWidget* root, const QString& id)
{
    for (T* widget : root->findChildren<T*>(id))
        if (widget->isVisible())
            return widget;
    ADD_FAILURE() << "no shown widget with the identifier " << id.toStdString();
    return nullptr;
}

QRect inWindow(QWidget* widget)
{
    return QRect(widget->mapTo(widget->window(), QPoint()), widget->size());
}

}

// The empty library: its title, hint and "Import files…" in view as the window opens, the picture giving
// way before them; the player bar's invitation whole.
TEST(DefaultWindow, TheEmptyLibraryReadsWholeWithoutScrolling)
{
    if (!isChildRun()) {
        onEachDisplay(QStringLiteral("DefaultWindow.TheEmptyLibraryReadsWholeWithoutScrolling"), kScaled);
        return;
    }
    OpenWindow f;
    f.services.emptyPicturePath = [] {
        return std::optional<QString>(
            QStringLiteral(TAVIMORA_BINARY_DIR "/Sources/tavimora/tavimora-empty.jpg"));
    };
    ASSERT_NO_FATAL_FAILURE(f.open());
    QWidget* window = f.window.get();
    f.window->rootView()->showPage(Page::library);
    ASSERT_TRUE(waitUntil([&] {
        QWidget* picture = findById(window, "library.empty.picture");
        return picture && picture->isVisible();
    }));
    QApplication::processEvents();

    EXPECT_EQ(byId<QScrollArea>(window, "library.scroll")->verticalScrollBar()->value(), 0);
    for (QWidget* part : QList<QWidget*>{
             labelWithText(window, QStringLiteral("Your library is ready for its first fold")),
             labelWithText(window,
                           QStringLiteral("Drop pictures, clips or a web folder anywhere in this window, "
                                          "or import them.")),
             byId(window, "library.empty.import"), byId(window, "library.import")})
        EXPECT_TRUE(shownWhole(part, f.area));
    auto* status = byId<QLabel>(window, "player.status");
    EXPECT_EQ(status->text(), "Choose a wallpaper from your library");
    everyTextWhole(window, "empty library");
    const ScreenShot shot = ScreenShot::of(window);
    EXPECT_TRUE(shot.ok()) << shot.describe().toStdString();
    if (::testing::Test::HasFailure())
        saveGrabOnFailure(*window, QStringLiteral("default-empty-library"));
}

// A notice stands above the page, not over it: the library's title and the item page's way back show whole
// beside it, a short notice and one of many lines alike.
TEST(DefaultWindow, ANoticeCoversNeitherThePageTitleNorTheWayBack)
{
    if (!isChildRun()) {
        onEachDisplay(QStringLiteral("DefaultWindow.ANoticeCoversNeitherThePageTitleNorTheWayBack"), kScaled);
        return;
    }
    OpenWindow f;
    f.item("0000000000a1", WallpaperKind::image, "a.png", QStringLiteral("Harbour"));
    ASSERT_NO_FATAL_FAILURE(f.open());
    QWidget* window = f.window.get();
    RootView* root = f.window->rootView();
    const QString many = QStringLiteral("Not added: ") + QStringLiteral("holiday-photo.heic, ").repeated(60) +
                         QStringLiteral("the last one.heic");
    for (const QString& text : {QStringLiteral("Could not save the settings."), many}) {
        const std::string where = text == many ? "a long notice" : "a short notice";
        f.model.setNotice(AppModel::Notice::problem(text));
        root->showPage(Page::library);
        QApplication::processEvents();
        auto* banner = byId<NoticeBanner>(window, "notice.banner");
        ASSERT_TRUE(banner->isVisible()) << where;
        const auto clearOfBanner = [&](QWidget* part) {
            if (!part)
                return;
            EXPECT_TRUE(shownWhole(part, f.area)) << where;
            EXPECT_FALSE(inWindow(part).intersects(inWindow(banner)))
                << where << ": " << nameOf(part) << " at " << rectText(inWindow(part))
                << " under the notice at " << rectText(inWindow(banner));
        };
        PageHeader* header = shownById<PageHeader>(window, QString());
        ASSERT_NE(header, nullptr) << where;
        clearOfBanner(header->titleLabel());
        root->openItem(QStringLiteral("0000000000a1"));
        QApplication::processEvents();
        clearOfBanner(shownById(window, "detail.back"));
        // The page keeps room of its own under a long notice.
        EXPECT_LE(banner->height(), root->height() / 2) << where;
        const ScreenShot shot = ScreenShot::of(window);
        EXPECT_TRUE(shot.ok()) << where << " " << shot.describe().toStdString();
        if (::testing::Test::HasFailure()) {
            saveGrabOnFailure(*window, QStringLiteral("default-notice"));
            break;
        }
        root->showPage(Page::library);
    }
}

// Apply on the last card, the screens showing it as the application answers: the button turns off, the
// focus stays on that card and the page and the grid stay where they were, the card's buttons in view.
TEST(DefaultWindow, ApplyOnTheLastCardKeepsThePageAndTheFocus)
{
    if (!isChildRun()) {
        onEachDisplay(QStringLiteral("DefaultWindow.ApplyOnTheLastCardKeepsThePageAndTheFocus"), kScaled);
        return;
    }
    OpenWindow f;
    const QList<QString> ids{"0000000000a1", "0000000000a2", "0000000000a3", "0000000000a4",
                             "0000000000a5", "0000000000a6", "0000000000a7"};
    for (const QString& id : ids)
        f.item(id, WallpaperKind::image, id + QStringLiteral(".png"),
               QStringLiteral("Picture ") + id.right(1));
    ASSERT_NO_FATAL_FAILURE(f.open());
    QWidget* window = f.window.get();
    f.window->rootView()->showPage(Page::library);
    QApplication::processEvents();
    auto* grid = byId<LazyGrid>(window, "library.grid");
    auto* page = byId<QScrollArea>(window, "library.scroll");
    const QString last = ids.last();

    // Scrolled as a person scrolls to the last card: the grid, then the page, to its buttons' row.
    grid->ensureVisible(grid->count() - 1);
    QApplication::processEvents();
    auto* apply = byId<QPushButton>(window, "card.apply." + last);
    auto* details = byId<QPushButton>(window, "card.details." + last);
    page->ensureWidgetVisible(apply, 0, 4);
    QApplication::processEvents();
    ASSERT_TRUE(shownWhole(apply, f.area));
    ASSERT_TRUE(apply->isEnabled());
    const int pageAt = page->verticalScrollBar()->value();
    const int gridAt = grid->scrollBar()->value();
    const int viewWas = grid->scrollView()->height();

    QTest::mouseClick(apply, Qt::LeftButton, {}, apply->rect().center());
    ASSERT_EQ(f.actions.named("show").size(), 1u);
    // The application shows it on the one screen.
    f.model.setShowingByScreen({{"s1", last}});
    f.model.setShowingPath(QStringLiteral("/library/items/") + last + QStringLiteral("/a.png"));
    f.model.setShowingItemID(last);
    ASSERT_TRUE(waitUntil([&] { return !apply->isEnabled(); }));
    QApplication::processEvents();

    QWidget* card = byId(window, "card." + last);
    QWidget* focused = QApplication::focusWidget();
    EXPECT_TRUE(focused && (focused == card || card->isAncestorOf(focused))) << nameOf(focused);
    // Where it was: the player bar's status, shorter now, may give the view back a line at the end of the
    // page, which draws the page down by no more than that.
    const int grew = std::max(0, grid->scrollView()->height() - viewWas);
    for (const auto& [bar, was] :
         {std::pair{page->verticalScrollBar(), pageAt}, std::pair{grid->scrollBar(), gridAt}}) {
        EXPECT_LE(bar->value(), was);
        EXPECT_GE(bar->value(), was - grew) << "the view grew by " << grew;
    }
    EXPECT_TRUE(shownWhole(apply, f.area));
    EXPECT_TRUE(shownWhole(details, f.area));
    if (::testing::Test::HasFailure())
        saveGrabOnFailure(*window, QStringLiteral("default-apply"));
}

}
