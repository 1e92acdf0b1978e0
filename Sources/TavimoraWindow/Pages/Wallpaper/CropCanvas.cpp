/*
 * Draws a picture with a crop frame over it and lets the user move or resize the frame by mouse
 * and keyboard. The stored crop is in the unmirrored picture's terms, while painting, hit tests
 * and drags work on the crop as seen, after mirroring. Both kinds of input end in edit(), which
 * turns the result back, stores it and emits cropEdited. The still frame fixes the box everything
 * is laid out in; a player's picture, when there is one, is drawn into that same box.
 */
#include "CropCanvas.h"

#include "Controls/Theme.h"
#include "PreviewPlayer.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>

#include <cmath>
#include <iterator>

namespace tavimora {

namespace {

// Drags start after this much movement, so a click does nothing.
constexpr double kDragThreshold = 10;
// The handle's diameter for drawing and for hits. It is drawn with radius 7 and a pen 2 wide,
// which reaches out to 8, the radius gripAt() accepts.
constexpr double kHandle = 16;

}

CropCanvas::CropCanvas(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("crop.canvas"));
    setAccessibleName(QStringLiteral("Crop"));
    setAccessibleDescription(QStringLiteral("Drag the frame to move the crop and its corners to resize it; "
                                            "arrow keys move it, Shift and arrow keys resize it."));
    setFocusPolicy(Qt::StrongFocus);
    // Delivers moves without a pressed button too, which the change of cursor over the handles
    // needs.
    setMouseTracking(true);
    setMinimumSize(kLeast);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_busy = new QProgressBar(this);
    m_busy->setObjectName(QStringLiteral("crop.loading"));
    m_busy->setAccessibleName(QStringLiteral("Loading the picture"));
    // An equal minimum and maximum make Qt show a busy bar without a percentage.
    m_busy->setRange(0, 0);
    m_busy->setTextVisible(false);
    m_busy->setFixedSize(160, 8);
    // Lets presses over the bar reach the canvas beneath.
    m_busy->setAttribute(Qt::WA_TransparentForMouseEvents);
    showBusy();
}

// The bar is in no layout, so it is centred by hand and has to be placed again on each resize. It
// shows as long as neither the player nor the still frame has a picture.
void CropCanvas::showBusy()
{
    m_busy->move((width() - m_busy->width()) / 2, (height() - m_busy->height()) / 2);
    m_busy->setVisible(shownPicture().isNull());
}

void CropCanvas::setFrame(const QImage& frame)
{
    m_frame = frame;
    // Comes after the frame is stored, since the box the player's size is taken from depends on
    // it.
    sizePlayer();
    showBusy();
    update();
}

// Does nothing until a player and a non-empty box are both there, so it is called whenever one of
// them may have changed. The size is in device pixels: a box of 400 by 300 at a ratio of 2 asks
// for 800 by 600.
void CropCanvas::sizePlayer()
{
    // The player's pictures are drawn into the box: made at its size, never at the clip's own.
    if (m_player && !pictureBox().isEmpty())
        m_player->setPictureSize((pictureBox().size() * devicePixelRatioF()).toSize());
}

void CropCanvas::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    sizePlayer();
    showBusy();
}

void CropCanvas::setPlayer(PreviewPlayer* player)
{
    // Drops the earlier player's connection, or its pictures would go on triggering repaints here.
    // A null player is accepted and leaves the still frame showing.
    if (m_player)
        disconnect(m_player, nullptr, this, nullptr);
    m_player = player;
    if (player)
        connect(player, &PreviewPlayer::pictureChanged, this, [this] {
            showBusy();
            update();
        });
    sizePlayer();
    showBusy();
    update();
}

void CropCanvas::setCrop(const CropRect& crop)
{
    // Emits nothing, so an owner may set the crop in answer to cropEdited without starting a loop.
    m_crop = crop;
    update();
}

void CropCanvas::setMirror(bool horizontal, bool vertical)
{
    m_mirrorH = horizontal;
    m_mirrorV = vertical;
    update();
}

// Used in both directions: it turns the stored crop into the one seen, and edit() applies it again
// to get back, since flipping twice restores the start.
CropRect CropCanvas::shown(const CropRect& crop) const
{
    return CropGeometry::flipped(crop, m_mirrorH, m_mirrorV);
}

