/*
 * Finds out which video codecs this machine decodes by playing a sample clip for each, and stores
 * the answers as JSON with a fingerprint of the media setup. measure starts a thread on which next
 * takes one name at a time, decodes plays its clip through a ProbeRun, and the answer leads back
 * to next until no name is left. The result is then posted to the application's thread. measure
 * does not touch the cache file: remembered and remember do, with a fingerprint the caller passes
 * in.
 */
#include "Media/DecoderProbe.h"

#include "Support/AtomicFile.h"
#include "Support/Json.h"
#include "Support/Paths.h"

#include <QAudioOutput>
#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMediaPlayer>
#include <QPointer>
#include <QThread>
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
    // Connects its handlers before it sets the source and plays, so that an early error or frame
    // is not missed. The object is its own owner: finish ends in deleteLater, so it must be made
    // with new on a thread that runs an event loop.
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
            // Reaching the end without a usable frame counts as a failure, since such a frame
            // would have finished the run already.
            if (status == QMediaPlayer::InvalidMedia || status == QMediaPlayer::EndOfMedia)
                finish(false);
        });
        m_limit.setSingleShot(true);
        connect(&m_limit, &QTimer::timeout, this, [this] { finish(false); });
        // A clip that brings neither a frame nor an error would otherwise hold up the rest of the
        // chain for good.
        m_limit.start(DecoderProbe::kClipLimitMs);
        m_player.setSource(QUrl::fromLocalFile(path));
        m_player.play();
    }

private:
    void finish(bool decoded)
    {
        // Only the first outcome counts. One broken clip can report both an error and invalid
        // media, and a second pass would call the callback twice.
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
    // A QPointer is null both when no context was given and when it has since been destroyed. This
    // flag tells the two apart: the first still gets its answer, the second does not.
    bool m_hasContext = false;
    bool m_finished = false;
};

// What one measurement carries from clip to clip. The callbacks share ownership of it, so it lives
// until the last of them is gone.
struct Chain
{
    QString folder;
    QStringList pending;
    DecoderProbe::Measurement result;
    std::function<void(const DecoderProbe::Measurement&)> done;
    QPointer<QObject> context;
    bool hasContext = false;
};

// Handles one clip and returns; the answer calls it again. decodes always answers from a later
// turn of the event loop, so the calls do not pile up on the stack. If a given context has been
// destroyed, the chain stops and done is not called.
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

// Answers through done, later and once, whether a frame of the clip could be decoded; a missing
// file answers false. If the context is destroyed first, done is not called.
void DecoderProbe::decodes(const QString& clipPath, std::function<void(bool)> done, QObject* context)
{
    if (!QFileInfo(clipPath).isFile()) {
        QPointer<QObject> guard(context);
        const bool hasContext = context != nullptr;
        // Answered on the asking thread, which may be the probe's own.
        QTimer::singleShot(0, [done = std::move(done), guard, hasContext] {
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
    // The media stack waits on its pipeline's state changes in the calling thread, up to a second each;
    // on a busy machine the window would stop answering for that long. The clips play on a thread of
    // their own and only the answer comes back.
    auto* thread = new QThread;
    thread->setObjectName(QStringLiteral("decoder probe"));
    auto* anchor = new QObject;
    anchor->moveToThread(thread);
    // finished is emitted by the ending thread, which still carries out deferred deletions
    // afterwards, so the anchor is deleted on the thread it lives in.
    QObject::connect(thread, &QThread::finished, anchor, &QObject::deleteLater);
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);

    QPointer<QObject> guard(context);
    const bool hasContext = context != nullptr;
    // The chain is given no context of its own. With one that had been destroyed, next would
    // return without calling done, and the thread would never be told to quit.
    auto chain = std::make_shared<Chain>();
    chain->folder = clipsFolder;
    chain->pending = CodecSupport::probeNames();
    chain->done = [thread, guard, hasContext, done = std::move(done)](const Measurement& measured) {
        // The context is checked on the application's thread, just before the call, and not on the
        // probe's thread.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [guard, hasContext, done, measured] {
                if (done && (!hasContext || guard))
                    done(measured);
            },
            Qt::QueuedConnection);
        // The event loop ends only after the current handler returns, so the last ProbeRun still
        // gets to schedule its own deletion.
        thread->quit();
    };
    // Running next through the anchor puts it on the new thread, so the players are created there
    // too. The call waits in the queue until the thread's event loop starts.
    QMetaObject::invokeMethod(anchor, [chain] { next(chain); }, Qt::QueuedConnection);
    thread->start();
}

// The first folder that holds h264.mp4 wins. When none does, the first candidate is returned
// anyway, and clips missing from it answer false.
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

