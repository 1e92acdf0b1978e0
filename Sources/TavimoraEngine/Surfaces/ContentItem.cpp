/*
 * Draws a still image or the current frame of an animation timed by the item's own clock.
 * localTime gives the clock, displayedFrameIndex turns it into a frame, and scheduleNextFrame sets
 * a one-shot timer for the next change; each timeout asks for a repaint and sets the timer again.
 * updatePaintNode draws what drawnImage answers, which on the software scene graph is already
 * scaled and has the look applied. While a loop is still being learned, the stream's news reaches
 * framesLearned, which extends the timings and restarts the timer.
 */
#include "Surfaces/ContentItem.h"

#include "Media/AnimatedWallpaper.h"
#include "Media/FrameStream.h"
#include "Surfaces/ImageNode.h"
#include "Surfaces/RenderPath.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QMatrix4x4>
#include <QQuickWindow>

#include <cmath>

namespace tavimora {

ContentItem::ContentItem(QQuickItem* parent) : QQuickItem(parent), m_software(RenderPath::isSoftware())
{
    setFlag(ItemHasContents, true);
    setClip(true);
    m_mirror = new MirrorTransform(this);
    m_mirror->appendToItem(this);
    m_frameTimer.setSingleShot(true);
    m_frameTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_frameTimer, &QTimer::timeout, this, [this] {
        update();
        scheduleNextFrame();
    });
}

ContentItem::~ContentItem() = default;

void ContentItem::setContents(const QImage& image)
{
    m_contents = image;
    m_prepared.clear();
    update();
}

void ContentItem::setLook(const FrameLook& look)
{
    if (m_look == look)
        return;
    m_look = look;
    // The cache tells pictures apart by source and size, not by look, so a new look has to empty
    // it.
    m_prepared.clear();
    update();
    Q_EMIT lookChanged();
}

// Gives the size of the whole picture, cropped parts included. An item 960 by 540 at a pixel ratio
// of 2, showing half the width and the full height, needs 3840 by 1080. With no window or an empty
// area the source size comes back, which also avoids dividing by zero.
QSize ContentItem::coveringSize(QSize source) const
{
    if (!window() || width() <= 0 || height() <= 0 || m_contentsRect.width <= 0 || m_contentsRect.height <= 0)
        return source;
    const double ratio = window()->effectiveDevicePixelRatio();
    const QSize pixels(int(std::lround(width() * ratio / m_contentsRect.width)),
                       int(std::lround(height() * ratio / m_contentsRect.height)));
    return FrameConversion::destinationSize(pixels, window()->size() * ratio, source);
}

FrameTarget ContentItem::frameTarget(QSize source) const
{
    const QSize covering = coveringSize(source);
    if (m_software)
        return {covering, m_look};
    // A shader draws the look and scales; a frame only shrinks to what the screen can show of it.
    const bool smaller = covering.width() < source.width() && covering.height() < source.height();
    // Both sides must shrink: for a 3840 by 2160 source, a covering size of 1920 by 1080 is used,
    // while 3840 by 1080 keeps the source size. The look stays plain here because the shader adds
    // it.
    return {smaller ? covering : source, {}};
}

QImage ContentItem::prepared(const QImage& image) const
{
    if (!m_software || image.isNull())
        return image;
    // Scaled once to the pixels it covers, so drawing it is a plain copy.
    const QSize size = coveringSize(image.size());
    if (size == image.size() && m_look.isPlain())
        return image;
    // A resize or a new crop does not empty the cache, so the stored size is compared as well as
    // the key.
    const auto found = m_prepared.constFind(image.cacheKey());
    if (found != m_prepared.cend() && found->size == size)
        return found->image;
    // Holds one picture at a time; otherwise an animation would pile up a screen-sized copy per
    // frame.
    m_prepared.clear();
    QImage picture =
        size == image.size() ? image : image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    picture = FrameConversion::applyLook(picture, m_look);
    m_prepared.insert(image.cacheKey(), {picture, size});
    return picture;
}

