/*
 * Tests the grid on its own, with plain labels as cells. The grid is given three callbacks, to
 * make a cell, to bind a cell to an item's index and to turn a column width into a row height, and
 * the fixture counts the first two. After setCount() the tests compare the live cells, their
 * places and the counters with what the layout should give. They cover column fitting, reuse while
 * scrolling, keyboard focus and changes of the count.
 */
#include "Controls/LazyGrid.h"

#include <QApplication>
#include <QLabel>
#include <QScrollBar>
#include <QStyle>
#include <QTest>

#include <gtest/gtest.h>

namespace tavimora::test {

namespace {

// A grid of labels that say which item they show, counting how often cells are made and bound.
struct GridFixture
{
    // Declared before the grid, whose callbacks count into these two: members are set up in order
    // and destroyed in reverse, so the counters outlive it.
    int made = 0;
    int bound = 0;
    LazyGrid grid{[this](QWidget* parent) -> QWidget* {
                      ++made;
                      auto* cell = new QLabel(parent);
                      // A label takes no focus by default; the keyboard test needs cells that do.
                      cell->setFocusPolicy(Qt::StrongFocus);
                      return cell;
                  },
                  [this](QWidget* cell, int index) {
                      // A cell shows its number only through this call, so one that was reused
                      // without being bound again still carries the old number and is caught by
                      // expectCellsInPlace().
                      ++bound;
                      static_cast<QLabel*>(cell)->setText(QString::number(index));
                  },
                  [](int width) { return width * 9 / 16 + 60; }};

    GridFixture(int width = 1000, int height = 700)
    {
        grid.resize(width, height);
        grid.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&grid));
    }

    // The cells in view show exactly the items whose places are in view.
    void expectCellsInPlace()
    {
        for (auto it = grid.liveCells().begin(); it != grid.liveCells().end(); ++it) {
            const int index = it.key();
            QWidget* cell = it.value();
            EXPECT_EQ(static_cast<QLabel*>(cell)->text(), QString::number(index));
            const int row = index / grid.columns();
            // Rows are 16 apart and cells are placed relative to the viewport. With 4 columns and
            // rows 193 high, item 9 is in row 2 and sits at 2 * 209 = 418, less the scroll
            // position.
            EXPECT_EQ(cell->y(), row * (grid.rowHeight() + 16) - grid.verticalScrollBar()->value()) << index;
        }
    }
};

}

// As many columns of at least 220 as fit, then widened evenly up to 320. At 1000 that is 1016 /
// 236 = 4 columns of (1000 - 48) / 4 = 238; at 400 it is one column, held at 320; at 200 the
// single column shrinks below the minimum.
TEST(LazyGrid, AdaptiveColumnsCentred)
{
    struct Case
    {
        int width;
        int columns;
        int columnWidth;
    };
    // Columns 220 to 320 wide, 16 apart; the viewport is the grid's width here (no frame).
    const QList<Case> cases{{1000, 4, 238}, {220, 1, 220}, {200, 1, 200},
                            {700, 3, 222},  {472, 2, 228}, {400, 1, 320}};
    const int scrollBar = QApplication::style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    for (const Case& c : cases) {
        // 100 items are taller than the 600 high grid, so a scroll bar appears; its width is added
        // to leave the viewport at the width of the case.
        GridFixture f(c.width + scrollBar, 600);
        f.grid.setCount(100);
        QApplication::processEvents();
        const int width = f.grid.viewport()->width();
        EXPECT_EQ(f.grid.columns(), c.columns) << c.width << " viewport " << width;
        EXPECT_EQ(f.grid.columnWidth(), c.columnWidth) << c.width;
        QWidget* first = f.grid.cellFor(0);
        ASSERT_NE(first, nullptr);
        // What the columns leave over is split between both sides: at 400 one column uses 320, so
        // the first cell starts at 40.
        const int used = c.columns * c.columnWidth + (c.columns - 1) * 16;
        EXPECT_EQ(first->x(), std::max(0, (width - used) / 2)) << c.width;
    }
}

