#pragma once

#include "Media/DecodedImage.h"

#include <QList>
#include <QString>

namespace tavimora {

class ContentItem;

// Plays a decoded image on a content item: the first frame as its contents, and for an image with
// timing a repeating animation that holds each frame for exactly its delay, its frames decoded from the
// file as they come up. The item's clock (the surface's) pauses and slows it; no per-frame code of ours
// decides anything beyond picking the frame.
class AnimatedWallpaper
{
public:
    explicit AnimatedWallpaper(DecodedImage image);

    const DecodedImage& image() const { return m_image; }
    QString key() const { return m_key; }

    // An image whose frames are still being learned (`DecodedImage::learning`) is installed as a loop
    // that plays what its stream is let show (`FrameStream::setShowable`) and becomes whole after.
    void install(ContentItem* item) const;
    // Takes the animation off; the contents stay the first frame.
    void remove(ContentItem* item) const;

    // Each frame's start as a fraction of the whole loop, then a closing 1.0; empty when the delays do
    // not add up to more than 0.
    static QList<double> keyTimes(const QList<double>& delays);

private:
    DecodedImage m_image;
    QString m_key = QStringLiteral("tavimora.frames");
};

}
