#pragma once

#include "Media/FrameConverter.h"
#include "Media/PlayerLayer.h"

#include "Rendering/TrimRange.h"
#include "Rendering/VideoFit.h"
#include "Support/Result.h"

#include <QAudioOutput>
#include <QByteArray>
#include <QImage>
#include <QList>
#include <QMediaPlayer>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QTimer>
#include <QTransform>
#include <QVideoFrame>
#include <QVideoSink>

#include <functional>
#include <memory>
#include <optional>

namespace tavimora {

// One video file playing as a wallpaper. One object decodes once and feeds every screen that shows the
// same source: each screen gets its own PlayerLayer, all showing the same frames, so position, speed,
// pause and sound level are shared. It loops the whole clip or a trimmed range, lends a layer to a
// running transition, grabs the current frame, and samples the luminance of the newest frame for the
// flash guard. It decides nothing about when to play; main thread only.
class VideoWallpaper : public QObject
{
    Q_OBJECT
public:
    // The one load failure of our own; the player's own errors come as their own sentences.
    static QString noVideoTrackText() { return QStringLiteral("that file has no video track"); }
    // What a load stopped on purpose answers: not a failure of the file or the player.
    static QString stoppedBeforeOpenText()
    {
        return QStringLiteral("the video was stopped before it opened");
    }

    using LoadDone = std::function<void(const Result<QSize>&)>;

    // Nothing is read from the file until load().
    explicit VideoWallpaper(const QString& path, QObject* parent = nullptr);
    ~VideoWallpaper() override;

    QString path() const { return m_path; }

    // Opens the file and starts playing at `rate`; answers the displayed size. Calls that arrive while a
    // load runs get the same answer; after a successful load the answer comes at once (synchronously).
    // A failure leaves nothing behind, so the next load tries afresh.
    void load(LoadDone done = {});
    bool isLoading() const { return m_loading; }
    bool isLoaded() const;

    void play();
    void pause();
    bool isPlaying() const;
    bool isHeldByCaller() const { return m_heldByCaller; }

    double rate() const { return m_rate; }
    // Clamped into 0.1 ... 1.0; a playing video changes speed at once, a paused one at its next play().
    void setRate(double rate);
    double soundLevel() const { return m_soundLevel; }
    // Stored as given; the volume is clamped into 0 ... 1 and the player is muted at 0 or below.
    void setSoundLevel(double level);

    double position() const;
    double duration() const { return m_duration; }
    QSize naturalSize() const { return m_naturalSize; }
    QSize encodedSize() const { return m_encodedSize; }
    QTransform displayTransform() const { return m_displayTransform; }
    TrimRange trim() const { return m_trim; }
    // The periodic check follows a new trim at once; whole-clip looping and the boundary are chosen at load.
    void setTrim(const TrimRange& trim);

    // The first call after construction, prepareForRebuild() or stop() gives the main layer; every other
    // call makes a new layer on the same frames. The caller puts it into a surface's content item.
    PlayerLayer* makeLayer();
    // Detaches the layers before a placement pass hands them out again. Extra layers are deleted later
    // (hold them in a QPointer); a lent layer stays where it is.
    void prepareForRebuild();
    // Keeps one of this video's layers playing in a running transition; other items are ignored.
    void lend(QQuickItem* layer);
    // Takes a lent layer back out of its parent; anything else is ignored.
    void giveBack(QQuickItem* layer);
    // Pauses, drops the file, the observers and every layer's picture; load() may start again.
    void stop();

    // The frame shown now, upright; none when there is no frame to be had. Answers later, on the main
    // thread, unless this object is gone by then.
    void currentFrame(std::function<void(std::optional<QImage>)> done);

    // Mean luminance of each region (normalised displayed-frame coordinates) of the newest frame, read
    // from its luma plane at 128 x 72; none while there is no frame that has not been sampled already.
    std::optional<QList<double>> sampleLuminances(const QList<FitRect>& regions);
    std::optional<double> sampleLuminance();
    // Maps a region of the displayed frame onto the stored frame (a portrait clip is stored sideways).
    FitRect storedRegion(const FitRect& region) const;

