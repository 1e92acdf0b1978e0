#include "Media/VideoWallpaper.h"

#include "Media/DecoderThreads.h"
#include "Media/DirectDecode.h"
#include "Media/MediaTools.h"
#include "Surfaces/RenderPath.h"

#include "Playback/FlashAnalyzer.h"

#include <QCoreApplication>
#include <QMediaMetaData>
#include <QRegularExpression>
#include <QThread>
#include <QThreadPool>
#include <QUrl>

#include <algorithm>
#include <utility>
#include <charconv>
#include <cmath>

namespace tavimora {

namespace {

// GStreamer answers a broken file within a moment; a file that never answers (a pipe, a stalled mount)
// must not keep a load waiting for ever.
constexpr int kLoadLimitMs = 15000;
constexpr int kPeriodicMs = 200;
constexpr double kBoundarySlack = 0.05;
constexpr int kFrameToolLimitMs = 20000;
constexpr int kProbeLimitMs = 10000;

// The clockwise quarter turns a track asks for, from the player's orientation tag ("rotate-90", 90 …).
int clockwiseDegrees(const QVariant& value)
{
    bool ok = false;
    int degrees = value.toInt(&ok);
    if (!ok) {
        // GStreamer's tag reads "rotate-270": the dash is a separator, not a sign.
        static const QRegularExpression number(QStringLiteral("(\\d+)\\s*$"));
        const QRegularExpressionMatch match = number.match(value.toString());
        if (!match.hasMatch())
            return 0;
        degrees = match.captured(1).toInt();
    }
    degrees %= 360;
    return degrees < 0 ? degrees + 360 : degrees;
}

QString floatText(double value)
{
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, float(value));
    QString text = QString::fromLatin1(buffer, int(result.ptr - buffer));
    if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')) &&
        !text.contains(QLatin1Char('n')))
        text += QStringLiteral(".0");
    return text;
}

}

VideoWallpaper::VideoWallpaper(const QString& path, QObject* parent) : QObject(parent), m_path(path)
{
    m_audio.setMuted(true);
    m_audio.setVolume(0);
    makePlayer();
    m_layer = new PlayerLayer(this);
    m_layer->setParent(this);
    connect(&m_sink, &QVideoSink::videoFrameChanged, this, &VideoWallpaper::onFrame);
    if (RenderPath::isSoftware()) {
        m_converter = new FrameConverter(this);
        connect(m_converter, &FrameConverter::framesReady, this, &VideoWallpaper::onConverted);
    }

    m_periodic.setInterval(kPeriodicMs);
    connect(&m_periodic, &QTimer::timeout, this, &VideoWallpaper::checkTrim);
    m_boundaryTimer.setSingleShot(true);
    m_boundaryTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_boundaryTimer, &QTimer::timeout, this, &VideoWallpaper::checkTrim);
    m_loadLimit.setSingleShot(true);
    connect(&m_loadLimit, &QTimer::timeout, this, [this] {
        if (m_loading && !m_loaded)
            finishLoad(Result<QSize>::failure(QStringLiteral("that file did not open in time")));
    });
}

void VideoWallpaper::makePlayer()
{
    if (m_player) {
        m_player->disconnect(this);
        m_player->setVideoSink(nullptr);
        m_player->setAudioOutput(nullptr);
        // It may still be inside one of its own signals: let it go once the event loop is back.
        m_player.release()->deleteLater();
    }
    m_player = std::make_unique<QMediaPlayer>();
    // GStreamer runs once a player exists; its decoders are made when a source is set.
    DecoderThreads::install();
    m_player->setAudioOutput(&m_audio);
    m_player->setVideoSink(&m_sink);
    connect(m_player.get(), &QMediaPlayer::mediaStatusChanged, this, &VideoWallpaper::onMediaStatus);
    connect(m_player.get(), &QMediaPlayer::errorOccurred, this, &VideoWallpaper::onError);
    connect(m_player.get(), &QMediaPlayer::positionChanged, this, &VideoWallpaper::onPosition);
}

