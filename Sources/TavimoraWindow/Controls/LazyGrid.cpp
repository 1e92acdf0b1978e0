#include "Controls/LazyGrid.h"

#include <QApplication>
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

    for (auto it = m_live.begin(); it != m_live.end();) {
        if (it.key() < first || it.key() > last) {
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
            cell = m_spare.isEmpty() ? m_make(viewport()) : m_spare.takeLast();
            m_live.insert(index, cell);
        }
        if (fresh || rebindLive)
            m_bind(cell, index);
        const int row = index / m_columns;
        const int column = index % m_columns;
        cell->setGeometry(m_left + column * (m_columnWidth + m_metrics.spacing), row * stride - scrolled,
                          m_columnWidth, m_rowHeight);
        if (fresh)
            cell->show();
    }
}

}
