#pragma once

#include "Media/FrameConverter.h"

#include "Rendering/VideoFit.h"

#include <QImage>
#include <QHash>
#include <QList>
#include <QMap>
#include <QQuickItem>
#include <QTimer>

#include <memory>
#include <optional>

namespace tavimora {

class FrameStream;
class MirrorTransform;

// The item that shows one wallpaper's content: an image stretched over its bounds with a source
// rectangle, frame animations timed by its own clock, a mirror about its centre, and any child items
// (a video output, a page) placed inside it by their owners.
class ContentItem : public QQuickItem
{
    Q_OBJECT
public:
    // Frames shown one after another, each until the next key time, repeating for ever.
    struct FrameAnimation
    {
        // Decodes the frames as they come up.
        std::shared_ptr<FrameStream> frames;
        int frameCount = 0;
        // The frames' pixel size as read.
        QSize size;
        // One per frame plus a closing 1.0, as fractions of the duration.
        QList<double> keyTimes;
        double duration = 0;
        // Local time of this item's clock at which the loop started.
        double beginTime = 0;
        // While the loop is still being learned: the delays of the frames that may show so far, played
        // once through from `beginTime`, the last held until more may show (the clock's time spent
        // waiting is left out). Empty once the loop is known whole, as `keyTimes` and `duration` are then.
        QList<double> showable;
    };

    explicit ContentItem(QQuickItem* parent = nullptr);
    ~ContentItem() override;

    QImage contents() const { return m_contents; }
    void setContents(const QImage& image);
    FitRect contentsRect() const { return m_contentsRect; }
    void setContentsRect(const FitRect& rect);

    // Adding under a key that is present replaces that animation; the loop starts now.
    void addAnimation(const QString& key, FrameAnimation animation);
    void removeAnimation(const QString& key);
    void removeAllAnimations();
    bool hasAnimation(const QString& key) const { return m_animations.contains(key); }
    QStringList animationKeys() const { return m_animations.keys(); }
    std::optional<FrameAnimation> animation(const QString& key) const;
    // What is on screen now: the running animation's current frame, else the contents.
    QImage displayedImage() const;
    int displayedFrameIndex() const;
    // The frame of the running animation shown now (the clock's, or the newest ready before it); -1
    // without one.
    int shownFrameIndex() const;
    // Wall-clock seconds until the running animation leaves the frame it shows.
    double secondsLeftOnFrame() const;

    // Detaches every child item without deleting it; its owner decides its fate.
    void removeSublayers();

    // The clock that times this item's animations: local = (media time - begin) * speed + offset.
    double speed() const { return m_speed; }
    void setSpeed(double speed);
    double timeOffset() const { return m_timeOffset; }
    void setTimeOffset(double offset);
    double beginTime() const { return m_beginTime; }
    void setBeginTime(double begin);
    double localTime() const;
    // Seconds on one monotonic clock shared by every item.
    static double mediaTime();

    void setMirror(bool horizontal, bool vertical);
    bool mirrorHorizontal() const;
    bool mirrorVertical() const;

    // The look on the software scene graph, where no shader draws it: the content's image is converted
    // once per image, look and size, and video layers inside follow it.
    FrameLook look() const { return m_look; }
    void setLook(const FrameLook& look);
    // The picture drawn for the displayed image on the software scene graph (for checks).
    QImage drawnImage() const;

Q_SIGNALS:
    void lookChanged();

protected:
    QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData*) override;
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;
    void releaseResources() override;

private:
    const FrameAnimation* runningAnimation() const;
    void scheduleNextFrame();
    // The stream of a loop being learned let more frames show, or the whole loop.
    void framesLearned();
    QImage prepared(const QImage& image) const;
    // The size a picture of `source` pixels is drawn at once the item's crop is applied.
    QSize coveringSize(QSize source) const;
    // What an animation's frames are made as on the stream's thread.
    FrameTarget frameTarget(QSize source) const;

    QImage m_contents;
    FitRect m_contentsRect = FitRect::unit();
    QMap<QString, FrameAnimation> m_animations;
    double m_speed = 1;
    double m_timeOffset = 0;
    double m_beginTime = 0;
    MirrorTransform* m_mirror = nullptr;
    QTimer m_frameTimer;
    qint64 m_uploadedKey = 0;
    bool m_software = false;
    FrameLook m_look;
    // The converted picture by the cache key of its source: the still, or the animation frame on screen.
    struct Prepared
    {
        QImage image;
        QSize size;
    };
    mutable QHash<qint64, Prepared> m_prepared;
};

// A scale of -1 or 1 on each axis about the centre of the item it is applied to.
class MirrorTransform : public QQuickTransform
{
    Q_OBJECT
public:
    explicit MirrorTransform(QQuickItem* item);
    void set(bool horizontal, bool vertical);
    bool horizontal() const { return m_horizontal; }
    bool vertical() const { return m_vertical; }
    void applyTo(QMatrix4x4* matrix) const override;
    // The item's size changed: the centre moved.
    void refresh() { update(); }

private:
    QQuickItem* m_item;
    bool m_horizontal = false;
    bool m_vertical = false;
};

}