VideoWallpaper::~VideoWallpaper()
{
    DecoderThreads::release(this);
    if (m_player)
        m_player->disconnect(this);
    m_sink.disconnect(this);
    const QList<PlayerLayer*> layers = allLayers();
    for (PlayerLayer* layer : layers) {
        layer->setParentItem(nullptr);
        delete layer;
    }
}

// ---- Loading

void VideoWallpaper::load(LoadDone done)
{
    if (m_loaded) {
        if (done)
            done(m_naturalSize);
        return;
    }
    if (done)
        m_waiting.append(std::move(done));
    if (m_loading)
        return;
    m_loading = true;
    m_lastError.clear();
    m_failed = false;
    m_rateInSync = false;
    m_loadLimit.start(kLoadLimitMs);
    const int generation = ++m_loadGeneration;
    // Measured first, off this thread: GStreamer sometimes says nothing at all about a broken file, and a
    // file without a picture should be told apart from one that does not play.
    QPointer<VideoWallpaper> self(this);
    const QString path = m_path;
    QThreadPool::globalInstance()->start([self, path, generation] {
        const MediaTools::VideoProbe probe = DirectDecode::measure(path, kProbeLimitMs);
        const std::optional<MediaTools::VideoTrack>& track = probe.track;
        // Without an answer the player opens the file and its own status decides; its decoder gets what
        // an unknown stream gets.
        const bool refused = probe.answered && !track;
        const QString readError = probe.error;
        const bool fullRange = track && track->fullRange;
        int threads = 1;
        if (track)
            threads =
                DecoderThreads::threadsFor(track->storedSize, track->frameRate, QThread::idealThreadCount());
        else if (!refused)
            threads = DecoderThreads::threadsFor(QSize(3840, 2160), 30, QThread::idealThreadCount());
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, generation, refused, readError, fullRange, threads] {
                if (self && self->m_loading && self->m_loadGeneration == generation) {
                    // The file could not be read (a failing disk): the load fails with that error.
                    if (!readError.isEmpty()) {
                        self->finishLoad(Result<QSize>::failure(readError));
                        return;
                    }
                    if (self->m_converter)
                        self->m_converter->setFullRange(fullRange);
                    DecoderThreads::want(self.data(), threads);
                    self->openProbed(!refused);
                }
            },
            Qt::QueuedConnection);
    });
}

void VideoWallpaper::openProbed(bool mayHaveTrack)
{
    if (!mayHaveTrack) {
        finishLoad(Result<QSize>::failure(noVideoTrackText()));
        return;
    }
    m_player->setLoops(1);
    m_player->setSource(QUrl::fromLocalFile(m_path));
    if (m_player->mediaStatus() == QMediaPlayer::InvalidMedia)
        onMediaStatus(QMediaPlayer::InvalidMedia);
}

