#include "Media/DecoderProbe.h"

#include <QAudioOutput>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMediaPlayer>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QVideoFrame>
#include <QVideoSink>

#include <memory>

namespace tavimora {

namespace {

// One clip's attempt: a muted player with a sink and no window; the first decoded frame answers yes.
class ProbeRun : public QObject
{
public:
    ProbeRun(const QString& path, std::function<void(bool)> done, QObject* context)
        : m_done(std::move(done)), m_context(context), m_hasContext(context != nullptr)
    {
        m_player.setVideoSink(&m_sink);
        m_player.setAudioOutput(&m_audio);
        m_audio.setMuted(true);
        connect(&m_sink, &QVideoSink::videoFrameChanged, this, [this](const QVideoFrame& frame) {
            if (frame.isValid() && frame.width() > 0 && frame.height() > 0)
                finish(true);
        });
        connect(&m_player, &QMediaPlayer::errorOccurred, this, [this](QMediaPlayer::Error error) {
            if (error != QMediaPlayer::NoError)
                finish(false);
        });
        connect(&m_player, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus status) {
            if (status == QMediaPlayer::InvalidMedia || status == QMediaPlayer::EndOfMedia)
                finish(false);
        });
        m_limit.setSingleShot(true);
        connect(&m_limit, &QTimer::timeout, this, [this] { finish(false); });
        m_limit.start(DecoderProbe::kClipLimitMs);
        m_player.setSource(QUrl::fromLocalFile(path));
        m_player.play();
    }

private:
    void finish(bool decoded)
    {
        if (m_finished)
            return;
        m_finished = true;
        m_limit.stop();
        m_player.disconnect(this);
        m_sink.disconnect(this);
        // Leave the player's own signal handling before it is torn down.
        QTimer::singleShot(0, this, [this, decoded] {
            m_player.stop();
            if (m_done && (!m_hasContext || m_context))
                m_done(decoded);
            deleteLater();
        });
    }

    QMediaPlayer m_player;
    QVideoSink m_sink;
    QAudioOutput m_audio;
    QTimer m_limit;
    std::function<void(bool)> m_done;
    QPointer<QObject> m_context;
    bool m_hasContext = false;
    bool m_finished = false;
};

struct Chain
{
    QString folder;
    QStringList pending;
    DecoderProbe::Measurement result;
    std::function<void(const DecoderProbe::Measurement&)> done;
    QPointer<QObject> context;
    bool hasContext = false;
};

void next(std::shared_ptr<Chain> chain)
{
    if (chain->hasContext && !chain->context)
        return;
    if (chain->pending.isEmpty()) {
        chain->result.support = CodecSupport::fromAnswers(chain->result.answers);
        if (chain->done)
            chain->done(chain->result);
        return;
    }
    const QString name = chain->pending.takeFirst();
    const QString clip = QDir(chain->folder).filePath(name + QStringLiteral(".mp4"));
    DecoderProbe::decodes(
        clip,
        [chain, name](bool decoded) {
            chain->result.answers.insert(name, decoded);
            next(chain);
        },
        chain->context);
}

}

void DecoderProbe::decodes(const QString& clipPath, std::function<void(bool)> done, QObject* context)
{
    if (!QFileInfo(clipPath).isFile()) {
        QPointer<QObject> guard(context);
        const bool hasContext = context != nullptr;
        QTimer::singleShot(0, QCoreApplication::instance(), [done = std::move(done), guard, hasContext] {
            if (done && (!hasContext || guard))
                done(false);
        });
        return;
    }
    new ProbeRun(clipPath, std::move(done), context);
}

void DecoderProbe::measure(const QString& clipsFolder, std::function<void(const Measurement&)> done,
                           QObject* context)
{
    auto chain = std::make_shared<Chain>();
    chain->folder = clipsFolder;
    chain->pending = CodecSupport::probeNames();
    chain->done = std::move(done);
    chain->context = context;
    chain->hasContext = context != nullptr;
    next(chain);
}

QString DecoderProbe::bundledClipsFolder()
{
    const QString exe = QCoreApplication::applicationDirPath();
    const QStringList candidates{
        exe + QStringLiteral("/probe"),
        exe + QStringLiteral("/../share/tavimora/probe"),
        exe + QStringLiteral("/../../Resources/probe"),
        exe + QStringLiteral("/../../../Resources/probe"),
    };
    for (const QString& candidate : candidates)
        if (QFileInfo(candidate + QStringLiteral("/h264.mp4")).isFile())
            return QDir::cleanPath(candidate);
    return QDir::cleanPath(candidates.first());
}

}
