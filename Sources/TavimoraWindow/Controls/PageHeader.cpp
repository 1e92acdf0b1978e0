#include "Controls/PageHeader.h"

#include "Controls/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace tavimora {

PageHeader::PageHeader(const QString& title, const QString& subtitle, QWidget* parent) : QWidget(parent)
{
    m_title = Theme::plainLabel(title, this);
    m_title->setFont(Theme::largeTitleFont());
    m_subtitle = Theme::plainLabel(subtitle, this);
    m_subtitle->setWordWrap(true);
    Theme::makeSecondary(m_subtitle);

    auto* column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    column->addWidget(m_title);
    column->addWidget(m_subtitle);

    m_trailing = new QHBoxLayout;
    m_trailing->setContentsMargins(0, 0, 0, 0);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->addLayout(column, 1);
    row->addLayout(m_trailing);
    row->setAlignment(m_trailing, Qt::AlignTop);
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