void VideoWallpaper::onMediaStatus(QMediaPlayer::MediaStatus status)
{
    if (m_loading && !m_loaded) {
        if (status == QMediaPlayer::InvalidMedia) {
            const QString why = m_lastError.isEmpty() ? m_player->errorString() : m_lastError;
            finishLoad(Result<QSize>::failure(
                why.isEmpty() ? noVideoTrackText()
                              : QStringLiteral("that file could not be read as a video (%1)").arg(why)));
            return;
        }
        if (status != QMediaPlayer::LoadedMedia && status != QMediaPlayer::BufferedMedia &&
            status != QMediaPlayer::BufferingMedia)
            return;
        if (!m_player->hasVideo() && m_player->videoTracks().isEmpty()) {
            finishLoad(Result<QSize>::failure(noVideoTrackText()));
            return;
        }
        const QMediaMetaData meta =
            m_player->videoTracks().isEmpty() ? m_player->metaData() : m_player->videoTracks().first();
        QSize stored = meta.value(QMediaMetaData::Resolution).toSize();
        if (!stored.isValid() || stored.isEmpty())
            stored = m_player->metaData().value(QMediaMetaData::Resolution).toSize();
        if (!stored.isValid() || stored.isEmpty()) {
            finishLoad(Result<QSize>::failure(noVideoTrackText()));
            return;
        }
        QVariant orientation = meta.value(QMediaMetaData::Orientation);
        if (!orientation.isValid())
            orientation = m_player->metaData().value(QMediaMetaData::Orientation);
        QTransform transform;
        if (const int degrees = clockwiseDegrees(orientation))
            transform.rotate(degrees);
        const QRectF shown = transform.mapRect(QRectF(QPointF(0, 0), QSizeF(stored)));
        m_encodedSize = stored;
        m_displayTransform = transform;
        m_naturalSize =
            QSize(int(std::lround(std::abs(shown.width()))), int(std::lround(std::abs(shown.height()))));
        const qint64 ms = m_player->duration();
        m_duration = ms > 0 ? double(ms) / 1000.0 : -1;

        if (m_trim.isWholeClip(m_duration)) {
            m_loopingWhole = true;
            m_player->setLoops(QMediaPlayer::Infinite);
        } else {
            m_loopingWhole = false;
            m_player->setLoops(1);
        }
        m_loaded = true;
        startTrimWatch();
        m_heldByCaller = false;
        m_running = true;
        m_player->play();
        finishLoad(m_naturalSize);
        return;
    }
    if (!m_loaded)
        return;
    if (status == QMediaPlayer::InvalidMedia) {
        playerFailed();
        return;
    }
    if (status == QMediaPlayer::EndOfMedia && !m_loopingWhole) {
        // A trim whose end is open or lies past the clip runs into the clip's end: go round from its start
        // instead of standing still there.
        if (const auto target = m_trim.seekTo(std::max(m_duration, 0.0), m_duration)) {
            m_seeking = false;
            seek(*target);
        } else {
            m_player->setPosition(0);
        }
        if (m_running && !m_heldByCaller)
            m_player->play();
    }
}

void VideoWallpaper::onError(QMediaPlayer::Error error, const QString& text)
{
    if (error == QMediaPlayer::NoError)
        return;
    m_lastError = text;
    if (m_loading && !m_loaded)
        onMediaStatus(QMediaPlayer::InvalidMedia);
    else if (m_loaded)
        playerFailed();
}

void VideoWallpaper::playerFailed()
{
    // A pipeline that stopped on an error sends no further frame: whoever shows it must hear so, or the
    // screens keep its last picture while it reads as playing. GStreamer stops one this way when, for
    // one, its sink waits too long for a busy main thread to take a frame.
    if (std::exchange(m_failed, true))
        return;
    QString why = m_lastError.isEmpty() ? m_player->errorString() : m_lastError;
    while (why.endsWith(u'.'))
        why.chop(1);
    Q_EMIT failed(why.isEmpty() ? QStringLiteral("its player stopped")
                                : QStringLiteral("its player stopped: ") + why);
}

void VideoWallpaper::finishLoad(const Result<QSize>& result)
{
    m_loadLimit.stop();
    m_loading = false;
    if (!result.ok()) {
        // Nothing stays behind: a player that failed keeps stale errors and late bus messages, so the next
        // load starts with a new one.
        makePlayer();
        m_naturalSize = QSize();
        m_encodedSize = QSize();
        m_displayTransform = QTransform();
        m_duration = -1;
    }
    const QList<LoadDone> waiting = std::exchange(m_waiting, {});
    QPointer<VideoWallpaper> alive(this);
    for (const LoadDone& done : waiting) {
        done(result);
        if (!alive)
            return;
    }
}

bool VideoWallpaper::isLoaded() const
{
    return m_loaded && !m_player->source().isEmpty();
}

// ---- Playing

void VideoWallpaper::play()
{
    m_heldByCaller = false;
    m_running = true;
    if (!m_loaded)
        return;
    m_player->play();
    // A rate set right as playback resumes is lost: let the next position report apply it.
    if (m_player->playbackRate() != m_rate)
        m_rateInSync = false;
}

void VideoWallpaper::pause()
{
    m_heldByCaller = true;
    m_running = false;
    m_player->pause();
}

bool VideoWallpaper::isPlaying() const
{
    return m_player->playbackState() == QMediaPlayer::PlayingState;
}

void VideoWallpaper::setRate(double rate)
{
    m_rate = !(rate > 0.1) ? 0.1 : std::min(rate, 1.0);
    if (isPlaying())
        syncRate();
}

