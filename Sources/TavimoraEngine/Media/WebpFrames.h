#pragma once

#include <QFile>
#include <QImage>
#include <QRect>
#include <QRectF>
#include <QSize>
#include <QString>

#include <deque>
#include <future>
#include <memory>
#include <optional>

namespace tavimora {

class FramePool;

// An animated WebP read a frame at a time from its file: each frame's bytes are read when it is decoded
// and let go after, onto a canvas the reader keeps. Qt's reader holds the whole file in memory for as long
// as it is open, once for each reader of the same file.
// A reader told the size its frames will be shown at, smaller than the canvas, draws them at that size
// where every frame's place scales to whole pixels, or where it is half the canvas or less, each frame then
// drawn scaled over its exact place (else at full size): each frame is decoded scaled, and
// a canvas three or more times larger is decoded without its loop filter and with plain chroma upsampling,
// which the shrinking hides. A reader that only samples its frames draws them at that size whatever their
// places, each frame's edges rounded out to whole pixels. Each frame's bitstream stands alone, so frames
// small enough are decoded ahead on threads of their own while the ones before them are drawn; only the
// drawing is in order.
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

    // The most bytes the frames decoded ahead may hold, libwebp's share included.
    static constexpr qint64 kAheadBytes = 72LL * 1024 * 1024;
    // The most the memory they are decoded into may hold apart from the canvas: one frame of a 4K canvas,
    // whose screens already hold three or four of its size (a saver on a 4K and a 1080p screen went past
    // 400 MB with two decoded ahead).
    static constexpr qint64 kAheadCanvasBytes = 48LL * 1024 * 1024;
    static constexpr int kMostAhead = 3;
    // What libwebp may hold for the frames every reader in the process decodes ahead, together: two 1080p
    // screens and the learning pass, each decoding three of ffmpeg's 4K frames ahead, had it hold 145 MB
    // as they started. A decode ahead waits until its share fits, or runs alone where it is larger.
    static constexpr qint64 kAheadTogetherBytes = 100LL * 1024 * 1024;
    // The most the decodes ahead have held together so far, for tests.
    static qint64 aheadTogetherMost();

    // How the frames are drawn at the size shown: as the whole canvas scaled would show them, or only well
    // enough to be sampled (a frame's edge may fall a pixel out).
    enum class Drawing { exact, sampled };

    // `shown`: the size the frames will be shown at; none for the canvas as it is.
    explicit WebpFrames(const QString& path, QSize shown = {}, Drawing drawing = Drawing::exact);
    ~WebpFrames();
    WebpFrames(const WebpFrames&) = delete;
    WebpFrames& operator=(const WebpFrames&) = delete;

    // The next frame drawn onto the canvas (premultiplied), sharing the canvas: a frame still held at the
    // next read is left as it is, that read drawing over a copy in memory kept for the canvas. Null at the
    // end or at a frame that cannot be read.
    QImage next();
    // Moves past the next frame without giving it: it is decoded only once a frame given after it needs
    // it, never where that frame covers the whole canvas on its own. False at the end or at a frame that
    // cannot be read.
    bool pass();
    // The display time in milliseconds of the frame `next` gave or `pass` passed last.
    int delayMs() const { return m_delayMs; }
    // The frames the last `next` decoded: its own and those passed over before it that it needed.
    int decodedLast() const { return m_decodedLast; }
    // The size the frames are drawn at: the canvas, or the size shown where the frames are drawn scaled.
    // Opens the file; invalid for a file that cannot be read.
    QSize drawnSize();

private:
    struct Frame
    {
        QByteArray bytes;
        QRect place; // where it is drawn, at the size drawn
        // Where it lies exactly at the size drawn, for a frame drawn over a place between pixels.
        QRectF over;
        int delayMs = 0;
        bool replaces = false;
        bool disposes = false;
        bool hasAlpha = false;
        // Where it is decoded ahead (memory kept from frame to frame, at least its place's size), and
        // that decode under way on a thread of its own; declared after the memory, so a decode still
        // running is waited for before the memory goes.
        QImage memory;
        std::future<bool> decoded;
    };

    bool open();
    // The next frame's chunk, read and checked; none at the end or at a chunk that cannot be read.
    std::optional<Frame> readFrame();
    // Frames read and their decodes started, up to what may be decoded ahead.
    void readAhead();
    // The next frame, decoded ahead or only read.
    std::optional<Frame> take();
    // Whether the frame's pixels alone make the whole canvas.
    bool covers(const Frame& frame) const;
    bool draw(Frame& frame);
    // Memory to decode a frame of `size` into apart from the canvas: one kept from a frame before where it
    // fits, else new.
    QImage takeMemory(QSize size);
    // The frames passed and not drawn yet, drawn in order.
    bool drawPassed();

    QSize m_shown;
    Drawing m_drawing = Drawing::exact;
    QFile m_file;
    bool m_opened = false;
    bool m_failed = false;
    // A chunk could not be read: the frames read before it are the last.
    bool m_cut = false;
    qint64 m_end = 0;
    QImage m_canvas;
    // Memory for the canvas while the frames given before are held, given back as they are let go.
    std::shared_ptr<FramePool> m_canvases;
    // The last frame's place when it is to be cleared before the next is drawn (exactly, for a frame drawn
    // over a place between pixels).
    QRect m_dispose;
    QRectF m_disposeOver;
    int m_delayMs = 0;
    int m_decodedLast = 0;
    // The canvas as stored; the drawing's scale is the drawn canvas to it.
    QSize m_stored;
    // The decode's shortcuts for a canvas shown many times smaller.
    bool m_quick = false;
    // Drawn at the size shown though some frames' places fall between its pixels: each frame is decoded
    // at its place rounded out and drawn scaled over its exact place.
    bool m_between = false;
    int m_ahead = 0;
    std::deque<Frame> m_pending;
    // Memory a frame was decoded into apart from the canvas, kept for the next: a large frame's pages
    // taken afresh each time cost several times its decode.
    QList<QImage> m_spare;
    // Frames passed and not drawn yet, with their bytes.
    std::deque<Frame> m_passed;
    qint64 m_passedBytes = 0;
};

}
