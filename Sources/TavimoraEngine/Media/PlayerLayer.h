#pragma once

#include "Media/FrameConverter.h"

#include <QImage>
#include <QPointer>
#include <QQuickItem>
#include <QVideoFrame>

#include <optional>

class QVideoSink;

namespace tavimora {

class ContentItem;
class VideoWallpaper;

// One screen's view of a shared video: an item that stretches the video's frames over its bounds. Its
// owner, a VideoWallpaper, hands it every decoded frame; the screen only places and crops it. On the RHI
// path a video output draws the frames; on the software scene graph the layer draws the RGB picture its
// video converted for the layer's size and look.
class PlayerLayer : public QQuickItem
{
    Q_OBJECT
    Q_PROPERTY(bool readyForDisplay READ isReadyForDisplay NOTIFY readyForDisplayChanged)
public:
    explicit PlayerLayer(VideoWallpaper* video);
    ~PlayerLayer() override;

    // The video whose frames this layer shows; null once that video is gone.
    VideoWallpaper* video() const { return m_video; }
    // True once a frame has been handed to the layer; a transition waits for it.
    bool isReadyForDisplay() const { return m_ready; }
    // True once the layer draws a picture of its own (on the software scene graph, once one is converted).
    bool hasPicture() const { return m_software ? !m_image.isNull() : m_ready; }
    // The frame most recently handed to the layer (invalid when none).
    QVideoFrame frame() const { return m_frame; }
    QQuickItem* output() const { return m_output; }

    // An invalid frame clears the picture to black and the layer is no longer ready.
    void showFrame(const QVideoFrame& frame);

    // A frozen layer keeps the picture it shows while its video plays on for other screens; one that has
    // no picture yet takes the next. Clearing still clears it.
    void setFrozen(bool frozen);
    bool isFrozen() const { return m_frozen; }

    // ---- Software scene graph only.
    // What this layer wants converted: its size in device pixels and its content item's look; none while
    // it is not on a window or has no area.
    std::optional<FrameTarget> target() const;
    // The converted picture for the frame handed last.
    void showImage(const QImage& image);
    QImage image() const { return m_image; }

Q_SIGNALS:
    void readyForDisplayChanged();
    // The layer has a picture of its own to draw where it had none.
    void pictureShown();

protected:
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;
    void itemChange(ItemChange change, const ItemChangeData& value) override;
    QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData*) override;
    void releaseResources() override;

private:
    void followLook();
    void targetMayHaveChanged();

    QPointer<VideoWallpaper> m_video;
    QQuickItem* m_output = nullptr;
    QVideoSink* m_sink = nullptr;
    QVideoFrame m_frame;
    bool m_ready = false;
    bool m_software = false;
    bool m_frozen = false;
    QImage m_image;
    qint64 m_uploadedKey = 0;
    QPointer<ContentItem> m_lookSource;
    QMetaObject::Connection m_lookConnection;
};

}
