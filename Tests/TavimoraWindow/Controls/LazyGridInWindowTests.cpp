#include "Controls/LazyGrid.h"

#include "Lookup.h"
#include "ModelFixture.h"
#include "Pages/Library/LibraryCard.h"
#include "Pages/Library/LibraryPage.h"
#include "Pages/Playlists/PlaylistsPage.h"
#include "Pages/Playlists/TickTile.h"
#include "Shell/MainWindow.h"
#include "Shell/RootView.h"
#include "TestSupport.h"
#include "Wheel.h"

#include <QApplication>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>

#include <gtest/gtest.h>

#include <set>

namespace tavimora::test {

namespace {

QString cardID(int i)
{
    return QStringLiteral("c%1").arg(i, 11, 10, QChar(u'0'));
}

// The main window on its page, shown and active, over a library of `count` pictures.
struct WindowFixture : ModelFixture
{
    std::unique_ptr<MainWindow> window;

    explicit WindowFixture(int count)
    {
        for (int i = 0; i < count; ++i)
            item(cardID(i), WallpaperKind::image, QStringLiteral("p%1.png").arg(i),
                 QStringLiteral("Card %1").arg(i));
        screen("s1", "Left", true);
    }

    void open(QSize size, Page page = Page::library)
    {
        window = std::make_unique<MainWindow>(model, services, false);
        window->resize(size);
        window->bringToFront();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        if (page != Page::library)
            window->rootView()->showPage(page);
        QApplication::processEvents();
    }

    template <typename T = QWidget> T* get(const QString& id) { return byId<T>(window.get(), id); }

    // A press and release at one point of the window, as the pointer gives them: whatever moves under the
    // pointer between the two is not followed.
    void clickAt(QWidget* widget, QPoint local)
    {
        const QPoint at = widget->mapTo(window.get(), local);
        QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, at);
        QApplication::processEvents();
    }
};

QPoint handleCentre(QScrollBar* bar)
{
    QStyleOptionSlider option;
    option.initFrom(bar);
    option.orientation = bar->orientation();
    option.minimum = bar->minimum();
    option.maximum = bar->maximum();
    option.sliderPosition = bar->sliderPosition();
    option.sliderValue = bar->value();
    option.singleStep = bar->singleStep();
    option.pageStep = bar->pageStep();
    option.upsideDown = bar->invertedAppearance();
    return bar->style()
        ->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, bar)
        .center();
}

// The rectangle of `widget` in `view`'s coordinates.
QRect rectIn(QWidget* widget, QWidget* view)
{
    return QRect(widget->mapTo(view, QPoint(0, 0)), widget->size());
}

// Scrolls the grid so that the row of item `index` starts above the view while `part` of its cell is
// wholly in view.
void showOnlyPartOf(LazyGrid* grid, int index, QWidget* (*part)(QWidget* cell))
{
    grid->ensureVisible(index);
    QApplication::processEvents();
    QWidget* cell = grid->cellFor(index);
    ASSERT_NE(cell, nullptr);
    QWidget* view = grid->scrollView();
    QWidget* shown = part(cell);
    const QRect inCell(shown->mapTo(cell, QPoint(0, 0)), shown->size());
    // Low enough to hide the cell's top, high enough to keep the part whole.
    const int below = std::max(1, inCell.bottom() + 4 - view->height());
    ASSERT_LT(below, inCell.top()) << "the part does not fit in the view";
    const int hidden = std::min(inCell.top() - 1, std::max(below, 12));
    grid->scrollBar()->setValue(grid->scrollBar()->value() + cell->mapTo(view, QPoint(0, 0)).y() + hidden);
    QApplication::processEvents();
    ASSERT_LT(cell->mapTo(view, QPoint(0, 0)).y(), 0);
    ASSERT_TRUE(view->rect().contains(rectIn(shown, view)));
}

}