QImage ContentItem::drawnImage() const
{
    const FrameAnimation* a = runningAnimation();
    if (!a)
        return prepared(m_contents);
    const FrameTarget target = frameTarget(a->size);
    // Set before the frame is asked for, so the stream learns of a new size or look at the next
    // paint.
    a->frames->setTarget(target);
    const FrameStream::Frame frame = a->frames->frame(displayedFrameIndex(), secondsLeftOnFrame());
    if (frame.target == target) {
        // The stream makes every frame at the size shown from now on: the first frame's copy made for the
        // screen (a screen's worth of pixels) is not drawn again.
        m_prepared.clear();
        return frame.image;
    }
    // The first frame as read, or one made before the item's size or look changed.
    return prepared(frame.image);
}

void ContentItem::setContentsRect(const FitRect& rect)
{
    if (m_contentsRect == rect)
        return;
    m_contentsRect = rect;
    update();
}

void ContentItem::addAnimation(const QString& key, FrameAnimation animation)
{
    // Whatever begin time the caller put in is replaced, so the loop starts at its first frame
    // now.
    animation.beginTime = localTime();
    if (animation.frames) {
        // The callbacks may run on the stream's thread and may outlive the item. They are queued
        // to the application object, which does not depend on the item, and the pointer is tested
        // only once back on that thread.
        QPointer<ContentItem> self(this);
        animation.frames->setOnFrame([self] {
            QMetaObject::invokeMethod(
                qApp,
                [self] {
                    if (self)
                        self->update();
                },
                Qt::QueuedConnection);
        });
        animation.frames->setOnLearned([self] {
            QMetaObject::invokeMethod(
                qApp,
                [self] {
                    if (self)
                        self->framesLearned();
                },
                Qt::QueuedConnection);
        });
    }
    m_animations.insert(key, std::move(animation));
    m_prepared.clear();
    update();
    scheduleNextFrame();
}

void ContentItem::removeAnimation(const QString& key)
{
    if (m_animations.remove(key) == 0)
        return;
    m_prepared.clear();
    update();
    // Another animation may now be the running one; with none left, this stops the timer.
    scheduleNextFrame();
}

void ContentItem::removeAllAnimations()
{
    if (m_animations.isEmpty())
        return;
    m_animations.clear();
    m_prepared.clear();
    m_frameTimer.stop();
    update();
}

std::optional<ContentItem::FrameAnimation> ContentItem::animation(const QString& key) const
{
    const auto it = m_animations.constFind(key);
    if (it == m_animations.cend())
        return std::nullopt;
    return *it;
}

// Accepts an animation that is either still being learned or fully timed. The readers rely on
// this: a positive duration keeps their division valid, and a key time for each frame keeps their
// indexing in range.
const ContentItem::FrameAnimation* ContentItem::runningAnimation() const
{
    // Only one frame animation is ever installed; with several, the first by key shows.
    for (auto it = m_animations.cbegin(); it != m_animations.cend(); ++it)
        if (it->frames && it->frameCount > 0 &&
            (!it->showable.isEmpty() || (it->duration > 0 && it->keyTimes.size() >= it->frameCount)))
            return &*it;
    return nullptr;
}

namespace {

// Where a loop being learned stands: the frame shown, and the phase at which it ends.
struct FirstPass
{
    int index = 0;
    double end = 0;
};

// With delays 0.1, 0.2 and 0.3, a phase of 0.15 gives frame 1 ending at 0.3. A phase of 0.7 runs
// off the list and gives the last frame, 2, with its end at 0.6, already past. A phase equal to a
// frame's end belongs to the next frame.
FirstPass firstPass(const QList<double>& showable, double phase)
{
    FirstPass at;
    for (int i = 0; i < showable.size(); ++i) {
        at.index = i;
        at.end += showable.at(i);
        if (phase < at.end)
            break;
    }
    return at;
}

}

