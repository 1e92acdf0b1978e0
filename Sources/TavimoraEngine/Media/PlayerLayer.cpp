#include "Media/PlayerLayer.h"

#include "Surfaces/QmlSupport.h"
#include "Media/VideoWallpaper.h"

#include <QVideoSink>

namespace tavimora {

PlayerLayer::PlayerLayer(VideoWallpaper* video) : m_video(video)
{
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
    m_frame = frame;
    if (m_sink)
        m_sink->setVideoFrame(frame);
    const bool ready = frame.isValid();
    if (ready != m_ready) {
        m_ready = ready;
        Q_EMIT readyForDisplayChanged();
    }
}

void PlayerLayer::itemChange(ItemChange change, const ItemChangeData& value)
{
    QQuickItem::itemChange(change, value);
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
}

}
