/*
 * Builds a header row from two nested layouts, a text column that takes the spare width and a
 * trailing row, then lines up their text by changing only the top margins of those two layouts.
 * Layout, show, font and style events each trigger a fresh measurement, so controls can be added,
 * hidden or restyled at any time.
 */
#include "Controls/PageHeader.h"

#include "Controls/Theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>

namespace tavimora {

PageHeader::PageHeader(const QString& title, const QString& subtitle, QWidget* parent) : QWidget(parent)
{
    m_title = Theme::plainLabel(title, this);
    m_title->setFont(Theme::largeTitleFont());
    m_subtitle = Theme::plainLabel(subtitle, this);
    m_subtitle->setWordWrap(true);
    Theme::makeSecondary(m_subtitle);

    m_column = new QVBoxLayout;
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(4);
    m_column->addWidget(m_title);
    m_column->addWidget(m_subtitle);

    m_trailing = new QHBoxLayout;
    m_trailing->setContentsMargins(0, 0, 0, 0);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->addLayout(m_column, 1);
    row->addLayout(m_trailing);
    // Top alignment keeps each side at its own height, so its top margin alone decides where its
    // text stands.
    row->setAlignment(m_column, Qt::AlignTop);
    row->setAlignment(m_trailing, Qt::AlignTop);
}

bool PageHeader::event(QEvent* event)
{
    const bool handled = QWidget::event(event);
    if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Show ||
        event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        alignBaselines();
    return handled;
}

void PageHeader::alignBaselines()
{
    QLayoutItem* control = nullptr;
    // Only the first widget not explicitly hidden counts; isHidden, unlike isVisible, also works
    // before the header is shown. Spacers and nested layouts have no widget and are passed over.
    for (int index = 0; index < m_trailing->count() && !control; ++index)
        if (QWidget* widget = m_trailing->itemAt(index)->widget(); widget && !widget->isHidden())
            control = m_trailing->itemAt(index);
    int titleShift = 0;
    int controlShift = 0;
    if (control) {
        const int titleBaseline =
            m_title->contentsMargins().top() + m_title->margin() + QFontMetrics(m_title->font()).ascent();
        // A control centres its one line of text in its height.
        const QFontMetrics metrics(control->widget()->font());
        const int controlBaseline = (control->sizeHint().height() - metrics.height()) / 2 + metrics.ascent();
        // At most one shift is above zero: baselines at 24 for the title and 20 for the control
        // give 0 and 4.
        titleShift = std::max(0, controlBaseline - titleBaseline);
        controlShift = std::max(0, titleBaseline - controlBaseline);
    }
    // Setting margins invalidates the layout and brings another LayoutRequest, so writing
    // unchanged values would keep this running endlessly.
    if (m_column->contentsMargins().top() != titleShift)
        m_column->setContentsMargins(0, titleShift, 0, 0);
    if (m_trailing->contentsMargins().top() != controlShift)
        m_trailing->setContentsMargins(0, controlShift, 0, 0);
}

void PageHeader::setTitle(const QString& title)
{
    m_title->setText(title);
}

void PageHeader::setSubtitle(const QString& subtitle)
{
    m_subtitle->setText(subtitle);
}

}