// At the smallest window with the link bar's message showing, a press on the grid's scroll bar, between
// cards, on a card or on a card's button never scrolls the grid first: each lands where it was aimed.
TEST(LazyGridInWindow, APressOnTheLibraryGridLandsWithoutScrollingIt)
{
    WindowFixture f(60);
    AppModel::LinkImport failed;
    failed.phase = AppModel::LinkImport::Phase::failed;
    failed.status = QStringLiteral("The video could not be fetched.");
    failed.note = QStringLiteral("Check the link and your connection, then try again.");
    f.model.setLink(failed);
    f.open(QSize(860, 600));
    auto* grid = f.get<LazyGrid>("library.grid");
    ASSERT_NE(grid, nullptr);
    ASSERT_TRUE(f.get("link.note")->isVisible());
    QScrollBar* bar = grid->scrollBar();
    ASSERT_GT(bar->maximum(), 0);

    // The scroll bar's handle pressed in the middle of the grid stays where it is.
    bar->setValue(bar->maximum() / 2);
    QApplication::processEvents();
    const int middle = bar->value();
    f.clickAt(bar, handleCentre(bar));
    EXPECT_EQ(bar->value(), middle) << "the handle jumped";

    // A press in the gap under a row of cards.
    QWidget* inView = nullptr;
    for (QWidget* cell : grid->liveCells())
        if (cell->geometry().bottom() + 8 > 0 && cell->geometry().bottom() + 8 < grid->viewport()->height())
            inView = cell;
    ASSERT_NE(inView, nullptr) << "view " << grid->viewport()->height() << ", rows " << grid->rowHeight();
    f.clickAt(grid->viewport(), QPoint(inView->geometry().center().x(), inView->geometry().bottom() + 8));
    EXPECT_EQ(bar->value(), middle) << "a press between cards scrolled";

    // Apply, Details and the card itself, each on a card whose top is scrolled out of view.
    const int columns = grid->columns();
    const auto apply = +[](QWidget* cell) -> QWidget* {
        return cell->findChild<QPushButton*>("card.apply." + static_cast<LibraryCard*>(cell)->itemID());
    };
    const auto details = +[](QWidget* cell) -> QWidget* {
        return cell->findChild<QPushButton*>("card.details." + static_cast<LibraryCard*>(cell)->itemID());
    };
    QStringList opened;
    auto* page = qobject_cast<LibraryPage*>(f.window->rootView()->currentPage());
    ASSERT_NE(page, nullptr);
    QObject::connect(page, &LibraryPage::openItem, [&](const QString& id) { opened << id; });

    const int applied = 3 * columns;
    showOnlyPartOf(grid, applied, apply);
    int before = bar->value();
    QWidget* applyButton = apply(grid->cellFor(applied));
    f.clickAt(applyButton, applyButton->rect().center());
    EXPECT_EQ(bar->value(), before);
    ASSERT_EQ(f.actions.named("show").size(), 1u) << "the click on Apply was lost";
    EXPECT_EQ(f.actions.named("show")[0].arg<QString>(0), cardID(applied));

    const int touched = 5 * columns;
    showOnlyPartOf(grid, touched, apply);
    before = bar->value();
    auto* card = static_cast<LibraryCard*>(grid->cellFor(touched));
    // On the text just above the buttons: the card takes the focus and the grid stays.
    const QRect buttons = rectIn(apply(card), card);
    f.clickAt(card, QPoint(4, buttons.top() - 4));
    EXPECT_EQ(bar->value(), before);
    EXPECT_EQ(QApplication::focusWidget(), card);

    const int detailed = 7 * columns + columns - 1;
    showOnlyPartOf(grid, detailed, details);
    before = bar->value();
    QWidget* detailsButton = details(grid->cellFor(detailed));
    f.clickAt(detailsButton, detailsButton->rect().center());
    EXPECT_EQ(opened, QStringList{cardID(detailed)}) << "the click on Details was lost";
}

// A card kept for the focus while out of view is bound again with the others: after an item comes in
// at the front, every wallpaper shows once, the focus stays on its wallpaper and its border and Apply
// button follow what the screens show.
TEST(LazyGridInWindow, TheFocusedCardFollowsItsItemWhileOutOfView)
{
    WindowFixture f(120);
    f.open(QSize(1120, 740));
    auto* grid = f.get<LazyGrid>("library.grid");
    ASSERT_NE(grid, nullptr);
    auto* page = qobject_cast<LibraryPage*>(f.window->rootView()->currentPage());
    ASSERT_NE(page, nullptr);

    // Into the grid with Tab, then to a card near the end with the keys.
    f.get("library.kind.Web")->setFocus(Qt::TabFocusReason);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget()->objectName(), "card." + cardID(0));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_End);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Left);
    const QString held = cardID(118);
    ASSERT_EQ(QApplication::focusWidget()->objectName(), "card." + held);

    grid->scrollBar()->setValue(0);
    QApplication::processEvents();
    QList<LibraryItem> items = f.model.items();
    items.prepend(makeItem(QStringLiteral("0000000000f0"), WallpaperKind::image, "f.png", "Fresh"));
    f.model.setItems(items);
    f.model.setShowingItemID(held);
    grid->scrollBar()->setValue(grid->scrollBar()->maximum());
    QApplication::processEvents();

    // Every live card shows the item of its place, and none shows twice.
    std::set<QString> seen;
    for (auto it = grid->liveCells().begin(); it != grid->liveCells().end(); ++it) {
        auto* card = static_cast<LibraryCard*>(it.value());
        EXPECT_EQ(card->itemID(), page->shownIDs().value(it.key())) << it.key();
        EXPECT_TRUE(seen.insert(card->itemID()).second) << "shown twice: " << card->itemID().toStdString();
    }
    for (int index = 121 - grid->columns(); index < 121; ++index)
        ASSERT_NE(grid->cellFor(index), nullptr) << index;

    auto* focused = qobject_cast<LibraryCard*>(QApplication::focusWidget());
    ASSERT_NE(focused, nullptr);
    EXPECT_EQ(focused->itemID(), held);
    EXPECT_EQ(grid->currentIndex(), 119);
    EXPECT_TRUE(focused->isShowing());
    EXPECT_FALSE(f.get<QPushButton>("card.apply." + held)->isEnabled());
    // The keys go on from there.
    QTest::keyClick(focused, Qt::Key_Right);
    EXPECT_EQ(QApplication::focusWidget()->objectName(), "card." + cardID(119));
}