QImage CropCanvas::shownPicture() const
{
    // The still frame fills in until the player has its first picture.
    if (m_player && !m_player->picture().isNull())
        return m_player->picture();
    return m_frame;
}

QSize CropCanvas::pictureSize() const
{
    // The box follows the still frame; the player shows the same clip, so its frames fit the same box.
    return m_frame.isNull() ? QSize() : m_frame.size();
}

QRectF CropCanvas::pictureBox() const
{
    return CropGeometry::imageBox(QSizeF(size()), pictureSize());
}

void CropCanvas::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath outline;
    outline.addRoundedRect(QRectF(rect()), 8, 8);
    painter.setClipPath(outline);
    painter.fillRect(rect(), QColor::fromRgbF(0, 0, 0, 0.85f));

    const QRectF box = pictureBox();
    const QImage picture = shownPicture();
    if (!picture.isNull()) {
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // The mirroring is undone after the picture is drawn, because the crop below has already
        // been mirrored by shown() and would otherwise be flipped twice.
        painter.save();
        if (m_mirrorH || m_mirrorV) {
            // Moves the centre of the box to the origin, flips there and moves back, so a point 10
            // right of the centre lands 10 left of it. Scaling alone would flip about the widget's
            // corner and throw the picture out of view.
            painter.translate(box.center());
            painter.scale(m_mirrorH ? -1 : 1, m_mirrorV ? -1 : 1);
            painter.translate(-box.center());
        }
        painter.drawImage(box, picture);
        painter.restore();
    }

    const QRectF c = CropGeometry::cropInCanvas(shown(m_crop), box);
    QPainterPath dim;
    // With this rule the area inside both rectangles counts as outside, so the crop stays clear
    // and just its surroundings are darkened.
    dim.setFillRule(Qt::OddEvenFill);
    dim.addRect(box);
    dim.addRect(c);
    painter.fillPath(dim, QColor::fromRgbF(0, 0, 0, 0.55f));

    painter.setPen(QPen(Qt::white, 2));
    painter.setBrush(Qt::NoBrush);
    // Moved in by half the pen's width, so the line lies inside the crop's edge.
    painter.drawRect(c.adjusted(1, 1, -1, -1));

    painter.setPen(QPen(Theme::crimson(), 2));
    painter.setBrush(Qt::white);
    for (const QPointF corner : {c.topLeft(), c.topRight(), c.bottomLeft(), c.bottomRight()})
        painter.drawEllipse(corner, kHandle / 2 - 1, kHandle / 2 - 1);

    if (hasFocus()) {
        // On the dark canvas the ring is white, on a dark edge so it reads over a light picture too.
        painter.setBrush(Qt::NoBrush);
        // The dark line is 4 wide and the white one on it 2, which leaves a dark edge of 1 on
        // either side.
        const QRectF ring = c.adjusted(-5, -5, 5, 5);
        painter.setPen(QPen(QColor::fromRgbF(0, 0, 0, 0.8f), 4));
        painter.drawRoundedRect(ring, 3, 3);
        painter.setPen(QPen(Qt::white, 2));
        painter.drawRoundedRect(ring, 3, 3);
    }
}

CropCanvas::Grip CropCanvas::gripAt(QPointF point) const
{
    const QRectF c = CropGeometry::cropInCanvas(shown(m_crop), pictureBox());
    // Handles lie above the frame, so a press on one resizes rather than moves.
    const std::pair<QPointF, Grip> handles[] = {{c.topLeft(), Grip::topLeft},
                                                {c.topRight(), Grip::topRight},
                                                {c.bottomLeft(), Grip::bottomLeft},
                                                {c.bottomRight(), Grip::bottomRight}};
    // Goes backwards through the order paintEvent() draws in, so where handles overlap on a small
    // crop the topmost one wins.
    for (auto it = std::rbegin(handles); it != std::rend(handles); ++it) {
        const QPointF d = point - it->first;
        // Compares squares to spare a root: an offset of (5, 6) gives 61, within 64, and hits; (6,
        // 6) gives 72 and misses.
        if (d.x() * d.x() + d.y() * d.y() <= (kHandle / 2) * (kHandle / 2))
            return it->second;
    }
    if (c.contains(point))
        return Grip::frame;
    return Grip::none;
}

