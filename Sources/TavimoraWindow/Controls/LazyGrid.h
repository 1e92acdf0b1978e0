#pragma once

#include <QAbstractScrollArea>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>

#include <functional>
#include <utility>

class QLabel;
class QScrollBar;

namespace tavimora {

// A scrolling grid of equal cells with adaptive columns that makes cell widgets only for the rows in
// view and a screenful above and below them, and hands cells that scroll away to the rows that come in.
// The user supplies how a cell is made, how it shows item N, and how high it is for a column width.
class LazyGrid : public QAbstractScrollArea
{
    Q_OBJECT
public:
    struct Metrics
    {
        int minColumnWidth = 220;
        int maxColumnWidth = 320;
        int spacing = 16;
        int bottomMargin = 20;
    };
    using MakeCell = std::function<QWidget*(QWidget* parent)>;
    using BindCell = std::function<void(QWidget* cell, int index)>;
    using CellHeight = std::function<int(int columnWidth)>;
    using ItemKey = std::function<QString(int index)>;

    LazyGrid(MakeCell make, BindCell bind, CellHeight height, Metrics metrics, QWidget* parent = nullptr);
    LazyGrid(MakeCell make, BindCell bind, CellHeight height, QWidget* parent = nullptr);

    int count() const { return m_count; }
    // A new number of items, or other items: every cell is bound again.
    void setCount(int count);
    // The same items with new content: the live cells are bound again where they stand.
    void rebindAll();
    // Shown 40 below the top while there are no items; empty shows nothing.
    void setEmptyText(const QString& text);

    // The cell showing item `index`, or null while that item is out of the made range.
    QWidget* cellFor(int index) const { return m_live.value(index); }
    // The live cells by item index.
    const QHash<int, QWidget*>& liveCells() const { return m_live; }
    // Every cell widget made so far, live or kept for reuse.
    int madeCells() const { return int(m_live.size() + m_spare.size()); }
    int columns() const { return m_columns; }
    int columnWidth() const { return m_columnWidth; }
    int rowHeight() const { return m_rowHeight; }
    // Scrolls so that item `index` is in view.
    void ensureVisible(int index);

    // What tells the items apart. With it, the current cell and the cell holding the focus follow their
    // item when items come or go before it, rather than staying at their place with another item.
    void setItemKey(ItemKey key);
    // With an item key: while the view is scrolled into the grid, the tile under the pointer (or, with the
    // pointer elsewhere, the one in the middle of the view) stays where it is when items come or go before
    // it, and so does every tile in view: the grid leaves as many places blank before its first item as
    // keep the columns, until its top comes into view again.
    void setHoldsView(bool on) { m_holdsView = on; }

    // The grid has no scroll bar of its own and is as high as all its rows; it scrolls with the nearest
    // scroll area it sits in, and still makes cells only for the rows in that area's view and a screenful
    // above and below them.
    void setScrollsWithPage(bool on);
    // The widest a column may grow, below the metrics' own where the view is too low for taller cells.
    void setMaxColumnWidth(int width);
    // The scroll bar that moves the cells: the grid's own, or the page's when it scrolls with the page.
    QScrollBar* scrollBar() const;
    // The widget the cells are seen through: the grid's viewport, or the page's.
    QWidget* scrollView() const;

    // Makes the grid one Tab stop, however many cells it holds: Tab enters the current cell, walks
    // the cell's controls and then leaves the grid; the arrow keys, Home, End, Page Up and Page Down move
    // between cells. Cells and their controls keep their clicks but leave the window's own Tab chain,
    // where cells made late would land after every other control. A press never takes the grid itself:
    // it lands where it was aimed, and only the keyboard scrolls to the cell it reaches.
    void setOneTabStop(bool on);
    // The cell Tab enters: the last one the keyboard or a click went to.
    int currentIndex() const { return m_current; }

    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return m_withPage; }
    int heightForWidth(int width) const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Shape
    {
        int columns = 1;
        int columnWidth = 0;
        int rowHeight = 0;
        int left = 0;
        int content = 0;
    };
    Shape shapeFor(int width) const;
    QAbstractScrollArea* findPage();
    // The part of the cells' plane in view: its top and height.
    std::pair<int, int> inView();
    void setCurrent(int index);
    void followCurrentItem();
    void adopt(QWidget* cell);
    int indexOf(QWidget* widget) const;
    QList<QWidget*> stopsIn(QWidget* cell) const;
    void focusCell(int index, bool lastStop = false);
    bool leave(bool next);
    void measure();
    void place(bool rebindLive);
    void dropBlankPlacesAtTop();
    void noteShownItem();
    void bringBackShownItem(const QString& key, int offset, int column);
    // Where item `index` stands among the grid's places, blank ones included.
    int slotOf(int index) const { return index + m_lead; }

    MakeCell m_make;
    BindCell m_bind;
    CellHeight m_height;
    Metrics m_metrics;
    int m_count = 0;
    int m_columns = 1;
    int m_columnWidth = 0;
    int m_rowHeight = 0;
    int m_left = 0;
    int m_content = 0;
    QHash<int, QWidget*> m_live;
    QList<QWidget*> m_spare;
    QLabel* m_empty = nullptr;
    bool m_oneTabStop = false;
    bool m_leaving = false;
    int m_current = 0;
    ItemKey m_key;
    QString m_currentKey;
    bool m_holdsView = false;
    // The item in the middle of the view, and how far its row's top is from the view's top.
    QString m_shownKey;
    int m_shownOffset = 0;
    int m_shownColumn = 0;
    // Blank places before the first item, fewer than a row.
    int m_lead = 0;
    bool m_changing = false;
    bool m_withPage = false;
    QPointer<QAbstractScrollArea> m_page;
    // The widgets between the grid and the page's viewport: the grid's place in view changes when they move.
    QList<QPointer<QWidget>> m_carriers;
};

}