void VideoWallpaper::syncRate()
{
    if (!isPlaying())
        return;
    // The pipeline takes a new rate only once it runs; until the position moves after a new file, the
    // rate waits (onPosition applies it).
    if (!m_rateInSync)
        return;
    if (m_player->playbackRate() != m_rate)
        m_player->setPlaybackRate(m_rate);
}

void VideoWallpaper::setSoundLevel(double level)
{
    m_soundLevel = level;
    const double clamped = std::isnan(level) ? 0.0 : std::clamp(level, 0.0, 1.0);
    m_audio.setVolume(float(clamped));
    m_audio.setMuted(clamped <= 0);
}

double VideoWallpaper::position() const
{
    return double(m_player->position()) / 1000.0;
}

void VideoWallpaper::setTrim(const TrimRange& trim)
{
    m_trim = trim;
}

void VideoWallpaper::onPosition(qint64 milliseconds)
{
    if (!m_loaded)
        return;
    if (!m_rateInSync && isPlaying() && milliseconds > 0) {
        m_rateInSync = true;
        // The player remembers a rate it never gave the new pipeline: move off it and back.
        if (m_player->playbackRate() == m_rate && m_rate != 1.0)
            m_player->setPlaybackRate(1.0);
        if (m_player->playbackRate() != m_rate)
            m_player->setPlaybackRate(m_rate);
    }
    m_seeking = false;
    if (!m_boundary)
        return;
    const double seconds = double(milliseconds) / 1000.0;
    if (seconds >= *m_boundary) {
        checkTrim();
        return;
    }
    // Positions arrive about ten times a second: aim a timer at the boundary so the loop turns on time.
    if (isPlaying()) {
        const double rate = m_player->playbackRate() > 0 ? m_player->playbackRate() : 1.0;
        const double wait = (*m_boundary - seconds) / rate;
        if (wait < 0.3)
            m_boundaryTimer.start(std::max(0, int(std::lround(wait * 1000))));
    }
}

// ---- Trimmed loops

void VideoWallpaper::startTrimWatch()
{
    m_boundary.reset();
    if (!m_loopingWhole) {
        const double start = m_trim.start;
        // An open end or one past the clip turns at the clip's end.
        const double end = std::isfinite(m_trim.end) && (m_duration <= 0 || m_trim.end < m_duration)
                               ? m_trim.end
                               : m_duration;
        if (std::isfinite(end) && end > 0)
            m_boundary = std::max(start + kBoundarySlack, end - kBoundarySlack);
    }
    m_periodic.start();
}

void VideoWallpaper::stopTrimWatch()
{
    m_periodic.stop();
    m_boundaryTimer.stop();
    m_boundary.reset();
}

void VideoWallpaper::checkTrim()
{
    // A trim changed after a whole-clip load is kept by this check alone, as the clip itself still loops.
    if (!m_loaded || m_trim.isWholeClip(m_duration))
        return;
    double at = position();
    // At the boundary the loop has run out: ask as if at the trim's end.
    if (m_boundary && at >= *m_boundary)
        at = std::max(at, std::min(m_trim.end, m_duration));
    if (const auto target = m_trim.seekTo(at, m_duration))
        seek(*target);
}

void VideoWallpaper::seek(double seconds)
{
    if (m_seeking)
        return;
    m_seeking = true;
    m_boundaryTimer.stop();
    m_player->setPosition(qint64(std::llround(seconds * 1000.0)));
    // The position report after the seek clears the flag; this covers a player that sends none.
    QTimer::singleShot(300, this, [this] { m_seeking = false; });
}

// ---- Layers

PlayerLayer* VideoWallpaper::makeLayer()
{
    PlayerLayer* layer = nullptr;
    if (!m_layerHandedOut) {
        m_layerHandedOut = true;
        layer = m_layer;
    } else {
        layer = new PlayerLayer(this);
        layer->setParent(this);
        m_extraLayers.append(layer);
    }
    if (m_latestFrame.isValid())
        layer->showFrame(m_latestFrame);
    return layer;
}

void VideoWallpaper::dropLayer(PlayerLayer* layer)
{
    if (!layer || layer == m_layer)
        return;
    layer->setParentItem(nullptr);
    layer->deleteLater();
}