void CropCanvas::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    // Remembers what was grabbed and where. The crop itself is left alone until the pointer has
    // moved far enough.
    m_grip = gripAt(event->position());
    m_pressedAt = event->position();
    m_dragging = false;
    m_dragStart.reset();
}

void CropCanvas::mouseMoveEvent(QMouseEvent* event)
{
    // Without a grabbed part the move just picks the cursor, also when the button went down
    // outside the crop.
    if (!(event->buttons() & Qt::LeftButton) || m_grip == Grip::none) {
        const Grip hover = gripAt(event->position());
        if (hover == Grip::topLeft || hover == Grip::bottomRight)
            setCursor(Qt::SizeFDiagCursor);
        else if (hover == Grip::topRight || hover == Grip::bottomLeft)
            setCursor(Qt::SizeBDiagCursor);
        else if (hover == Grip::frame)
            setCursor(Qt::SizeAllCursor);
        else
            unsetCursor();
        return;
    }
    const QPointF translation = event->position() - m_pressedAt;
    // An offset of (6, 7) is about 9.2 and still waits, (6, 8) is 10 and starts. Once started, the
    // drag goes on even if the pointer comes back near the press.
    if (!m_dragging && std::hypot(translation.x(), translation.y()) < kDragThreshold)
        return;
    m_dragging = true;
    // Every move is computed from this starting crop and the whole distance since the press.
    // Adding to the latest crop instead would count earlier movement again.
    if (!m_dragStart)
        m_dragStart = shown(m_crop);
    const QRectF box = pictureBox();
    switch (m_grip) {
    // Already turned away above; it is listed to complete the switch.
    case Grip::none:
        return;
    case Grip::frame:
        edit(CropGeometry::moved(*m_dragStart, translation, box));
        return;
    case Grip::topLeft:
        edit(CropGeometry::resized(*m_dragStart, CropGeometry::Corner::topLeft, translation, box, m_ratio));
        return;
    case Grip::topRight:
        edit(CropGeometry::resized(*m_dragStart, CropGeometry::Corner::topRight, translation, box, m_ratio));
        return;
    case Grip::bottomLeft:
        edit(
            CropGeometry::resized(*m_dragStart, CropGeometry::Corner::bottomLeft, translation, box, m_ratio));
        return;
    case Grip::bottomRight:
        edit(CropGeometry::resized(*m_dragStart, CropGeometry::Corner::bottomRight, translation, box,
                                   m_ratio));
        return;
    }
}

void CropCanvas::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mouseReleaseEvent(event);
    // Nothing is emitted here, as each move of the drag has already been sent.
    m_dragStart.reset();
    m_grip = Grip::none;
    m_dragging = false;
}

void CropCanvas::keyPressEvent(QKeyEvent* event)
{
    QPointF step;
    switch (event->key()) {
    case Qt::Key_Left:
        step = {-1, 0};
        break;
    case Qt::Key_Right:
        step = {1, 0};
        break;
    case Qt::Key_Up:
        step = {0, -1};
        break;
    case Qt::Key_Down:
        step = {0, 1};
        break;
    default:
        // Other keys go to the base class, which leaves them for the parent to handle.
        return QWidget::keyPressEvent(event);
    }
    // One per cent of the picture per press.
    const QRectF box = pictureBox();
    // Taken from the box, so a press moves the same share of the picture at any window size: 6.4
    // across or 3.6 down in a box of 640 by 360.
    const QPointF translation(step.x() * box.width() / 100, step.y() * box.height() / 100);
    // Resizing by key moves the bottom right corner as seen, and the step passes through
    // keyResizeStep() with the ratio first.
    if (event->modifiers() & Qt::ShiftModifier)
        edit(CropGeometry::resized(shown(m_crop), CropGeometry::Corner::bottomRight,
                                   CropGeometry::keyResizeStep(translation, box, m_ratio), box, m_ratio));
    else
        edit(CropGeometry::moved(shown(m_crop), translation, box));
}

void CropCanvas::edit(const CropRect& shownCrop)
{
    // Stored before the signal goes out, so a receiver that calls back into the canvas meets the
    // new crop.
    m_crop = shown(shownCrop);
    update();
    Q_EMIT cropEdited(m_crop);
}

}
