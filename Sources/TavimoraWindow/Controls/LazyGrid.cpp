#include "Controls/LazyGrid.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QResizeEvent>
#include <QScrollBar>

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
    m_empty->setTextFormat(Qt::PlainText);
    m_empty->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    QPalette secondary = m_empty->palette();
    secondary.setColor(QPalette::WindowText, secondary.color(QPalette::PlaceholderText));
    m_empty->setPalette(secondary);
    m_empty->hide();
    // A control reached with the keyboard in a cell half out of view scrolls into view.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        for (QWidget* widget = now; widget; widget = widget->parentWidget()) {
            if (widget->parentWidget() != viewport())
                continue;
            for (auto it = m_live.cbegin(); it != m_live.cend(); ++it)
                if (it.value() == widget)
                    ensureVisible(it.key());
            return;
        }
    });
}

LazyGrid::LazyGrid(MakeCell make, BindCell bind, CellHeight height, QWidget* parent)
    : LazyGrid(std::move(make), std::move(bind), std::move(height), Metrics{}, parent)
{
}

void LazyGrid::setCount(int count)
{
    m_count = std::max(0, count);
    m_current = std::clamp(m_current, 0, std::max(0, m_count - 1));
    if (m_oneTabStop)
        setFocusPolicy(m_count > 0 ? Qt::StrongFocus : Qt::NoFocus);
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
}

void LazyGrid::rebindAll()
{
    place(true);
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
    const int top = (index / m_columns) * (m_rowHeight + m_metrics.spacing);
    QScrollBar* bar = verticalScrollBar();
    if (top < bar->value())
        bar->setValue(top);
    else if (top + m_rowHeight > bar->value() + viewport()->height())
        bar->setValue(top + m_rowHeight - viewport()->height());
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

void LazyGrid::scrollContentsBy(int dx, int dy)
{
    // Moves the cells and the pixels already drawn together; only the strip that scrolled in is painted.
    viewport()->scroll(dx, dy);
    place(false);
}

void LazyGrid::measure()
{
    const int width = viewport()->width();
    const int spacing = m_metrics.spacing;
    // As many columns as fit at their narrowest; then each as wide as the room allows, up to the widest.
    m_columns = std::max(1, (width + spacing) / (m_metrics.minColumnWidth + spacing));
    const int room = (width - (m_columns - 1) * spacing) / m_columns;
    m_columnWidth = std::clamp(room, 1, m_metrics.maxColumnWidth);
    m_rowHeight = std::max(1, m_height(m_columnWidth));
    const int used = m_columns * m_columnWidth + (m_columns - 1) * spacing;
    m_left = std::max(0, (width - used) / 2);

    const int rows = (m_count + m_columns - 1) / m_columns;
    const int content = rows > 0 ? rows * m_rowHeight + (rows - 1) * spacing + m_metrics.bottomMargin : 0;
    QScrollBar* bar = verticalScrollBar();
    bar->setRange(0, std::max(0, content - viewport()->height()));
    bar->setPageStep(viewport()->height());
    bar->setSingleStep(std::max(20, m_rowHeight / 6));
}

void LazyGrid::place(bool rebindLive)
{
    const int height = viewport()->height();
    const int stride = m_rowHeight + m_metrics.spacing;
    const int scrolled = verticalScrollBar()->value();

    m_empty->setVisible(m_count == 0 && !m_empty->text().isEmpty());
    if (m_empty->isVisible())
        m_empty->setGeometry(0, 40, viewport()->width(), m_empty->sizeHint().height());

    // The rows in view, and a screenful of rows on either side.
    int first = 0;
    int last = -1;
    if (m_count > 0 && height > 0 && stride > 0) {
        const int rows = (m_count + m_columns - 1) / m_columns;
        const int firstRow = std::max(0, (scrolled - height) / stride);
        const int lastRow = std::min(rows - 1, (scrolled + 2 * height) / stride);
        first = firstRow * m_columns;
        last = std::min(m_count - 1, (lastRow + 1) * m_columns - 1);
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

    for (int index = first; index <= last; ++index) {
        QWidget* cell = m_live.value(index);
        const bool fresh = cell == nullptr;
        if (fresh) {
            if (m_spare.isEmpty()) {
                cell = m_make(viewport());
                adopt(cell);
            } else {
                cell = m_spare.takeLast();
            }
            m_live.insert(index, cell);
        }
        if (fresh || rebindLive)
            m_bind(cell, index);
        if (fresh)
            cell->show();
    }
    for (auto it = m_live.cbegin(); it != m_live.cend(); ++it) {
        const int row = it.key() / m_columns;
        const int column = it.key() % m_columns;
        it.value()->setGeometry(m_left + column * (m_columnWidth + m_metrics.spacing), row * stride - scrolled,
                                m_columnWidth, m_rowHeight);
    }
}

void LazyGrid::setOneTabStop(bool on)
{
    m_oneTabStop = on;
    setFocusPolicy(on && m_count > 0 ? Qt::StrongFocus : Qt::NoFocus);
    for (QWidget* cell : m_live)
        adopt(cell);
    for (QWidget* cell : m_spare)
        adopt(cell);
}

void LazyGrid::adopt(QWidget* cell)
{
    if (!m_oneTabStop)
        return;
    QList<QWidget*> widgets = cell->findChildren<QWidget*>();
    widgets.prepend(cell);
    for (QWidget* widget : widgets) {
        if (widget->focusPolicy() == Qt::NoFocus)
            continue;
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
    m_current = index;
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
    if (!m_oneTabStop || !watched->isWidgetType())
        return QAbstractScrollArea::eventFilter(watched, event);
    auto* widget = static_cast<QWidget*>(watched);
    if (event->type() == QEvent::FocusIn) {
        const int index = indexOf(widget);
        if (index >= 0)
            m_current = index;
    } else if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        const int index = indexOf(widget);
        if (index < 0 || (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
            return QAbstractScrollArea::eventFilter(watched, event);
        const int rowsPerPage = std::max(1, viewport()->height() / std::max(1, m_rowHeight + m_metrics.spacing));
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
            to = std::max(index % m_columns, index - rowsPerPage * m_columns);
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
