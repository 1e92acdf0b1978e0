/*
 * Draws a tile in two layers and keeps them in step with the item it is bound to. The tile itself
 * paints the title and focus ring, while two child widgets show the picture and, above it, the
 * veil and tick. bind stores the item and ticked state, which both paint methods read later.
 * Clicking does not flip m_ticked here: the tick changes when bind is called with a new value.
 */
#include "Pages/Playlists/TickTile.h"

#include "Controls/ButtonStyles.h"
#include "Controls/Theme.h"
#include "Controls/Thumbnail.h"

#include <QPainter>
#include <QPainterPath>

namespace tavimora {

namespace {

constexpr qreal kCorner = 6;
// Room around the picture for the focus ring and its gap, as a focused button has around its fill.
constexpr int kRingRoom = 3;
}

// Drawn over the thumbnail: the fade of an unticked tile and the tick mark.
class TickMark : public QWidget
{
public:
    // Made after the thumbnail as a child of the same tile, so it stacks above the picture.
    explicit TickMark(TickTile* tile) : QWidget(tile), m_tile(tile)
    {
        // Without this the mark would take the clicks meant for the button beneath it.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), kCorner, kCorner);
        if (!m_tile->m_ticked) {
            // The picture at 70% over the panel.
            QColor veil = palette().color(QPalette::Window);
            veil.setAlphaF(0.3f);
            painter.fillPath(shape, veil);
        }

        // Inset 5 from the top-right corner, over a soft shadow.
        const QRectF mark(width() - 5 - 18, 5, 18, 18);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0, 0, 0, 84));
        painter.drawEllipse(mark.adjusted(-1, -1, 1, 1));
        if (m_tile->m_ticked) {
            painter.setBrush(Theme::crimson());
            painter.drawEllipse(mark);
            QPen pen(Qt::white, 2);
            pen.setCapStyle(Qt::RoundCap);
            painter.setPen(pen);
            painter.drawPolyline(QPolygonF({mark.topLeft() + QPointF(5, 9.5), mark.topLeft() + QPointF(8, 12.5),
                                            mark.topLeft() + QPointF(13, 6)}));
        } else {
            painter.setBrush(Qt::NoBrush);
            painter.setPen(QPen(Qt::white, 1.8));
            // Drawn 16 wide inside the 18 box: the 1.8 pen reaches 0.9 further out on each side,
            // so the ring stays within the box.
            painter.drawEllipse(mark.adjusted(1, 1, -1, -1));
        }
    }

private:
    TickTile* m_tile;
};

TickTile::TickTile(AppModel& model, QWidget* parent) : QAbstractButton(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    m_thumbnail = new Thumbnail(model, LibraryItem{}, this);
    m_thumbnail->setCornerRadius(kCorner);
    m_thumbnail->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_mark = new TickMark(this);
}

int TickTile::heightFor(int width)
{
    // At width 160 the picture takes 90 and the gap 4, then comes the caption line. thumbnailRect
    // and the title's position in paintEvent use the same figures, so change them together.
    return width * 9 / 16 + 4 + QFontMetrics(Theme::captionFont()).height();
}

void TickTile::bind(const LibraryItem& item, bool ticked)
{
    // Compared before the members are overwritten below; afterwards the old and new values would
    // be equal and no repaint would be asked for.
    const bool changed = item.id != m_item.id || item.title != m_item.title || ticked != m_ticked;
    m_item = item;
    m_ticked = ticked;
    m_thumbnail->setItem(item);
    setObjectName(QStringLiteral("playlist.item.") + item.id);
    setAccessibleName((ticked ? QStringLiteral("Untick ") : QStringLiteral("Tick ")) + item.title);
    setToolTip(Theme::plainToolTip(item.title));
    if (changed) {
        update();
        m_mark->update();
    }
}

QRect TickTile::thumbnailRect() const
{
    return QRect(0, 0, width(), width() * 9 / 16);
}

void TickTile::resizeEvent(QResizeEvent* event)
{
    QAbstractButton::resizeEvent(event);
    // The ring is painted in the margin left here. A tile 160 wide has a 160 by 90 picture area,
    // and both children get 154 by 84 at (3, 3).
    const QRect picture = thumbnailRect().adjusted(kRingRoom, kRingRoom, -kRingRoom, -kRingRoom);
    m_thumbnail->setGeometry(picture);
    m_mark->setGeometry(picture);
}

void TickTile::focusInEvent(QFocusEvent* event)
{
    QAbstractButton::focusInEvent(event);
    update();
}

void TickTile::focusOutEvent(QFocusEvent* event)
{
    QAbstractButton::focusOutEvent(event);
    update();
}

void TickTile::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Ringed as every focused control is, in the page's text colour a gap away from the picture: a thin
    // accent line would vanish on a red picture.
    if (hasFocus())
        paintFocusRect(painter, QRectF(thumbnailRect()), kCorner + kRingRoom, palette());
    // Set after the ring is painted, so an unticked tile fades its title but keeps its focus ring
    // at full strength.
    painter.setOpacity(m_ticked ? 1.0 : 0.7);
    painter.setFont(Theme::captionFont());
    painter.setPen(palette().color(QPalette::WindowText));
    const QFontMetrics metrics(Theme::captionFont());
    // QRect::bottom() is the last row inside the rectangle, so the 1 steps past it: for a 90 high
    // picture, 89 + 1 + 4 puts the title at 94, as heightFor counts it.
    const QRect title(0, thumbnailRect().bottom() + 1 + 4, width(), metrics.height());
    painter.drawText(title, Qt::AlignLeft | Qt::AlignVCenter,
                     metrics.elidedText(m_item.title, Qt::ElideRight, title.width()));
}

}
