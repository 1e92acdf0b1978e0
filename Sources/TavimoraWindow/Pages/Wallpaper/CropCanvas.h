#pragma once

#include "CropGeometry.h"
#include "Rendering/VideoFit.h"

#include <QImage>
#include <QPointer>
#include <QWidget>

#include <optional>

class QProgressBar;

namespace tavimora {

class PreviewPlayer;

// The editor's picture: the frame (or the preview player's picture) fitted into the widget, the part
// outside the crop darkened, the crop as a white frame with four handles. A drag inside the frame moves
// the crop, a drag on a handle resizes it from that corner, keeping the shape when one is set. Arrow keys
// move it too (with Shift they resize from the bottom-right corner).
class CropCanvas : public QWidget
{
    Q_OBJECT
public:
    explicit CropCanvas(QWidget* parent = nullptr);

    void setFrame(const QImage& frame);
    // While a player is set its picture is shown instead of the frame.
    void setPlayer(PreviewPlayer* player);
    // The crop is always of the unmirrored frame; only what is shown and dragged is flipped.
    void setCrop(const CropRect& crop);
    CropRect crop() const { return m_crop; }
    // Shows the picture flipped as the desktop shows it.
    void setMirror(bool horizontal, bool vertical);
    // Unit width over unit height to keep while resizing; none for any shape.
    void setRatio(std::optional<double> ratio) { m_ratio = ratio; }
    std::optional<double> ratio() const { return m_ratio; }

    // The picture's place in the widget as it stands.
    QRectF pictureBox() const;
    // What is painted: the player's picture, else the frame; null while loading.
    QImage shownPicture() const;

    // Its least size is the editor's to set for the screen it is on (see kHeld).
    QSize minimumSizeHint() const override { return minimumSize(); }
    QSize sizeHint() const override { return {736, 414}; }

    // Held wherever the screen has room for it; on a lower screen the canvas gives way, so the sheet's
    // rows and buttons fit, down to a box that still takes a drag.
    static constexpr QSize kHeld{640, 360};
    static constexpr QSize kLeast{320, 180};

Q_SIGNALS:
    // Only the user's drags and keys; setCrop is silent.
    void cropEdited(const CropRect& crop);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    enum class Grip { none, frame, topLeft, topRight, bottomLeft, bottomRight };
    Grip gripAt(QPointF point) const;
    // Between the frame's crop and the crop as it lies over the shown (possibly flipped) picture; its own
    // inverse.
    CropRect shown(const CropRect& crop) const;
    // Takes a crop over the shown picture.
    void edit(const CropRect& shownCrop);
    QSize pictureSize() const;
    // Tells the player the size its pictures are drawn at.
    void sizePlayer();
    // The busy indicator stands in the middle while there is no picture yet.
    void showBusy();

    QProgressBar* m_busy = nullptr;
    QImage m_frame;
    QPointer<PreviewPlayer> m_player;
    CropRect m_crop;
    std::optional<double> m_ratio;
    bool m_mirrorH = false;
    bool m_mirrorV = false;
    // The shown crop as it was when the drag began: every step of one drag is computed from it.
    std::optional<CropRect> m_dragStart;
    Grip m_grip = Grip::none;
    QPointF m_pressedAt;
    bool m_dragging = false;
};

}
