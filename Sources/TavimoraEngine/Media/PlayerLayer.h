#pragma once

#include <QPointer>
#include <QQuickItem>
#include <QVideoFrame>

class QVideoSink;

namespace tavimora {

class VideoWallpaper;

// One screen's view of a shared video: an item that stretches the video's frames over its bounds. Its
// owner, a VideoWallpaper, hands it every decoded frame; the screen only places and crops it.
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
    // The frame most recently handed to the layer (invalid when none).
    QVideoFrame frame() const { return m_frame; }
    QQuickItem* output() const { return m_output; }

    // An invalid frame clears the picture to black and the layer is no longer ready.
    void showFrame(const QVideoFrame& frame);

Q_SIGNALS:
    void readyForDisplayChanged();

protected:
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;
    void itemChange(ItemChange change, const ItemChangeData& value) override;

private:
    QPointer<VideoWallpaper> m_video;
    QQuickItem* m_output = nullptr;
    QVideoSink* m_sink = nullptr;
    QVideoFrame m_frame;
    bool m_ready = false;
};

}