void ContentItem::framesLearned()
{
    for (FrameAnimation& a : m_animations) {
        if (a.showable.isEmpty() || !a.frames)
            continue;
        const std::optional<FrameStream::Learning> learned = a.frames->learning();
        // Unless the loop is now whole, a report with no more delays than are already showable
        // changes nothing.
        if (!learned || (!learned->whole && learned->delays.size() <= a.showable.size()))
            continue;
        // A clock that reached the end of what could show waited there: the next frame starts now.
        double shownEnd = 0;
        for (double d : a.showable)
            shownEnd += d;
        const double phase = localTime() - a.beginTime;
        // If the showable frames end at 0.5 and the phase is 0.8, the begin time moves on by 0.3.
        // The phase is then 0.5, exactly where the next frame starts, so the wait skips no frames.
        if (phase > shownEnd)
            a.beginTime += phase - shownEnd;
        if (learned->whole) {
            const QList<double> times = AnimatedWallpaper::keyTimes(learned->delays);
            if (times.isEmpty())
                continue;
            // An empty list switches the readers over to key times and duration, so these and the
            // frame count are replaced in the same step.
            a.showable.clear();
            a.frameCount = int(learned->delays.size());
            a.keyTimes = times;
            a.duration = 0;
            for (double d : learned->delays)
                a.duration += d;
        } else {
            a.showable = learned->delays;
        }
    }
    update();
    scheduleNextFrame();
}

int ContentItem::displayedFrameIndex() const
{
    const FrameAnimation* a = runningAnimation();
    if (!a)
        return -1;
    if (!a->showable.isEmpty())
        return firstPass(a->showable, localTime() - a->beginTime).index;
    // fmod keeps the sign of its first argument, and a clock set back before the begin time gives
    // a negative one. With a duration of 2, -0.5 becomes 1.5.
    double phase = std::fmod(localTime() - a->beginTime, a->duration);
    if (phase < 0)
        phase += a->duration;
    const double fraction = phase / a->duration;
    int index = 0;
    // The last frame whose key time has been reached wins: with key times 0, 0.25, 0.5, 0.75 and
    // 1, a fraction of 0.6 gives frame 2. The closing 1 is not visited.
    for (int i = 0; i < a->frameCount; ++i)
        if (a->keyTimes[i] <= fraction)
            index = i;
    return index;
}

double ContentItem::secondsLeftOnFrame() const
{
    const FrameAnimation* a = runningAnimation();
    if (!a)
        return 0;
    if (!a->showable.isEmpty()) {
        const double phase = localTime() - a->beginTime;
        const double left = firstPass(a->showable, phase).end - phase;
        // Dividing by the speed turns the clock's seconds into real ones: 0.5 left at speed 2 is
        // 0.25. The lower bound of 0 covers a last frame held past its end.
        return m_speed > 0 ? std::max(0.0, left) / m_speed : 1e9;
    }
    double phase = std::fmod(localTime() - a->beginTime, a->duration);
    if (phase < 0)
        phase += a->duration;
    const int index = displayedFrameIndex();
    // With a duration of 2, a phase of 1.2 and a next key time of 0.75, 1.5 - 1.2 leaves 0.3. A
    // list without the closing entry falls back to 1.0, the loop's end.
    const double left = a->keyTimes.value(index + 1, 1.0) * a->duration - phase;
    // A stopped clock never leaves the frame.
    return m_speed > 0 ? std::max(0.0, left) / m_speed : 1e9;
}

int ContentItem::shownFrameIndex() const
{
    const FrameAnimation* a = runningAnimation();
    if (!a)
        return -1;
    return a->frames->frame(displayedFrameIndex(), secondsLeftOnFrame()).index;
}

QImage ContentItem::displayedImage() const
{
    const FrameAnimation* a = runningAnimation();
    if (!a)
        return m_contents;
    return a->frames->frame(displayedFrameIndex(), secondsLeftOnFrame()).image;
}

