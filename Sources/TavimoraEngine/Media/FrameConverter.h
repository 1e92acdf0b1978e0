#pragma once

#include <QImage>
#include <QList>
#include <QObject>
#include <QSize>
#include <QTransform>
#include <QVideoFrame>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace tavimora {

// How a screen treats a wallpaper's pixels: the dim and saturation of the colour matrix and the
// strength of a one-pixel unsharp mask.
struct FrameLook
{
    double dim = 0;
    double saturation = 1;
    double sharpen = 0;

    bool operator==(const FrameLook&) const = default;
    bool hasColour() const;
    bool isPlain() const { return !hasColour() && !(sharpen > 0); }
};

// One picture a screen wants of a source: upright pixels of `size` (the frame's own upright size when
// empty) with `look` applied.
struct FrameTarget
{
    QSize size;
    FrameLook look;
    bool operator==(const FrameTarget&) const = default;
};

// Turning decoded frames and images into the RGB pictures the software scene graph draws as they are.
namespace FrameConversion {

// One frame to an upright opaque RGB image (QImage::Format_RGB32): libswscale converts and scales in one
// pass, following the frame's colour matrix and range, with dim and saturation folded into its matrix;
// `upright` (a quarter-turn rotation) turns it afterwards; sharpening runs on the result. A null image
// when the frame cannot be read.
// `fullRange`: the stream says its samples span 0-255, which wins over a frame that says limited.
QImage convert(const QVideoFrame& frame, const QTransform& upright, const FrameTarget& target,
               bool fullRange = false);
// The colour matrix and sharpening on an RGB image (stills, animation frames); the image as it is when
// the look is plain.
QImage applyLook(const QImage& image, const FrameLook& look);
// Unsharp mask of radius one pixel (a 3 x 3 binomial blur) on a 32-bit image, in place.
void sharpen(QImage& image, double amount);
// The colour matrix in place on a 32-bit image, premultiplied or opaque.
void applyColour(QImage& image, double dim, double saturation);
// The size to convert to for an item of `pixels` device pixels: the item's own size, unless it is far
// larger than both the screen area it can cover and the source (a deep crop), where scaling while
// drawing costs less than converting pixels nobody sees.
QSize destinationSize(const QSize& pixels, const QSize& screenPixels, const QSize& source);

}

// Converts each frame of one source once per distinct target on a thread of its own. Latest wins: a frame
// that arrives while one converts replaces any frame still waiting, so a slow machine drops frames
// instead of falling behind.
class FrameConverter : public QObject
{
    Q_OBJECT
public:
    explicit FrameConverter(QObject* parent = nullptr);
    ~FrameConverter() override;

    void submit(const QVideoFrame& frame, const QTransform& upright, const QList<FrameTarget>& targets,
                int serial);
    // What the stream itself says of its range (from the probe at load).
    void setFullRange(bool fullRange);
    // Frames submitted so far and converted so far (for checks and the benchmark).
    int converted() const { return m_convertedCount; }

Q_SIGNALS:
    // On the owner's thread; `images` pairs with `targets`.
    void framesReady(int serial, const QList<tavimora::FrameTarget>& targets, const QList<QImage>& images);

private:
    struct Job
    {
        QVideoFrame frame;
        QTransform upright;
        QList<FrameTarget> targets;
        int serial = 0;
        bool fullRange = false;
    };
    void run();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::optional<Job> m_pending;
    bool m_stopping = false;
    int m_convertedCount = 0;
    bool m_fullRange = false;
    std::thread m_thread;
};

}
