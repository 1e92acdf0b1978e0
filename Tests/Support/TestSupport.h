#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPoint>
#include <QSize>
#include <QString>
#include <QTemporaryDir>

#include <functional>

namespace tavimora::test {

// A temporary folder for one test; removed when it goes out of scope.
class TempFolder
{
public:
    TempFolder();
    QString path() const { return m_dir.path(); }
    QString file(const QString& name) const { return m_dir.filePath(name); }
    // Writes bytes to a file inside, creating folders; returns its path.
    QString write(const QString& name, const QByteArray& bytes) const;

private:
    QTemporaryDir m_dir;
};

QByteArray readAll(const QString& path);
// A process's peak resident memory (VmHWM) in kB; 0 when it cannot be read.
long peakKilobytesOf(qint64 pid);
// A field of a process's status in /proc ("RssAnon", "VmHWM"…) in kB; 0 when it cannot be read.
long statusKilobytesOf(qint64 pid, const QByteArray& field);
// Every file under a folder, by its path inside it, with its bytes.
QMap<QString, QByteArray> filesUnder(const QString& folder);

// Runs the event loop (deferred deletes included) until the condition holds or the time is up;
// answers the condition.
bool waitUntil(const std::function<bool()>& condition, int milliseconds = 5000);
// Lets the event loop run for a while.
void pump(int milliseconds);

// A token of the characters sites use, of any length, made the same way each run.
QString longToken(qsizetype length, quint32 seed);

// A PNG whose pixels are palette indices `bitDepth` bits deep (1, 2, 4 or 8), written as it is, since
// Qt's own writer chooses the depth itself. `palette` holds 0xRRGGBB colours; `index` gives each pixel's.
QByteArray palettePng(int width, int height, int bitDepth, const QList<quint32>& palette,
                      const std::function<int(int x, int y)>& index);

// An animated GIF whose logical screen (the canvas every frame is decoded onto) is `canvas`, with one
// one-pixel frame of 0.1 s per entry of `colours` (0 red, 1 blue, 2 lime, 3 white), in a row along its
// top: a file of a few hundred bytes that a decoder draws at the canvas's whole size.
QByteArray pixelFramesOnCanvas(QSize canvas, const QList<int>& colours);

// A GIF on a `canvas` of `frames` frames of 0.1 s, each whose descriptor claims `claimed` pixels yet holds
// one pixel's data: a file of a few kilobytes.
QByteArray framesClaiming(QSize canvas, QSize claimed, int frames);

// An animated WebP on `canvas` whose `frames` frames are each the picture of `still` (a one-frame WebP of
// `size` pixels, its bitstream copied as it is) at the top left, shown for `milliseconds`: a file as large
// as that many copies of the still, made without encoding.
QByteArray animatedWebp(const QByteArray& still, QSize size, QSize canvas, int frames, int milliseconds);

// One frame of `animatedWebp`: the image chunk of the still WebP file `still` (`size` pixels), drawn at
// `at` (even coordinates) over what the frames before it drew, for `milliseconds`; `blends`: drawn over
// with its transparency instead of in place; `disposes`: its place is cleared before the next frame.
struct WebpFrame
{
    QByteArray still;
    QSize size;
    QPoint at;
    int milliseconds = 100;
    bool blends = false;
    bool disposes = false;
};
// An animated WebP of `canvas` made of `frames`, looping for ever: small frames on a large canvas make a
// file of a few kilobytes that a decoder draws at the canvas's whole size, frame by frame.
QByteArray animatedWebp(QSize canvas, const QList<WebpFrame>& frames);

// A progressive JPEG of `size` pixels of the colour `rgb` (0xRRGGBB), its luma sampled `lumaSampling` times
// its chroma a side ({1, 1} 4:4:4, {2, 2} 4:2:0), made with libjpeg. Given `claimed`, its header then says it
// has that many pixels: a file of a few hundred bytes whose decoder sizes everything by the claim.
QByteArray progressiveJpeg(QSize size, quint32 rgb, QSize lumaSampling, QSize claimed = QSize());

// Makes a media file with ffmpeg (for example "-f lavfi -i testsrc2=size=320x180:rate=30 -t 2");
// returns false when ffmpeg fails.
bool makeMedia(const QString& path, const QStringList& ffmpegInputAndOptions);

// A key's segment in an address, written in the ways a server reads alike: its name escaped, an encoded or
// doubled slash after it, "." or parameters between it and the value; "%1" stands for the value.
QStringList keySegmentForms();

// Values drawn from each alphabet a key is written in (hex, base64url, lower case and digits, letters
// only), `count` of each, 16 to 64 characters long, the same each run.
QStringList randomKeys(int count, quint32 seed);

}
