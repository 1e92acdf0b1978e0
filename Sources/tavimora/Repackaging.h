#pragma once

#include "App/MonitorAssignment.h"
#include "Library/LibraryItem.h"
#include "Library/Playlist.h"
#include "Processes/CancelToken.h"
#include "Processes/WorkFolder.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QThreadPool>

#include <memory>
#include <optional>

namespace tavimora {

class AppDelegate;
class ImportRoad;
struct PendingShow;

// Why one Matroska or WebM file got no playable copy; the text is what the log shows, the kind what the
// notice says.
struct RepackFailure
{
    enum class Kind { unplayable, tooLarge, diskFull };
    Kind kind = Kind::unplayable;
    QString description;
    bool operator==(const RepackFailure&) const = default;
};

// Matroska and WebM videos are not played as they are: each is repackaged into an MP4 with our ffmpeg,
// the video stream copied bit for bit and only the sound converted, then the copy is imported. One file
// after another per batch, in the background; results are applied on the main thread.
class Repackaging : public QObject
{
    Q_OBJECT
public:
    // A copy made in a work folder of its own, which lives (and stays locked) as long as this does.
    struct PlayableCopy
    {
        std::optional<QString> copy;
        std::shared_ptr<WorkFolder> folder;
        RepackFailure failure;
    };

    Repackaging(AppDelegate& delegate, ImportRoad& road);
    // Stops what runs and waits for it; nothing reaches a delegate that is going.
    ~Repackaging() override;

    // What the screens show, to tell later whether the user changed them meanwhile.
    struct Snapshot
    {
        MonitorAssignmentMap assignments;
        std::optional<QString> content;
        QList<Playlist> playlists;
        bool operator==(const Snapshot&) const = default;
    };
    Snapshot snapshot() const;

    // Returns at once; the copies come back through the import later. With `show`, the first copy is
    // shown if the screens still show what they showed when that import began. `handedOver`: the files are
    // on the list of those handed over, crossed off once the batch has landed and told its failures.
    void importRepackaged(const QList<QString>& paths, std::shared_ptr<PendingShow> show,
                          bool handedOver = false);

    // How long one ffmpeg run may take: the copy rewrites the container and converts only the sound, so a
    // run this long is stuck (a file that never ends, a drive that hangs) and would hold the queue.
    static constexpr int kRunLimitMs = 20 * 60 * 1000;

    // Blocks for an ffprobe and an ffmpeg run, each ended after `runLimitMs`; never on the main thread.
    static PlayableCopy playableCopy(const QString& source, const QString& ffmpeg,
                                     const std::shared_ptr<CancelToken>& cancel = {},
                                     int runLimitMs = kRunLimitMs);
    // "<name without its last extension>.mp4".
    static QString copyName(const QString& source);
    // ffprobe's arguments naming each stream's kind, codec and channels and the file's duration, answered
    // as JSON; and what that answer says.
    static QStringList probeArguments(const QString& source);
    struct Streams
    {
        bool video = false; // it holds a video stream
        bool hevc = false;  // its first video stream is HEVC
        int channels = 0;   // the first sound stream's channels, 0 for no sound
        double seconds = 0; // the file's duration, 0 when not known
        bool operator==(const Streams&) const = default;
    };
    static Streams readStreams(const QByteArray& json);
    static bool isHevc(const QByteArray& json) { return readStreams(json).hevc; }
    // The copy's arguments after ffmpeg's fixed leading ones; ffmpeg stops writing at `limitBytes`. The
    // sound of `channels` channels is converted at kSoundBitsPerChannel a second each.
    static QStringList copyArguments(const QString& source, const QString& output, bool hevc,
                                     qint64 limitBytes, int channels = 0);
    // The largest copy made of a source of this size whose sound of `channels` runs `seconds`. A copy holds
    // the same video, so that part is about as large as its source; a Matroska file whose frames are
    // stored compressed, though, inflates in the copy, up to a thousand times over, and is stopped at four
    // times its size and 32 MB more. The converted sound comes on top, at the rate the conversion writes,
    // with a quarter more for the encoder's swings and the MP4's tables, for the file's duration, which
    // counts only as far as the file's bytes could hold that sound at all (the leanest takes
    // kLeanestSoundBytesPerSecond a channel): a long still picture with surround sound (13 MB, 40 minutes, a
    // 103 MB copy) fits, and a small file claiming hours of sound buys no room it could not fill.
    static qint64 copyLimit(qint64 sourceBytes, double seconds = 0, int channels = 0);
    static constexpr int kCopyLimitFactor = 4;
    static constexpr qint64 kCopyLimitMargin = 32LL * 1024 * 1024;
    static constexpr int kSoundBitsPerChannel = 64000;
    static constexpr int kMostChannels = 8;
    static constexpr qint64 kLeanestSoundBytesPerSecond = 500;

    // Batches still under way.
    int running() const { return m_running; }
    // For a quit: each file of a batch under way that is not with the import yet, with why it will not
    // come in (not repackaged yet, or repackaged into no playable copy and not told so yet).
    QList<std::pair<QString, QString>> unfinished() const;

Q_SIGNALS:
    // A batch is done: imported, notified and cleaned up.
    void batchFinished();

private:
    struct Batch;
    void next(const std::shared_ptr<Batch>& batch);
    void finish(const std::shared_ptr<Batch>& batch);
    void landed(const std::shared_ptr<Batch>& batch, const std::optional<LibraryItem>& item);

    AppDelegate& m_delegate;
    ImportRoad& m_road;
    QThreadPool m_pool;
    std::shared_ptr<CancelToken> m_shutdown = CancelToken::make();
    int m_running = 0;
    QList<std::shared_ptr<Batch>> m_batches;
};

}
