/*
 * Builds one slot's nest of items and changes how it looks as a whole. Transition layers set
 * opacity, transform and clip on the outer items, while dimming, saturation and sharpening act on
 * the inner host that carries the content. On the hardware path that look is a shader effect drawn
 * in place of the host; on the software path it is passed to the content item. The static
 * functions give the same opacity and transform to a page living outside any slot.
 */
#include "Surfaces/SlotItem.h"

#include "Surfaces/ContentItem.h"
#include "Surfaces/QmlSupport.h"
#include "Surfaces/RenderPath.h"

#include "Rendering/Appearance.h"

#include <QMatrix4x4>
#include <QVector4D>

namespace tavimora {

namespace {

// The shader reads the stage through a hidden texture of it, so the stage is drawn once, filtered.
const QByteArray kEffectQml = R"(
import QtQuick
ShaderEffect {
    id: effect
    property Item sourceItem: null
    property variant source: ShaderEffectSource {
        sourceItem: effect.sourceItem
        hideSource: effect.visible
        smooth: true
    }
    property matrix4x4 colorMatrix
    property vector4d colorBias
    property real sharpen: 0
    property size texel: Qt.size(1 / Math.max(1, width), 1 / Math.max(1, height))
    fragmentShader: "qrc:/tavimora/Shaders/appearance.frag.qsb"
}
)";

// Only the affine part is carried over, with m31 and m32 as the translation.
QTransform toTransform(const TransitionMatrix& m)
{
    return QTransform(m.m11, m.m12, m.m21, m.m22, m.m31, m.m32);
}

}

SlotItem::SlotItem(const QSizeF& size, QQuickItem* parent) : QQuickItem(parent)
{
    setPosition({0, 0});
    setSize(size);
    m_transform = new AffineTransform(this);
    // The transform belongs to the slot and is changed in place for each frame, so later frames
    // never add a second one.
    m_transform->appendToItem(this);

    m_clip = new QQuickItem(this);
    m_clip->setSize(size);
    m_stageParent = new QQuickItem(m_clip);
    m_stageParent->setSize(size);
    m_host = new QQuickItem(m_stageParent);
    m_host->setSize(size);
    m_content = new ContentItem(m_host);
}

SlotItem::~SlotItem() = default;

void SlotItem::applyLayer(const TransitionLayer& layer, double frameWidth, double frameHeight)
{
    setOpacity(layer.opacity);
    m_transform->setMatrix(toTransform(layer.transform));
    const FitRect& c = layer.clip;
    // Half a unit of slack absorbs rounding: in a frame 1920 wide, a clip from 0.3 with width
    // 1919.5 ends at 1919.8 and still counts as whole. Clipping is then switched off rather than
    // shaving an edge.
    const bool whole =
        c.x <= 0.5 && c.y <= 0.5 && c.x + c.width >= frameWidth - 0.5 && c.y + c.height >= frameHeight - 0.5;
    if (whole)
        setClipRect(std::nullopt);
    else
        setClipRect(QRectF(c.x, c.y, std::max(c.width, 0.0), std::max(c.height, 0.0)));
}

void SlotItem::resetLayer()
{
    setOpacity(1);
    m_transform->setMatrix(QTransform());
    setClipRect(std::nullopt);
}

QTransform SlotItem::matrix() const
{
    return m_transform->matrix();
}

// The stage moves against the clip item, so the content stays still while the window onto it
// moves. A rect starting at x = 200 puts the clip at 200 and the stage at -200, leaving the
// content at 0 in the slot.
void SlotItem::setClipRect(const std::optional<QRectF>& rect)
{
    m_clipRect = rect;
    if (!rect) {
        m_clip->setClip(false);
        m_clip->setPosition({0, 0});
        m_clip->setSize(size());
        m_stageParent->setPosition({0, 0});
        return;
    }
    m_clip->setClip(true);
    m_clip->setPosition(rect->topLeft());
    m_clip->setSize(rect->size());
    m_stageParent->setPosition(-rect->topLeft());
}