void ContentItem::scheduleNextFrame()
{
    const FrameAnimation* a = runningAnimation();
    // A stopped clock needs no timer; setSpeed comes back here when it runs again.
    if (!a || m_speed <= 0) {
        m_frameTimer.stop();
        return;
    }
    if (!a->showable.isEmpty()) {
        // The last frame that may show stays until more may: `framesLearned` wakes the clock then.
        const double phase = localTime() - a->beginTime;
        const FirstPass at = firstPass(a->showable, phase);
        if (at.index + 1 >= a->showable.size()) {
            m_frameTimer.stop();
            return;
        }
        // Rounded up so the timer does not aim short of the change, and at least 1 ms: 0.025 left
        // at speed 2 is 12.5 ms and waits 13.
        m_frameTimer.start(std::max(1, int(std::ceil((at.end - phase) / m_speed * 1000))));
        return;
    }
    double phase = std::fmod(localTime() - a->beginTime, a->duration);
    if (phase < 0)
        phase += a->duration;
    // When no later key time is found, the next change is the end of the loop.
    double next = a->duration;
    for (double k : a->keyTimes) {
        const double at = k * a->duration;
        // The small margin passes over a key time that has just been reached; rounding could
        // otherwise pick it again and wake for a frame already shown.
        if (at > phase + 1e-6) {
            next = at;
            break;
        }
    }
    // Wake only when the shown frame changes; the clock's speed stretches the wait.
    const double wait = (next - phase) / m_speed;
    m_frameTimer.start(std::max(1, int(std::ceil(wait * 1000))));
}

void ContentItem::removeSublayers()
{
    // Works on a copy of the list, since detaching a child changes the item's own.
    const QList<QQuickItem*> children = childItems();
    for (QQuickItem* child : children)
        child->setParentItem(nullptr);
}

double ContentItem::mediaTime()
{
    // Started once, by whichever call comes first, so times count from that moment.
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return double(clock.nsecsElapsed()) / 1e9;
}

double ContentItem::localTime() const
{
    // With begin 10, speed 2 and offset 1, a media time of 13 gives 7.
    return (mediaTime() - m_beginTime) * m_speed + m_timeOffset;
}

void ContentItem::setSpeed(double speed)
{
    // The speed applies to all the time since the begin, not just from now on: with begin 0 and
    // media time 10, going from 1 to 2 moves the local time from 10 to 20. Keeping the picture
    // continuous takes a matching offset or begin time.
    m_speed = speed;
    scheduleNextFrame();
    update();
}

void ContentItem::setTimeOffset(double offset)
{
    m_timeOffset = offset;
    scheduleNextFrame();
    update();
}

void ContentItem::setBeginTime(double begin)
{
    m_beginTime = begin;
    scheduleNextFrame();
    update();
}

void ContentItem::setMirror(bool horizontal, bool vertical)
{
    m_mirror->set(horizontal, vertical);
}

bool ContentItem::mirrorHorizontal() const
{
    return m_mirror->horizontal();
}

bool ContentItem::mirrorVertical() const
{
    return m_mirror->vertical();
}

void ContentItem::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry)
{
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    // The mirror's centre is in the item's own coordinates, so moving the item without resizing it
    // changes nothing.
    if (newGeometry.size() != oldGeometry.size())
        m_mirror->refresh();
}

void ContentItem::releaseResources()
{
    m_uploadedKey = 0;
}

QSGNode* ContentItem::updatePaintNode(QSGNode* old, UpdatePaintNodeData*)
{
    const QImage image = drawnImage();
    const double w = image.width();
    const double h = image.height();
    // The crop is held as fractions and scaled by the image really drawn, so a picture already
    // resized keeps the same crop. At 1920 wide, x 0.25 and width 0.5 give 480 and 960.
    return updateImageNode(window(), old, image, m_uploadedKey, boundingRect(),
                           QRectF(m_contentsRect.x * w, m_contentsRect.y * h, m_contentsRect.width * w,
                                  m_contentsRect.height * h));
}

MirrorTransform::MirrorTransform(QQuickItem* item) : QQuickTransform(item), m_item(item) {}

void MirrorTransform::set(bool horizontal, bool vertical)
{
    if (m_horizontal == horizontal && m_vertical == vertical)
        return;
    m_horizontal = horizontal;
    m_vertical = vertical;
    update();
}

void MirrorTransform::applyTo(QMatrix4x4* matrix) const
{
    if (!m_horizontal && !m_vertical)
        return;
    const float cx = float(m_item->width() / 2);
    const float cy = float(m_item->height() / 2);
    // These calls act on a point in reverse order: the centre goes to the origin, the axes flip,
    // and the centre goes back. In an item 200 wide, x 30 becomes -70, then 70, then 170.
    matrix->translate(cx, cy);
    matrix->scale(m_horizontal ? -1.f : 1.f, m_vertical ? -1.f : 1.f);
    matrix->translate(-cx, -cy);
}

}
