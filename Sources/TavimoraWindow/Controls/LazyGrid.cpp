#include "Controls/LazyGrid.h"

#include "Controls/Theme.h"

#include <QApplication>
#include <QCoreApplication>
#include <QCursor>
#include <QKeyEvent>
#include <QLabel>
#include <QResizeEvent>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>

namespace tavimora {

LazyGrid::LazyGrid(MakeCell make, BindCell bind, CellHeight height, Metrics metrics, QWidget* parent)
    : QAbstractScrollArea(parent), m_make(std::move(make)), m_bind(std::move(bind)),
      m_height(std::move(height)), m_metrics(metrics)
{
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setAutoFillBackground(false);
    m_empty = new QLabel(viewport());
    m_empty->setObjectName(QStringLiteral("grid.empty"));
    m_empty->setTextFormat(Qt::PlainText);
    m_empty->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    Theme::makeSecondary(m_empty);
    m_empty->hide();
}

LazyGrid::LazyGrid(MakeCell make, BindCell bind, CellHeight height, QWidget* parent)
    : LazyGrid(std::move(make), std::move(bind), std::move(height), Metrics{}, parent)
{
}

void LazyGrid::setCount(int count)
{
    // The blank places before the first item are what holds the view while the items change.
    const QScopedValueRollback changing(m_changing, true);
    const QString shownKey = m_shownKey;
    const int shownOffset = m_shownOffset;
    const int shownColumn = m_shownColumn;
    m_count = std::max(0, count);
    // With the grid's top in view, or nothing held, the first item takes the first place again.
    if (shownKey.isEmpty())
        m_lead = 0;
    followCurrentItem();
    if (m_oneTabStop)
        setFocusPolicy(m_count > 0 ? Qt::TabFocus : Qt::NoFocus);
    // Cells past the new end go back for reuse; the others stay where they are and show their new item.
    for (auto it = m_live.begin(); it != m_live.end();) {
        if (it.key() >= m_count) {
            it.value()->hide();
            m_spare.append(it.value());
            it = m_live.erase(it);
        } else {
            ++it;
        }
    }
    measure();
    place(true);
    bringBackShownItem(shownKey, shownOffset, shownColumn);
}

void LazyGrid::noteShownItem()
{
    m_shownKey.clear();
    const int stride = m_rowHeight + m_metrics.spacing;
    if (!m_holdsView || !m_key || m_count == 0 || stride <= 0)
        return;
    const auto [shown, height] = inView();
    // Above the grid's top new items show as they come.
    if (shown <= 0)
        return;
    // The item under the pointer is the one looked at; with the pointer elsewhere, the one in the middle.
    QWidget* view = scrollView();
    QPoint at = view->mapFromGlobal(QCursor::pos());
    if (!view->rect().contains(at) || !view->underMouse())
        at = view->rect().center();
    const QPoint inGrid = viewport()->mapFrom(view, at);
    const int rows = (slotOf(m_count - 1) + m_columns) / m_columns;
    const int row = std::clamp((shown + at.y()) / stride, 0, rows - 1);
    const int column =
        std::clamp((inGrid.x() - m_left) / (m_columnWidth + m_metrics.spacing), 0, m_columns - 1);
    const int index = std::clamp(row * m_columns + column - m_lead, 0, m_count - 1);
    m_shownKey = m_key(index);
    m_shownColumn = slotOf(index) % m_columns;
    m_shownOffset = shown - (slotOf(index) / m_columns) * stride;
}

void LazyGrid::bringBackShownItem(const QString& key, int offset, int column)
{
    if (key.isEmpty() || !m_key)
        return;
    int index = -1;
    for (int at = 0; at < m_count && index < 0; ++at)
        if (m_key(at) == key)
            index = at;
    const int stride = m_rowHeight + m_metrics.spacing;
    if (index < 0 || stride <= 0)
        return;
    // Blank places before the first item keep the item in its column, so the row stays whole around it.
    const int lead = ((column - index) % m_columns + m_columns) % m_columns;
    if (lead != m_lead) {
        m_lead = lead;
        measure();
        place(false);
    }
    QScrollBar* bar = scrollBar();
    const auto target = [&] {
        return bar->value() + (slotOf(index) / m_columns) * stride + offset - inView().first;
    };
    // The page grows with the grid only once the layouts above it have run.
    if (m_withPage && target() > bar->maximum())
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    const int to = target();
    if (to == bar->value())
        return;
    bar->setValue(to);
    place(false);
}

void LazyGrid::rebindAll()
{
    followCurrentItem();
    place(true);
}

void LazyGrid::setItemKey(ItemKey key)
{
    m_key = std::move(key);
    m_currentKey = m_key && m_count > 0 ? m_key(m_current) : QString();
}

void LazyGrid::setCurrent(int index)
{
    m_current = index;
    m_currentKey = m_key && index < m_count ? m_key(index) : QString();
}

void LazyGrid::followCurrentItem()
{
    const int was = m_current;
    int to = std::clamp(m_current, 0, std::max(0, m_count - 1));
    if (m_key && !m_currentKey.isEmpty() && !(was < m_count && m_key(was) == m_currentKey)) {
        for (int index = 0; index < m_count; ++index) {
            if (m_key(index) == m_currentKey) {
                to = index;
                break;
            }
        }
    }
    // The cell with the focus moves with its item, so the keys go on from the item they were on.
    const QWidget* focused = QApplication::focusWidget();
    QWidget* cell = m_live.value(was);
    if (to != was && cell && focused && (cell == focused || cell->isAncestorOf(focused))) {
        QWidget* displaced = m_live.take(to);
        m_live.insert(to, cell);
        if (displaced)
            m_live.insert(was, displaced);
        else
            m_live.remove(was);
    }
    setCurrent(to);
}

void LazyGrid::setEmptyText(const QString& text)
{
    m_empty->setText(text);
    place(false);
}

void LazyGrid::ensureVisible(int index)
{
    if (index < 0 || index >= m_count || m_rowHeight <= 0)
        return;
    const int top = (slotOf(index) / m_columns) * (m_rowHeight + m_metrics.spacing);
    const auto [shown, height] = inView();
    QScrollBar* bar = scrollBar();
    if (top < shown)
        bar->setValue(bar->value() - (shown - top));
    else if (top + m_rowHeight > shown + height)
        // A row higher than the view shows its top.
        bar->setValue(bar->value() + std::min(top - shown, top + m_rowHeight - (shown + height)));
}

namespace {

// The scroll area whose viewport holds `widget` deepest down, and the widgets between them.
QAbstractScrollArea* enclosingArea(const QWidget* widget, QList<QWidget*>* between = nullptr)
{
    for (const QWidget* at = widget; at->parentWidget(); at = at->parentWidget()) {
        QWidget* parent = at->parentWidget();
        if (between && at != widget)
            between->append(const_cast<QWidget*>(at));
        auto* area = qobject_cast<QAbstractScrollArea*>(parent->parentWidget());
        if (area && area->viewport() == parent)
            return area;
    }
    return nullptr;
}

}

void LazyGrid::setScrollsWithPage(bool on)
{
    m_withPage = on;
    setVerticalScrollBarPolicy(on ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
    verticalScrollBar()->setValue(0);
    QSizePolicy policy = sizePolicy();
    policy.setVerticalPolicy(on ? QSizePolicy::Preferred : QSizePolicy::Expanding);
    policy.setHeightForWidth(on);
    setSizePolicy(policy);
    measure();
    place(false);
    updateGeometry();
}

void LazyGrid::setMaxColumnWidth(int width)
{
    width = std::max(width, m_metrics.minColumnWidth);
    if (width == m_metrics.maxColumnWidth)
        return;
    m_metrics.maxColumnWidth = width;
    measure();
    place(false);
    updateGeometry();
}

QScrollBar* LazyGrid::scrollBar() const
{
    QAbstractScrollArea* page = m_withPage ? enclosingArea(this) : nullptr;
    return page ? page->verticalScrollBar() : verticalScrollBar();
}

QWidget* LazyGrid::scrollView() const
{
    QAbstractScrollArea* page = m_withPage ? enclosingArea(this) : nullptr;
    return page ? page->viewport() : viewport();
}

QAbstractScrollArea* LazyGrid::findPage()
{
    if (!m_withPage)
        return nullptr;
    QList<QWidget*> between;
    QAbstractScrollArea* page = enclosingArea(this, &between);
    if (!page)
        between.clear();
    bool same = page == m_page && between.size() == m_carriers.size();
    for (qsizetype index = 0; same && index < between.size(); ++index)
        same = between[index] == m_carriers[index];
    if (same)
        return page;
    for (const QPointer<QWidget>& carrier : std::as_const(m_carriers))
        if (carrier)
            carrier->removeEventFilter(this);
    if (m_page)
        m_page->viewport()->removeEventFilter(this);
    m_page = page;
    m_carriers.clear();
    for (QWidget* carrier : between) {
        carrier->installEventFilter(this);
        m_carriers.append(carrier);
    }
    if (m_page)
        m_page->viewport()->installEventFilter(this);
    return page;
}

std::pair<int, int> LazyGrid::inView()
{
    if (QAbstractScrollArea* page = findPage()) {
        QWidget* view = page->viewport();
        return {-viewport()->mapTo(view, QPoint(0, 0)).y(), view->height()};
    }
    if (m_withPage)
        return {0, viewport()->height()};
    return {verticalScrollBar()->value(), viewport()->height()};
}

QSize LazyGrid::sizeHint() const
{
    if (!m_withPage)
        return {720, 480};
    return {720, heightForWidth(width() > 0 ? width() : 720)};
}

int LazyGrid::heightForWidth(int width) const
{
    if (m_count == 0)
        return m_empty->text().isEmpty() ? 0 : 40 + m_empty->sizeHint().height();
    return shapeFor(width).content;
}

void LazyGrid::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    measure();
    place(false);
}

void LazyGrid::showEvent(QShowEvent* event)
{
    QAbstractScrollArea::showEvent(event);
    measure();
    place(false);
}

void LazyGrid::moveEvent(QMoveEvent* event)
{
    QAbstractScrollArea::moveEvent(event);
    if (m_withPage)
        place(false);
}

void LazyGrid::wheelEvent(QWheelEvent* event)
{
    // With the page's scroll bar, the wheel over the cells goes on to the page.
    if (m_withPage)
        event->ignore();
    else
        QAbstractScrollArea::wheelEvent(event);
}

void LazyGrid::scrollContentsBy(int dx, int dy)
{
    // Moves the cells and the pixels already drawn together; only the strip that scrolled in is painted.
    viewport()->scroll(dx, dy);
    place(false);
}

LazyGrid::Shape LazyGrid::shapeFor(int width) const
{
    Shape shape;
    const int spacing = m_metrics.spacing;
    // As many columns as fit at their narrowest; then each as wide as the room allows, up to the widest.
    shape.columns = std::max(1, (width + spacing) / (m_metrics.minColumnWidth + spacing));
    const int room = (width - (shape.columns - 1) * spacing) / shape.columns;
    shape.columnWidth = std::clamp(room, 1, m_metrics.maxColumnWidth);
    shape.rowHeight = std::max(1, m_height(shape.columnWidth));
    const int used = shape.columns * shape.columnWidth + (shape.columns - 1) * spacing;
    shape.left = std::max(0, (width - used) / 2);
    // The blank places before the first item count only in the columns they were left for.
    const int lead = m_count > 0 && shape.columns == m_columns ? m_lead : 0;
    const int rows = (m_count + lead + shape.columns - 1) / shape.columns;
    shape.content = rows > 0 ? rows * shape.rowHeight + (rows - 1) * spacing + m_metrics.bottomMargin : 0;
    return shape;
}

void LazyGrid::measure()
{
    const Shape shape = shapeFor(viewport()->width());
    // Other columns make other rows: the blank places no longer keep anything.
    if (shape.columns != m_columns)
        m_lead = 0;
    m_columns = shape.columns;
    m_columnWidth = shape.columnWidth;
    m_rowHeight = shape.rowHeight;
    m_left = shape.left;
    QScrollBar* bar = verticalScrollBar();
    if (m_withPage) {
        bar->setRange(0, 0);
        // The layout asks the height again for the new rows.
        if (shape.content != m_content)
            updateGeometry();
    } else {
        bar->setRange(0, std::max(0, shape.content - viewport()->height()));
        bar->setPageStep(viewport()->height());
        bar->setSingleStep(std::max(20, m_rowHeight / 6));
    }
    m_content = shape.content;
}

void LazyGrid::dropBlankPlacesAtTop()
{
    if (m_lead == 0 || m_changing)
        return;
    const auto [shown, height] = inView();
    if (shown >= m_rowHeight + m_metrics.spacing || shown + height <= 0)
        return;
    // Back at the top: the tiles held in place while the items changed make way for a first whole row.
    m_lead = 0;
    measure();
}

void LazyGrid::place(bool rebindLive)
{
    dropBlankPlacesAtTop();
    const auto [shown, height] = inView();
    const int stride = m_rowHeight + m_metrics.spacing;
    const int scrolled = m_withPage ? 0 : verticalScrollBar()->value();

    m_empty->setVisible(m_count == 0 && !m_empty->text().isEmpty());
    if (m_empty->isVisible())
        m_empty->setGeometry(0, 40, viewport()->width(), m_empty->sizeHint().height());

    // The rows in view, and a screenful of rows on either side.
    int first = 0;
    int last = -1;
    if (m_count > 0 && height > 0 && stride > 0) {
        const int rows = (slotOf(m_count - 1) + m_columns) / m_columns;
        const int firstRow = std::max(0, (shown - height) / stride);
        const int lastRow = std::min(rows - 1, (shown + 2 * height) / stride);
        if (shown + 2 * height >= 0 && lastRow >= firstRow) {
            first = std::max(0, firstRow * m_columns - m_lead);
            last = std::min(m_count - 1, (lastRow + 1) * m_columns - 1 - m_lead);
        }
    }

    // With one Tab stop, the cell holding the keyboard focus stays made wherever it scrolls, so the
    // focus never falls out of the grid with a hidden cell.
    const QWidget* focused = m_oneTabStop ? QApplication::focusWidget() : nullptr;
    for (auto it = m_live.begin(); it != m_live.end();) {
        const bool holdsFocus = focused && (it.value() == focused || it.value()->isAncestorOf(focused));
        if ((it.key() < first || it.key() > last) && !(holdsFocus && it.key() < m_count)) {
            it.value()->hide();
            m_spare.append(it.value());
            it = m_live.erase(it);
        } else {
            ++it;
        }
    }

    // Every live cell is bound again when the items change, the one kept for the focus out of view too.
    if (rebindLive)
        for (auto it = m_live.cbegin(); it != m_live.cend(); ++it)
            m_bind(it.value(), it.key());
    for (int index = first; index <= last; ++index) {
        if (m_live.contains(index))
            continue;
        QWidget* cell = nullptr;
        if (m_spare.isEmpty()) {
            cell = m_make(viewport());
            adopt(cell);
        } else {
            cell = m_spare.takeLast();
        }
        m_live.insert(index, cell);
        m_bind(cell, index);
        cell->show();
    }
    for (auto it = m_live.cbegin(); it != m_live.cend(); ++it) {
        const int row = slotOf(it.key()) / m_columns;
        const int column = slotOf(it.key()) % m_columns;
        it.value()->setGeometry(m_left + column * (m_columnWidth + m_metrics.spacing),
                                row * stride - scrolled, m_columnWidth, m_rowHeight);
    }
    noteShownItem();
}

void LazyGrid::setOneTabStop(bool on)
{
    m_oneTabStop = on;
    // Only Tab takes the grid itself: a press on the scroll bar or between cells leaves the focus alone.
    setFocusPolicy(on && m_count > 0 ? Qt::TabFocus : Qt::NoFocus);
    for (QWidget* cell : m_live)
        adopt(cell);
    for (QWidget* cell : m_spare)
        adopt(cell);
}

void LazyGrid::adopt(QWidget* cell)
{
    QList<QWidget*> widgets = cell->findChildren<QWidget*>();
    widgets.prepend(cell);
    for (QWidget* widget : widgets) {
        if (widget->focusPolicy() == Qt::NoFocus)
            continue;
        if (m_oneTabStop)
            widget->setFocusPolicy(Qt::ClickFocus);
        widget->removeEventFilter(this);
        widget->installEventFilter(this);
    }
}

int LazyGrid::indexOf(QWidget* widget) const
{
    for (auto it = m_live.cbegin(); it != m_live.cend(); ++it)
        if (widget && (it.value() == widget || it.value()->isAncestorOf(widget)))
            return it.key();
    return -1;
}

QList<QWidget*> LazyGrid::stopsIn(QWidget* cell) const
{
    QList<QWidget*> widgets = cell->findChildren<QWidget*>();
    widgets.prepend(cell);
    QList<QWidget*> stops;
    for (QWidget* widget : widgets)
        if (widget->focusPolicy() != Qt::NoFocus && widget->isVisibleTo(cell) && widget->isEnabled())
            stops.append(widget);
    return stops;
}

void LazyGrid::focusCell(int index, bool lastStop)
{
    if (index < 0 || index >= m_count)
        return;
    setCurrent(index);
    ensureVisible(index);
    place(false);
    if (QWidget* cell = cellFor(index)) {
        const QList<QWidget*> stops = stopsIn(cell);
        if (!stops.isEmpty())
            (lastStop ? stops.last() : stops.first())
                ->setFocus(lastStop ? Qt::BacktabFocusReason : Qt::TabFocusReason);
    }
}

void LazyGrid::focusInEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusInEvent(event);
    // The grid itself is only a door: the focus goes on to the current cell, to its last control when
    // it comes back from after the grid.
    if (m_oneTabStop && !m_leaving && m_count > 0)
        focusCell(m_current, event->reason() == Qt::BacktabFocusReason);
}