void SlotItem::applyAppearance(double dim, double saturation, double sharpen)
{
    // Dimming of 0 or less together with saturation of 1 or more is neutral. Sharpening alone
    // therefore runs with a dim of 0 and a saturation of 1.
    const bool colour = !(dim <= 0 && saturation >= 1);
    const bool sharpening = sharpen > 0;
    if (RenderPath::isSoftware()) {
        // No shader runs there: the content converts its pictures with the look instead.
        m_content->setLook({colour ? dim : 0, colour ? saturation : 1, sharpening ? sharpen : 0});
        return;
    }
    if (!colour && !sharpening) {
        if (m_effect) {
            // The effect is kept for the next use. Hiding it also ends hideSource, which is bound
            // to its visibility, so the host is drawn directly again.
            m_effect->setVisible(false);
            m_effect->setProperty("sourceItem", QVariant::fromValue<QQuickItem*>(nullptr));
        }
        return;
    }
    // Made on first need; if the QML item cannot be created, the stage stays visible without the
    // look.
    if (!m_effect) {
        m_effect = createQmlItem(kEffectQml, this);
        if (!m_effect)
            return;
        // The effect sits beside the host, not inside it, so it does not become part of its own
        // source texture, and the slot's clip still cuts it.
        m_effect->setParentItem(m_stageParent);
        m_effect->setSize(size());
    }
    const Appearance::ColorMatrix cm = Appearance::colorMatrix(colour ? dim : 0, colour ? saturation : 1);
    // Output channel j is the sum of input i times cm[i][j]: row j of the shader's matrix.
    QMatrix4x4 m;
    for (int row = 0; row < 4; ++row)
        for (int col = 0; col < 4; ++col)
            m(row, col) = float(cm[col][row]);
    m_effect->setProperty("colorMatrix", QVariant::fromValue(m));
    // The fifth row holds the constants added to each output channel, which a 4 x 4 matrix has no
    // room for.
    m_effect->setProperty("colorBias", QVariant::fromValue(QVector4D(float(cm[4][0]), float(cm[4][1]),
                                                                     float(cm[4][2]), float(cm[4][3]))));
    m_effect->setProperty("sharpen", std::max(0.0, sharpen));
    m_effect->setProperty("sourceItem", QVariant::fromValue<QQuickItem*>(m_host));
    m_effect->setVisible(true);
}

bool SlotItem::hasAppearanceEffect() const
{
    if (RenderPath::isSoftware())
        return !m_content->look().isPlain();
    return m_effect && m_effect->isVisible();
}

// Opacity and transform are applied here, but the layer's clip is not. The transform is looked up
// among the item's direct children, so the first frame creates it and later ones reuse it.
void SlotItem::applyLayerTo(QQuickItem* item, const TransitionLayer& layer)
{
    if (!item)
        return;
    item->setOpacity(layer.opacity);
    auto* transform = item->findChild<AffineTransform*>(QString(), Qt::FindDirectChildrenOnly);
    if (!transform) {
        transform = new AffineTransform(item);
        transform->appendToItem(item);
    }
    transform->setMatrix(toTransform(layer.transform));
}

void SlotItem::resetLayerOf(QQuickItem* item)
{
    if (!item)
        return;
    item->setOpacity(1);
    // The transform stays attached as identity, ready for another transition.
    if (auto* transform = item->findChild<AffineTransform*>(QString(), Qt::FindDirectChildrenOnly))
        transform->setMatrix(QTransform());
}

void AffineTransform::setMatrix(const QTransform& matrix)
{
    // An unchanged matrix returns early, so it causes no update of the item.
    if (m_matrix == matrix)
        return;
    m_matrix = matrix;
    update();
}

// Multiplying from the right makes this matrix act on the item's own coordinates before whatever
// the given matrix already holds.
void AffineTransform::applyTo(QMatrix4x4* matrix) const
{
    if (m_matrix.isIdentity())
        return;
    *matrix *= QMatrix4x4(m_matrix);
}

}
