#pragma once

#include <QFile>
#include <QImage>
#include <QRect>
#include <QSize>
#include <QString>

#include <optional>

namespace tavimora {

// An animated WebP read a frame at a time from its file: each frame's bytes are read when it is decoded
// and let go after, onto a canvas the reader keeps. Qt's reader holds the whole file in memory for as long
// as it is open, once for each reader of the same file.
class WebpFrames
{
public:
    // What the file's chunks tell without decoding anything: its canvas and frame count. None for a file
    // that is no animated WebP.
    struct Survey
    {
        QSize canvas;
        int frames = 0;
        bool operator==(const Survey&) const = default;
    };
    static std::optional<Survey> survey(const QString& path);
    // Whether the file's header says it is an animated WebP; reads the header alone.
    static bool animates(const QString& path);

    explicit WebpFrames(const QString& path);
    WebpFrames(const WebpFrames&) = delete;
    WebpFrames& operator=(const WebpFrames&) = delete;

    // The next frame drawn onto the canvas (premultiplied), sharing the canvas: let it go before the next
    // read, or that read copies the canvas. Null at the end or at a frame that cannot be read.
    QImage next();
    // The display time in milliseconds of the frame `next` gave last.
    int delayMs() const { return m_delayMs; }
    QSize canvas() const { return m_canvas.size(); }

private:
    bool open();

    QFile m_file;
    bool m_opened = false;
    bool m_failed = false;
    qint64 m_end = 0;
    QImage m_canvas;
    // The last frame's place when it is to be cleared before the next is drawn.
    QRect m_dispose;
    int m_delayMs = 0;
};

}
