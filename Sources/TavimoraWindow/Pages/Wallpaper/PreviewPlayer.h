#pragma once

#include "Scrubber.h"

#include <QImage>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class QMediaPlayer;
class QTimer;
class QVideoFrame;
class QVideoSink;

namespace tavimora {

struct WindowServices;

// The editor's preview: a muted, paused media player that is only ever sought, never played. Qt has no
// seek-completion signal, so a seek completes with the first frame that arrives for it, or as
// interrupted when none has come within `kSeekLimitMs`.
class PreviewPlayer : public QObject, public SeekablePlayer
{
    Q_OBJECT
public:
    static constexpr int kSeekLimitMs = 2000;

    PreviewPlayer(const QString& path, WindowServices& services, QObject* parent = nullptr);
    ~PreviewPlayer() override;

    void seek(double seconds, std::function<void(bool finished)> completed) override;

    // The latest frame as a picture; null before the first.
    QImage picture() const { return m_picture; }

Q_SIGNALS:
    void pictureChanged();

private:
    void frameArrived(const QVideoFrame& frame);
    void complete(bool finished);

    QMediaPlayer* m_player = nullptr;
    QVideoSink* m_sink = nullptr;
    QTimer* m_limit = nullptr;
    QImage m_picture;
    std::optional<double> m_target;
    std::function<void(bool)> m_completed;
};

}
