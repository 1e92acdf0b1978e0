#pragma once

#include "Media/MediaTools.h"

#include <QHash>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QSize>
#include <QString>

#include <functional>
#include <optional>

namespace tavimora {

// A video's first picture decoded directly while its player starts, so a screen can show it as a still
// until the player's own first frame arrives. Decodes run on the thread pool; the answers are kept here
// by file, its stamp (MediaTools::fileStamp) and start time, on the main thread, until forgotten: a file
// changed or replaced since is never answered with a picture of what it held before.
class FirstFrames : public QObject
{
    Q_OBJECT
public:
    static FirstFrames& instance();

    // Starts decoding the picture shown first when `path` plays from `seconds`, sized to cover `cover`;
    // nothing happens when that one is already decoded or on its way for the file as it is now. The file's
    // pictures for other start times or of its earlier contents are dropped (a clip has one start).
    void start(const QString& path, double seconds, QSize cover);
    // At launch, before the screens are known: starts decoding the first picture of `path` when it is a
    // video that plays as it is (its header is read meanwhile too); the picture is sized once setScreens()
    // has told what it must cover.
    void startAtLaunch(const QString& path);
    // The largest screen in device pixels, as soon as it is known.
    static void setScreens(QSize largest);
    // The decoded picture of the file as it is now; none while it is on its way, when the file could not
    // be decoded or when it changed since.
    std::optional<QImage> frame(const QString& path, double seconds) const;
    // Decoded or on its way for the file as it is now.
    bool isKnown(const QString& path, double seconds) const;
    // Drops every picture (and every decode on its way) of a file not in `paths`.
    void forgetAllBut(const QSet<QString>& paths);

    // How long one decode may take before the file counts as one without an early picture.
    static constexpr int kDecodeLimitMs = 5000;

Q_SIGNALS:
    // A decode ended with a picture.
    void ready(const QString& path, double seconds);

private:
    FirstFrames() = default;
    static QString key(const QString& path, double seconds);
    // The size setScreens() gave, waiting for it for up to the decode's time limit.
    static QSize screensWhenKnown();
    void decode(const QString& path, double seconds, std::function<QSize()> cover);

    struct Entry
    {
        QString path;
        std::optional<MediaTools::FileStamp> stamp; // of the file the decode was started for
        quint64 serial = 0;
        bool done = false;
        QImage image;
    };
    // The entry for the file as it is now; none for a file changed since it was asked.
    const Entry* current(const QString& path, double seconds) const;
    QHash<QString, Entry> m_entries;
    quint64 m_serial = 0;
};

}