    // On the software scene graph: a layer's size, window or look changed, so the newest frame is
    // converted again for the layers' targets (a paused video sends no new frame).
    void layerTargetChanged();
    // Converts frames once per distinct target on the software scene graph; null on the RHI path.
    FrameConverter* converter() const { return m_converter; }
    // The turn that makes a frame of this video upright: the frame's own, else the track's for a frame
    // still stored sideways.
    QTransform uprightTransform(const QVideoFrame& frame) const;

    // One line for the log: play state, rate, mute, volume and the item's state.
    QString mediaReport() const;

    // State for checks.
    PlayerLayer* mainLayer() const { return m_layer; }
    QList<PlayerLayer*> extraLayers() const;
    QList<PlayerLayer*> lentLayers() const;
    bool layerHandedOut() const { return m_layerHandedOut; }
    bool isLoopingWholeClip() const { return m_loopingWhole; }
    // Where the trimmed loop jumps back from, in seconds; none while the whole clip loops.
    std::optional<double> boundary() const { return m_boundary; }
    int frameCount() const { return m_frameSerial; }
    QMediaPlayer* player() { return m_player.get(); }

    // 128 x 72 mean-free luma grid of a frame as gray BGRA pixels; empty when the frame cannot be read.
    static QByteArray lumaGrid(const QVideoFrame& frame);
    static constexpr int kGridWidth = 128;
    static constexpr int kGridHeight = 72;

Q_SIGNALS:
    // A decoded frame reached the layers; told once the player's hand-over of it is over.
    void frameShown();
    // The player of a loaded video stopped on an error of its own and shows no more frames; once per load.
    void failed(const QString& reason);

private:
    void makePlayer();
    void openProbed(bool mayHaveTrack);
    void onMediaStatus(QMediaPlayer::MediaStatus status);
    void onError(QMediaPlayer::Error error, const QString& text);
    void playerFailed();
    void onFrame(const QVideoFrame& frame);
    void requestConversion();
    void onConverted(int serial, const QList<FrameTarget>& targets, const QList<QImage>& images);
    void onPosition(qint64 milliseconds);
    void finishLoad(const Result<QSize>& result);
    void startTrimWatch();
    void stopTrimWatch();
    void checkTrim();
    void seek(double seconds);
    void syncRate();
    QList<PlayerLayer*> allLayers() const;
    void dropLayer(PlayerLayer* layer);

    QString m_path;
    QAudioOutput m_audio;
    QVideoSink m_sink;
    std::unique_ptr<QMediaPlayer> m_player;
    PlayerLayer* m_layer = nullptr;
    QList<QPointer<PlayerLayer>> m_extraLayers;
    QList<QPointer<PlayerLayer>> m_lent;
    TrimRange m_trim = TrimRange::whole();
    QTimer m_periodic;
    QTimer m_boundaryTimer;
    QTimer m_loadLimit;
    std::optional<double> m_boundary;
    bool m_loopingWhole = false;
    bool m_seeking = false;
    QSize m_naturalSize;
    QSize m_encodedSize;
    QTransform m_displayTransform;
    double m_duration = -1;
    bool m_loading = false;
    int m_loadGeneration = 0;
    QList<LoadDone> m_waiting;
    bool m_loaded = false;
    bool m_layerHandedOut = false;
    double m_rate = 1.0;
    bool m_rateInSync = true;
    double m_soundLevel = 0;
    bool m_heldByCaller = false;
    bool m_running = false;
    QVideoFrame m_latestFrame;
    int m_frameSerial = 0;
    int m_sampledSerial = -1;
    int m_gridSerial = -1;
    QByteArray m_grid;
    QString m_lastError;
    bool m_failed = false;
    FrameConverter* m_converter = nullptr;
    bool m_conversionQueued = false;
};

}
