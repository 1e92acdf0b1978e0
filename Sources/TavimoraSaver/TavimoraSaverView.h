#pragma once

#include "Media/PictureReads.h"
#include "Playback/FlashAnalyzer.h"
#include "Rendering/VideoFit.h"
#include "Screensaver/SaverPlan.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QPointer>
#include <QQuickWindow>
#include <QTimer>

#include <memory>
#include <optional>

namespace tavimora {

class AnimatedWallpaper;
class PlayerLayer;
class SlotItem;
class VideoWallpaper;

Q_DECLARE_LOGGING_CATEGORY(saverLog)

// One screen's screen-saver view: reads the plan the application writes, plays what it names for this
// screen (a video, a still or animated image, or the still that stands for a web page), looks at the
// plan again every 3 s and holds or pauses content that flashes. It never writes anything; the host
// decides when it starts and stops.
class TavimoraSaverView : public QQuickWindow
{
    Q_OBJECT
public:
    // `frame` is the view's bounds in points; `screen` the screen it covers (the primary one when null).
    TavimoraSaverView(const QSize& frame, bool isPreview, QScreen* screen);
    ~TavimoraSaverView() override;

    static constexpr int planWatchMilliseconds = 3000;

    bool hasConfigureSheet() const { return false; }
    void startAnimation();
    void stopAnimation() { tearDown(QStringLiteral("stopAnimation")); }
    // The window the view drew into is gone.
    void leftWindow() { tearDown(QStringLiteral("left its window")); }
    // Stops watching and playing; logs the reason once when anything was running.
    void tearDown(const QString& reason);

    // $TAVIMORA_SAVER_PLAN, else the plan beside the user's settings.
    static QString planPath();
    QString screenID() const;
    QString mark() const { return m_mark; }
    bool isPreview() const { return m_preview; }
    QSize bounds() const { return m_bounds; }

    // State for checks.
    std::optional<SaverContent> playing() const { return m_playing; }
    VideoWallpaper* video() const;
    SlotItem* slotItem() const { return m_slot; }
    bool isWatchingPlan() const { return m_watch.isActive(); }
    bool isWatchingFlashes() const { return m_flashTimer.isActive(); }
    const QTimer& flashSampler() const { return m_flashTimer; }
    // Runs one look at the plan now instead of waiting for the timer.
    void followPlan();

private:
    void build();
    void showContent(const SaverContent& content, const SaverPlan& plan);
    void showImage(const QString& file, const QString& name, const SaverContent& content,
                   const SaverPlan& plan);
    void placeImage(const DecodedImage& image, const QString& name, const SaverContent& content,
                    const SaverPlan& plan);
    void showVideo(const QString& name, const SaverContent& content, const SaverPlan& plan);
    void clear();
    void watchForFlashes(VideoWallpaper* video, const FitRect& region, const QString& name);
    VideoPlacement placementFor(int width, int height, const SaverContent& content) const;

    QSize m_bounds;
    bool m_preview = false;
    QPointer<QScreen> m_screen;
    SlotItem* m_slot = nullptr;
    // Shared with every other view of this process that shows the same clip the same way, so a clip on
    // several screens is decoded once; each view still holds only its own screen.
    struct SharedClip;
    std::shared_ptr<SharedClip> m_clip;
    QPointer<PlayerLayer> m_layer;
    std::unique_ptr<AnimatedWallpaper> m_animation;
    // Pictures are read as the screens read them, off the thread that answers input: the first frame
    // shows at once, an animation plays once its frames are learned. Shared with every other view of this
    // process that shows the same file, so the screens hold one decode of it. What the content shown
    // before asked for is dropped: `m_shown` counts the contents shown.
    struct SharedPicture;
    std::shared_ptr<SharedPicture> m_picture;
    quint64 m_shown = 0;
    std::optional<SaverContent> m_playing;
    std::optional<QDateTime> m_planStamp;
    QTimer m_watch;
    QTimer m_flashTimer;
    FlashAnalyzer m_flashAnalyzer;
    // The flash watch's own monotonic clock: the media time jumps back at every loop.
    QElapsedTimer m_flashClock;
    bool m_running = false;
    QString m_mark;
};

}