namespace {

QStringList pluginFolders()
{
    QStringList folders;
    for (const char* variable : {"GST_PLUGIN_SYSTEM_PATH_1_0", "GST_PLUGIN_SYSTEM_PATH", "GST_PLUGIN_PATH_1_0",
                                 "GST_PLUGIN_PATH"})
        for (const QString& part : qEnvironmentVariable(variable).split(u':', Qt::SkipEmptyParts))
            folders << part;
    for (const QString& lib : {QStringLiteral("/usr/lib/x86_64-linux-gnu"), QStringLiteral("/usr/lib/aarch64-linux-gnu"),
                               QStringLiteral("/usr/lib64"), QStringLiteral("/usr/lib"),
                               QStringLiteral("/usr/local/lib")})
        folders << lib + QStringLiteral("/gstreamer-1.0");
    return folders;
}

QStringList libraryFolders()
{
    return {QStringLiteral("/usr/lib/x86_64-linux-gnu"), QStringLiteral("/usr/lib/aarch64-linux-gnu"),
            QStringLiteral("/usr/lib64"), QStringLiteral("/usr/lib"), QStringLiteral("/usr/local/lib")};
}

// Hashes each file's path, size and modification time, not its contents, which keeps large
// libraries cheap to cover. Sorting by name matters: the same files in another order would give
// another hash. A folder that does not exist adds nothing.
void addListing(QCryptographicHash& hash, const QString& folder, const QStringList& patterns)
{
    const QFileInfoList files = QDir(folder).entryInfoList(patterns, QDir::Files, QDir::Name);
    for (const QFileInfo& file : files)
        hash.addData(QStringLiteral("%1 %2 %3\n")
                         .arg(file.absoluteFilePath())
                         .arg(file.size())
                         .arg(file.lastModified().toMSecsSinceEpoch())
                         .toUtf8());
}

}

QString DecoderProbe::fingerprint()
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(QByteArray(QByteArray("qt ") + qVersion() + "\n"));
    for (const QString& folder : pluginFolders())
        addListing(hash, folder, {QStringLiteral("*.so")});
    // The decoders themselves live in the codec libraries the plugins load.
    for (const QString& folder : libraryFolders())
        addListing(hash, folder,
                   {QStringLiteral("libavcodec.so.*"), QStringLiteral("libdav1d.so.*"), QStringLiteral("libvpx.so.*"),
                    QStringLiteral("libaom.so.*"), QStringLiteral("libgstreamer-1.0.so.*")});
    // Replaced clips could give other answers, so they have to change the fingerprint as well.
    addListing(hash, bundledClipsFolder(), {QStringLiteral("*.mp4")});
    return QString::fromLatin1(hash.result().toHex());
}

QString DecoderProbe::defaultCacheFile()
{
    return Paths::cacheFolder() + QStringLiteral("/decoders.json");
}

// Gives back all the answers or none. One probe name without a true or false voids the file, so
// adding a name to the probe list leads to a new measurement.
std::optional<DecoderProbe::Measurement> DecoderProbe::remembered(const QString& cacheFile,
                                                                  const QString& fingerprint)
{
    const AtomicFile::ReadResult read = AtomicFile::read(cacheFile, 64 * 1024);
    if (read.status != AtomicFile::ReadStatus::ok)
        return std::nullopt;
    const QJsonObject root = QJsonDocument::fromJson(read.bytes).object();
    // Bytes that are not JSON give an empty object, whose fingerprint reads as an empty string.
    // The second test keeps that from matching an empty fingerprint.
    if (root.value(QStringLiteral("fingerprint")).toString() != fingerprint || fingerprint.isEmpty())
        return std::nullopt;
    const QJsonObject answers = root.value(QStringLiteral("answers")).toObject();
    Measurement measurement;
    for (const QString& name : CodecSupport::probeNames()) {
        const QJsonValue value = answers.value(name);
        if (!value.isBool())
            return std::nullopt;
        measurement.answers.insert(name, value.toBool());
    }
    // Worked out anew from the answers, so a change to the rules in fromAnswers also applies to
    // files written earlier.
    measurement.support = CodecSupport::fromAnswers(measurement.answers);
    return measurement;
}

QString DecoderProbe::remember(const QString& cacheFile, const QString& fingerprint,
                               const Measurement& measurement)
{
    QJsonObject answers;
    for (auto it = measurement.answers.begin(); it != measurement.answers.end(); ++it)
        answers.insert(it.key(), it.value());
    const QJsonObject root{{QStringLiteral("fingerprint"), fingerprint}, {QStringLiteral("answers"), answers}};
    const Result<QByteArray> bytes = Json::writePretty(root);
    if (!bytes.ok())
        return bytes.error();
    return AtomicFile::write(cacheFile, *bytes);
}

}
