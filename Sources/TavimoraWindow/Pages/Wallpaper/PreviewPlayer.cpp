#include "PreviewPlayer.h"

#include "Media/FrameConverter.h"
#include "Shell/WindowServices.h"

#include <QMediaPlayer>
#include <QTimer>
#include <QUrl>
#include <QVideoFrame>
#include <QVideoSink>

#include <algorithm>
#include <cmath>

namespace tavimora {

namespace {

// A frame that starts further than this from the target is one from before the seek.
constexpr double kStaleSeconds = 1.0;

}

PreviewPlayer::PreviewPlayer(const QString& path, WindowServices& services, QObject* parent)
    : QObject(parent)
{
    m_player = new QMediaPlayer(this);
    m_sink = new QVideoSink(this);
    // No audio output: the preview is silent by construction.
    m_player->setVideoSink(m_sink);
    m_player->setLoops(1);
    connect(m_sink, &QVideoSink::videoFrameChanged, this, &PreviewPlayer::frameArrived);
    // A 4K frame takes tens of milliseconds to become a full-size picture: it is made off the GUI thread,
    // at the size it is shown.
    m_converter = new FrameConverter(this);
    connect(m_converter, &FrameConverter::framesReady, this,
            [this](int serial, const QList<FrameTarget>&, const QList<QImage>& images) {
                if (!images.isEmpty())
                    pictureMade(serial, images.first());
            });
    connect(m_player, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus status) {
        // A seek asked for before the media was ready is asked again once it is.
        if ((status == QMediaPlayer::LoadedMedia || status == QMediaPlayer::BufferedMedia) && m_target)
            m_player->setPosition(static_cast<qint64>(std::llround(*m_target * 1000)));
        if (status == QMediaPlayer::EndOfMedia)
            m_player->pause();
    });

    m_limit = services.makeTimer(this);
    m_limit->setSingleShot(true);
    m_limit->setInterval(kSeekLimitMs);
    connect(m_limit, &QTimer::timeout, this, [this] { complete(false); });

    m_player->setSource(QUrl::fromLocalFile(path));
    m_player->pause();
}

PreviewPlayer::~PreviewPlayer()
{
    m_completed = nullptr;
    m_player->stop();
}

void PreviewPlayer::seek(double seconds, std::function<void(bool finished)> completed)
{
    if (m_completed)
        complete(false);
    m_target = std::max(m_lastFrame ? std::min(seconds, *m_lastFrame) : seconds, 0.0);
    m_seekStartedAt = m_submitted;
    m_completed = std::move(completed);
    m_limit->start();
    if (m_player->playbackState() != QMediaPlayer::PausedState)
        m_player->pause();
    m_player->setPosition(static_cast<qint64>(std::llround(*m_target * 1000)));
}

void PreviewPlayer::frameArrived(const QVideoFrame& frame)
{
    if (!frame.isValid())
        return;
    if (m_target && frame.startTime() >= 0 &&
        std::abs(frame.startTime() / 1e6 - *m_target) > kStaleSeconds)
        return;
    const QTransform upright = frame.rotationAngle() != QVideoFrame::Rotation0
                                   ? QTransform().rotate(int(frame.rotationAngle()))
                                   : QTransform();
    m_converter->submit(frame, upright, {FrameTarget{m_pictureSize, {}}}, ++m_submitted);
}

void PreviewPlayer::pictureMade(int serial, const QImage& picture)
{
    if (picture.isNull())
        return;
    m_picture = picture;
    Q_EMIT pictureChanged();
    if (m_completed && serial > m_seekStartedAt)
        complete(true);
}

void PreviewPlayer::complete(bool finished)
{
    m_limit->stop();
    m_target.reset();
    auto completed = std::move(m_completed);
    m_completed = nullptr;
    if (completed)
        completed(finished);
}

}
