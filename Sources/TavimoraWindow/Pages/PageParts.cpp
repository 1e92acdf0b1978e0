#include "Pages/PageParts.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace tavimora::PageParts {

QColor crimson()
{
    return QColor::fromRgbF(0.788f, 0.122f, 0.149f, 1.0f);
}

QLabel* plainLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

QLabel* secondaryLabel(const QString& text, QWidget* parent, bool caption)
{
    QLabel* label = plainLabel(text, parent);
    label->setWordWrap(true);
    label->setForegroundRole(QPalette::PlaceholderText);
    if (caption) {
        QFont font = label->font();
        font.setPointSizeF(font.pointSizeF() * 0.85);
        label->setFont(font);
    }
    return label;
}

QWidget* header(const QString& title, const QString& subtitle, QWidget* trailing)
{
    auto* widget = new QWidget;
    auto* row = new QHBoxLayout(widget);
    row->setContentsMargins(0, 0, 0, 0);
    auto* column = new QVBoxLayout;
    column->setSpacing(4);
    QLabel* titleLabel = plainLabel(title);
    QFont font = titleLabel->font();
    font.setPointSizeF(font.pointSizeF() * 1.9);
    font.setWeight(QFont::DemiBold);
    titleLabel->setFont(font);
    titleLabel->setAccessibleName(title);
    column->addWidget(titleLabel);
    column->addWidget(secondaryLabel(subtitle));
    row->addLayout(column, 1);
    if (trailing)
        row->addWidget(trailing, 0, Qt::AlignTop);
    return widget;
}

Panel panel(const QString& title, const QString& subtitle, QWidget* parent)
{
    Panel p;
    p.frame = new QFrame(parent);
    p.frame->setObjectName(QStringLiteral("panel"));
    p.frame->setFrameShape(QFrame::StyledPanel);
    p.frame->setStyleSheet(
        QStringLiteral("QFrame#panel { border-radius: 10px; background: palette(alternate-base);"
                       " border: 1px solid palette(midlight); }"));
    auto* column = new QVBoxLayout(p.frame);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);
    auto* heading = new QVBoxLayout;
    heading->setSpacing(2);
    p.title = plainLabel(title);
    QFont font = p.title->font();
    font.setWeight(QFont::DemiBold);
    font.setPointSizeF(font.pointSizeF() * 1.1);
    p.title->setFont(font);
    heading->addWidget(p.title);
    if (!subtitle.isEmpty()) {
        p.subtitle = secondaryLabel(subtitle);
        heading->addWidget(p.subtitle);
    }
    column->addLayout(heading);
    p.content = new QVBoxLayout;
    p.content->setSpacing(12);
    column->addLayout(p.content);
    return p;
}

QString buttonText(const QString& text)
{
    QString doubled = text;
    return doubled.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

}
