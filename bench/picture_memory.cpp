// Shows each of a list of large or long pictures as the wallpaper of the built application (and imports
// eight pictures on 8K canvases, three progressive photos past the decode limit, and eight 24-megapixel
// progressive photos handed over while a 1080p animation plays, at once), one launch
// each, and prints the process's peak memory (VmHWM) after a given time, the time from the launch to the
// moment an animation moves (its "moves" line) and, where the display keeps its first screen in a file
// (TAVIMORA_BENCH_FBDIR, Xvfb's -fbdir), the frames the screen showed each second from then on, counted as
// changes of its pixels. Made for bench/picture_memory.sh, which gives it a display and a session bus.
//
//   picture_memory APPLICATION WORK-FOLDER [SECONDS, default 30] [NAME…]
#include "XvfbScreen.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSize>
#include <QThread>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <functional>

extern "C" {
#include <jpeglib.h>
}

namespace {

QByteArray little(quint32 value, int bytes)
{
    QByteArray out;
    for (int i = 0; i < bytes; ++i)
        out.append(char((value >> (8 * i)) & 0xff));
    return out;
}

// A GIF on `canvas` whose frames each draw one pixel, or claim `claimed` pixels with one pixel's data.
QByteArray gif(QSize canvas, int frames, QSize claimed = QSize(1, 1))
{
    QByteArray out("GIF89a");
    out += little(canvas.width(), 2) + little(canvas.height(), 2);
    out.append("\x81\x00\x00", 3);
    out.append("\xff\x00\x00\x00\x00\xff\x00\xff\x00\xff\xff\xff", 12);
    out.append("\x21\xff\x0bNETSCAPE2.0\x03\x01\x00\x00\x00", 19);
    for (int i = 0; i < frames; ++i) {
        out.append("\x21\xf9\x04\x04\x0a\x00\x00\x00", 8);
        out.append('\x2c');
        out += little(claimed == QSize(1, 1) ? i % canvas.width() : 0, 2) + little(0, 2) +
               little(claimed.width(), 2) + little(claimed.height(), 2);
        out.append('\x00');
        out.append('\x02');
        out.append('\x02');
        out.append(char(4 | ((i % 2) << 3) | (1 << 6)));
        out.append('\x01');
        out.append('\x00');
    }
    out.append(';');
    return out;
}

// An animated WebP on `canvas` whose frames are the pictures of one-frame WebPs of `size`, in turn.
QByteArray animatedWebp(const QList<QByteArray>& stills, QSize size, QSize canvas, int frames,
                        int milliseconds)
{
    const auto chunk = [](const char* tag, const QByteArray& payload) {
        QByteArray out(tag, 4);
        out += little(quint32(payload.size()), 4) + payload;
        if (payload.size() % 2)
            out.append('\0');
        return out;
    };
    const auto bitstreamOf = [](const QByteArray& still) {
        QByteArray bitstream;
        for (qsizetype at = 12; at + 8 <= still.size();) {
            const QByteArray tag = still.mid(at, 4);
            const qsizetype length = qsizetype(uchar(still[at + 4])) | qsizetype(uchar(still[at + 5])) << 8 |
                                     qsizetype(uchar(still[at + 6])) << 16 |
                                     qsizetype(uchar(still[at + 7])) << 24;
            const qsizetype padded = 8 + length + (length % 2);
            if (tag != "VP8X")
                bitstream += still.mid(at, padded);
            at += padded;
        }
        return bitstream;
    };
    QByteArray body("WEBP");
    body += chunk("VP8X", QByteArray(1, char(0x12)) + QByteArray(3, '\0') + little(canvas.width() - 1, 3) +
                              little(canvas.height() - 1, 3));
    body += chunk("ANIM", little(0, 4) + little(0, 2));
    QList<QByteArray> anmfs;
    for (const QByteArray& still : stills)
        anmfs.append(chunk("ANMF", little(0, 3) + little(0, 3) + little(size.width() - 1, 3) +
                                       little(size.height() - 1, 3) + little(milliseconds, 3) +
                                       QByteArray(1, '\0') + bitstreamOf(still)));
    body.reserve(body.size() + anmfs.first().size() * frames);
    for (int i = 0; i < frames; ++i)
        body += anmfs.at(i % anmfs.size());
    return "RIFF" + little(quint32(body.size()), 4) + body;
}

struct JpegFailure
{
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

[[noreturn]] void jpegFailed(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<JpegFailure*>(info->err)->jump, 1);
}

// The JPEG file `from` stored progressively, its coefficients copied as they are (as jpegtran does);
// given `claimed`, its header then says it has that many pixels. Empty when it cannot be read.
QByteArray progressive(const QString& from, QSize claimed = QSize())
{
    std::FILE* file = std::fopen(QFile::encodeName(from).constData(), "rb");
    if (!file)
        return {};
    jpeg_decompress_struct in{};
    jpeg_compress_struct out{};
    JpegFailure failure{};
    in.err = jpeg_std_error(&failure.manager);
    out.err = in.err;
    failure.manager.error_exit = jpegFailed;
    unsigned char* buffer = nullptr;
    unsigned long length = 0;
    if (setjmp(failure.jump)) {
        jpeg_destroy_compress(&out);
        jpeg_destroy_decompress(&in);
        std::fclose(file);
        std::free(buffer);
        return {};
    }
    jpeg_create_decompress(&in);
    jpeg_create_compress(&out);
    jpeg_stdio_src(&in, file);
    jpeg_read_header(&in, TRUE);
    jvirt_barray_ptr* coefficients = jpeg_read_coefficients(&in);
    jpeg_copy_critical_parameters(&in, &out);
    jpeg_simple_progression(&out);
    jpeg_mem_dest(&out, &buffer, &length);
    jpeg_write_coefficients(&out, coefficients);
    jpeg_finish_compress(&out);
    jpeg_finish_decompress(&in);
    QByteArray bytes(reinterpret_cast<const char*>(buffer), qsizetype(length));
    jpeg_destroy_compress(&out);
    jpeg_destroy_decompress(&in);
    std::fclose(file);
    std::free(buffer);
    // The frame header (SOF2): its length, precision, then the height and width, big-endian.
    if (const qsizetype at = bytes.indexOf(QByteArray("\xff\xc2", 2)); claimed.isValid() && at >= 0) {
        bytes[at + 5] = char(claimed.height() >> 8);
        bytes[at + 6] = char(claimed.height() & 0xff);
        bytes[at + 7] = char(claimed.width() >> 8);
        bytes[at + 8] = char(claimed.width() & 0xff);
    }
    return bytes;
}

// Ten pictures of `size` whose hues differ, as one-frame WebPs of `quality`, read back.
QList<QByteArray> hueStills(const QString& prefix, QSize size, int quality);

bool ffmpeg(const QStringList& arguments)
{
    QProcess run;
    run.start("ffmpeg", QStringList{"-v", "error", "-y"} + arguments);
    return run.waitForFinished(-1) && run.exitCode() == 0;
}

bool write(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

long peakKilobytes(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return 0;
}

// A digest of a grid of pixels of the first screen that Xvfb keeps in `folder`; 0 when it cannot be read.
quint64 screenDigest(const QString& folder)
{
    const tavimora::test::XvfbScreen screen(folder);
    const QSize size = screen.size();
    return screen.digest(QPoint(size.width() / 40, size.height() / 20),
                         QSize(size.width() / 20, size.height() / 10));
}

QList<QByteArray> hueStills(const QString& prefix, QSize size, int quality)
{
    if (!ffmpeg(
            {"-f", "lavfi", "-i",
             QStringLiteral("testsrc2=size=%1x%2:rate=10,hue=h=t*36").arg(size.width()).arg(size.height()),
             "-frames:v", "10", "-c:v", "libwebp", "-q:v", QString::number(quality), "-f", "image2",
             prefix + "-%02d.webp"}))
        return {};
    QList<QByteArray> stills;
    for (int i = 1; i <= 10; ++i)
        stills.append(readAll(prefix + QStringLiteral("-%1.webp").arg(i, 2, 10, QChar('0'))));
    return stills;
}

// ffmpeg's own animation encoder's WebP of `size` (partial frames blended over those before): ten frames
// encoded, their frames repeated to `frames` in turn, each pass opening on a whole canvas.
bool encodedWebp(const QString& path, QSize size, int frames)
{
    const QString ten = path + ".ten.webp";
    if (!ffmpeg({"-f", "lavfi", "-i",
                 QStringLiteral("testsrc2=size=%1x%2:rate=20").arg(size.width()).arg(size.height()),
                 "-frames:v", "10", "-c:v", "libwebp_anim", "-loop", "0", ten}))
        return false;
    const QByteArray webp = readAll(ten);
    QByteArray head;
    QByteArray chunks;
    for (qsizetype at = 12; at + 8 <= webp.size();) {
        const auto* told = reinterpret_cast<const uchar*>(webp.constData() + at + 4);
        const qsizetype length = qsizetype(told[0]) | qsizetype(told[1]) << 8 | qsizetype(told[2]) << 16 |
                                 qsizetype(told[3]) << 24;
        const QByteArray chunk = webp.mid(at, 8 + length + (length % 2));
        (chunk.startsWith("ANMF") ? chunks : head) += chunk;
        at += chunk.size();
    }
    const QByteArray body = "WEBP" + head + chunks.repeated(frames / 10);
    QByteArray riff("RIFF");
    for (int i = 0; i < 4; ++i)
        riff.append(char(quint32(body.size()) >> (8 * i) & 0xff));
    return write(path, riff + body);
}

struct Picture
{
    QString name;
    QString what;
    std::function<bool(const QString& path)> make;
    // Several files imported at once instead of one shown.
    int imported = 0;
    // A picture of this list shown first: the files are handed over by a second launch once it moves.
    QString playing;
};

}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() < 3) {
        std::fprintf(stderr, "usage: picture_memory APPLICATION WORK-FOLDER [SECONDS] [NAME...]\n");
        return 2;
    }
    const QString program = arguments.at(1);
    const QDir work(arguments.at(2));
    const int seconds = arguments.size() > 3 ? arguments.at(3).toInt() : 30;
    const QStringList only = arguments.mid(4);
    const auto in = [&](const QString& name) { return work.filePath(name); };

    // 108-megapixel photos sampled 4:2:0 (0) and 4:4:4 (1), and a small 4:4:4 one claiming 20000x15000 (2),
    // stored progressively.
    const auto progressivePhoto = [&](int which) {
        return [&, which](const QString& path) {
            const QString baseline = in(QStringLiteral("baseline-%1.jpg").arg(which));
            return ffmpeg({"-f", "lavfi", "-i",
                           which == 2 ? "testsrc2=size=64x64" : "testsrc2=size=12000x9000", "-frames:v", "1",
                           "-pix_fmt", which == 0 ? "yuvj420p" : "yuvj444p", baseline}) &&
                   write(path, progressive(baseline, which == 2 ? QSize(20000, 15000) : QSize()));
        };
    };
    // A 6000x4000 photo sampled 4:2:0 whose hues differ by `hue`, stored progressively.
    const auto ordinaryPhoto = [&](const QString& path, int hue) {
        const QString baseline = path + ".baseline.jpg";
        const bool made =
            ffmpeg({"-f", "lavfi", "-i", QStringLiteral("testsrc2=size=6000x4000,hue=h=%1").arg(hue * 45),
                    "-frames:v", "1", "-pix_fmt", "yuvj420p", "-q:v", "3", baseline}) &&
            write(path, progressive(baseline));
        QFile::remove(baseline);
        return made;
    };
    const QList<Picture> pictures{
        {"webp-8k-200.webp", "7680x4320 WebP, 200 frames of 0.1 s",
         [&](const QString& path) {
             // Ten pictures whose hues differ, in turn: each frame shown changes the screen.
             if (!ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=7680x4320:rate=10,hue=h=t*360", "-frames:v",
                          "10", "-c:v", "libwebp", "-q:v", "20", "-f", "image2", in("still-8k-%02d.webp")}))
                 return false;
             QList<QByteArray> stills;
             for (int i = 1; i <= 10; ++i)
                 stills.append(readAll(in(QStringLiteral("still-8k-%1.webp").arg(i, 2, 10, QChar('0')))));
             return write(path, animatedWebp(stills, {7680, 4320}, {7680, 4320}, 200, 100));
         }},
        {"gif-4k-600.gif", "3840x2160 GIF, 600 frames",
         [&](const QString& path) {
             return write(path, gif({3840, 2160}, 600));
         }},
        {"webp-1080p-10000.webp", "1920x1080 WebP, 10,000 frames",
         [&](const QString& path) {
             return ffmpeg({"-f", "lavfi", "-i", "color=c=gray:s=64x64,noise=alls=100:allf=u", "-frames:v",
                            "1", "-c:v", "libwebp", "-lossless", "1", in("still-64.webp")}) &&
                    write(path,
                          animatedWebp({readAll(in("still-64.webp"))}, {64, 64}, {1920, 1080}, 10000, 100));
         }},
        {"gif-claiming.gif", "64x64 GIF, 500 frames each claiming 65535x65535",
         [&](const QString& path) {
             return write(path, gif({64, 64}, 500, {65535, 65535}));
         }},
        {"webp-4k-166mb.webp", "3840x2160 WebP of 166 MB",
         [&](const QString& path) {
             return ffmpeg({"-f", "lavfi", "-i", "color=c=gray:s=1920x1080,noise=alls=100:allf=u",
                            "-frames:v", "1", "-c:v", "libwebp", "-lossless", "1", "-compression_level", "0",
                            in("still-noise.webp")}) &&
                    write(path, animatedWebp({readAll(in("still-noise.webp"))}, {1920, 1080}, {3840, 2160},
                                             int(166e6 / std::max<qint64>(
                                                             1, QFileInfo(in("still-noise.webp")).size())),
                                             100));
         }},
        {"gif-still-14406x4320.gif", "one-frame GIF on a 14406x4320 canvas",
         [&](const QString& path) {
             return write(path, gif({14406, 4320}, 1));
         }},
        {"jpeg-12000x9000.jpg", "12000x9000 JPEG",
         [&](const QString& path) {
             return ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=12000x9000", "-frames:v", "1", path});
         }},
        {"import-8x-8k.gif", "eight one-frame GIFs on 7680x4320 canvases, imported at once",
         [&](const QString& path) {
             for (int i = 0; i < 8; ++i)
                 if (!write(path + QString::number(i) + ".gif", gif({7680, 4320 - i}, 1)))
                     return false;
             return true;
         },
         8},
        {"webp-1080p-80.webp", "1920x1080 WebP, 80 frames at 20 a second",
         [&](const QString& path) {
             const QList<QByteArray> stills = hueStills(in("still-1080p"), {1920, 1080}, 50);
             return stills.size() == 10 &&
                    write(path, animatedWebp(stills, {1920, 1080}, {1920, 1080}, 80, 50));
         }},
        {"webp-720p-10min.webp", "1280x720 WebP, ten minutes (6,000 frames of 0.1 s)",
         [&](const QString& path) {
             const QList<QByteArray> stills = hueStills(in("still-720p"), {1280, 720}, 0);
             return stills.size() == 10 &&
                    write(path, animatedWebp(stills, {1280, 720}, {1280, 720}, 6000, 100));
         }},
        {"webp-4k-ffmpeg.webp", "3840x2160 WebP from ffmpeg's encoder, 200 frames at 20 a second",
         [&](const QString& path) {
             return encodedWebp(path, {3840, 2160}, 200);
         }},
        {"webp-8k-ffmpeg.webp", "7680x4320 WebP from ffmpeg's encoder, 200 frames at 20 a second",
         [&](const QString& path) {
             return encodedWebp(path, {7680, 4320}, 200);
         }},
        {"jpeg-progressive-420.jpg", "12000x9000 progressive JPEG, 4:2:0", progressivePhoto(0)},
        {"jpeg-progressive-444.jpg", "12000x9000 progressive JPEG, 4:4:4", progressivePhoto(1)},
        {"jpeg-claiming.jpg", "progressive JPEG of a few hundred bytes claiming 20000x15000, 4:4:4",
         progressivePhoto(2)},
        {"import-progressive.jpg", "the three progressive JPEGs above, imported at once",
         [&](const QString& path) {
             for (int i = 0; i < 3; ++i)
                 if (!progressivePhoto(i)(path + QString::number(i) + ".jpg"))
                     return false;
             return true;
         },
         3},
        {"import-8x-24mp-progressive.jpg",
         "eight 6000x4000 progressive JPEGs (4:2:0) handed over at once while webp-1080p-80.webp plays",
         [&](const QString& path) {
             for (int i = 0; i < 8; ++i)
                 if (!ordinaryPhoto(path + QString::number(i) + ".jpg", i))
                     return false;
             return true;
         },
         8, "webp-1080p-80.webp"},
        {"launch-8x-8k-3frame.gif",
         "eight GIFs on 7680x4320 canvases of three one-pixel frames, handed to a launch",
         [&](const QString& path) {
             for (int i = 0; i < 8; ++i)
                 if (!write(path + QString::number(i) + ".gif", gif({7680, 4320 - i}, 3)))
                     return false;
             return true;
         },
         8},
    };

    const QString framebuffer = qEnvironmentVariable("TAVIMORA_BENCH_FBDIR");
    std::printf("%-26s %10s %14s %10s  %s\n", "picture", "peak MB", "moves after s", "shown fps", "what");
    for (const Picture& picture : pictures) {
        if (!only.isEmpty() && !only.contains(picture.name))
            continue;
        const QString path = in(picture.name);
        if (!picture.make(path)) {
            std::printf("%-26s could not be made\n", qPrintable(picture.name));
            continue;
        }
        const QString run = in("run-" + picture.name);
        QDir(run).removeRecursively();
        QDir().mkpath(run);
        const QStringList own{"--settings", run + "/settings.json"};
        QStringList launch = own + QStringList{"--library", run + "/Library", "--state", run + "/state.json"};
        QStringList files;
        for (int i = 0; i < picture.imported; ++i)
            files.append(path + QString::number(i) + "." + QFileInfo(path).suffix());
        // The animation playing meanwhile, made by its own row.
        const QString shown = picture.playing.isEmpty() ? path : in(picture.playing);
        if (!picture.playing.isEmpty() && !QFileInfo::exists(shown)) {
            const auto maker = std::find_if(pictures.begin(), pictures.end(),
                                            [&](const Picture& p) { return p.name == picture.playing; });
            if (maker == pictures.end() || !maker->make(shown)) {
                std::printf("%-26s could not be made\n", qPrintable(picture.playing));
                continue;
            }
        }
        if (picture.imported > 0 && picture.playing.isEmpty())
            launch += files;
        else
            launch += QStringList{"--wallpaper", shown};
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        QByteArray output;
        QElapsedTimer clock;
        clock.start();
        process.start(program, launch);
        process.waitForStarted();
        double moved = -1;
        // A launch given files shows the first of them.
        const QString moving = picture.imported > 0 && picture.playing.isEmpty() ? files.first() : shown;
        const QByteArray movesLine = "picture: " + QFileInfo(moving).fileName().toUtf8() + " moves";
        long peak = 0;
        // The peak while the animation played alone, before the files were handed over.
        long played = -1;
        QProcess handOver;
        // The screen's changes from the first movement on; a change counts once it has held for two
        // looks, so a look in the middle of a frame being drawn is not counted twice.
        quint64 seen = 0;
        quint64 counted = 0;
        int changes = 0;
        while (clock.elapsed() < qint64(seconds) * 1000 && process.state() == QProcess::Running) {
            process.waitForReadyRead(5);
            output += process.readAll();
            if (moved < 0 && output.contains(movesLine)) {
                moved = clock.elapsed() / 1000.0;
                counted = screenDigest(framebuffer);
            }
            if (moved >= 0 && !framebuffer.isEmpty()) {
                const quint64 digest = screenDigest(framebuffer);
                if (digest == seen && digest != counted) {
                    ++changes;
                    counted = digest;
                }
                seen = digest;
            }
            peak = std::max(peak, peakKilobytes(process.processId()));
            // Handed over as a file manager's "Open with" does, once the animation has played 8 s.
            if (!picture.playing.isEmpty() && played < 0 && moved >= 0 &&
                clock.elapsed() >= qint64((moved + 8) * 1000)) {
                played = peak;
                handOver.start(program, own + files);
            }
        }
        const double watched = clock.elapsed() / 1000.0 - moved;
        process.terminate();
        process.waitForFinished(10000);
        if (process.state() != QProcess::NotRunning)
            process.kill();
        if (handOver.state() != QProcess::NotRunning)
            handOver.kill();
        handOver.waitForFinished(1000);
        if (output.contains("could not read"))
            std::printf("%-26s refused: %s\n", qPrintable(picture.name),
                        output.mid(output.indexOf("could not read")).split('\n').value(0).constData());
        QString what = picture.what;
        for (const QByteArray& line : output.split('\n')) {
            if (line.contains("open: refused "))
                std::printf("%-26s %s\n", qPrintable(picture.name),
                            line.mid(line.indexOf("refused ")).constData());
            if (picture.imported > 0 && line.contains("open: ") && line.contains(" file(s), "))
                what += " (" + QString::fromUtf8(line.mid(line.indexOf("open: ") + 6)) + ")";
        }
        if (played >= 0)
            what += QStringLiteral(" (%1 MB before)").arg(played / 1024);
        if (picture.imported > 0 && !output.contains(" file(s), "))
            what += " (the import had not ended)";
        const QString fps = moved < 0 || framebuffer.isEmpty() || watched <= 0
                                ? QStringLiteral("-")
                                : QString::number(changes / watched, 'f', 1);
        std::printf("%-26s %10.0f %14s %10s  %s\n", qPrintable(picture.name), peak / 1024.0,
                    moved < 0 ? "-" : qPrintable(QString::number(moved, 'f', 1)), qPrintable(fps),
                    qPrintable(what));
        std::fflush(stdout);
    }
    return 0;
}
