#include "Repackaging.h"

#include "AppDelegate.h"
#include "AppLog.h"
#include "ImportRoad.h"

#include "Library/LibraryRules.h"
#include "Media/MediaTools.h"
#include "Processes/ProcessRunner.h"
#include "Processes/ToolLocator.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>

namespace tavimora {

namespace {

constexpr int kFailureLength = 400;

// One ffmpeg run: its exit status (-1 when it never started) and what it wrote to its error output.
std::pair<int, QString> runFfmpeg(const QString& ffmpeg, const QStringList& arguments,
                                  const std::shared_ptr<CancelToken>& cancel, int limitMs)
{
    RunOptions options = MediaTools::toolOptions();
    options.cancel = cancel;
    options.timeLimitMs = limitMs;
    const RunResult result = ProcessRunner::run(
        ffmpeg, QStringList{QStringLiteral("-nostdin"), QStringLiteral("-hide_banner")} + arguments, options);
    if (result.exitCode == -1) {
        QString reason = result.error;
        if (reason.startsWith(ProcessRunner::kLaunchFailure))
            reason =
                QStringLiteral("ffmpeg would not start: ") + reason.mid(ProcessRunner::kLaunchFailure.size());
        return {-1, reason};
    }
    if (result.timedOut)
        return {-1, QStringLiteral("ffmpeg took longer than %1 s and was stopped").arg(limitMs / 1000)};
    if (MediaTools::ranOutOfMemory(result))
        return {-1, MediaTools::outOfMemorySentence(QStringLiteral("ffmpeg"))};
    return {result.cancelled ? -1 : result.exitCode, result.error};
}

// What ffprobe's JSON says of the file's first video stream: never ffmpeg's description, which prints the
// file's name and metadata among the stream lines. None when ffprobe is missing or fails.
std::optional<QByteArray> firstVideoStream(const QString& file, const QString& ffmpeg,
                                           const std::shared_ptr<CancelToken>& cancel, int limitMs)
{
    const std::optional<QString> ffprobe = ToolLocator::findBeside(QStringLiteral("ffprobe"), ffmpeg);
    if (!ffprobe)
        return std::nullopt;
    RunOptions options = MediaTools::toolOptions();
    options.cancel = cancel;
    options.timeLimitMs = limitMs;
    options.binaryOutput = true;
    const RunResult run = ProcessRunner::run(*ffprobe, Repackaging::probeArguments(file), options);
    if (run.exitCode != 0 || run.cancelled || run.timedOut)
        return std::nullopt;
    return run.rawOutput;
}

bool hasStream(const QByteArray& json)
{
    return !QJsonDocument::fromJson(json).object().value(QStringLiteral("streams")).toArray().isEmpty();
}

QString nameOf(const QString& path)
{
    return LibraryRules::lastComponent(path);
}

}

struct Repackaging::Batch
{
    QList<QString> paths;
    std::shared_ptr<PendingShow> show;
    qsizetype index = 0;
    QList<PlayableCopy> copies;
    QList<QString> copiedFrom; // each copy's source, by position
    QList<QString> failed;     // sources that gave no playable copy
    QList<QString> failedNames;
    bool withTheImport = false; // the copies are handed to the import, which answers for them
};

Repackaging::Repackaging(AppDelegate& delegate, ImportRoad& road) : m_delegate(delegate), m_road(road) {}

Repackaging::~Repackaging()
{
    m_shutdown->cancel();
    m_pool.waitForDone();
}

QString Repackaging::copyName(const QString& source)
{
    const QString name = nameOf(source);
    const QString extension = LibraryRules::extensionOf(name);
    return (extension.isEmpty() ? name : name.left(name.size() - extension.size() - 1)) +
           QStringLiteral(".mp4");
}

qint64 Repackaging::copyLimit(qint64 sourceBytes)
{
    return std::max<qint64>(sourceBytes, 0) * kCopyLimitFactor + kCopyLimitMargin;
}

QStringList Repackaging::copyArguments(const QString& source, const QString& output, bool hevc,
                                       qint64 limitBytes)
{
    QStringList arguments{QStringLiteral("-v"),
                          QStringLiteral("error"),
                          QStringLiteral("-y"),
                          QStringLiteral("-i"),
                          source,
                          QStringLiteral("-map"),
                          QStringLiteral("0:v:0"),
                          QStringLiteral("-map"),
                          QStringLiteral("0:a:0?"),
                          QStringLiteral("-c:v"),
                          QStringLiteral("copy")};
    // Players that read MP4 want HEVC tagged as hvc1, not ffmpeg's default hev1.
    if (hevc)
        arguments << QStringLiteral("-tag:v") << QStringLiteral("hvc1");
    arguments << QStringLiteral("-c:a") << QStringLiteral("aac") << QStringLiteral("-movflags")
              << QStringLiteral("+faststart") << QStringLiteral("-fs") << QString::number(limitBytes)
              << output;
    return arguments;
}

QStringList Repackaging::probeArguments(const QString& source)
{
    return {QStringLiteral("-v"),  QStringLiteral("error"),         QStringLiteral("-select_streams"),
            QStringLiteral("v:0"), QStringLiteral("-show_entries"), QStringLiteral("stream=codec_name"),
            QStringLiteral("-of"), QStringLiteral("json"),          source};
}

bool Repackaging::isHevc(const QByteArray& json)
{
    const QJsonArray streams =
        QJsonDocument::fromJson(json).object().value(QStringLiteral("streams")).toArray();
    return !streams.isEmpty() && streams.first()
                                         .toObject()
                                         .value(QStringLiteral("codec_name"))
                                         .toString()
                                         .compare(QStringLiteral("hevc"), Qt::CaseInsensitive) == 0;
}

Repackaging::PlayableCopy Repackaging::playableCopy(const QString& source, const QString& ffmpeg,
                                                    const std::shared_ptr<CancelToken>& cancel,
                                                    int runLimitMs)
{
    PlayableCopy result;
    Result<WorkFolder> made = WorkFolder::make(WorkFolder::kRepackPrefix);
    if (!made) {
        result.failure.description = QStringLiteral("no temporary folder");
        return result;
    }
    auto folder = std::make_shared<WorkFolder>(std::move(made).value());
    const QString output = folder->filePath(copyName(source));

    // The copy takes the first video stream ("-map 0:v:0"); players that read MP4 want HEVC tagged. An
    // ffprobe that is missing or fails counts as no HEVC; the copy then goes on untagged.
    const std::optional<QByteArray> original = firstVideoStream(source, ffmpeg, cancel, runLimitMs);
    const bool hevc = original && isHevc(*original);

    const qint64 limit = copyLimit(QFileInfo(source).size());
    auto [status, text] = runFfmpeg(ffmpeg, copyArguments(source, output, hevc, limit), cancel, runLimitMs);
    const QFileInfo written(output);
    // ffmpeg ends well when it stops at the size given; a copy that reached it is cut short.
    if (status == 0 && written.isFile() && written.size() >= limit) {
        status = -1;
        text =
            QStringLiteral("its MP4 copy grew past %1 MB, %2 times the file's size and %3 MB more, and was "
                           "stopped")
                .arg(limit / (1024 * 1024))
                .arg(kCopyLimitFactor)
                .arg(kCopyLimitMargin / (1024 * 1024));
    } else if (status == 0 && written.isFile() && written.size() > 0) {
        // A demuxer that could not build its index (a file whose tables claim more than the bound
        // allows) can leave a copy with no stream in it and still end well.
        const std::optional<QByteArray> copied = firstVideoStream(output, ffmpeg, cancel, runLimitMs);
        if (!copied || hasStream(*copied)) {
            result.copy = output;
            result.folder = std::move(folder);
            return result;
        }
        status = -1;
        text = QStringLiteral("ffmpeg's copy holds no video");
    }
    folder->remove();
    result.failure.description =
        text.trimmed().isEmpty() ? QStringLiteral("ffmpeg ended with status %1 and left no copy").arg(status)
                                 : text.left(kFailureLength);
    return result;
}

QList<std::pair<QString, QString>> Repackaging::unfinished() const
{
    QList<std::pair<QString, QString>> files;
    for (const std::shared_ptr<Batch>& batch : m_batches) {
        for (const QString& source : std::as_const(batch->failed))
            files.append({source, QStringLiteral("it has no video this computer can play")});
        if (!batch->withTheImport)
            for (const QString& source : std::as_const(batch->copiedFrom))
                files.append({source, LibraryRules::cutShortByQuit()});
        for (qsizetype at = batch->index; at < batch->paths.size(); ++at)
            files.append({batch->paths.at(at), LibraryRules::cutShortByQuit()});
    }
    return files;
}

Repackaging::Snapshot Repackaging::snapshot() const
{
    return {m_delegate.model().assignments(), m_delegate.content(), m_delegate.model().playlists()};
}

void Repackaging::importRepackaged(const QList<QString>& paths, std::shared_ptr<PendingShow> show)
{
    if (paths.isEmpty())
        return;
    QStringList names;
    for (const QString& path : paths)
        names.append(nameOf(path));
    m_delegate.model().setNotice(AppModel::Notice::info(QStringLiteral("Preparing ") +
                                                        names.join(QStringLiteral(", ")) +
                                                        QStringLiteral(" for playback\u2026")));
    log(QStringLiteral("open: repackaging %1 file(s) in the background").arg(paths.size()));

    auto batch = std::make_shared<Batch>();
    batch->paths = paths;
    // Compared when the copies land: a change the user made since the import began keeps them off the
    // screens.
    batch->show = std::move(show);
    ++m_running;
    m_batches.append(batch);
    next(batch);
}

void Repackaging::next(const std::shared_ptr<Batch>& batch)
{
    if (batch->index >= batch->paths.size()) {
        finish(batch);
        return;
    }
    const QString source = batch->paths.at(batch->index);
    const QString ffmpeg = ToolLocator::path(QStringLiteral("ffmpeg"));
    const std::shared_ptr<CancelToken> cancel = m_shutdown;
    m_pool.start([this, batch, source, ffmpeg, cancel] {
        PlayableCopy made = playableCopy(source, ffmpeg, cancel);
        if (cancel->isCancelled())
            return;
        QMetaObject::invokeMethod(
            this,
            [this, batch, source, made = std::move(made)] {
                if (made.copy) {
                    log(QStringLiteral("open: repackaged ") + nameOf(source) +
                        QStringLiteral(" as an MP4, streams copied"));
                    batch->copies.append(made);
                    batch->copiedFrom.append(source);
                } else {
                    log(QStringLiteral("open: could not repackage ") + nameOf(source) + QStringLiteral(": ") +
                        made.failure.description);
                    batch->failed.append(source);
                    batch->failedNames.append(nameOf(source));
                }
                ++batch->index;
                next(batch);
            },
            Qt::QueuedConnection);
    });
}

void Repackaging::finish(const std::shared_ptr<Batch>& batch)
{
    if (batch->copies.isEmpty()) {
        landed(batch, std::nullopt);
        return;
    }
    QList<QString> copies;
    for (const PlayableCopy& made : std::as_const(batch->copies))
        copies.append(*made.copy);
    // The copies are read and staged on the import's threads like any other file.
    QPointer<Repackaging> self(this);
    batch->withTheImport = true;
    m_road.importInBackground(
        copies, false,
        [self, batch](const std::optional<LibraryItem>& item) {
            if (self)
                self->landed(batch, item);
        },
        batch->copiedFrom);
}

void Repackaging::landed(const std::shared_ptr<Batch>& batch, const std::optional<LibraryItem>& item)
{
    if (!batch->failedNames.isEmpty()) {
        m_delegate.model().setNotice(AppModel::Notice::problem(
            QStringLiteral("Not imported \u2014 ") + batch->failedNames.join(QStringLiteral(", ")) +
            (batch->failedNames.size() == 1 ? QStringLiteral(" has") : QStringLiteral(" have")) +
            QStringLiteral(" no video this computer can play.")));
    }
    // The library holds its own copies now.
    for (PlayableCopy& made : batch->copies)
        if (made.folder)
            made.folder->remove();
    batch->copies.clear();

    m_road.showIfUnchanged(batch->show, item);
    m_batches.removeOne(batch);
    --m_running;
    Q_EMIT batchFinished();
}

}
