#include "Pages/Screens/Desk.h"

#include "Pages/PageParts.h"
#include "Pages/Screens/ScreensRules.h"

#include <QImageReader>
#include <QPainter>
#include <QPainterPath>

namespace tavimora {

DeskTile::DeskTile(int number, const AppModel::ScreenInfo& screen, QWidget* parent)
    : QAbstractButton(parent), m_stableID(screen.stableID),
      m_badge(QString::number(number) + QStringLiteral("  ") + screen.name)
{
    setObjectName(QStringLiteral("screen.") + QString::number(number));
    setAccessibleName(m_badge);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
}

void DeskTile::present(const QPixmap& thumbnail, bool highlighted)
{
    m_thumbnail = thumbnail;
    m_highlighted = highlighted;
    setAccessibleDescription(highlighted ? QStringLiteral("chosen") : QString());
    update();
}

void DeskTile::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF area = rect();
    QPainterPath shape;
    shape.addRoundedRect(area, 6, 6);
    painter.save();
    painter.setClipPath(shape);
    if (!m_thumbnail.isNull()) {
        // Fill the tile, centred, cropping what sticks out.
        const QSizeF scaled = QSizeF(m_thumbnail.size()).scaled(area.size(), Qt::KeepAspectRatioByExpanding);
        const QRectF target(area.center() - QPointF(scaled.width() / 2, scaled.height() / 2), scaled);
        painter.drawPixmap(target, m_thumbnail, m_thumbnail.rect());
    } else {
        QColor faint = palette().color(QPalette::WindowText);
        faint.setAlphaF(0.08f);
        painter.fillRect(area, faint);
    }
    painter.restore();

    // The badge in the bottom-left corner.
    QFont font = painter.font();
    font.setPointSizeF(font.pointSizeF() * 0.85);
    font.setWeight(QFont::DemiBold);
    painter.setFont(font);
    const QFontMetricsF metrics(font);
    const double maxWidth = std::max(0.0, area.width() - 12 - 12);
    const QString text = metrics.elidedText(m_badge, Qt::ElideRight, maxWidth);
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
    if (hasFocus()) {
        painter.setPen(QPen(palette().color(QPalette::Highlight), 1, Qt::DashLine));
        painter.drawRoundedRect(area.adjusted(4, 4, -4, -4), 4, 4);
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
    connect(&m_model, &AppModel::thumbnailGenerationChanged, this, &Desk::paintTiles);
    rebuild();
}

void Desk::rebuild()
{
    qDeleteAll(m_tiles);
    m_tiles.clear();
    const auto& screens = m_model.screens();
    for (int i = 0; i < screens.size(); ++i) {
        auto* tile = new DeskTile(i + 1, screens[i], this);
        const QString id = screens[i].stableID;
        connect(tile, &QAbstractButton::clicked, this, [this, id] {
            if (m_selected == id)
                return;
            m_selected = id;
            paintTiles();
            Q_EMIT selectedChanged();
        });
        tile->setVisible(true);
        m_tiles.append(tile);
    }
    place();
    paintTiles();
}

void Desk::place()
{
    const QList<QRectF> rects = ScreensRules::deskLayout(m_model.screens(), QSizeF(size()));
    for (int i = 0; i < m_tiles.size() && i < rects.size(); ++i)
        m_tiles[i]->setGeometry(rects[i].toRect());
}

QPixmap Desk::thumbnailFor(const QString& stableID) const
{
    const auto shown = m_model.item(m_model.showingByScreen().value(stableID));
    if (!shown)
        return {};
    QImageReader reader(m_model.resolveThumbnail(*shown));
    reader.setAutoTransform(true);
    return QPixmap::fromImage(reader.read());
}

void Desk::paintTiles()
{
    const auto highlighted = ScreensRules::highlightedScreen(m_model.screens(), m_selected);
    for (DeskTile* tile : m_tiles)
        tile->present(thumbnailFor(tile->stableID()), highlighted == tile->stableID());
}

void Desk::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    place();
}

}