void VideoWallpaper::prepareForRebuild()
{
    const auto extras = std::exchange(m_extraLayers, {});
    for (const QPointer<PlayerLayer>& layer : extras)
        dropLayer(layer);
    const bool mainLent = std::any_of(m_lent.begin(), m_lent.end(),
                                      [this](const QPointer<PlayerLayer>& l) { return l == m_layer; });
    if (mainLent) {
        m_layerHandedOut = true;
    } else {
        m_layer->setParentItem(nullptr);
        m_layerHandedOut = false;
    }
}

void VideoWallpaper::lend(QQuickItem* item)
{
    auto* layer = qobject_cast<PlayerLayer*>(item);
    if (!layer || layer->video() != this)
        return;
    if (!m_lent.contains(layer))
        m_lent.append(layer);
    m_extraLayers.removeAll(layer);
}

void VideoWallpaper::giveBack(QQuickItem* item)
{
    auto* layer = qobject_cast<PlayerLayer*>(item);
    if (!layer || !m_lent.contains(layer))
        return;
    m_lent.removeAll(layer);
    if (layer == m_layer)
        m_layer->setParentItem(nullptr);
    else
        dropLayer(layer);
}

QList<PlayerLayer*> VideoWallpaper::extraLayers() const
{
    QList<PlayerLayer*> layers;
    for (const auto& layer : m_extraLayers)
        if (layer)
            layers.append(layer);
    return layers;
}

QList<PlayerLayer*> VideoWallpaper::lentLayers() const
{
    QList<PlayerLayer*> layers;
    for (const auto& layer : m_lent)
        if (layer)
            layers.append(layer);
    return layers;
}

QList<PlayerLayer*> VideoWallpaper::allLayers() const
{
    QList<PlayerLayer*> layers{m_layer};
    for (PlayerLayer* layer : extraLayers() + lentLayers())
        if (!layers.contains(layer))
            layers.append(layer);
    return layers;
}

void VideoWallpaper::onFrame(const QVideoFrame& frame)
{
    if (!frame.isValid() || !m_loaded)
        return;
    m_latestFrame = frame;
    ++m_frameSerial;
    for (PlayerLayer* layer : allLayers())
        layer->showFrame(frame);
    requestConversion();
    // This runs inside the sink's hand-over of the frame, which GStreamer waits for 300 ms and then
    // fails the whole pipeline on: whoever waits for frames (the launch's work) hears of it afterwards.
    QMetaObject::invokeMethod(this, &VideoWallpaper::frameShown, Qt::QueuedConnection);
}

QTransform VideoWallpaper::uprightTransform(const QVideoFrame& frame) const
{
    if (frame.rotationAngle() != QVideoFrame::Rotation0)
        return QTransform().rotate(int(frame.rotationAngle()));
    if (!m_displayTransform.isIdentity() && QSize(frame.width(), frame.height()) == m_encodedSize)
        return m_displayTransform;
    return {};
}

void VideoWallpaper::requestConversion()
{
    if (!m_converter || !m_loaded || !m_latestFrame.isValid())
        return;
    // One conversion per distinct size and look, however many screens share it.
    QList<FrameTarget> targets;
    for (PlayerLayer* layer : allLayers())
        if (const std::optional<FrameTarget> target = layer->target())
            if (!targets.contains(*target))
                targets.append(*target);
    if (!targets.isEmpty())
        m_converter->submit(m_latestFrame, uprightTransform(m_latestFrame), targets, m_frameSerial);
}

void VideoWallpaper::layerTargetChanged()
{
    if (!m_converter || m_conversionQueued)
        return;
    // Coalesced: a placement pass resizes and reparents several layers at once.
    m_conversionQueued = true;
    QTimer::singleShot(0, this, [this] {
        m_conversionQueued = false;
        requestConversion();
    });
}

