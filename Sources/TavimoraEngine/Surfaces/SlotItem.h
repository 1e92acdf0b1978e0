#pragma once

#include "Rendering/TransitionEffect.h"

#include <QPointer>
#include <QQuickItem>

#include <optional>

namespace tavimora {

class ContentItem;
class AffineTransform;

// One wallpaper's slot on a screen: the unit a transition fades, moves and clips. Inside it, a clip item,
// the stage the clip cuts from, the content item, and the shader effect that dims, desaturates and
// sharpens the stage when asked.
class SlotItem : public QQuickItem
{
    Q_OBJECT
public:
    // Covers `size` (points) from the top-left corner of its parent.
    explicit SlotItem(const QSizeF& size, QQuickItem* parent = nullptr);
    ~SlotItem() override;

    ContentItem* content() const { return m_content; }
    // The whole-screen item that holds the content; the appearance effect draws it.
    QQuickItem* stage() const { return m_host; }

    // Opacity, matrix and clip of one transition layer; a clip covering the frame removes the mask.
    void applyLayer(const TransitionLayer& layer, double frameWidth, double frameHeight);
    // Back to opacity 1, the identity and no mask.
    void resetLayer();
    QTransform matrix() const;
    std::optional<QRectF> maskRect() const { return m_clipRect; }

    // No effect at all for the identity look and no sharpening, so the content draws directly.
    void applyAppearance(double dim, double saturation, double sharpen);
    bool hasAppearanceEffect() const;

    // Opacity and matrix of one transition layer on any item (a page that lives outside a slot).
    static void applyLayerTo(QQuickItem* item, const TransitionLayer& layer);
    static void resetLayerOf(QQuickItem* item);

private:
    void setClipRect(const std::optional<QRectF>& rect);

    QQuickItem* m_clip = nullptr;
    QQuickItem* m_stageParent = nullptr;
    QQuickItem* m_host = nullptr;
    ContentItem* m_content = nullptr;
    QPointer<QQuickItem> m_effect;
    AffineTransform* m_transform = nullptr;
    std::optional<QRectF> m_clipRect;
};

// A 2-D affine transform in item coordinates, as a transition frame gives it.
class AffineTransform : public QQuickTransform
{
    Q_OBJECT
public:
    explicit AffineTransform(QObject* parent = nullptr) : QQuickTransform(parent) {}
    void setMatrix(const QTransform& matrix);
    QTransform matrix() const { return m_matrix; }
    void applyTo(QMatrix4x4* matrix) const override;

private:
    QTransform m_matrix;
};

}
