/*
 * Shows a decoded image on a content item: the first frame as its still contents and, where there
 * are more frames, an animation fed by a FrameStream. While a learning pass runs, the animation
 * carries a frame count and the delays it may show so far. Once all timing is known it carries key
 * times and a duration instead. Both go under the same key, so remove takes off whichever was
 * added.
 */
#include "Media/AnimatedWallpaper.h"

#include "Media/FrameStream.h"
#include "Surfaces/ContentItem.h"

namespace tavimora {

AnimatedWallpaper::AnimatedWallpaper(DecodedImage image) : m_image(std::move(image)) {}

QList<double> AnimatedWallpaper::keyTimes(const QList<double>& delays)
{
    double total = 0;
    for (double d : delays)
        total += d;
    // Written as a negated test so that a NaN total also counts as no usable timing.
    if (delays.isEmpty() || !(total > 0))
        return {};
    QList<double> times;
    double before = 0;
    for (double d : delays) {
        // Delays of 0.1 and 0.3 give 0 and 0.25, then the closing 1.0: one entry more than there
        // are frames.
        times.append(before / total);
        before += d;
    }
    times.append(1.0);
    return times;
}

void AnimatedWallpaper::install(ContentItem* item) const
{
    if (!item || m_image.first.isNull())
        return;
    item->setContents(m_image.first);
    if (m_image.framesToLearn > 1 && m_image.learning) {
        // Its frames are still being learned: it moves through those its stream is let show.
        ContentItem::FrameAnimation animation;
        animation.frames = std::make_shared<FrameStream>(m_image);
        animation.frameCount = m_image.framesToLearn;
        animation.size = QSize(m_image.width, m_image.height);
        animation.showable = m_image.delays.mid(0, 1);
        if (animation.showable.isEmpty())
            animation.showable = {0.1};
        item->addAnimation(m_key, std::move(animation));
        return;
    }
    if (m_image.frameCount() < 2)
        return;
    const QList<double> times = keyTimes(m_image.delays);
    if (times.isEmpty())
        return;
    ContentItem::FrameAnimation animation;
    // Each screen reads the file on its own: its loop starts when it is installed.
    animation.frames = std::make_shared<FrameStream>(m_image);
    animation.frameCount = m_image.frameCount();
    animation.size = QSize(m_image.width, m_image.height);
    animation.keyTimes = times;
    animation.duration = m_image.totalDuration();
    item->addAnimation(m_key, std::move(animation));
}

void AnimatedWallpaper::remove(ContentItem* item) const
{
    if (item)
        item->removeAnimation(m_key);
}

}