// The editor's wallpapers take the height they need inside the scrolling page: one scroll bar, the
// page's, which the wheel over the tiles turns; the tiles are still made only near the page's view, and
// a press on a tile or between tiles moves nothing.
TEST(LazyGridInWindow, ThePlaylistEditorsTilesScrollWithThePage)
{
    WindowFixture f(400);
    f.open(QSize(1000, 900), Page::playlists);
    auto* page = qobject_cast<PlaylistsPage*>(f.window->rootView()->currentPage());
    ASSERT_NE(page, nullptr);
    QTest::mouseClick(f.get("playlist.new"), Qt::LeftButton);
    QApplication::processEvents();
    auto* grid = f.get<LazyGrid>("playlist.items");
    ASSERT_NE(grid, nullptr);
    QScrollArea* area = nullptr;
    for (QWidget* widget = grid->parentWidget(); widget && !area; widget = widget->parentWidget())
        area = qobject_cast<QScrollArea*>(widget);
    ASSERT_NE(area, nullptr);
    QScrollBar* bar = area->verticalScrollBar();

    // Every row fits in the grid's own height; the page scrolls over all of them.
    const int rows = (400 + grid->columns() - 1) / grid->columns();
    EXPECT_FALSE(grid->verticalScrollBar()->isVisible());
    EXPECT_GE(grid->height(), rows * (grid->rowHeight() + 10) - 10);
    EXPECT_GE(bar->maximum(), grid->height() - area->viewport()->height());
    EXPECT_LT(grid->madeCells(), 200);

    // The wheel over a tile scrolls the page.
    QWidget* tile = grid->cellFor(0);
    ASSERT_NE(tile, nullptr);
    bar->setValue(grid->mapTo(area->widget(), QPoint(0, 0)).y());
    QApplication::processEvents();
    const int wheeled = bar->value();
    turnWheel(tile, -2);
    EXPECT_GT(bar->value(), wheeled);

    // A tile whose top is above the page's view ticks where it is pressed.
    const int index = 6 * grid->columns();
    grid->ensureVisible(index);
    QApplication::processEvents();
    auto* pressed = qobject_cast<TickTile*>(grid->cellFor(index));
    ASSERT_NE(pressed, nullptr);
    bar->setValue(bar->value() + rectIn(pressed, area->viewport()).top() + 20);
    QApplication::processEvents();
    ASSERT_EQ(rectIn(pressed, area->viewport()).top(), -20);
    const QRect shown = rectIn(pressed, area->viewport()).intersected(area->viewport()->rect());
    int before = bar->value();
    f.clickAt(area->viewport(), shown.center());
    EXPECT_EQ(bar->value(), before);
    EXPECT_EQ(page->state().draft.itemIDs, QList<QString>{pressed->itemID()});
    // And between two rows.
    const QRect below = rectIn(pressed, area->viewport());
    f.clickAt(area->viewport(), QPoint(below.center().x(), below.bottom() + 5));
    EXPECT_EQ(bar->value(), before);

    // The last tiles are made when the page gets there, and shown in its view.
    bar->setValue(bar->maximum());
    QApplication::processEvents();
    QWidget* last = grid->cellFor(399);
    ASSERT_NE(last, nullptr);
    EXPECT_TRUE(last->isVisible());
    EXPECT_TRUE(area->viewport()->rect().intersects(rectIn(last, area->viewport())));
    EXPECT_LT(grid->madeCells(), 200);
}

}