void VideoWallpaper::onConverted(int serial, const QList<FrameTarget>& targets, const QList<QImage>& images)
{
    if (!m_loaded || !m_latestFrame.isValid() || serial > m_frameSerial)
        return;
    bool missing = false;
    for (PlayerLayer* layer : allLayers()) {
        const std::optional<FrameTarget> target = layer->target();
        if (!target)
            continue;
        const qsizetype index = targets.indexOf(*target);
        if (index < 0)
            missing = true;
        else if (index < images.size() && !images[index].isNull())
            layer->showImage(images[index]);
    }
    // A layer that changed while this frame converted waits for the next frame, unless none is coming.
    if (missing && serial == m_frameSerial)
        layerTargetChanged();
}

// ---- Stopping

void VideoWallpaper::stop()
{
    DecoderThreads::release(this);
    stopTrimWatch();
    m_running = false;
    m_player->pause();
    m_loopingWhole = false;
    m_player->setLoops(1);
    // No stop(): in Qt 6.4 it seeks the dropped file back to its start and waits for that frame (about
    // 0.3 s on the GUI thread, a still wallpaper meanwhile); the player is replaced just below anyway.
    m_player->setSource(QUrl());
    // A fresh player for the next load: the old one may still deliver messages about the dropped file.
    makePlayer();
    m_loaded = false;
    m_failed = false;
    ++m_loadGeneration;
    if (m_loading)
        finishLoad(Result<QSize>::failure(stoppedBeforeOpenText()));
    m_latestFrame = QVideoFrame();
    m_grid.clear();
    m_gridSerial = -1;

    const auto extras = std::exchange(m_extraLayers, {});
    const auto lent = std::exchange(m_lent, {});
    for (const auto& layer : extras + lent) {
        if (layer)
            layer->showFrame(QVideoFrame());
        dropLayer(layer);
    }
    m_layer->showFrame(QVideoFrame());
    m_layer->setParentItem(nullptr);
    m_layerHandedOut = false;
}

// ---- Frames

void VideoWallpaper::currentFrame(std::function<void(std::optional<QImage>)> done)
{
    if (!done)
        return;
    QPointer<VideoWallpaper> self(this);
    if (m_loaded && m_latestFrame.isValid()) {
        QVideoFrame frame = m_latestFrame;
        const QTransform upright = m_displayTransform;
        const QSize shown = m_naturalSize;
        QMetaObject::invokeMethod(
            this,
            [frame, upright, shown, done = std::move(done)]() mutable {
                QImage image = QVideoFrame(frame).toImage();
                if (image.isNull()) {
                    done(std::nullopt);
                    return;
                }
                // The conversion turns frames that carry their rotation; turn the rest here.
                if (!upright.isIdentity() && image.size() != shown)
                    image = image.transformed(upright);
                done(image.convertToFormat(QImage::Format_RGB32));
            },
            Qt::QueuedConnection);
        return;
    }
    // No decoded frame to hand: ask ffmpeg for the frame at the player's time off the main thread.
    const double at = m_loaded ? std::max(position(), 0.0) : 0.0;
    const QString path = m_path;
    QThreadPool::globalInstance()->start([self, path, at, done = std::move(done)]() mutable {
        std::optional<QImage> image = MediaTools::frameOrFirst(path, at, QSize(), kFrameToolLimitMs);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, image = std::move(image), done = std::move(done)]() mutable {
                if (self)
                    done(std::move(image));
            },
            Qt::QueuedConnection);
    });
}