bool LazyGrid::focusNextPrevChild(bool next)
{
    if (!m_oneTabStop)
        return QAbstractScrollArea::focusNextPrevChild(next);
    QWidget* focused = QApplication::focusWidget();
    const int index = indexOf(focused);
    if (index < 0)
        return QAbstractScrollArea::focusNextPrevChild(next);
    const QList<QWidget*> stops = stopsIn(cellFor(index));
    const int at = int(stops.indexOf(focused));
    const int to = at + (next ? 1 : -1);
    if (at >= 0 && to >= 0 && to < stops.size()) {
        stops[to]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
        return true;
    }
    return leave(next);
}

bool LazyGrid::leave(bool next)
{
    // From the grid itself the window's chain goes on to the control after (or before) the grid, past
    // every cell, since cells are not in it.
    m_leaving = true;
    setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    const bool moved = QAbstractScrollArea::focusNextPrevChild(next);
    m_leaving = false;
    if (hasFocus())
        focusCell(m_current);
    return moved;
}

bool LazyGrid::eventFilter(QObject* watched, QEvent* event)
{
    if (!watched->isWidgetType())
        return QAbstractScrollArea::eventFilter(watched, event);
    auto* widget = static_cast<QWidget*>(watched);
    const QEvent::Type type = event->type();
    if (m_page && (type == QEvent::Move || type == QEvent::Resize)) {
        // The page scrolled or its view changed size: other rows may have come into view.
        if ((type == QEvent::Resize && widget == m_page->viewport()) ||
            (type == QEvent::Move && m_carriers.contains(widget)))
            place(false);
        return QAbstractScrollArea::eventFilter(watched, event);
    }
    if (type == QEvent::FocusIn) {
        const int index = indexOf(widget);
        if (index >= 0) {
            setCurrent(index);
            // The keyboard scrolls to the control it reaches; a press lands where it was aimed and a window
            // coming back to the front or a closing menu leave the view where it is.
            const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
            if (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason ||
                reason == Qt::ShortcutFocusReason || reason == Qt::OtherFocusReason)
                ensureVisible(index);
        }
    } else if (type == QEvent::KeyPress && m_oneTabStop) {
        auto* key = static_cast<QKeyEvent*>(event);
        const int index = indexOf(widget);
        if (index < 0 || (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
            return QAbstractScrollArea::eventFilter(watched, event);
        const int rowsPerPage = std::max(1, inView().second / std::max(1, m_rowHeight + m_metrics.spacing));
        int to = -1;
        switch (key->key()) {
        case Qt::Key_Left:
            to = index - 1;
            break;
        case Qt::Key_Right:
            to = index + 1;
            break;
        case Qt::Key_Up:
            to = index - m_columns;
            break;
        case Qt::Key_Down:
            to = index + m_columns;
            break;
        case Qt::Key_Home:
            to = 0;
            break;
        case Qt::Key_End:
            to = m_count - 1;
            break;
        case Qt::Key_PageUp:
            // The first item of the column at the most, whichever row it starts in.
            to = index - rowsPerPage * m_columns;
            while (to < 0)
                to += m_columns;
            break;
        case Qt::Key_PageDown:
            to = index + rowsPerPage * m_columns;
            if (to >= m_count)
                to = index + ((m_count - 1 - index) / m_columns) * m_columns;
            break;
        default:
            return QAbstractScrollArea::eventFilter(watched, event);
        }
        if (to >= 0 && to < m_count && to != index)
            focusCell(to);
        return true;
    }
    return QAbstractScrollArea::eventFilter(watched, event);
}

}
