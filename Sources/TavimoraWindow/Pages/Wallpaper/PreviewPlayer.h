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

class FrameConverter;
struct WindowServices;

// The editor's preview: a muted, paused media player that is only ever sought, never played. Qt has no
// seek-completion signal, so a seek completes with the first frame that arrives for it (once it is a
// picture), or as interrupted when none has come within `kSeekLimitMs`. Frames become pictures on a
// thread of their own, converted and scaled in one pass to the size they are shown at.
class PreviewPlayer : public QObject, public SeekablePlayer
{
    Q_OBJECT
public:
    static constexpr int kSeekLimitMs = 2000;

    PreviewPlayer(const QString& path, WindowServices& services, QObject* parent = nullptr);
    ~PreviewPlayer() override;

    void seek(double seconds, std::function<void(bool finished)> completed) override;
    // A moment within the clip's last frame, where every target at or past it is sought: a seek past the
    // last frame finds no frame to show, and the sound may run on after the picture ends.
    void setLastFrame(double seconds) { m_lastFrame = seconds; }

    // The latest frame as a picture; null before the first.
    QImage picture() const { return m_picture; }
    // The size, in device pixels, the pictures are shown at; empty for the frames' own size. The next
    // frame takes it.
    void setPictureSize(QSize size) { m_pictureSize = size; }
    QSize pictureSize() const { return m_pictureSize; }

Q_SIGNALS:
    void pictureChanged();

private:
    void frameArrived(const QVideoFrame& frame);
    void pictureMade(int serial, const QImage& picture);
    void complete(bool finished);

    QMediaPlayer* m_player = nullptr;
    QVideoSink* m_sink = nullptr;
    QTimer* m_limit = nullptr;
    FrameConverter* m_converter = nullptr;
    QImage m_picture;
    QSize m_pictureSize;
    // Frames handed to the converter so far, and how many had been when the current seek began: a picture
    // of a later frame answers it.
    int m_submitted = 0;
    int m_seekStartedAt = 0;
    std::optional<double> m_target;
    std::optional<double> m_lastFrame;
    std::function<void(bool)> m_completed;
};

}
