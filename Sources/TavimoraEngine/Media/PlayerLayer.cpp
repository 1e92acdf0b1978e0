#include "Media/PlayerLayer.h"

#include "Media/VideoWallpaper.h"
#include "Surfaces/ContentItem.h"
#include "Surfaces/ImageNode.h"
#include "Surfaces/QmlSupport.h"
#include "Surfaces/RenderPath.h"

#include <QQuickWindow>
#include <QScreen>
#include <QVideoSink>

#include <cmath>

namespace tavimora {

PlayerLayer::PlayerLayer(VideoWallpaper* video) : m_video(video), m_software(RenderPath::isSoftware())
{
    if (m_software) {
        // The video output's node needs the RHI; this layer draws converted pictures itself.
        setFlag(ItemHasContents, true);
        return;
    }
    setFlag(ItemHasContents, false);
    // VideoOutput exists only in QML. Stretch: the surface's geometry already holds the fit and crop.
    m_output = createQmlItem(
        QByteArrayLiteral("import QtMultimedia\nVideoOutput { fillMode: VideoOutput.Stretch }\n"), this);
    if (m_output) {
        m_output->setParentItem(this);
        m_output->setSize(size());
        m_sink = m_output->property("videoSink").value<QVideoSink*>();
    }
}

PlayerLayer::~PlayerLayer() = default;

void PlayerLayer::showFrame(const QVideoFrame& frame)
{
    if (m_frozen && frame.isValid() && m_frame.isValid())
        return;
    m_frame = frame;
    if (m_sink)
        m_sink->setVideoFrame(frame);
    if (m_software && !frame.isValid() && !m_image.isNull()) {
        m_image = QImage();
        update();
    }
    const bool ready = frame.isValid();
    if (ready != m_ready) {
        m_ready = ready;
        Q_EMIT readyForDisplayChanged();
        if (ready && !m_software)
            Q_EMIT pictureShown();
    }
}

void PlayerLayer::setFrozen(bool frozen)
{
    if (frozen == m_frozen)
        return;
    m_frozen = frozen;
    if (!frozen)
        targetMayHaveChanged();
}

std::optional<FrameTarget> PlayerLayer::target() const
{
    const QQuickWindow* shown = window();
    if (!m_software || !shown || width() <= 0 || height() <= 0)
        return std::nullopt;
    // Nothing to convert for a picture that stays.
    if (m_frozen && !m_image.isNull())
        return std::nullopt;
    const double ratio = shown->effectiveDevicePixelRatio();
    const QSize pixels(int(std::lround(width() * ratio)), int(std::lround(height() * ratio)));
    const QSize screen = shown->screen() ? shown->screen()->geometry().size() * ratio : shown->size() * ratio;
    const QSize source = m_video ? m_video->naturalSize() : QSize();
    FrameTarget target;
    target.size = FrameConversion::destinationSize(pixels, screen, source);
    if (m_lookSource)
        target.look = m_lookSource->look();
    return target;
}

void PlayerLayer::showImage(const QImage& image)
{
    if (!m_software || !m_frame.isValid() || (m_frozen && !m_image.isNull()))
        return;
    const bool had = !m_image.isNull();
    m_image = image;
    update();
    if (!had && !m_image.isNull())
        Q_EMIT pictureShown();
}

void PlayerLayer::itemChange(ItemChange change, const ItemChangeData& value)
{
    QQuickItem::itemChange(change, value);
    if (m_software) {
        if (change == ItemParentHasChanged)
            followLook();
        if (change == ItemSceneChange || change == ItemParentHasChanged)
            targetMayHaveChanged();
        return;
    }
    // A video output drops a frame it was given while it had no window; a paused video sends no new one,
    // so hand the held frame over again once the layer is on a screen.
    if (change == ItemSceneChange && value.window && m_sink && m_frame.isValid()) {
        m_sink->setVideoFrame(QVideoFrame());
        m_sink->setVideoFrame(m_frame);
    }
}

void PlayerLayer::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry)
{
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    if (m_output)
        m_output->setSize(newGeometry.size());
    if (m_software && newGeometry.size() != oldGeometry.size())
        targetMayHaveChanged();
}

void PlayerLayer::followLook()
{
    // The look belongs to the content item the layer sits in, as the effect covers it on the RHI path.
    auto* content = qobject_cast<ContentItem*>(parentItem());
    if (content == m_lookSource)
        return;
    disconnect(m_lookConnection);
    m_lookSource = content;
    if (content)
        m_lookConnection =
            connect(content, &ContentItem::lookChanged, this, &PlayerLayer::targetMayHaveChanged);
}

void PlayerLayer::targetMayHaveChanged()
{
    if (m_video)
        m_video->layerTargetChanged();
}

void PlayerLayer::releaseResources()
{
    m_uploadedKey = 0;
}

QSGNode* PlayerLayer::updatePaintNode(QSGNode* old, UpdatePaintNodeData*)
{
    const QImage image = m_software ? m_image : QImage();
    return updateImageNode(window(), old, image, m_uploadedKey, boundingRect(),
                           QRectF(QPointF(0, 0), QSizeF(image.size())));
}

}
