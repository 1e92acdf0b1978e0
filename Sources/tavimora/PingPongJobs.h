#pragma once

#include "Library/LibraryItem.h"
#include "Processes/CancelToken.h"

#include <QObject>
#include <QString>
#include <QThreadPool>

#include <memory>
#include <optional>

namespace tavimora {

class AppDelegate;

// The delegate's side of forwards-and-backwards loops: switching them on and off, one build at a time in
// the background with its progress and notes in the model, the decision after a trim edit, and which
// cached copy the screens play. Main thread only; the slow steps run on a pool of its own.
class PingPongJobs : public QObject
{
    Q_OBJECT
public:
    static constexpr double kRebuildWithoutAskingSeconds = 120.0;
    static constexpr qint64 kCacheBudgetBytes = qint64(1) << 32;

    explicit PingPongJobs(AppDelegate& delegate);
    // Cancels what runs and waits for it, so no late result reaches a delegate that is going.
    ~PingPongJobs() override;

    void setPingPong(const QString& itemID, bool enabled);
    void rebuildPingPong(const QString& itemID);
    void cancelPingPong();
    // After an update that changed the item's trim.
    void afterEdit(const LibraryItem& item);
    std::optional<QString> usablePingPongCopy(const LibraryItem& item) const;

    // ffmpeg through the tool locator; none when it is missing.
    std::optional<QString> ffmpeg() const;
    // Where the copies are kept (the user's cache folder).
    QString cacheRoot;

    static double keptSeconds(const LibraryItem& item, double durationSeconds);
    // The shortest text that reads back as the number, always with a fractional part ("0.0", "12.5").
    static QString trimText(double seconds);

private:
    void build(const LibraryItem& item);
    void finish(const QString& itemID, const QString& sha256, bool cancelled,
                const std::optional<QString>& output, const std::optional<QString>& problem,
                const std::optional<QString>& encoder, int segments);
    // False, with the library's reason logged, when the library did not take the item.
    bool saveAndReplay(const LibraryItem& item);
    void setNote(const QString& itemID, const std::optional<QString>& note);

    AppDelegate& m_delegate;
    QThreadPool m_pool;
    std::shared_ptr<CancelToken> m_task; // the running build's stop request
    std::shared_ptr<CancelToken> m_shutdown = CancelToken::make();
};

}
