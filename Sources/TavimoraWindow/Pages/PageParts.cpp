/*
 * Makes the labels, page headers and titled panels the pages are put together from. The secondary
 * label starts from the plain one, so both show markup as ordinary text.
 */
#include "Pages/PageParts.h"

#include "Controls/PageHeader.h"
#include "Controls/Panel.h"
#include "Controls/Theme.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace tavimora::PageParts {

QColor crimson()
{
    return Theme::crimson();
}

QLabel* plainLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    // Left to itself, QLabel guesses the format, and a title such as <b>Sea</b> would lose its
    // tags.
    label->setTextFormat(Qt::PlainText);
    return label;
}

QLabel* secondaryLabel(const QString& text, QWidget* parent, bool caption)
{
    QLabel* label = plainLabel(text, parent);
    label->setWordWrap(true);
    // Whoever wants another colour must change this role as well as the palette.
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
    auto* header = new PageHeader(title, subtitle);
    if (trailing)
        header->trailing()->addWidget(trailing);
    return header;
}

Panel panel(const QString& title, const QString& subtitle, QWidget* parent)
{
    // An empty subtitle is passed on as none; a caller that fills it later passes a space instead,
    // as the playlist editor does.
    auto* frame = new tavimora::Panel(title, subtitle.isEmpty() ? std::nullopt : std::optional<QString>(subtitle),
                                      parent);
    return Panel{frame, frame->titleLabel(), frame->subtitleLabel(), frame->content()};
}

QString buttonText(const QString& text)
{
    // The caller's text stays unchanged, since replace() works in place.
    QString doubled = text;
    return doubled.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

}