TEST(LazyGrid, MakesOnlyTheRowsNearTheViewAndReusesThemWhileScrolling)
{
    GridFixture f;
    f.grid.setCount(2000);
    QApplication::processEvents();
    // The added 1 stands for the row that is only partly in view: 700 high with rows 209 apart
    // gives 3 + 1 = 4.
    const int rowsPerScreen = f.grid.viewport()->height() / (f.grid.rowHeight() + 16) + 1;
    // The rows in view and a screenful below (nothing above the top).
    const int bound = (2 * rowsPerScreen + 2) * f.grid.columns();
    EXPECT_LE(f.made, bound);
    EXPECT_EQ(f.grid.cellFor(1999), nullptr);
    f.expectCellsInPlace();

    const int madeAtTop = f.made;
    QScrollBar* bar = f.grid.verticalScrollBar();
    // Scrolls in small steps so that rows leave and enter gradually, as cells are meant to be
    // reused. The last step can stop short of the end, hence the explicit jump afterwards.
    for (int value = 0; value <= bar->maximum(); value += bar->singleStep() * 3)
        bar->setValue(value);
    bar->setValue(bar->maximum());
    QApplication::processEvents();
    // At most a screenful above and below the view exist, ever.
    EXPECT_LE(f.grid.madeCells(), (3 * rowsPerScreen + 3) * f.grid.columns());
    // Counts calls to the maker over the whole scroll, so deleting cells and making new ones would
    // fail even if few exist at a time.
    EXPECT_LT(f.made, madeAtTop * 3);
    EXPECT_NE(f.grid.cellFor(1999), nullptr);
    EXPECT_EQ(f.grid.cellFor(0), nullptr);
    f.expectCellsInPlace();
}

TEST(LazyGrid, ACellReachedWithTheKeyboardScrollsIntoView)
{
    GridFixture f;
    f.grid.setCount(200);
    QApplication::processEvents();
    const int viewHeight = f.grid.viewport()->height();
    // The first made cell that lies below the view.
    QWidget* below = nullptr;
    // Takes the topmost of the cells made in advance below the view, whatever order the map yields
    // them in.
    for (auto it = f.grid.liveCells().begin(); it != f.grid.liveCells().end(); ++it)
        if (it.value()->y() >= viewHeight && (!below || it.value()->y() < below->y()))
            below = it.value();
    ASSERT_NE(below, nullptr);
    // Focus takes effect only in the active window.
    f.grid.activateWindow();
    below->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    EXPECT_GT(f.grid.verticalScrollBar()->value(), 0);
    EXPECT_GE(below->y(), 0);
    EXPECT_LE(below->y() + below->height(), viewHeight);
}

TEST(LazyGrid, CountChangesBindAgainAndShowTheEmptyText)
{
    GridFixture f;
    f.grid.setEmptyText(QStringLiteral("Nothing matches."));
    f.grid.setCount(10);
    QApplication::processEvents();
    EXPECT_EQ(f.grid.liveCells().size(), 10);
    auto* empty = f.grid.viewport()->findChild<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_NE(empty, nullptr);

    // Reset so that only rebindAll() is counted: once for each of the 10 live cells.
    f.bound = 0;
    f.grid.rebindAll();
    EXPECT_EQ(f.bound, 10);

    f.grid.setCount(3);
    EXPECT_EQ(f.grid.liveCells().size(), 3);
    int visibleCells = 0;
    // Counts by visibility, since cells no longer needed may remain as hidden children. The empty
    // text is a label too and is left out by its wording.
    for (QObject* child : f.grid.viewport()->children())
        if (auto* cell = qobject_cast<QLabel*>(child);
            cell && cell->isVisible() && cell->text() != "Nothing matches.")
            ++visibleCells;
    EXPECT_EQ(visibleCells, 3);

    f.grid.setCount(0);
    bool emptyShown = false;
    for (QObject* child : f.grid.viewport()->children())
        if (auto* label = qobject_cast<QLabel*>(child); label && label->isVisible()) {
            // Applies to every visible label, so a leftover cell still showing its number fails
            // here.
            EXPECT_EQ(label->text(), "Nothing matches.");
            EXPECT_EQ(label->y(), 40);
            emptyShown = true;
        }
    EXPECT_TRUE(emptyShown);
}

}
