/*
 * Lays out one clickable tile per screen and keeps the user's choice among them. Desk makes new
 * tiles when the model's screens change, places them from the layout rules, and hands each its
 * item and highlight through present. A tile stacks a thumbnail under an overlay, and paints a
 * plain fill itself while the thumbnail is hidden. A click on a tile stores its stable ID,
 * repaints the tiles and then emits selectedChanged; the model is read but not changed.
 */
#include "Pages/Screens/Desk.h"

#include "Controls/ButtonStyles.h"
#include "Controls/Thumbnail.h"
#include "Pages/PageParts.h"
#include "Pages/Screens/ScreensRules.h"

#include <QPainter>
#include <QPainterPath>

namespace tavimora {

// The badge, border and focus ring, drawn over the tile's picture.
class DeskTile::Overlay : public QWidget
{
public:
    explicit Overlay(DeskTile* tile) : QWidget(tile), m_tile(tile)
    {
        // Clicks pass through to the tile, which is the actual button.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        // The overlay has the tile's size and sits at its origin, so paintOverlay can work in the
        // tile's own coordinates.
        m_tile->paintOverlay(painter);
    }

private:
    DeskTile* m_tile;
};

DeskTile::DeskTile(AppModel& model, int number, const AppModel::ScreenInfo& screen, QWidget* parent)
    : QAbstractButton(parent), m_stableID(screen.stableID),
      m_badge(QString::number(number) + QStringLiteral("  ") + screen.name)
{
    setObjectName(QStringLiteral("screen.") + QString::number(number));
    setAccessibleName(m_badge);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    m_thumbnail = new Thumbnail(model, LibraryItem(), this);
    m_thumbnail->setCornerRadius(6);
    m_thumbnail->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_thumbnail->hide();
    m_overlay = new Overlay(this);
    // The overlay has to stay above the thumbnail, or the picture would cover the badge, border
    // and ring.
    m_overlay->raise();
}

// Switches the tile between picture and fill. The thumbnail's visibility is the state paintEvent
// reads, so it is set before the repaints are asked for, and the overlay gets its own update
// because the border is drawn there.
void DeskTile::present(const std::optional<LibraryItem>& shown, bool highlighted)
{
    if (shown) {
        m_thumbnail->setItem(*shown);
        m_thumbnail->show();
    } else {
        m_thumbnail->hide();
    }
    m_highlighted = highlighted;
    setAccessibleDescription(highlighted ? QStringLiteral("chosen") : QString());
    update();
    m_overlay->update();
}

void DeskTile::focusInEvent(QFocusEvent* event)
{
    QAbstractButton::focusInEvent(event);
    // The ring is drawn by the overlay, so it is the overlay that needs the repaint.
    m_overlay->update();
}

void DeskTile::focusOutEvent(QFocusEvent* event)
{
    QAbstractButton::focusOutEvent(event);
    m_overlay->update();
}

void DeskTile::resizeEvent(QResizeEvent* event)
{
    QAbstractButton::resizeEvent(event);
    m_thumbnail->setGeometry(rect());
    m_overlay->setGeometry(rect());
}

void DeskTile::paintEvent(QPaintEvent*)
{
    // The faint fill of a screen without a library item; the picture is the thumbnail's own.
    if (m_thumbnail->isVisible())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 6, 6);
    QColor faint = palette().color(QPalette::WindowText);
    faint.setAlphaF(0.08f);
    painter.fillPath(shape, faint);
}

namespace {

// The badge's font is made here for both measuring and drawing; text measured in another font
// would not fit its box.
QFont badgeFont(const QFont& base)
{
    QFont font = base;
    font.setPointSizeF(font.pointSizeF() * 0.85);
    font.setWeight(QFont::DemiBold);
    return font;
}

}

QString DeskTile::shownBadge() const
{
    const QFontMetricsF metrics(badgeFont(font()));
    // Takes off a margin of 6 and a padding of 6 on both sides: a tile 200 wide leaves 176 for the
    // text. The lower bound of 0 covers tiles narrower than 24.
    return metrics.elidedText(m_badge, Qt::ElideRight, std::max(0.0, width() - 12.0 - 12.0));
}

// Repeats the geometry of paintOverlay, so the two must change together. toAlignedRect rounds
// outwards, so the result holds the whole painted badge.
QRect DeskTile::badgeRect() const
{
    const QFontMetricsF metrics(badgeFont(font()));
    const QString text = shownBadge();
    const QSizeF badgeSize(metrics.horizontalAdvance(text) + 12, metrics.height() + 6);
    return QRectF(6, height() - 6 - badgeSize.height(), badgeSize.width(), badgeSize.height())
        .toAlignedRect();
}

