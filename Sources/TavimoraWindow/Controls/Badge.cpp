/*
 * Sizes and paints a capsule around a short text. Both setters schedule a repaint, but only a new
 * text makes the layout measure again, since the colour has no part in sizeHint.
 */
#include "Controls/Badge.h"

#include <QPainter>
#include <QPainterPath>

namespace tavimora {

Badge::Badge(const QString& text, const QColor& colour, QWidget* parent)
    : QWidget(parent), m_text(text), m_colour(colour)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(text);
}

void Badge::setText(const QString& text)
{
    m_text = text;
    setAccessibleName(text);
    updateGeometry();
    update();
}

void Badge::setColour(const QColor& colour)
{
    m_colour = colour;
    update();
}

// Measuring and painting both take this font, so the size asked for fits the text drawn.
QFont Badge::badgeFont() const
{
    QFont font = this->font();
    font.setPointSizeF(9);
    font.setBold(true);
    return font;
}

QSize Badge::sizeHint() const
{
    const QFontMetrics metrics(badgeFont());
    // Leaves 6 at each side and 2 above and below: a text 30 wide and 12 high asks for 42 by 16.
    return {metrics.horizontalAdvance(m_text) + 12, metrics.height() + 4};
}

void Badge::paintEvent(QPaintEvent* event)
{
    Q_UNUSED(event);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The capsule is the colour at 0.9 of its own opacity: a half-clear colour stays half clear.
    QColor fill = m_colour;
    fill.setAlphaF(m_colour.alphaF() * 0.9f);
    QPainterPath capsule;
    const QRectF box(rect());
    capsule.addRoundedRect(box, box.height() / 2, box.height() / 2);
    painter.fillPath(capsule, fill);
    painter.setFont(badgeFont());
    painter.setPen(Qt::white);
    painter.drawText(box, Qt::AlignCenter, m_text);
}

}