namespace {

// Where a pixel's brightness sits in plane 0 of a frame format: a luma sample, or red, green and blue
// bytes to weigh. Read straight from the mapped plane, so no frame is ever converted whole.
struct LumaLayout
{
    int pixelBytes = 0; // 0: a format we cannot read
    int luma = -1;      // byte offset of the luma sample within a pixel, -1 for RGB
    int red = 0;
    int green = 0;
    int blue = 0;
    bool sixteenBit = false;
    bool tenBitLow = false; // ten bits in the low bits of a little-endian 16-bit sample
    bool isYuv() const { return luma >= 0; }
};

LumaLayout lumaLayout(QVideoFrameFormat::PixelFormat format)
{
    using F = QVideoFrameFormat;
    switch (format) {
    case F::Format_YUV420P:
    case F::Format_YUV422P:
    case F::Format_YV12:
    case F::Format_NV12:
    case F::Format_NV21:
    case F::Format_IMC1:
    case F::Format_IMC2:
    case F::Format_IMC3:
    case F::Format_IMC4:
    case F::Format_Y8:
        return {1, 0};
    case F::Format_P010:
    case F::Format_P016:
    case F::Format_Y16:
        return {2, 0, 0, 0, 0, true};
    case F::Format_YUV420P10:
        return {2, 0, 0, 0, 0, true, true};
    case F::Format_YUYV:
        return {2, 0};
    case F::Format_UYVY:
        return {2, 1};
    case F::Format_AYUV:
    case F::Format_AYUV_Premultiplied:
        return {4, 1};
    // Packed RGB, named in byte order.
    case F::Format_ARGB8888:
    case F::Format_ARGB8888_Premultiplied:
    case F::Format_XRGB8888:
        return {4, -1, 1, 2, 3};
    case F::Format_BGRA8888:
    case F::Format_BGRA8888_Premultiplied:
    case F::Format_BGRX8888:
        return {4, -1, 2, 1, 0};
    case F::Format_ABGR8888:
    case F::Format_XBGR8888:
        return {4, -1, 3, 2, 1};
    case F::Format_RGBA8888:
    case F::Format_RGBX8888:
        return {4, -1, 0, 1, 2};
    default:
        return {};
    }
}

}

QByteArray VideoWallpaper::lumaGrid(const QVideoFrame& source)
{
    QVideoFrame frame(source);
    if (!frame.isValid() || frame.width() < 1 || frame.height() < 1)
        return {};
    const QVideoFrameFormat::PixelFormat format = frame.pixelFormat();
    const LumaLayout layout = lumaLayout(format);
    if (layout.pixelBytes == 0 || !frame.map(QVideoFrame::ReadOnly))
        return {};
    const uchar* plane = frame.bits(0);
    const int stride = frame.bytesPerLine(0);
    const qsizetype planeBytes = frame.mappedBytes(0);
    if (!plane || stride < 1) {
        frame.unmap();
        return {};
    }
    const bool videoRange = layout.isYuv() &&
                            frame.surfaceFormat().colorRange() != QVideoFrameFormat::ColorRange_Full &&
                            format != QVideoFrameFormat::Format_Y8 && format != QVideoFrameFormat::Format_Y16;

    QByteArray grid(kGridWidth * kGridHeight * 4, char(0));
    auto* out = reinterpret_cast<uchar*>(grid.data());
    const int w = frame.width();
    const int h = frame.height();
    for (int gy = 0; gy < kGridHeight; ++gy) {
        const int y = std::min(h - 1, int((gy + 0.5) * h / kGridHeight));
        for (int gx = 0; gx < kGridWidth; ++gx) {
            const int x = std::min(w - 1, int((gx + 0.5) * w / kGridWidth));
            const qsizetype offset = qsizetype(y) * stride + qsizetype(x) * layout.pixelBytes;
            int value = 0;
            if (planeBytes <= 0 || offset + layout.pixelBytes <= planeBytes) {
                const uchar* pixel = plane + offset;
                if (!layout.isYuv()) {
                    // Rec. 709 weights on the encoded bytes: the grid holds gray, which the analyzer
                    // linearises.
                    value =
                        (54 * pixel[layout.red] + 183 * pixel[layout.green] + 19 * pixel[layout.blue]) >> 8;
                } else if (layout.tenBitLow) {
                    value = std::min(255, (pixel[0] | (pixel[1] << 8)) >> 2);
                } else if (layout.sixteenBit) {
                    // Little-endian: the high byte carries the top eight bits.
                    value = pixel[1];
                } else {
                    value = pixel[layout.luma];
                }
            }
            if (videoRange)
                value = std::clamp((value - 16) * 255 / 219, 0, 255);
            uchar* cell = out + (qsizetype(gy) * kGridWidth + gx) * 4;
            cell[0] = cell[1] = cell[2] = uchar(value);
            cell[3] = 255;
        }
    }
    frame.unmap();
    return grid;
}