void DeskTile::paintOverlay(QPainter& painter)
{
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area = rect();

    // The badge in the bottom-left corner.
    const QFont font = badgeFont(painter.font());
    painter.setFont(font);
    const QFontMetricsF metrics(font);
    const QString text = shownBadge();
    const QSizeF badgeSize(metrics.horizontalAdvance(text) + 12, metrics.height() + 6);
    const QRectF badge(area.left() + 6, area.bottom() - 6 - badgeSize.height(), badgeSize.width(),
                       badgeSize.height());
    QPainterPath badgeShape;
    badgeShape.addRoundedRect(badge, 4, 4);
    QColor material = palette().color(QPalette::Window);
    material.setAlphaF(0.85f);
    painter.fillPath(badgeShape, material);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(badge, Qt::AlignCenter, text);

    // The border, drawn inside the shape.
    if (m_highlighted) {
        // Half of the 3 wide pen falls on either side of the path, so an inset of 1.5 puts the
        // stroke's outer side on the tile's edge. The thin line below uses 0.5 for its pen of 1 in
        // the same way.
        QPainterPath inner;
        inner.addRoundedRect(area.adjusted(1.5, 1.5, -1.5, -1.5), 6, 6);
        painter.setPen(QPen(PageParts::crimson(), 3));
        painter.drawPath(inner);
    } else {
        QColor line = palette().color(QPalette::WindowText);
        line.setAlphaF(0.2f);
        QPainterPath inner;
        inner.addRoundedRect(area.adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
        painter.setPen(QPen(line, 1));
        painter.drawPath(inner);
    }
    // The focus ring as the window's other controls draw it, on a band of page colour so it reads over
    // any picture, inside the crimson border.
    if (hasFocus()) {
        // Measured from the tile's edge, the crimson border covers 0 to 3, the band 3 to 7 and the
        // ring 4 to 6. The ring thus has 1 of page colour on both sides and does not touch the
        // border.
        const QRectF ring = area.adjusted(5, 5, -5, -5);
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(palette().color(QPalette::Window), 4));
        painter.drawRoundedRect(ring, 4, 4);
        painter.setPen(QPen(ButtonColours::focusRing(palette()), 2));
        painter.drawRoundedRect(ring, 4, 4);
    }
}

Desk::Desk(AppModel& model, QWidget* parent) : QWidget(parent), m_model(model)
{
    setObjectName(QStringLiteral("screen.desk"));
    setAccessibleName(QStringLiteral("Your screens"));
    setFixedHeight(240);
    setMinimumWidth(200);
    connect(&m_model, &AppModel::screensChanged, this, &Desk::rebuild);
    connect(&m_model, &AppModel::showingByScreenChanged, this, &Desk::paintTiles);
    connect(&m_model, &AppModel::libraryRevisionChanged, this, &Desk::paintTiles);
    // Each tile's thumbnail follows the thumbnail generation by itself.
    rebuild();
}

// Replaces all tiles, so pointers taken from tiles() earlier are dead afterwards. m_selected is
// kept, so a choice outlives the rebuild; highlightedScreen then decides what it means for the new
// set of screens.
void Desk::rebuild()
{
    qDeleteAll(m_tiles);
    m_tiles.clear();
    const auto& screens = m_model.screens();
    for (int i = 0; i < screens.size(); ++i) {
        auto* tile = new DeskTile(m_model, i + 1, screens[i], this);
        // The click handler captures this copy by value, as the model's list may have changed by
        // the time of the click.
        const QString id = screens[i].stableID;
        connect(tile, &QAbstractButton::clicked, this, [this, id] {
            // Compares with the stored choice, not with the highlight: while nothing has been
            // chosen, a click on a tile that is already highlighted still stores it and emits the
            // signal.
            if (m_selected == id)
                return;
            m_selected = id;
            paintTiles();
            Q_EMIT selectedChanged();
        });
        // A child added to a parent that is already on show stays hidden until it is shown itself.
        tile->setVisible(true);
        m_tiles.append(tile);
    }
    // A rebuild need not come with a resize, so the new tiles are placed here as well.
    place();
    paintTiles();
}

void Desk::place()
{
    const QList<QRectF> rects = ScreensRules::deskLayout(m_model.screens(), QSizeF(size()));
    // Tiles and rectangles are matched by index, which relies on rebuild making tiles in the order
    // of screens(). Both lengths are checked, since the model's list can differ from the tiles
    // until rebuild has run.
    for (int i = 0; i < m_tiles.size() && i < rects.size(); ++i)
        m_tiles[i]->setGeometry(rects[i].toRect());
}

void Desk::paintTiles()
{
    const auto highlighted = ScreensRules::highlightedScreen(m_model.screens(), m_selected);
    for (DeskTile* tile : m_tiles)
        tile->present(m_model.item(m_model.showingByScreen().value(tile->stableID())),
                      highlighted == tile->stableID());
}

void Desk::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    place();
}

}