std::optional<QList<double>> VideoWallpaper::sampleLuminances(const QList<FitRect>& regions)
{
    if (!m_loaded || !m_latestFrame.isValid())
        return std::nullopt;
    // Like a video output, a frame is handed out once: a repeat would count the same picture twice.
    if (m_frameSerial == m_sampledSerial)
        return std::nullopt;
    if (m_gridSerial != m_frameSerial) {
        m_grid = lumaGrid(m_latestFrame);
        m_gridSerial = m_frameSerial;
    }
    if (m_grid.isEmpty())
        return std::nullopt;
    m_sampledSerial = m_frameSerial;

    const int w = kGridWidth;
    const int h = kGridHeight;
    const int stride = w * 4;
    QList<double> values;
    values.reserve(regions.size());
    for (const FitRect& region : regions) {
        const FitRect r = storedRegion(region);
        const auto cut = [](double v) { return std::isfinite(v) ? std::trunc(v) : 0.0; };
        const int x0 = int(std::clamp(cut(r.x * w), 0.0, double(w - 1)));
        const int y0 = int(std::clamp(cut(r.y * h), 0.0, double(h - 1)));
        const int x1 = int(std::max(std::min(cut((r.x + r.width) * w), double(w)), double(x0 + 1)));
        const int y1 = int(std::max(std::min(cut((r.y + r.height) * h), double(h)), double(y0 + 1)));
        const qsizetype offset = qsizetype(y0) * stride + qsizetype(x0) * 4;
        values.append(
            FlashAnalyzer::meanLuminance(reinterpret_cast<const uchar*>(m_grid.constData()) + offset,
                                         m_grid.size() - offset, x1 - x0, y1 - y0, stride, 1));
    }
    return values;
}

std::optional<double> VideoWallpaper::sampleLuminance()
{
    const std::optional<QList<double>> values = sampleLuminances({FitRect::unit()});
    if (!values || values->isEmpty())
        return std::nullopt;
    return values->first();
}

FitRect VideoWallpaper::storedRegion(const FitRect& region) const
{
    if (m_encodedSize.width() < 1 || m_encodedSize.height() < 1 || m_displayTransform.isIdentity())
        return region;
    const double sw = m_encodedSize.width();
    const double sh = m_encodedSize.height();
    const QRectF shown = m_displayTransform.mapRect(QRectF(0, 0, sw, sh));
    const QRectF part(shown.left() + region.x * shown.width(), shown.top() + region.y * shown.height(),
                      region.width * shown.width(), region.height * shown.height());
    const QRectF stored = m_displayTransform.inverted().mapRect(part);
    return FitRect{stored.left() / sw, stored.top() / sh, stored.width() / sw, stored.height() / sh};
}

QString VideoWallpaper::mediaReport() const
{
    QString state;
    const QMediaPlayer::MediaStatus status = m_player->mediaStatus();
    if (m_player->playbackState() == QMediaPlayer::PlayingState) {
        if (status == QMediaPlayer::LoadingMedia || status == QMediaPlayer::BufferingMedia ||
            status == QMediaPlayer::StalledMedia) {
            const char* reason = status == QMediaPlayer::LoadingMedia     ? "loading"
                                 : status == QMediaPlayer::BufferingMedia ? "buffering"
                                                                          : "stalled";
            state = QStringLiteral("WAITING (") + QLatin1String(reason) + QStringLiteral(")");
        } else {
            state = QStringLiteral("playing");
        }
    } else {
        state = QStringLiteral("PAUSED");
    }
    const double rate = isPlaying() ? m_player->playbackRate() : 0.0;
    QString item;
    if (m_player->source().isEmpty() || status == QMediaPlayer::NoMedia)
        item = QStringLiteral("none");
    else if (status == QMediaPlayer::InvalidMedia || m_player->error() != QMediaPlayer::NoError)
        item = QStringLiteral("FAILED");
    else if (status == QMediaPlayer::LoadingMedia)
        item = QStringLiteral("not ready");
    else
        item = QStringLiteral("ready");
    return state + QStringLiteral(", rate ") + floatText(rate) + QStringLiteral(", muted ") +
           (m_audio.isMuted() ? QStringLiteral("true") : QStringLiteral("false")) +
           QStringLiteral(", volume ") + QString::number(int(m_audio.volume() * 100.0f)) +
           QStringLiteral("%, item ") + item;
}

}
