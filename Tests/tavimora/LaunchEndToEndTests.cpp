// The built application started as a user would: on the two test screens and the private session bus,
// with its settings, library and state report in a temporary folder. What it shows, logs and leaves on
// disk.
#include "AppTestSupport.h"
#include "OwnXvfb.h"
#include "QuitWaits.h"
#include "RepeatedFrames.h"
#include "ScreenWatch.h"
#include "SmallDisk.h"

#include "App/Settings.h"

#include "Library/WallpaperLibrary.h"
#include "Processes/ProcessRunner.h"
#include "Surfaces/DisplayInfo.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDeadlineTimer>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QScreen>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <thread>

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

extern "C" {
#include <jpeglib.h>
}

using namespace tavimora;
using namespace tavimora::apptest;
using tavimora::test::filesUnder;
using tavimora::test::readAll;

namespace {

const QString kProgram = QStringLiteral(TAVIMORA_BINARY_DIR "/Sources/tavimora/tavimora");

// One run of the application; its output (the log lines) is kept as it arrives. Killed when dropped.
class AppRun
{
public:
    AppRun(const TempFolder& folder, const QStringList& options, const QString& settings = QString(),
           const QStringList& launcher = {})
        : AppRun(QStringList{QStringLiteral("--settings"),
                             settings.isEmpty() ? folder.file("settings.json") : settings,
                             QStringLiteral("--library"), folder.file("Library"), QStringLiteral("--state"),
                             folder.file("state.json")} +
                     options,
                 withHome({}), {}, launcher)
    {
    }
    // Exactly these arguments; `home` replaces the XDG folders, so the default settings live there.
    explicit AppRun(const QStringList& arguments, const QString& home = QString())
        : AppRun(arguments, withHome(home))
    {
    }
    // `inChild` runs in the child between fork and exec; `launcher`: a program and its arguments that start
    // the application (its command line after them).
    AppRun(const QStringList& arguments, const QProcessEnvironment& environment,
           const std::function<void()>& inChild = {}, const QStringList& launcher = {})
    {
        if (inChild)
            m_process.setChildProcessModifier(inChild);
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        QObject::connect(&m_process, &QProcess::readyRead, [this] { m_output += m_process.readAll(); });
        if (launcher.isEmpty())
            m_process.start(kProgram, arguments);
        else
            m_process.start(launcher.first(), launcher.mid(1) + QStringList{kProgram} + arguments);
    }
    ~AppRun()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    QString output() const { return QString::fromUtf8(m_output); }
    QStringList lines() const { return output().split(u'\n', Qt::SkipEmptyParts); }
    bool waitFor(const QString& text, int milliseconds = 30000)
    {
        return waitUntil([&] { return output().contains(text); }, milliseconds);
    }
    bool waitForExit(int milliseconds = 15000)
    {
        return waitUntil([&] { return m_process.state() == QProcess::NotRunning; }, milliseconds);
    }
    void signal(int number) { ::kill(pid_t(m_process.processId()), number); }
    QProcess& process() { return m_process; }
    // The lines that begin with `prefix`, without it.
    QStringList linesAfter(const QString& prefix) const
    {
        QStringList found;
        for (const QString& line : lines())
            if (const qsizetype at = line.indexOf(prefix); at >= 0)
                found.append(line.mid(at + prefix.size()));
        return found;
    }

private:
    static QProcessEnvironment withHome(const QString& home)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        if (!home.isEmpty())
            for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"})
                environment.insert(name, home + u'/' + QString::fromLatin1(name).toLower());
        return environment;
    }

    QProcess m_process;
    QByteArray m_output;
};

QJsonArray reportedScreens(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object().value("screens").toArray();
}

// The launch is done once the policy has its rules and the first decision is out.
const QString kLaunched = QStringLiteral("power rules: ");
// The folders no row names have all been looked at, and what was taken back is in the index.
const QString kTakenBack = QStringLiteral("library: looked at ");

// Counts the opens and reads of files while it watches them.
class FileReads
{
public:
    explicit FileReads(const QStringList& files, uint32_t events = IN_OPEN | IN_ACCESS)
        : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        for (const QString& file : files)
            if (::inotify_add_watch(m_fd, QFile::encodeName(file).constData(), events) < 0)
                m_failed = true;
    }
    ~FileReads() { ::close(m_fd); }
    bool watching() const { return m_fd >= 0 && !m_failed; }
    // The events since the last call.
    int take()
    {
        int count = 0;
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            if (n <= 0)
                return count;
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                ++count;
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
    }

private:
    int m_fd;
    bool m_failed = false;
};

// The baseline JPEG `from` stored progressively, its coefficients copied as they are (as jpegtran does):
// ffmpeg writes no progressive JPEG.
QByteArray progressiveCopy(const QString& from)
{
    const QByteArray baseline = readAll(from);
    jpeg_decompress_struct in{};
    jpeg_compress_struct out{};
    jpeg_error_mgr errors{};
    in.err = jpeg_std_error(&errors);
    out.err = in.err;
    jpeg_create_decompress(&in);
    jpeg_create_compress(&out);
    jpeg_mem_src(&in, reinterpret_cast<const unsigned char*>(baseline.constData()), baseline.size());
    jpeg_read_header(&in, TRUE);
    jvirt_barray_ptr* coefficients = jpeg_read_coefficients(&in);
    jpeg_copy_critical_parameters(&in, &out);
    jpeg_simple_progression(&out);
    unsigned char* buffer = nullptr;
    unsigned long length = 0;
    jpeg_mem_dest(&out, &buffer, &length);
    jpeg_write_coefficients(&out, coefficients);
    jpeg_finish_compress(&out);
    jpeg_finish_decompress(&in);
    QByteArray bytes(reinterpret_cast<const char*>(buffer), qsizetype(length));
    jpeg_destroy_compress(&out);
    jpeg_destroy_decompress(&in);
    std::free(buffer);
    return bytes;
}

}

TEST(LaunchEndToEnd, WallpaperFillsBothScreensAndAnswersSignals)
{
    const QList<QScreen*> screens = QGuiApplication::screens();
    ASSERT_GE(screens.size(), 2) << "the tests need the two Xvfb screens";
    TempFolder folder;
    const QString clip = makeClip(folder, "green.mp4", "0x00c000", 4);
    ASSERT_FALSE(clip.isEmpty());

    AppRun run(folder, {"--wallpaper", clip, "--fit", "stretch"});
    ASSERT_TRUE(run.waitFor(kLaunched)) << run.output().toStdString();
    ASSERT_TRUE(waitUntil(
        [&] {
            const QJsonArray placed = reportedScreens(folder.file("state.json"));
            return placed.size() == 2 && placed.at(0).toObject().contains("file") &&
                   placed.at(1).toObject().contains("file");
        },
        30000))
        << run.output().toStdString();
    for (const QJsonValue& screen : reportedScreens(folder.file("state.json"))) {
        EXPECT_EQ(screen.toObject().value("file").toString(), clip);
        EXPECT_EQ(screen.toObject().value("fit").toString(), "stretch");
    }
    // What the X server shows: the clip's green on the root window of both screens.
    for (QScreen* screen : screens.mid(0, 2))
        EXPECT_TRUE(waitUntil([&] { return near(rootColourAt(screen), QColor(0, 192, 0)); }, 20000))
            << rootColourAt(screen).name().toStdString();

    const QStringList launched = run.linesAfter("launched. ");
    ASSERT_EQ(launched.size(), 1);
    EXPECT_TRUE(launched.first().startsWith("screens=2 content=" + clip + " version="))
        << launched.first().toStdString();
    EXPECT_EQ(run.linesAfter("settings: ").value(0), folder.file("settings.json"));
    // The run on its own settings logs beside them.
    EXPECT_FALSE(QDir(folder.file("logs")).entryList({"tavimora-app-*.log"}, QDir::Files).isEmpty());

    // SIGUSR1 reports and the process keeps running; SIGTERM quits the one way every quit goes.
    run.signal(SIGUSR1);
    ASSERT_TRUE(run.waitFor("media report: 2 video(s), 0 page(s)", 10000)) << run.output().toStdString();
    EXPECT_TRUE(run.waitFor("media report: video on ", 5000));
    EXPECT_EQ(run.process().state(), QProcess::Running);
    run.signal(SIGTERM);
    ASSERT_TRUE(run.waitForExit()) << run.output().toStdString();
    EXPECT_EQ(run.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(run.process().exitCode(), 0);
    EXPECT_TRUE(run.output().contains("--- app exiting ---"));
}

TEST(LaunchEndToEnd, AnAnimationWhoseCanvasNoScreenNeedsIsRefusedInWordsWithoutDecodingIt)
{
    TempFolder folder;
    // 315 bytes: a dozen one-pixel frames on an 8000 x 8000 canvas.
    QList<int> colours;
    for (int i = 0; i < 12; ++i)
        colours.append(i % 2);
    const QString gif = folder.write("vast.gif", test::pixelFramesOnCanvas({8000, 8000}, colours));

    AppRun run(folder, {"--wallpaper", gif});
    ASSERT_TRUE(run.waitFor(kLaunched)) << run.output().toStdString();
    // The load is over once the screens are placed or the picture is refused.
    ASSERT_TRUE(waitUntil(
        [&] {
            const QJsonArray placed = reportedScreens(folder.file("state.json"));
            return run.output().contains("vast.gif: ") ||
                   (placed.size() == 2 && placed.at(0).toObject().value("file").toString() == gif);
        },
        60000))
        << run.output().toStdString();
    const long peak = test::peakKilobytesOf(run.process().processId());
    EXPECT_TRUE(
        run.output().contains("could not read vast.gif: its frames of 8000\u00d78000 pixels are larger "
                              "than any screen shows (7680\u00d74320 at most)"))
        << run.output().toStdString();
    ASSERT_GT(peak, 0);
    EXPECT_LT(peak, 400L * 1024) << peak << " kB";
}

// A phone's 108-megapixel photo decoded whole would take 432 MB, past the decode limit; decoded to cover
// the screens it shows.
TEST(LaunchEndToEnd, ACamerasLargestPhotoIsShownAsTheWallpaper)
{
    TempFolder folder;
    const QString photo = folder.file("photo108mp.jpg");
    ASSERT_TRUE(
        test::makeMedia(photo, {"-f", "lavfi", "-i", "color=c=0x00c000:s=12000x9000", "-frames:v", "1"}));

    AppRun run(folder, {"--wallpaper", photo, "--fit", "fill"});
    ASSERT_TRUE(run.waitFor(kLaunched)) << run.output().toStdString();
    ASSERT_TRUE(waitUntil(
        [&] {
            const QJsonArray placed = reportedScreens(folder.file("state.json"));
            return run.output().contains("could not read photo108mp.jpg") ||
                   (placed.size() == 2 && placed.at(0).toObject().value("file").toString() == photo &&
                    placed.at(1).toObject().value("file").toString() == photo);
        },
        60000))
        << run.output().toStdString();
    EXPECT_FALSE(run.output().contains("could not read photo108mp.jpg")) << run.output().toStdString();
    for (QScreen* screen : QGuiApplication::screens().mid(0, 2))
        EXPECT_TRUE(waitUntil([&] { return near(rootColourAt(screen), QColor(0, 192, 0), 24); }, 20000))
            << rootColourAt(screen).name().toStdString();
}

namespace {

// The colour at `at` of the first screen of an Xvfb that keeps its screens in `folder`, read from the
// screen's file (XWD: a header of big-endian words, the colour map, then the pixels).
QColor framebufferColourAt(const QString& folder, QPoint at)
{
    QFile file(folder + "/Xvfb_screen0");
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray head = file.read(100);
    if (head.size() < 100)
        return {};
    const auto word = [&](int index) {
        const auto* bytes = reinterpret_cast<const uchar*>(head.constData()) + index * 4;
        return quint32(bytes[0]) << 24 | quint32(bytes[1]) << 16 | quint32(bytes[2]) << 8 | bytes[3];
    };
    const qint64 pixels = qint64(word(0)) + qint64(word(19)) * 12;
    if (word(11) != 32 || !file.seek(pixels + qint64(at.y()) * word(12) + at.x() * 4))
        return {};
    const QByteArray pixel = file.read(4);
    if (pixel.size() < 4)
        return {};
    // Little-endian: blue, green, red.
    return QColor(uchar(pixel[2]), uchar(pixel[1]), uchar(pixel[0]));
}

}

// On an 8K screen a 108-megapixel photo was decoded whole (432 MB, past the decode limit) and not shown,
// with no reason given. It is decoded to what covers the screen, and shows.
TEST(LaunchEndToEnd, ACamerasLargestPhotoShowsOnAnEightKScreen)
{
    TempFolder folder;
    const QString photo = folder.file("photo108mp.jpg");
    ASSERT_TRUE(
        test::makeMedia(photo, {"-f", "lavfi", "-i", "color=c=0x00c000:s=12000x9000", "-frames:v", "1"}));
    const test::OwnXvfb xvfb({QStringLiteral("7680x4320")}, true);
    ASSERT_FALSE(xvfb.display().isEmpty());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DISPLAY", xvfb.display());

    AppRun run({"--settings", folder.file("settings.json"), "--library", folder.file("Library"), "--state",
                folder.file("state.json"), "--wallpaper", photo, "--fit", "fill"},
               environment);
    EXPECT_TRUE(waitUntil(
        [&] {
            return near(framebufferColourAt(xvfb.framebufferFolder(), {3840, 2160}), QColor(0, 192, 0), 24);
        },
        60000))
        << framebufferColourAt(xvfb.framebufferFolder(), {3840, 2160}).name().toStdString() << "\n"
        << run.output().toStdString();
    EXPECT_FALSE(run.output().contains("could not read")) << run.output().toStdString();
}

// Eight GIFs of about a hundred bytes, each two one-pixel frames on an 8000 x 8000 canvas: refused in words
// from their headers, none decoded for a thumbnail (244 MB a canvas).
TEST(LaunchEndToEnd, AnimationsNoScreenCouldShowAreRefusedOnImportWithoutDecodingThem)
{
    TempFolder folder;
    QStringList gifs;
    for (int i = 0; i < 8; ++i)
        gifs.append(folder.write(QStringLiteral("vast-%1.gif").arg(i),
                                 test::pixelFramesOnCanvas({8000, 8000}, {i % 2, (i + 1) % 2})));
    ASSERT_LT(QFileInfo(gifs.first()).size(), 120);

    AppRun run(folder, gifs);
    ASSERT_TRUE(run.waitFor("open: 8 file(s), ", 60000)) << run.output().toStdString();
    const long peak = test::peakKilobytesOf(run.process().processId());
    EXPECT_TRUE(run.output().contains("open: 8 file(s), 0 imported, 8 refused"))
        << run.output().toStdString();
    for (const QString& gif : gifs)
        EXPECT_TRUE(run.output().contains("open: refused " + QFileInfo(gif).fileName() +
                                          " \u2014 its frames of 8000\u00d78000 pixels are larger than any "
                                          "screen shows (7680\u00d74320 at most)"))
            << run.output().toStdString();
    EXPECT_TRUE(QDir(folder.file("Library/thumbs")).entryList(QDir::Files).isEmpty());
    ASSERT_GT(peak, 0);
    EXPECT_LT(peak, 400L * 1024) << peak << " kB";
}

// Eight one-frame GIFs on nearly 8K canvases, within the ceilings: imported, each decoded onto its whole
// canvas (133 MB) for its thumbnail, never all at the same moment, and the application stays under 400 MB.
// Files that take a moment to copy and hash (24 MB of comment): the first look kept the whole canvas
// meanwhile, outside the decode limit, and reached 430 to 660 MB. Files of a few hundred bytes: the first
// looks ran at once, each on an import thread with a heap of its own, and reached 446 to 518 MB.
TEST(LaunchEndToEnd, LargePicturesImportedAtOnceAreDecodedForTheirThumbnailsWithinOneDecodeLimit)
{
    // A GIF comment extension: sub-blocks of 255 bytes, then the block terminator.
    QByteArray comment("\x21\xfe", 2);
    for (int i = 0; i < 24 * 1000 * 1000 / 256; ++i)
        comment += char(255) + QByteArray(255, 'x');
    comment += char(0);
    for (const QByteArray& padding : {comment, QByteArray()}) {
        SCOPED_TRACE(padding.isEmpty() ? "a few hundred bytes each" : "24 MB each");
        TempFolder folder;
        QStringList gifs;
        for (int i = 0; i < 8; ++i) {
            QByteArray gif = test::pixelFramesOnCanvas({7680, 4320 - i}, {1});
            gif.insert(gif.size() - 1, padding); // before the trailer
            gifs.append(folder.write(QStringLiteral("large-%1.gif").arg(i), gif));
        }

        AppRun run(folder, gifs);
        ASSERT_TRUE(run.waitFor("open: 8 file(s), ", 60000)) << run.output().toStdString();
        const long peak = test::peakKilobytesOf(run.process().processId());
        EXPECT_TRUE(run.output().contains("open: 8 file(s), 8 imported, 0 refused"))
            << run.output().toStdString();
        EXPECT_EQ(QDir(folder.file("Library/thumbs")).entryList(QDir::Files).size(), 8);
        ASSERT_GT(peak, 0);
        EXPECT_LT(peak, 400L * 1024) << peak << " kB";
    }
}

// Whatever picture is the wallpaper, the application stays under 400 MB while it shows it: a one-frame
// GIF whose canvas is decoded whole, then scaled for the screens (both were kept: 552 MB); a GIF whose
// frames each claim 65535 x 65535 pixels; a long loop on a 4K canvas; and an animated WebP of 72 MB, which
// every reader of the file held whole (several are open at once). A full 8K animation of 200 frames, whose
// every frame is 133 MB decoded, stays under 600 MB. Each animation is judged once it moves and both
// screens' frame streams have come round their loop.
TEST(LaunchEndToEnd, EveryPictureAsTheWallpaperStaysUnderFourHundredMegabytes)
{
    TempFolder folder;
    const QString noise = folder.file("noise.webp");
    ASSERT_TRUE(test::makeMedia(noise, {"-f", "lavfi", "-i", "color=c=gray:s=1920x1080,noise=alls=100:allf=u",
                                        "-frames:v", "1", "-c:v", "libwebp", "-lossless", "1",
                                        "-compression_level", "0"}));
    const QString eightK = folder.file("still-8k.webp");
    ASSERT_TRUE(test::makeMedia(eightK, {"-f", "lavfi", "-i", "testsrc2=size=7680x4320", "-frames:v", "1",
                                         "-c:v", "libwebp", "-q:v", "20"}));
    QList<int> colours;
    for (int i = 0; i < 100; ++i)
        colours.append(i % 2);
    struct Case
    {
        QString name;
        QByteArray bytes;
        // The file's opens that show both screens' streams have come round once it moves: two as each
        // screen's stream starts (a look at its header, then its reader), two more each time a loop comes
        // round. None for a still.
        int opens;
        long limitMB = 400;
    };
    const QList<Case> cases{
        {"wide-still.gif", test::pixelFramesOnCanvas({14406, 4320}, {1}), 0},
        {"claiming.gif", test::framesClaiming({64, 64}, {65535, 65535}, 500), 4},
        {"long-4k.gif", test::pixelFramesOnCanvas({3840, 2160}, colours), 8},
        {"heavy-4k.webp", test::animatedWebp(readAll(noise), {1920, 1080}, {3840, 2160}, 12, 100), 8},
        {"full-8k.webp", test::animatedWebp(readAll(eightK), {7680, 4320}, {7680, 4320}, 200, 100), 8, 600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const QString picture = folder.write(c.name, c.bytes);
        QFile::remove(folder.file("state.json"));
        FileReads opens({picture}, IN_OPEN);
        ASSERT_TRUE(opens.watching());
        AppRun run(folder, {"--wallpaper", picture});
        ASSERT_TRUE(waitUntil(
            [&] {
                const QJsonArray placed = reportedScreens(folder.file("state.json"));
                return placed.size() == 2 && placed.at(0).toObject().value("file").toString() == picture &&
                       placed.at(1).toObject().value("file").toString() == picture;
            },
            60000))
            << run.output().toStdString();
        if (c.opens > 0) {
            ASSERT_TRUE(run.waitFor("picture: " + c.name + " moves", 120000)) << run.output().toStdString();
            opens.take();
            // The streams read the file as they play what the learning pass has read so far, so how soon
            // they open it again is the reader's own affair: the peak is read once they have come round
            // (the opens seen) or have played for 20 s, whichever comes first.
            int opened = 0;
            waitUntil([&] { return (opened += opens.take()) >= c.opens; }, 20000);
        }
        const long peak = test::peakKilobytesOf(run.process().processId());
        ASSERT_GT(peak, 0);
        EXPECT_LT(peak, c.limitMB * 1024) << peak << " kB";
        EXPECT_FALSE(run.output().contains("could not read")) << run.output().toStdString();
        run.signal(SIGTERM);
        ASSERT_TRUE(run.waitForExit()) << run.output().toStdString();
    }
}

// Animations of ordinary size play within bounded memory. Each frame of an animated WebP decoded ahead was
// decoded on a thread of its own, and each such thread took a heap of its own that kept what it freed: a
// 1920x1080 WebP of 80 frames at 20 a second on two 1080p screens reached 470 to 510 MB, a ten-minute 720p
// one on one screen 426 MB. ffmpeg's own 4K WebP on two 1080p screens reached 400 to 434 MB: its canvases,
// 1080p frames just under the heap's mapping threshold, sat between the decoder's own blocks of about their
// size, taken and freed for every frame, and kept the heap from giving either back. Each is judged once it
// moves and its streams have come round or have played for 20 s.
TEST(LaunchEndToEnd, OrdinaryAnimationsPlayUnderFourHundredMegabytes)
{
    TempFolder folder;
    // Ten pictures whose hues differ, in turn: every frame decoded is a picture of its own.
    const auto ofStills = [&](const QString& name, QSize size, int count, int milliseconds, int quality) {
        QList<QByteArray> stills;
        for (int i = 0; i < 10; ++i) {
            const QString still = folder.file(QStringLiteral("%1-%2.webp").arg(name).arg(i));
            if (!test::makeMedia(still, {"-f", "lavfi", "-i",
                                         QStringLiteral("testsrc2=size=%1x%2,hue=h=%3")
                                             .arg(size.width())
                                             .arg(size.height())
                                             .arg(i * 36),
                                         "-frames:v", "1", "-c:v", "libwebp", "-q:v", QString::number(quality)}))
                return QString();
            stills.append(readAll(still));
        }
        QList<test::WebpFrame> frames;
        for (int i = 0; i < count; ++i)
            frames.append({stills.at(i % 10), size, {0, 0}, milliseconds});
        return folder.write(name, test::animatedWebp(size, frames));
    };
    // ffmpeg's own animated WebP of 200 frames at 20 a second: a few of its frames, repeated.
    const auto byFfmpeg = [&](const QString& name, const QString& size, int made) {
        const QString few = folder.file("few-" + name);
        if (!test::makeMedia(few, {"-f", "lavfi", "-i", "testsrc2=size=" + size + ":rate=20", "-frames:v",
                                   QString::number(made), "-c:v", "libwebp_anim", "-loop", "0"}))
            return QString();
        return folder.write(name, test::repeatedFrames(readAll(few), 200 / made));
    };
    struct Case
    {
        QString name;
        QStringList screens;
        std::function<QString()> make;
        // The times its loop comes round before it is judged: the heap's peaks came and went over 40 s.
        int rounds = 1;
    };
    const QList<Case> cases{
        {"loop-1080p.webp",
         {"1920x1080", "1920x1080"},
         [&] { return ofStills("loop-1080p.webp", {1920, 1080}, 80, 50, 50); }},
        {"ten-minutes-720p.webp",
         {"1920x1080"},
         [&] { return ofStills("ten-minutes-720p.webp", {1280, 720}, 6000, 100, 0); }},
        {"ffmpeg-4k.webp",
         {"1920x1080", "1920x1080"},
         [&] { return byFfmpeg("ffmpeg-4k.webp", "3840x2160", 10); },
         3},
        {"ffmpeg-4k.webp", {"3840x2160"}, [&] { return folder.file("ffmpeg-4k.webp"); }, 3},
        {"ffmpeg-8k.webp",
         {"1920x1080", "1920x1080"},
         [&] { return byFfmpeg("ffmpeg-8k.webp", "7680x4320", 5); },
         3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QString(c.name + " on " + c.screens.join(" and ")).toStdString());
        const QString picture = c.make();
        ASSERT_TRUE(QFile::exists(picture));
        const test::OwnXvfb xvfb(c.screens);
        ASSERT_FALSE(xvfb.display().isEmpty());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("DISPLAY", xvfb.display());
        QFile::remove(folder.file("state.json"));
        FileReads opens({picture}, IN_OPEN);
        ASSERT_TRUE(opens.watching());
        AppRun run({"--settings", folder.file("settings.json"), "--library", folder.file("Library"),
                    "--state", folder.file("state.json"), "--wallpaper", picture},
                   environment);
        ASSERT_TRUE(run.waitFor("picture: " + c.name + " moves", 120000)) << run.output().toStdString();
        opens.take();
        // Two opens a screen as its stream starts, two more each time its loop comes round.
        int opened = 0;
        waitUntil([&] { return (opened += opens.take()) >= (2 + 2 * c.rounds) * int(c.screens.size()); },
                  20000 * c.rounds);
        const long peak = test::peakKilobytesOf(run.process().processId());
        ASSERT_GT(peak, 0);
        std::cout << c.name.toStdString() << " on " << c.screens.join(" and ").toStdString() << ": " << peak
                  << " kB\n";
        EXPECT_LT(peak, 400L * 1024) << peak << " kB";
        EXPECT_FALSE(run.output().contains("could not read")) << run.output().toStdString();
    }
}

// ffmpeg's WebP of 200 frames at 20 a second, of a screen's own size, as the wallpaper of one screen of that
// size keeps about the pace the same file keeps on a 1080p screen: the changes of each screen in the 25 s
// after the launch, read from its pixels, on displays of their own one after the other. Each frame made for
// a screen above 1080p, and the copy the software scene graph made of it, was a block of memory of its own,
// mapped and faulted in afresh: a 1440p screen changed 0.36 times as often as a 1080p one, a 4K screen
// 0.25 times, and 0.16 times at a scale factor of 2.
TEST(LaunchEndToEnd, AnAnimationKeepsItsPaceOnScreensLargerThan1080p)
{
    TempFolder folder;
    constexpr int kWithinMs = 25000;
    // The changes the application made to a screen of `screen` at `factor` in the 25 s after its launch.
    const auto changes = [&](const QString& picture, const QString& screen, const QString& factor) {
        const test::OwnXvfb xvfb({screen}, true);
        if (xvfb.display().isEmpty())
            return -1;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("DISPLAY", xvfb.display());
        for (const char* name : {"QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS", "QT_ENABLE_HIGHDPI_SCALING"})
            environment.remove(name);
        if (!factor.isEmpty())
            environment.insert("QT_SCALE_FACTOR", factor);
        const TempFolder own;
        const test::ScreenWatch watch(xvfb.framebufferFolder());
        if (!watch.watching())
            return -1;
        AppRun run({"--settings", own.file("settings.json"), "--library", own.file("Library"), "--state",
                    own.file("state.json"), "--wallpaper", picture},
                   environment);
        test::pump(kWithinMs);
        const int shown = watch.framesShown(kWithinMs);
        std::cout << picture.section('/', -1).toStdString() << " on " << screen.toStdString()
                  << (factor.isEmpty() ? "" : " at " + factor.toStdString()) << ": " << shown << " changes\n";
        return shown;
    };
    struct Case
    {
        QString screen;
        QString factor;
        // The least share of the changes of a 1080p screen.
        double least;
    };
    const QList<Case> cases{{"2560x1440", {}, 0.85}, {"3840x2160", {}, 0.5}, {"3840x2160", "2", 0.5}};
    QMap<QString, int> onFullHd;
    for (const Case& c : cases) {
        SCOPED_TRACE(QString(c.screen + (c.factor.isEmpty() ? QString() : " at " + c.factor)).toStdString());
        const QString picture = folder.file(c.screen + ".webp");
        if (!QFile::exists(picture)) {
            const QString ten = folder.file(c.screen + "-ten.webp");
            ASSERT_TRUE(test::makeMedia(ten, {"-f", "lavfi", "-i", "testsrc2=size=" + c.screen + ":rate=20",
                                              "-frames:v", "10", "-c:v", "libwebp_anim", "-loop", "0"}));
            ASSERT_FALSE(folder.write(c.screen + ".webp", test::repeatedFrames(readAll(ten), 20)).isEmpty());
            onFullHd.insert(c.screen, changes(picture, "1920x1080", {}));
        }
        const int reference = onFullHd.value(c.screen);
        ASSERT_GT(reference, 100) << "the 1080p screen hardly moved";
        const int shown = changes(picture, c.screen, c.factor);
        EXPECT_GE(shown, c.least * reference) << shown << " changes against " << reference << " on 1080p";
    }
}

namespace {

struct ImportPeaks
{
    long playing = 0; // kB, while the animation alone played
    long peak = 0;    // kB, once the import had ended
};

// Plays an 80-frame 1080p WebP on two 1080p screens, then hands eight files to the running application
// through a second launch on the same settings, as a file manager's "Open with" does, and checks that all
// import.
void importBesideAnAnimation(TempFolder& folder, const QStringList& files, int importMs, ImportPeaks& peaks)
{
    QList<QByteArray> stills;
    for (int i = 0; i < 10; ++i) {
        const QString still = folder.file(QStringLiteral("still-%1.webp").arg(i));
        ASSERT_TRUE(test::makeMedia(still, {"-f", "lavfi", "-i",
                                            QStringLiteral("testsrc2=size=1920x1080,hue=h=%1").arg(i * 36),
                                            "-frames:v", "1", "-c:v", "libwebp", "-q:v", "50"}));
        stills.append(readAll(still));
    }
    QList<test::WebpFrame> frames;
    for (int i = 0; i < 80; ++i)
        frames.append({stills.at(i % 10), {1920, 1080}, {0, 0}, 50});
    const QString picture = folder.write("loop-1080p.webp", test::animatedWebp({1920, 1080}, frames));

    const test::OwnXvfb xvfb({"1920x1080", "1920x1080"});
    ASSERT_FALSE(xvfb.display().isEmpty());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DISPLAY", xvfb.display());
    const QString settings = folder.file("settings.json");
    FileReads opens({picture}, IN_OPEN);
    ASSERT_TRUE(opens.watching());
    AppRun run({"--settings", settings, "--library", folder.file("Library"), "--state",
                folder.file("state.json"), "--wallpaper", picture},
               environment);
    ASSERT_TRUE(run.waitFor("picture: loop-1080p.webp moves", 120000)) << run.output().toStdString();
    opens.take();
    // Both screens' streams have come round (two opens each as a stream starts, two more at each wrap).
    int opened = 0;
    waitUntil([&] { return (opened += opens.take()) >= 8; }, 20000);
    const long playing = test::peakKilobytesOf(run.process().processId());
    ASSERT_GT(playing, 0);

    AppRun handOver(QStringList{"--settings", settings} + files, environment);
    ASSERT_TRUE(handOver.waitForExit(30000)) << handOver.output().toStdString();
    ASSERT_TRUE(run.waitFor("open: 8 file(s), ", importMs)) << run.output().toStdString();
    peaks = {playing, test::peakKilobytesOf(run.process().processId())};
    EXPECT_TRUE(run.output().contains("open: 8 file(s), 8 imported, 0 refused"))
        << run.output().toStdString();
    EXPECT_EQ(QDir(folder.file("Library/thumbs")).entryList(QDir::Files).size(), 8);
}

} // namespace

// Eight one-frame GIFs of a few bytes on 7680 x 4320 canvases, handed to the running application at once
// while a 1080p animation plays on two 1080p screens. Each was decoded onto its whole canvas for its
// thumbnail (133 MB, and a 33 MB halving), one at a time but on top of what the animation holds: 478 to
// 505 MB. Only the frame is decoded now, so the import adds little to the animation's own peak.
TEST(LaunchEndToEnd, SmallGifsOnLargeCanvasesImportedWhileAnAnimationPlaysStayUnderFourHundredMegabytes)
{
    TempFolder folder;
    QStringList gifs;
    for (int i = 0; i < 8; ++i)
        gifs.append(folder.write(QStringLiteral("large-%1.gif").arg(i),
                                 test::pixelFramesOnCanvas({7680, 4320 - i}, {1})));

    ImportPeaks peaks;
    ASSERT_NO_FATAL_FAILURE(importBesideAnAnimation(folder, gifs, 120000, peaks));
    EXPECT_LT(peaks.peak, 400L * 1024) << peaks.peak << " kB, " << peaks.playing << " kB while it played";
    // The animation's own peak may still creep a little; a whole canvas decoded adds over 130 MB.
    EXPECT_LT(peaks.peak - peaks.playing, 64L * 1024)
        << peaks.peak << " kB, " << peaks.playing << " kB while it played";
}

// Eight 24-megapixel photos stored progressively (6000 x 4000, 4:2:0: 72 MB of coefficients each, held
// whole until the last scan), handed to the running application at once while a 1080p animation plays on
// two 1080p screens. Each fits the one-picture rule, but the decodes of an import run side by side: the
// application went from about 220 to 450-590 MB. They take their turns in the one decode budget now.
TEST(LaunchEndToEnd, ProgressivePhotosImportedTogetherWhileAnAnimationPlaysStayUnderFourHundredMegabytes)
{
    TempFolder folder;
    // Photos from ffmpeg, each of its own hue (none a duplicate), stored progressively.
    QStringList photos;
    for (int i = 0; i < 8; ++i) {
        const QString baseline = folder.file(QStringLiteral("baseline-%1.jpg").arg(i));
        ASSERT_TRUE(test::makeMedia(baseline, {"-f", "lavfi", "-i",
                                               QStringLiteral("testsrc2=size=6000x4000,hue=h=%1").arg(i * 45),
                                               "-frames:v", "1", "-pix_fmt", "yuvj420p", "-q:v", "3"}));
        const QByteArray photo = progressiveCopy(baseline);
        ASSERT_FALSE(photo.isEmpty());
        photos.append(folder.write(QStringLiteral("photo-%1.jpg").arg(i), photo));
    }

    ImportPeaks peaks;
    ASSERT_NO_FATAL_FAILURE(importBesideAnAnimation(folder, photos, 180000, peaks));
    EXPECT_LT(peaks.peak, 400L * 1024) << peaks.peak << " kB, " << peaks.playing << " kB while it played";
}

// A progressive JPEG keeps every block's coefficients until its last scan, 128 bytes for each 8 x 8 pixels
// of each component whatever size it is decoded at, and neither the picture ceiling nor the decode limit
// counted them: a 12000 x 9000 photo reached 385 MB sampled 4:2:0 and 696 MB sampled 4:4:4 on a 1080p
// screen and 732 MB on an 8K one, a small file claiming 20000 x 15000 pixels 1.9 GB, and an import of them
// all at once more. Such a picture is refused in words from its header, as the wallpaper and on import,
// before anything is decoded; a progressive photo whose coefficients fit shows. (The files past the limit
// are a few hundred bytes that claim the size: their decoder sizes everything by the claim.)
TEST(LaunchEndToEnd, ProgressivePhotosShowOrAreRefusedInWordsUnderFourHundredMegabytes)
{
    TempFolder folder;
    const QString tooMuch = QStringLiteral(
        " pixels, stored progressively, take more memory to decode than one picture may (256 MB)");
    struct Case
    {
        QString name;
        QByteArray bytes;
        QString screen;
        // The size said in the refusal; none for a picture that shows.
        QString refusedSize;
    };
    const QList<Case> cases{
        {"photo-420.jpg", test::progressiveJpeg({64, 64}, 0x00c000, {2, 2}, {12000, 9000}), "1920x1080",
         "12000\u00d79000"},
        {"photo-444.jpg", test::progressiveJpeg({64, 64}, 0x00c000, {1, 1}, {12000, 9000}), "1920x1080",
         "12000\u00d79000"},
        {"photo-444-8k.jpg", test::progressiveJpeg({64, 64}, 0x00c000, {1, 1}, {12000, 9000}), "7680x4320",
         "12000\u00d79000"},
        {"claiming.jpg", test::progressiveJpeg({16, 16}, 0x00c000, {1, 1}, {20000, 15000}), "1920x1080",
         "20000\u00d715000"},
        // 72 MB of coefficients.
        {"photo-24mp.jpg", test::progressiveJpeg({6000, 4000}, 0x00c000, {2, 2}), "1920x1080", QString()},
    };
    QStringList refused;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const QString photo = folder.write(c.name, c.bytes);
        if (!c.refusedSize.isEmpty())
            refused.append(photo);
        const test::OwnXvfb xvfb({c.screen}, true);
        ASSERT_FALSE(xvfb.display().isEmpty());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("DISPLAY", xvfb.display());
        AppRun run({"--settings", folder.file("settings.json"), "--library", folder.file("Library"),
                    "--state", folder.file("state.json"), "--wallpaper", photo, "--fit", "fill"},
                   environment);
        if (c.refusedSize.isEmpty()) {
            const QSize screen(c.screen.section('x', 0, 0).toInt(), c.screen.section('x', 1, 1).toInt());
            const QPoint middle(screen.width() / 2, screen.height() / 2);
            EXPECT_TRUE(waitUntil(
                [&] {
                    return near(framebufferColourAt(xvfb.framebufferFolder(), middle), QColor(0, 192, 0), 24);
                },
                60000))
                << run.output().toStdString();
            EXPECT_FALSE(run.output().contains("could not read")) << run.output().toStdString();
        } else {
            EXPECT_TRUE(run.waitFor("could not read " + c.name + ": its " + c.refusedSize + tooMuch, 60000))
                << run.output().toStdString();
        }
        const long peak = test::peakKilobytesOf(run.process().processId());
        ASSERT_GT(peak, 0);
        EXPECT_LT(peak, 400L * 1024) << peak << " kB";
    }

    // Imported at once: each refused from its first look, none decoded for a thumbnail.
    TempFolder library;
    AppRun run(library, refused);
    ASSERT_TRUE(run.waitFor("open: 4 file(s), ", 60000)) << run.output().toStdString();
    const long peak = test::peakKilobytesOf(run.process().processId());
    EXPECT_TRUE(run.output().contains("open: 4 file(s), 0 imported, 4 refused"))
        << run.output().toStdString();
    for (const Case& c : cases)
        if (!c.refusedSize.isEmpty())
            EXPECT_TRUE(
                run.output().contains("open: refused " + c.name + " \u2014 its " + c.refusedSize + tooMuch))
                << run.output().toStdString();
    EXPECT_TRUE(QDir(library.file("Library/thumbs")).entryList(QDir::Files).isEmpty());
    ASSERT_GT(peak, 0);
    EXPECT_LT(peak, 400L * 1024) << peak << " kB";
}

// A wallpaper path that is not there, one whose open is refused (the application started without the
// capabilities that let root open any file) and one whose reads fail (a link to a process's memory, whose
// first page the kernel refuses with EIO) are said as the system's error, never as a file without a video.
TEST(LaunchEndToEnd, AWallpaperThatCannotBeReadIsSaidAsTheSystemsError)
{
    TempFolder folder;
    const QString clip = makeClip(folder, "clip.mp4", "0x00c000", 1);
    ASSERT_FALSE(clip.isEmpty());
    const QString locked = folder.file("locked.mp4");
    ASSERT_TRUE(QFile::copy(clip, locked));
    ASSERT_TRUE(QFile::setPermissions(locked, QFileDevice::Permissions()));
    const QString failing = folder.file("failing.mp4");
    ASSERT_TRUE(QFile::link("/proc/self/mem", failing));
    const QStringList withoutFileOverride{"setpriv", "--inh-caps=-dac_override,-dac_read_search",
                                          "--bounding-set=-dac_override,-dac_read_search"};
    struct Case
    {
        QString path;
        QString error;
        QStringList launcher;
    };
    const QList<Case> cases{
        {folder.file("missing.mp4"), "No such file or directory", {}},
        {locked, "Permission denied", withoutFileOverride},
        {failing, "Input/output error", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        AppRun run(folder, {"--wallpaper", c.path}, {}, c.launcher);
        const QString said =
            QStringLiteral("could not read ") + QFileInfo(c.path).fileName() + QStringLiteral(": ");
        ASSERT_TRUE(run.waitFor(said)) << run.output().toStdString();
        ASSERT_TRUE(run.waitFor(kLaunched)) << run.output().toStdString();
        const QStringList lines = run.linesAfter(said);
        EXPECT_EQ(lines, QStringList{c.error}) << run.output().toStdString();
    }
}

TEST(LaunchEndToEnd, SecondLaunchOnTheSameSettingsAsksTheFirstAndQuits)
{
    TempFolder folder;
    AppRun first(folder, {});
    ASSERT_TRUE(first.waitFor(kLaunched)) << first.output().toStdString();

    AppRun second(folder, {"--fit", "center"});
    ASSERT_TRUE(second.waitForExit()) << second.output().toStdString();
    EXPECT_EQ(second.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.process().exitCode(), 0);
    EXPECT_TRUE(second.output().contains("another Tavimora is running on " + folder.file("settings.json") +
                                         "; asked it to open its window, and quitting"))
        << second.output().toStdString();
    EXPECT_FALSE(second.output().contains("did not answer")) << second.output().toStdString();
    // The scene graph is the running instance's business: the launch that hands over says only its own line.
    EXPECT_TRUE(second.lines().value(0).startsWith("another Tavimora is running on "))
        << second.output().toStdString();
    EXPECT_FALSE(second.output().contains("rendering: ")) << second.output().toStdString();
    EXPECT_TRUE(
        first.waitFor("window: another Tavimora was started on these settings; opening this one's window"))
        << first.output().toStdString();
    EXPECT_TRUE(first.waitFor("window: opened"));

    // SIGINT quits like SIGTERM.
    first.signal(SIGINT);
    ASSERT_TRUE(first.waitForExit());
    EXPECT_EQ(first.process().exitCode(), 0);
    EXPECT_TRUE(first.output().contains("--- app exiting ---"));
}

// Every flock of the process fails with ENOLCK, as on a home served over NFS without a lock daemon. Runs
// between fork and exec, so it makes system calls only; the filter stays through the exec.
static void locksFailWithNoLocksAvailable()
{
    static sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_flock, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOLCK & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    static sock_fprog program{sizeof filter / sizeof filter[0], filter};
    (void)::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
    (void)::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program);
}

// Only a lock another process holds means another Tavimora: a lock that fails otherwise is said as its
// error, and the launch goes on without it.
TEST(LaunchEndToEnd, ALockThatFailsWithAnotherErrorNeitherQuitsNorNamesAnotherInstance)
{
    TempFolder folder;
    const QStringList arguments{"--settings", folder.file("settings.json"),
                                "--library",  folder.file("Library"),
                                "--state",    folder.file("state.json")};
    AppRun run(arguments, QProcessEnvironment::systemEnvironment(), &locksFailWithNoLocksAvailable);
    ASSERT_TRUE(run.waitFor(kLaunched)) << run.output().toStdString();
    EXPECT_EQ(run.process().state(), QProcess::Running);
    EXPECT_FALSE(run.output().contains("another Tavimora")) << run.output().toStdString();
    EXPECT_EQ(run.linesAfter("settings: the lock on " + folder.file("settings.json.lock") +
                             " could not be taken (No locks available), so this Tavimora runs without it")
                  .size(),
              1)
        << run.output().toStdString();
    run.signal(SIGTERM);
    ASSERT_TRUE(run.waitForExit()) << run.output().toStdString();
    EXPECT_EQ(run.process().exitCode(), 0);
}

TEST(LaunchEndToEnd, UnreadableSettingsStayUntouchedAndNotesComeInOrder)
{
    TempFolder folder;
    const QByteArray bytes("{\"playlists\": [\xff\xfe]}");
    const QString settings = folder.write("settings.json", bytes);
    const QFile::Permissions mode = QFile::ReadOwner | QFile::ReadGroup;
    ASSERT_TRUE(QFile::setPermissions(settings, mode));
    const QString still = makeStill(folder, "red.png", QColor(220, 20, 20));

    AppRun run(folder, {"--wallpaper", still, "--sound", "On", "--bogus\"", "--screen", "x", "--every", "3"});
    ASSERT_TRUE(run.waitFor(kLaunched)) << run.output().toStdString();
    ASSERT_TRUE(waitUntil([&] { return reportedScreens(folder.file("state.json")).size() == 2; }, 30000));

    const QStringList notes = run.linesAfter("startup: ");
    ASSERT_EQ(notes.size(), 5) << run.output().toStdString();
    EXPECT_TRUE(notes.at(0).startsWith("settings file could not be read")) << notes.at(0).toStdString();
    EXPECT_EQ(notes.mid(1), (QStringList{"--sound takes on or off", "not an option: \"--bogus\\\"\"",
                                         "not a screen assignment: x", "--every before any --playlist"}));
    EXPECT_TRUE(run.output().contains(settings +
                                      " (read-only: the file could not be read and will not be replaced)"));

    run.signal(SIGTERM);
    ASSERT_TRUE(run.waitForExit());
    // Neither the wallpaper shown nor the quit wrote over the file the user has to mend.
    EXPECT_EQ(readAll(settings), bytes);
    const QFile::Permissions forUs = QFile::ReadUser | QFile::WriteUser | QFile::ExeUser;
    EXPECT_EQ(QFileInfo(settings).permissions() & ~forUs, mode);
    EXPECT_EQ(QDir(folder.path()).entryList({"settings.json*"}, QDir::Files | QDir::Hidden),
              (QStringList{"settings.json", "settings.json.lock"}));
}

// settings.json on a disk full of bytes: the launch that remembers the wallpaper it shows leaves the file as
// it was, byte for byte, and its log says that the disk is full, never "remembered", whether the file fits
// Qt's 16 KB write buffer or not.
TEST(LaunchEndToEnd, RememberingTheWallpaperOnAFullDiskKeepsTheSettingsAndSaysSo)
{
    TempFolder folder;
    test::SmallDisk disk(folder.file("disk"), 1 << 20);
    if (!disk.mounted())
        GTEST_SKIP() << disk.why().toStdString();
    const QString still = makeStill(folder, "red.png", QColor(220, 20, 20));
    const QString path = disk.file("settings.json");
    for (const int playlists : {0, 200}) {
        SCOPED_TRACE(playlists);
        disk.empty();
        TavimoraSettings settings;
        settings.firstRunShown = true;
        for (int n = 0; n < playlists; ++n)
            settings.playlists.append(
                Playlist{.name = QStringLiteral("Playlist %1").arg(n), .itemIDs = {QString(12, u'a')}});
        ASSERT_EQ(Settings::save(settings, path), "");
        const QByteArray kept = readAll(path);
        ASSERT_EQ(kept.size() > 16 << 10, playlists > 0) << kept.size();
        ASSERT_TRUE(disk.fillLeaving(0));

        AppRun run(folder, {"--wallpaper", still}, path);
        ASSERT_TRUE(run.waitFor("settings: settings could not be saved (the disk is full): " + path))
            << run.output().toStdString();
        run.signal(SIGTERM);
        ASSERT_TRUE(run.waitForExit()) << run.output().toStdString();
        EXPECT_EQ(readAll(path), kept);
        EXPECT_TRUE(run.linesAfter("settings: remembered").isEmpty()) << run.output().toStdString();
        EXPECT_TRUE(run.linesAfter("settings: saved").isEmpty()) << run.output().toStdString();
    }
}

TEST(LaunchEndToEnd, OnlyAPersonStartingItWithoutArgumentsGetsTheWindow)
{
    TempFolder home;
    {
        AppRun byHand(QStringList{}, home.path());
        ASSERT_TRUE(byHand.waitFor(kLaunched)) << byHand.output().toStdString();
        EXPECT_TRUE(byHand.waitFor("window: opened", 5000)) << byHand.output().toStdString();
        // The default settings are made on the first run; the log goes to the default place.
        EXPECT_TRUE(QFile::exists(home.file("xdg_config_home/Tavimora/settings.json")));
        EXPECT_FALSE(QDir(home.file("xdg_state_home/Tavimora/logs")).entryList(QDir::Files).isEmpty());
        byHand.signal(SIGTERM);
        ASSERT_TRUE(byHand.waitForExit());
    }
    AppRun atLogin(QStringList{"--launched-at-login"}, home.path());
    ASSERT_TRUE(atLogin.waitFor(kLaunched)) << atLogin.output().toStdString();
    pump(1000);
    EXPECT_FALSE(atLogin.output().contains("window: opened")) << atLogin.output().toStdString();
    EXPECT_FALSE(atLogin.output().contains("not an option")) << atLogin.output().toStdString();
    atLogin.signal(SIGTERM);
    ASSERT_TRUE(atLogin.waitForExit());
}

// A playlist given on the command line steps on its minute on both screens, and the change blends in a
// transition that the hold keeps half-way: reported with the leaving file, both pictures on screen.
TEST(LaunchEndToEnd, PlaylistStepsOnItsMinuteThroughAHeldTransition)
{
    const QList<QScreen*> screens = QGuiApplication::screens();
    ASSERT_GE(screens.size(), 2) << "the tests need the two Xvfb screens";
    TempFolder folder;
    QStringList ids;
    QMap<QString, QString> pathByID;
    {
        WallpaperLibrary library(folder.file("Library"));
        for (const auto& [name, colour] :
             {std::pair{"red.png", QColor(220, 20, 20)}, std::pair{"blue.png", QColor(20, 20, 220)}}) {
            const auto item = library.importItem(makeStill(folder, name, colour));
            ASSERT_TRUE(item) << library.lastError().value_or(QString()).toStdString();
            ids.append(item->id);
            pathByID.insert(item->id, library.path(*item));
        }
    }
    QFile settings(folder.file("settings.json"));
    ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
    settings.write(R"({"transitions": {"enabled": true, "defaultId": "crossBlend", "seconds": 1,
                      "maxConcurrent": 2}})");
    settings.close();

    QStringList options{"--playlist", "Loop=" + ids.join(u','), "--every", "1", "--transition-hold", "0.5"};
    for (QScreen* screen : screens.mid(0, 2))
        options << "--screen" << ScreenIdentity::stableID(screen) + "=playlist:Loop";
    AppRun run(folder, options);
    ASSERT_TRUE(run.waitFor(kLaunched)) << run.output().toStdString();

    // One minute on, each screen steps from one item to the other.
    const QRegularExpression stepped("playlist Loop on [^:]+: (\\S+) -> (\\S+)");
    ASSERT_TRUE(waitUntil([&] { return run.output().count(stepped) >= 2; }, 120000))
        << run.output().toStdString();
    const QRegularExpressionMatch step = stepped.match(run.output());
    ASSERT_TRUE(pathByID.contains(step.captured(1)) && pathByID.contains(step.captured(2)));
    EXPECT_NE(step.captured(1), step.captured(2));

    // The blend holds half-way: the report names the leaving file and the screen shows both colours.
    auto heldTransitions = [&] {
        QList<QJsonObject> held;
        for (const QJsonValue& screen : reportedScreens(folder.file("state.json")))
            if (screen.toObject().contains("transition"))
                held.append(screen.toObject().value("transition").toObject());
        return held;
    };
    ASSERT_TRUE(waitUntil([&] { return heldTransitions().size() == 2; }, 20000))
        << run.output().toStdString();
    for (const QJsonObject& transition : heldTransitions()) {
        EXPECT_EQ(transition.value("effect").toString(), "crossBlend");
        EXPECT_DOUBLE_EQ(transition.value("progress").toDouble(), 0.5);
        EXPECT_EQ(transition.value("outgoingFile").toString(), pathByID.value(step.captured(1)));
    }
    for (QScreen* screen : screens.mid(0, 2)) {
        const auto blended = [&] {
            const QColor middle = rootColourAt(screen);
            return middle.red() > 60 && middle.blue() > 60;
        };
        EXPECT_TRUE(waitUntil(blended, 10000)) << rootColourAt(screen).name().toStdString();
    }

    run.signal(SIGTERM);
    ASSERT_TRUE(run.waitForExit()) << run.output().toStdString();
    EXPECT_EQ(run.process().exitCode(), 0);
}

// A library without its index (never written, or moved aside): a picture of an earlier version under an id
// drawn at random, shown as the wallpaper; a picture under the hash of its content; and a web page whose
// program the import left out. The launch shows the picture, lists every folder again and deletes nothing.
TEST(LaunchEndToEnd, ALibraryWithoutItsIndexKeepsEveryFileAndListsItAgain)
{
    TempFolder folder;
    const QString items = folder.file("Library/items");
    const QString shown = items + "/0123456789ab/a.png";
    ASSERT_TRUE(QDir().mkpath(QFileInfo(shown).absolutePath()));
    ASSERT_TRUE(QFile::copy(makeStill(folder, "a.png", QColor(200, 40, 40)), shown));
    const QString still = makeStill(folder, "sunrise.png", Qt::darkYellow);
    const QString hashID = WallpaperLibrary::hashFile(still).value().left(12);
    ASSERT_TRUE(QDir().mkpath(items + "/" + hashID));
    ASSERT_TRUE(QFile::copy(still, items + "/" + hashID + "/sunrise.png"));
    // Named as an import named it before, by the hash of the whole folder, its program included.
    folder.write("site/index.html", "<html><head><title>Rain</title></head><body></body></html>");
    folder.write("site/tool.sh", "#!/bin/sh\n");
    const QString webID = WallpaperLibrary::hashFolder(folder.file("site")).value().left(12);
    folder.write("Library/items/" + webID + "/index.html", readAll(folder.file("site/index.html")));
    const QMap<QString, QByteArray> before = filesUnder(items);

    AppRun run(folder, {"--wallpaper", shown});
    ASSERT_TRUE(run.waitFor(kLaunched)) << run.output().toStdString();
    ASSERT_TRUE(waitUntil(
        [&] {
            const QJsonArray placed = reportedScreens(folder.file("state.json"));
            return !placed.isEmpty() && placed.at(0).toObject().value("file").toString() == shown;
        },
        30000))
        << run.output().toStdString();
    ASSERT_TRUE(run.waitFor(kTakenBack)) << run.output().toStdString();
    run.signal(SIGTERM);
    ASSERT_TRUE(run.waitForExit()) << run.output().toStdString();

    const QString output = run.output();
    EXPECT_FALSE(output.contains("library: removed")) << output.toStdString();
    const QStringList takenBack{"library: took back items/0123456789ab (a)",
                                "library: took back items/" + hashID + " (sunrise)",
                                "library: took back items/" + webID + " (Rain)"};
    for (const QString& line : takenBack)
        EXPECT_EQ(run.lines().filter(line).size(), 1) << line.toStdString() << "\n" << output.toStdString();
    EXPECT_EQ(filesUnder(items), before);
    const QJsonArray rows = QJsonDocument::fromJson(readAll(folder.file("Library/library.json"))).array();
    QStringList ids;
    for (const QJsonValue& row : rows)
        ids.append(row.toObject().value("id").toString());
    ids.sort();
    QStringList expected{"0123456789ab", hashID, webID};
    expected.sort();
    EXPECT_EQ(ids, expected);
}

// A row whose folder is a link to the folder named after its picture's content: the launch's take-back leaves
// that folder, where the row's file lies, and says why; the picture is still there after the launch.
TEST(LaunchEndToEnd, ARowsPictureReachedThroughALinkOutlastsTheLaunch)
{
    TempFolder folder;
    const QString items = folder.file("Library/items");
    const QString still = makeStill(folder, "sea.png", QColor(40, 80, 200));
    const QString hashID = WallpaperLibrary::hashFile(still).value().left(12);
    ASSERT_TRUE(QDir().mkpath(items + "/" + hashID));
    ASSERT_TRUE(QFile::copy(still, items + "/" + hashID + "/sea.png"));
    ASSERT_EQ(::symlink(QFile::encodeName(hashID).constData(),
                        QFile::encodeName(items + "/aaaaaaaaaaa1").constData()),
              0);
    const LibraryItem row("aaaaaaaaaaa1", WallpaperKind::image, "items/aaaaaaaaaaa1/sea.png", "Sea",
                          WallpaperLibrary::hashFile(still).value());
    folder.write("Library/library.json", QJsonDocument(QJsonArray{row.toJson()}).toJson());
    const QByteArray picture = readAll(still);
    const QString shown = makeStill(folder, "shown.png", QColor(200, 40, 40));

    AppRun run(folder, {"--wallpaper", shown});
    ASSERT_TRUE(run.waitFor(kTakenBack, 60000)) << run.output().toStdString();
    run.signal(SIGTERM);
    ASSERT_TRUE(run.waitForExit()) << run.output().toStdString();

    const QString output = run.output();
    EXPECT_FALSE(output.contains("library: removed")) << output.toStdString();
    EXPECT_EQ(run.lines()
                  .filter("library: left items/" + hashID +
                          " as it is: no row names it, and aaaaaaaaaaa1 reaches it through a link")
                  .size(),
              1)
        << output.toStdString();
    EXPECT_EQ(readAll(items + "/" + hashID + "/sea.png"), picture);
    EXPECT_EQ(readAll(items + "/aaaaaaaaaaa1/sea.png"), picture);
}

// A page whose tree holds a link to the picture in the folder named after that picture's content, which
// another row holds whole: the launch's take-back leaves the folder, naming the page that reaches it, and
// the page's picture is still there after the launch.
TEST(LaunchEndToEnd, APagesLinkedPictureOutlastsTheLaunch)
{
    TempFolder folder;
    const QString items = folder.file("Library/items");
    const QString still = makeStill(folder, "sea.png", QColor(40, 80, 200));
    const QString hash = WallpaperLibrary::hashFile(still).value();
    const QString hashID = hash.left(12);
    for (const QString& id : {hashID, QStringLiteral("bbbbbbbbbbb2")}) {
        ASSERT_TRUE(QDir().mkpath(items + "/" + id));
        ASSERT_TRUE(QFile::copy(still, items + "/" + id + "/sea.png"));
    }
    folder.write("Library/items/aaaaaaaaaaa1/index.html", "<img src=\"sea.png\">");
    ASSERT_EQ(::symlink(QFile::encodeName("../" + hashID + "/sea.png").constData(),
                        QFile::encodeName(items + "/aaaaaaaaaaa1/sea.png").constData()),
              0);
    const LibraryItem page("aaaaaaaaaaa1", WallpaperKind::web, "items/aaaaaaaaaaa1/index.html", "Sea page",
                           WallpaperLibrary::hashFolder(items + "/aaaaaaaaaaa1").value());
    const LibraryItem picture("bbbbbbbbbbb2", WallpaperKind::image, "items/bbbbbbbbbbb2/sea.png", "Sea",
                              hash);
    folder.write("Library/library.json", QJsonDocument(QJsonArray{page.toJson(), picture.toJson()}).toJson());
    const QByteArray bytes = readAll(still);
    const QString shown = makeStill(folder, "shown.png", QColor(200, 40, 40));

    AppRun run(folder, {"--wallpaper", shown});
    ASSERT_TRUE(run.waitFor(kTakenBack, 60000)) << run.output().toStdString();
    run.signal(SIGTERM);
    ASSERT_TRUE(run.waitForExit()) << run.output().toStdString();

    const QString output = run.output();
    EXPECT_FALSE(output.contains("library: removed")) << output.toStdString();
    EXPECT_EQ(run.lines()
                  .filter("library: left items/" + hashID +
                          " as it is: no row names it, and aaaaaaaaaaa1 reaches its sea.png through a link")
                  .size(),
              1)
        << output.toStdString();
    EXPECT_EQ(readAll(items + "/aaaaaaaaaaa1/sea.png"), bytes);
}

// A library without its index, with large folders no row names: the first picture and the status item
// come before the take-back ends, which reads on a thread of its own. A clip of random bytes and a page
// that still holds a program are left as they are and named with the reason; the next launch does not
// read them again.
TEST(LaunchEndToEnd, TheTakeBackComesAfterTheFirstPictureAndReadsALeftFolderOnce)
{
    TempFolder folder;
    const QString items = folder.file("Library/items");
    // Large content to hash: pages with assets of many megabytes each.
    QStringList large;
    for (int i = 1; i <= 4; ++i) {
        const QString id = "0000000000f" + QString::number(i);
        folder.write("Library/items/" + id + "/index.html",
                     "<html><head><title>Large " + QByteArray::number(i) + "</title></head></html>");
        folder.write("Library/items/" + id + "/asset.bin", QByteArray(48 * 1024 * 1024, char('a' + i)));
        large.append(id);
    }
    QByteArray noise(256 * 1024, Qt::Uninitialized);
    for (qsizetype i = 0; i < noise.size(); ++i)
        noise[i] = char((i * 7919 + 13) % 251);
    const QString noiseFile = folder.write("Library/items/0000000000e1/clip.mp4", noise);
    const QString page = folder.write("Library/items/0000000000e2/index.html", "<html></html>");
    const QString program = folder.write("Library/items/0000000000e2/run.sh", "#!/bin/sh\necho hi\n");
    const QString shown = makeStill(folder, "shown.png", QColor(200, 40, 40));
    const QMap<QString, QByteArray> before = filesUnder(items);

    FileReads reads({noiseFile, page, program});
    ASSERT_TRUE(reads.watching());
    QStringList lines;
    bool ended = false;
    {
        AppRun run(folder, {"--wallpaper", shown});
        const auto named = [&](const QString& text) { return run.output().contains(text); };
        ASSERT_TRUE(waitUntil(
            [&] {
                return named("status item: ") && named("items/0000000000e1 ") &&
                       named("items/0000000000e2 ") &&
                       std::all_of(large.cbegin(), large.cend(),
                                   [&](const QString& id) { return named("took back items/" + id + " "); });
            },
            60000))
            << run.output().toStdString();
        lines = run.lines();
        ended = run.waitFor(kTakenBack, 60000);
        run.signal(SIGTERM);
        ASSERT_TRUE(run.waitForExit()) << run.output().toStdString();
    }
    const auto firstIndex = [&](const QString& text) {
        for (qsizetype i = 0; i < lines.size(); ++i)
            if (lines[i].contains(text))
                return i;
        return qsizetype(-1);
    };
    const qsizetype statusItem = firstIndex("status item: ");
    ASSERT_GE(statusItem, 0) << lines.join('\n').toStdString();
    const qsizetype firstTakenBack = firstIndex("library: took back items/");
    ASSERT_GE(firstTakenBack, 0) << lines.join('\n').toStdString();
    EXPECT_LT(statusItem, firstTakenBack) << lines.join('\n').toStdString();
    ASSERT_TRUE(ended) << "the take-back ends with a line of its own";
    for (const QString& id : large)
        EXPECT_EQ(lines.filter("library: took back items/" + id + " (Large ").size(), 1)
            << id.toStdString() << "\n"
            << lines.join('\n').toStdString();
    const QStringList noiseLines = lines.filter("library: left items/0000000000e1 as it is");
    ASSERT_EQ(noiseLines.size(), 1) << lines.join('\n').toStdString();
    EXPECT_TRUE(noiseLines.first().contains("not a video: it has no video track"))
        << noiseLines.first().toStdString();
    const QStringList pageLines = lines.filter("library: left items/0000000000e2 as it is");
    ASSERT_EQ(pageLines.size(), 1) << lines.join('\n').toStdString();
    EXPECT_TRUE(pageLines.first().contains("run.sh")) << pageLines.first().toStdString();
    EXPECT_EQ(filesUnder(items), before);
    EXPECT_GT(reads.take(), 0) << "the first launch reads the folders it leaves";

    AppRun again(folder, {"--wallpaper", shown});
    ASSERT_TRUE(again.waitFor(kTakenBack, 60000)) << again.output().toStdString();
    EXPECT_TRUE(again.lines().filter("library: left items/").isEmpty()) << again.output().toStdString();
    EXPECT_EQ(again.lines().filter("2 left as they were").size(), 1) << again.output().toStdString();
    EXPECT_EQ(reads.take(), 0) << "an unchanged folder left as it is is not read again";
    again.signal(SIGTERM);
    ASSERT_TRUE(again.waitForExit()) << again.output().toStdString();
    EXPECT_EQ(filesUnder(items), before);
}

// Tokens in a wallpaper address, however they are spelled, reach no log whole: not the daily file, not
// anything else the run leaves in its log folder, not its output.
namespace {

// Launches on the address, waits until it is remembered, and checks that no log file nor the output
// holds any of the secrets: not the day's log, not the transcript in the private runtime folder.
void expectNoLogHolds(const QString& address, const QStringList& secrets)
{
    TempFolder folder;
    ASSERT_TRUE(QDir().mkpath(folder.file("runtime")));
    QFile::setPermissions(folder.file("runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_RUNTIME_DIR", folder.file("runtime"));
    AppRun run({"--settings", folder.file("settings.json"), "--library", folder.file("Library"), "--state",
                folder.file("state.json"), "--wallpaper", address},
               environment);
    ASSERT_TRUE(run.waitFor(kLaunched)) << run.output().toStdString();
    ASSERT_TRUE(run.waitFor("settings: remembered")) << run.output().toStdString();
    run.signal(SIGTERM);
    ASSERT_TRUE(run.waitForExit()) << run.output().toStdString();

    EXPECT_TRUE(run.output().contains("launched.")) << run.output().toStdString();
    QStringList files;
    for (const QString& place : {folder.file("logs"), folder.file("runtime")}) {
        QDirIterator it(place, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            files.append(it.next());
    }
    EXPECT_TRUE(files.contains(folder.file("runtime/tavimora/tavimora.log")))
        << files.join(u' ').toStdString();
    ASSERT_FALSE(files.isEmpty());
    for (const QString& file : files) {
        const QByteArray text = readAll(file);
        for (const QString& secret : secrets)
            EXPECT_FALSE(text.contains(secret.toUtf8())) << file.toStdString() << ":\n" << text.toStdString();
    }
    for (const QString& secret : secrets)
        EXPECT_FALSE(run.output().contains(secret)) << run.output().toStdString();
}

}

TEST(LaunchEndToEnd, TokensInAWallpaperAddressReachNoLog)
{
    const QStringList secrets{"Ab%2FcdEFGHijklmnop", "Zk9+/abcdEFGH", "ya29/a0AfB_xyz123"};
    // Nor the pieces after a slash, named as if they were the file.
    expectNoLogHolds("https://e.invalid/v?x=1&token=" + secrets[0] + "&secret=" + secrets[1] +
                         "&access_token=" + secrets[2],
                     secrets + QStringList{"abcdEFGH", "a0AfB_xyz123"});
}

TEST(LaunchEndToEnd, AQuotedTokenAndAKeyMemberInAWallpaperAddressReachNoLog)
{
    expectNoLogHolds(R"(https://e.invalid/v?x=1&token="DqTokValue77"&q={"api_key":"JsKeyValue99"})",
                     {"DqTokValue77", "JsKeyValue99"});
}

// The log names the wallpaper by its last part ("could not read api_key/V", "screen … -> api_key/V",
// "settings: remembered api_key/V"): there the key's name still marks the value after it.
TEST(LaunchEndToEnd, AKeysValueAsTheLastSegmentOfAWallpaperAddressReachesNoLog)
{
    const QStringList names{"token",      "access_token", "access-token", "accesstoken",  "refresh_token",
                            "id_token",   "auth_token",   "api_key",      "apikey",       "api-key",
                            "access_key", "private_key",  "secret_key",   "client_secret"};
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        const QString value = "SegTok" + QString(name).remove(u'_').remove(u'-') + "Zx9";
        expectNoLogHolds("https://e.invalid/v1/" + name + "/" + value, {value});
    }
}

// However the key's segment is written, its value is hidden in every line the road writes: an escaped
// name, an encoded or doubled slash, "." or parameters before the value, a Windows path.
TEST(LaunchEndToEnd, AKeysValueReachesNoLogHoweverItsSegmentIsWritten)
{
    // The forms after the Windows path are named by lines that take the file's last part, which read it as
    // the whole is read.
    const QStringList forms = test::keySegmentForms() + QStringList{
                                                            R"(C:\Users\u\token\%1)",
                                                            "https://a.invalid/#/token/%1",
                                                            R"(https:\/\/a.invalid\/token\/%1)",
                                                            "https://a.invalid&#47;token&#47;%1",
                                                            "https://a.invalid/api&#95;key/%1",
                                                            "https://a.invalid/#/token/%1.html",
                                                        };
    int n = 0;
    for (const QString& form : forms) {
        const QString value = QStringLiteral("FormTok%1Zx9").arg(++n);
        SCOPED_TRACE(form.toStdString());
        expectNoLogHolds(QString(form).replace("%1", value), {value});
    }
}

// A local picture in a folder named like a key is no address: every line names it as it is.
TEST(LaunchEndToEnd, AWallpaperInAFolderNamedLikeAKeyIsNamedAsItIs)
{
    TempFolder folder;
    for (const QString& place : {"Pictures/token", "Pictures/my token"}) {
        SCOPED_TRACE(place.toStdString());
        const QString picture = folder.file(place + "/sunset.jpg");
        ASSERT_TRUE(QDir().mkpath(QFileInfo(picture).path()));
        QImage image(64, 36, QImage::Format_RGB32);
        image.fill(QColor(200, 90, 40));
        ASSERT_TRUE(image.save(picture));
        QFile::remove(folder.file("settings.json"));

        AppRun run(folder, {"--wallpaper", picture});
        ASSERT_TRUE(run.waitFor(kLaunched)) << run.output().toStdString();
        ASSERT_TRUE(run.waitFor("settings: remembered")) << run.output().toStdString();
        run.signal(SIGTERM);
        ASSERT_TRUE(run.waitForExit()) << run.output().toStdString();

        const QString output = run.output();
        EXPECT_FALSE(output.contains("<redacted>")) << output.toStdString();
        EXPECT_EQ(run.lines().filter(" content=" + picture + " version=").size(), 1) << output.toStdString();
        EXPECT_EQ(run.linesAfter("settings: remembered "), QStringList{"sunset.jpg"}) << output.toStdString();
        const QStringList shown = run.lines().filter(QRegularExpression("screen \\S+ -> "));
        EXPECT_FALSE(shown.isEmpty()) << output.toStdString();
        for (const QString& line : shown)
            EXPECT_TRUE(line.contains(" -> sunset.jpg fit=")) << line.toStdString();
    }
}

// A local picture in a folder whose name holds a value is named by its own name: in the status menu (whose
// title the player bar reads alike) and in every line naming it; the folder's value shows nowhere.
TEST(LaunchEndToEnd, AWallpaperInAFolderNamedWithAValueIsNamedByItsOwnName)
{
    TempFolder folder;
    const QString value = QStringLiteral("Ab12Cd34Ef56");
    const QString picture = folder.file("Pictures/code=7/key=" + value + "/sunset.jpg");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(picture).path()));
    QImage image(64, 36, QImage::Format_RGB32);
    image.fill(QColor(40, 90, 200));
    ASSERT_TRUE(image.save(picture));

    AppRun run(folder, {"--wallpaper", picture});
    ASSERT_TRUE(run.waitFor(kLaunched)) << run.output().toStdString();
    ASSERT_TRUE(run.waitFor("settings: remembered")) << run.output().toStdString();
    ASSERT_TRUE(run.waitFor("menu: sunset.jpg(off) | ")) << run.output().toStdString();
    run.signal(SIGTERM);
    ASSERT_TRUE(run.waitForExit()) << run.output().toStdString();

    const QString output = run.output();
    EXPECT_FALSE(output.contains(value)) << output.toStdString();
    EXPECT_EQ(run.linesAfter("settings: remembered "), QStringList{"sunset.jpg"}) << output.toStdString();
    const QStringList menus = run.linesAfter("menu: ");
    ASSERT_FALSE(menus.isEmpty());
    // Built before the picture shows, the menu has no wallpaper yet; after, it names the picture.
    for (const QString& menu : menus)
        EXPECT_TRUE(menu.startsWith("sunset.jpg(off) | ") || menu.startsWith("No wallpaper(off) | "))
            << menu.toStdString();
    const QStringList shown = run.lines().filter(QRegularExpression("screen \\S+ -> "));
    EXPECT_FALSE(shown.isEmpty()) << output.toStdString();
    for (const QString& line : shown)
        EXPECT_TRUE(line.contains(" -> sunset.jpg fit=")) << line.toStdString();
}

// Started as root with its sandbox on, the web engine ends the whole process. The sandbox stays on: without
// the variable that turns it off, a web wallpaper is refused before the engine starts, in its failure
// words with the reason, and the application and the other screen's wallpaper go on.
TEST(LaunchEndToEnd, AsRootAWebWallpaperIsRefusedAndEverythingElseGoesOn)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the engine refuses only root";
    const QList<QScreen*> screens = QGuiApplication::screens();
    ASSERT_GE(screens.size(), 2) << "the tests need the two Xvfb screens";
    TempFolder folder;
    const QString page =
        folder.write("page/index.html", "<html><body style=\"background:#c00000\"></body></html>");
    const QString clip = makeClip(folder, "green.mp4", "0x00c000", 4);
    ASSERT_FALSE(clip.isEmpty());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("QTWEBENGINE_DISABLE_SANDBOX");

    AppRun run({"--settings", folder.file("settings.json"), "--library", folder.file("Library"), "--state",
                folder.file("state.json"), "--screen", ScreenIdentity::stableID(screens[0]) + "=" + page,
                "--screen", ScreenIdentity::stableID(screens[1]) + "=" + clip},
               environment);
    ASSERT_TRUE(
        run.waitFor("web: index.html failed to start: web pages are not shown while Tavimora runs as root"))
        << run.output().toStdString();
    EXPECT_TRUE(waitUntil([&] { return near(rootColourAt(screens[1]), QColor(0, 192, 0)); }, 20000))
        << rootColourAt(screens[1]).name().toStdString();
    EXPECT_FALSE(near(rootColourAt(screens[0]), QColor(192, 0, 0)));
    // Reported as playing once its player runs (the screen shows the clip's early picture before that).
    EXPECT_TRUE(waitUntil(
        [&] {
            run.signal(SIGUSR1);
            return run.waitFor("video on " + ScreenIdentity::stableID(screens[1]) + ": playing, rate 1.0",
                               1000);
        },
        20000))
        << run.output().toStdString();
    EXPECT_TRUE(run.output().contains("media report: 1 video(s), 0 page(s)"));
    EXPECT_EQ(run.process().state(), QProcess::Running);
    EXPECT_FALSE(run.output().contains("Running as root")) << run.output().toStdString();
    run.signal(SIGTERM);
    ASSERT_TRUE(run.waitForExit()) << run.output().toStdString();
    EXPECT_EQ(run.process().exitCode(), 0);
}

namespace {

// The program names of the processes under `pid`.
QStringList programsUnder(int pid)
{
    QStringList names;
    for (const int child : ProcessRunner::descendants(pid))
        names.append(QString::fromUtf8(readAll(QString("/proc/%1/comm").arg(child))).trimmed());
    return names;
}

// Whether any process still running names `text` in its arguments.
bool anyProcessNames(const QString& text)
{
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        entry.toInt(&number);
        if (number && readAll("/proc/" + entry + "/cmdline").contains(text.toUtf8()))
            return true;
    }
    return false;
}

QStringList thumbnailsIn(const QString& library)
{
    return QDir(library + "/thumbs").entryList({"*.jpg"}, QDir::Files);
}

}

// A quit while many 8K clips wait for their thumbnails: the queued frame reads are dropped and the running
// ones stopped, so the process ends with no read left running, no thumbnail written after the quit and no
// verdict kept of a stopped read; a new launch starts and tries those clips again.
TEST(LaunchEndToEnd, AQuitWithManyLargeFrameReadsQueuedEndsAndWritesNothingAfter)
{
    TempFolder folder;
    const QString large = folder.file("large.mp4");
    // One key frame: each thumbnail decodes several 8K pictures.
    ASSERT_TRUE(
        test::makeMedia(large, {"-f", "lavfi", "-i", "testsrc2=size=7680x4320:rate=10", "-t", "1", "-c:v",
                                "libx264", "-preset", "ultrafast", "-g", "100", "-pix_fmt", "yuv420p"}));
    constexpr int kClips = 12;
    QStringList kept;
    {
        WallpaperLibrary library(folder.file("Library"));
        for (int i = 1; i <= kClips; ++i) {
            // The same pictures under another title: another file, which the library keeps apart.
            const QString clip = folder.file(QString("clip%1.mp4").arg(i));
            ASSERT_TRUE(test::makeMedia(
                clip, {"-i", large, "-c", "copy", "-metadata", QString("title=clip %1").arg(i)}));
            const auto item = library.importItem(clip);
            ASSERT_TRUE(item) << library.lastError().value_or(QString()).toStdString();
            kept.append(library.path(*item));
        }
    }
    ASSERT_TRUE(QFile::remove(large));
    const QString shown = makeClip(folder, "shown.mp4", "0x00c000", 4);
    ASSERT_FALSE(shown.isEmpty());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_CACHE_HOME", folder.file("cache"));
    const QStringList arguments{"--settings", folder.file("settings.json"),
                                "--library",  folder.file("Library"),
                                "--state",    folder.file("state.json")};

    QStringList before;
    {
        AppRun run(arguments + QStringList{"--wallpaper", shown}, environment);
        ASSERT_TRUE(run.waitFor(QString("library: making %1 missing thumbnail(s)").arg(kClips), 60000))
            << run.output().toStdString();
        const int pid = int(run.process().processId());
        ASSERT_TRUE(waitUntil([&] { return programsUnder(pid).contains("ffmpeg"); }, 60000))
            << run.output().toStdString();
        run.signal(SIGTERM);
        ASSERT_TRUE(run.waitFor("--- app exiting ---")) << run.output().toStdString();
        before = thumbnailsIn(folder.file("Library"));
        ASSERT_TRUE(run.waitForExit(120000)) << run.output().toStdString();
        EXPECT_EQ(run.process().exitCode(), 0);
        EXPECT_FALSE(anyProcessNames(folder.path())) << "a frame read outlived the quit";
        EXPECT_EQ(thumbnailsIn(folder.file("Library")).join(u' ').toStdString(),
                  before.join(u' ').toStdString())
            << "a thumbnail was written after the quit";
        EXPECT_LT(before.size(), kClips);
        EXPECT_FALSE(run.output().contains("could not read")) << run.output().toStdString();
    }
    const QByteArray remembered = readAll(folder.file("cache/Tavimora/unreadable-videos.json"));
    for (const QString& clip : kept)
        EXPECT_FALSE(remembered.contains(clip.toUtf8())) << clip.toStdString();

    AppRun again(arguments, environment);
    ASSERT_TRUE(again.waitFor(kLaunched)) << again.output().toStdString();
    EXPECT_FALSE(again.output().contains("another Tavimora is running")) << again.output().toStdString();
    EXPECT_TRUE(
        again.waitFor(QString("library: making %1 missing thumbnail(s)").arg(kClips - before.size()), 60000))
        << again.output().toStdString();
    again.signal(SIGTERM);
    ASSERT_TRUE(again.waitForExit(120000)) << again.output().toStdString();
}

// A still WebP cut to a third, as a half-finished download leaves it: its reader says it can read and
// every read fails. It is refused in words, and the quit still ends the process.
TEST(LaunchEndToEnd, ACutPictureIsRefusedInWordsAndTheQuitEnds)
{
    TempFolder folder;
    const QString whole = folder.file("whole.webp");
    ASSERT_TRUE(test::makeMedia(whole, {"-f", "lavfi", "-i", "testsrc2=size=64x64", "-frames:v", "1"}));
    const QByteArray bytes = readAll(whole);
    const QString cut = folder.write("cut.webp", bytes.left(bytes.size() / 3));

    AppRun run(folder, {"--wallpaper", cut});
    ASSERT_TRUE(run.waitFor("could not read cut.webp")) << run.output().toStdString();
    run.signal(SIGTERM);
    ASSERT_TRUE(run.waitForExit()) << run.output().toStdString();
    EXPECT_EQ(run.process().exitCode(), 0);
}

// However long an animation or however large its canvas, its first frame is placed as soon as it is
// decoded, the other frames are read off the window's thread, and the quit does not wait for them.
TEST(LaunchEndToEnd, ALongOrVastAnimationShowsItsFirstFrameAndTheQuitEndsIt)
{
    TempFolder folder;
    const QString long1080p = folder.file("long.webp");
    ASSERT_TRUE(test::makeMedia(long1080p,
                                {"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=10", "-t", "20", "-c:v",
                                 "libwebp_anim", "-compression_level", "0", "-q:v", "20", "-loop", "0"}));
    QList<int> colours;
    for (int i = 0; i < 300; ++i)
        colours.append(i % 2);
    // 7 KB: 300 one-pixel frames, each drawn onto a whole 8K canvas.
    const QString vast = folder.write("vast.gif", test::pixelFramesOnCanvas({7680, 4320}, colours));

    for (const QString& picture : {long1080p, vast}) {
        SCOPED_TRACE(picture.toStdString());
        AppRun run(folder, {"--wallpaper", picture});
        ASSERT_TRUE(waitUntil(
            [&] {
                const QJsonArray placed = reportedScreens(folder.file("state.json"));
                return placed.size() == 2 && placed.at(0).toObject().value("file").toString() == picture &&
                       placed.at(1).toObject().value("file").toString() == picture;
            },
            60000))
            << run.output().toStdString();
        const long peak = test::peakKilobytesOf(run.process().processId());
        ASSERT_GT(peak, 0);
        EXPECT_LT(peak, 400L * 1024) << peak << " kB";
        run.signal(SIGTERM);
        ASSERT_TRUE(run.waitForExit()) << run.output().toStdString();
        EXPECT_EQ(run.process().exitCode(), 0);
        QFile::remove(folder.file("state.json"));
    }
}

namespace {

// Holds a write lease on a file: every other open of it waits until the lease is let go (or the kernel's
// lease-break time passes), as a read of a stalled network file does.
class StalledFile
{
public:
    explicit StalledFile(const QString& path) : m_fd(::open(QFile::encodeName(path).constData(), O_RDONLY))
    {
        // The kernel tells the holder that someone waits with SIGIO, which would end the test.
        m_oldAction = ::signal(SIGIO, SIG_IGN);
        m_held = m_fd >= 0 && ::fcntl(m_fd, F_SETLEASE, F_WRLCK) == 0;
    }
    ~StalledFile()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        ::signal(SIGIO, m_oldAction);
    }
    bool held() const { return m_held; }

private:
    int m_fd;
    bool m_held = false;
    sighandler_t m_oldAction = SIG_DFL;
};

}

TEST(LaunchEndToEnd, APictureWhoseReadsHangLeavesTheBusAndTheWindowAnswering)
{
    TempFolder folder;
    const QString picture = folder.file("stalled.gif");
    ASSERT_TRUE(test::makeMedia(picture, {"-f", "lavfi", "-i", "testsrc2=size=64x64:rate=10", "-t", "1"}));
    StalledFile stalled(picture);
    ASSERT_TRUE(stalled.held());

    AppRun first(folder, {"--wallpaper", picture});
    ASSERT_TRUE(first.waitFor(kLaunched)) << first.output().toStdString();
    // Asked on the bus to open its window while the picture's read still waits.
    AppRun second(folder, {});
    ASSERT_TRUE(second.waitForExit()) << second.output().toStdString();
    EXPECT_FALSE(second.output().contains("did not answer")) << second.output().toStdString();
    EXPECT_TRUE(first.waitFor("window: opened", 10000)) << first.output().toStdString();

    first.signal(SIGTERM);
    ASSERT_TRUE(first.waitForExit()) << first.output().toStdString();
    EXPECT_EQ(first.process().exitCode(), 0);
}

namespace {

// A library of clips and pictures whose reads never return, as on a network mount that stopped answering:
// after the import each item's file is replaced by a named pipe no one writes to, and the thumbnails are
// gone, so the launch's backfill reads them (a picture's open, in this process, waits for good).
void makeLibraryThatHangs(const TempFolder& folder, int count)
{
    const QString source = makeClip(folder, "source.mp4", "0x2040c0", 1);
    ASSERT_FALSE(source.isEmpty());
    WallpaperLibrary library(folder.file("Library"));
    for (int i = 0; i < count; ++i) {
        QString file;
        if (i % 2 == 0) {
            file = makeStill(folder, QString("still%1.png").arg(i), QColor(i * 4, 100, 200));
        } else {
            // The same pictures under another title: another file, which the library keeps apart.
            file = folder.file(QString("clip%1.mp4").arg(i));
            ASSERT_TRUE(test::makeMedia(
                file, {"-i", source, "-c", "copy", "-metadata", QString("title=clip %1").arg(i)}));
        }
        const auto item = library.importItem(file);
        ASSERT_TRUE(item) << library.lastError().value_or(QString()).toStdString();
        const QByteArray kept = QFile::encodeName(library.path(*item));
        ASSERT_EQ(::unlink(kept.constData()), 0);
        ASSERT_EQ(::mkfifo(kept.constData(), 0600), 0);
    }
    for (const QString& thumbnail : thumbnailsIn(folder.file("Library")))
        ASSERT_TRUE(QFile::remove(folder.file("Library/thumbs/" + thumbnail)));
}

// How many threads of the process wait in the kernel for a named pipe's other end: reads that hang.
int threadsWaitingOnAPipe(int pid)
{
    int waiting = 0;
    const QString tasks = QString("/proc/%1/task").arg(pid);
    for (const QString& task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        if (readAll(tasks + "/" + task + "/wchan") == "wait_for_partner")
            ++waiting;
    return waiting;
}

// The entries of the run's daily log files beside its settings, without their time stamps.
QStringList dailyLogLines(const TempFolder& folder)
{
    QStringList lines;
    const QDir logs(folder.file("logs"));
    for (const QString& name : logs.entryList({"tavimora-app-*.log"}, QDir::Files, QDir::Name))
        for (const QString& line : QString::fromUtf8(readAll(logs.filePath(name))).split(u'\n'))
            if (line.startsWith(u'['))
                lines.append(line.mid(line.indexOf(u']') + 2));
    return lines;
}

// Presses keys through the X server, as a person would, into the window that has the input focus.
bool pressKeys(const QString& keys)
{
    return QProcess::execute("xdotool", {"key", "--clearmodifiers", keys}) == 0;
}

QString focusedWindowName()
{
    QProcess xdotool;
    xdotool.start("xdotool", {"getwindowfocus", "getwindowname"});
    if (!xdotool.waitForFinished(5000))
        return {};
    return QString::fromUtf8(xdotool.readAllStandardOutput()).trimmed();
}

}

// Whatever reads of the library's files hang, the quit stops the screens before its last line, nothing is
// logged after "--- app exiting ---", and the process is gone within 2 s of it: by SIGTERM and by the
// menu's Quit alike.
TEST(LaunchEndToEnd, TheQuitEndsTheProcessAtItsLastLineWhateverReadsHang)
{
    TempFolder folder;
    constexpr int kItems = 60;
    ASSERT_NO_FATAL_FAILURE(makeLibraryThatHangs(folder, kItems));
    const QString shown = makeClip(folder, "shown.mp4", "0x00c000", 4);
    ASSERT_FALSE(shown.isEmpty());

    // The welcome sheet would hold the window's keys.
    folder.write("settings.json", "{\"firstRunShown\": true}");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_CACHE_HOME", folder.file("cache"));
    const QStringList arguments{
        "--settings", folder.file("settings.json"), "--library",   folder.file("Library"),
        "--state",    folder.file("state.json"),    "--wallpaper", shown};

    struct Case
    {
        const char* name;
        std::function<void(AppRun&)> quit;
    };
    const QList<Case> cases{
        {"SIGTERM", [](AppRun& run) { run.signal(SIGTERM); }},
        {"the menu's Quit",
         [&folder](AppRun& run) {
             // A second launch on the same settings opens the running one's window.
             AppRun second(folder, {});
             ASSERT_TRUE(second.waitForExit()) << second.output().toStdString();
             ASSERT_TRUE(run.waitFor("window: opened")) << run.output().toStdString();
             ASSERT_TRUE(waitUntil([] { return focusedWindowName() == "Tavimora"; }, 10000))
                 << focusedWindowName().toStdString();
             ASSERT_TRUE(pressKeys("ctrl+q"));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(folder.file("logs")).removeRecursively();
        AppRun run(arguments, environment);
        ASSERT_TRUE(run.waitFor(QString("library: making %1 missing thumbnail(s)").arg(kItems), 60000))
            << run.output().toStdString();
        const int pid = int(run.process().processId());
        ASSERT_TRUE(waitUntil([&] { return threadsWaitingOnAPipe(pid) > 0; }, 60000))
            << run.output().toStdString();
        ASSERT_TRUE(run.waitFor("decoder opened for shown.mp4")) << run.output().toStdString();

        ASSERT_NO_FATAL_FAILURE(c.quit(run));
        ASSERT_TRUE(run.waitFor("--- app exiting ---")) << run.output().toStdString();
        if (run.waitForExit(2000)) {
            EXPECT_EQ(run.process().exitStatus(), QProcess::NormalExit);
            EXPECT_EQ(run.process().exitCode(), 0);
        } else {
            ADD_FAILURE() << "still running 2 s after its last line\n" << run.output().toStdString();
            // What it logs meanwhile counts as well.
            pump(3000);
            run.process().kill();
            ASSERT_TRUE(run.waitForExit());
        }

        // The screens let go of their decoder before the last line, and nothing comes after it (the log as
        // its daily file keeps it: standard error carries the toolkit's own warnings too).
        const QStringList logged = dailyLogLines(folder);
        EXPECT_EQ(logged.value(logged.size() - 1).toStdString(), "--- app exiting ---")
            << logged.join(u'\n').toStdString();
        EXPECT_GE(logged.indexOf("decoder released"), 0) << logged.join(u'\n').toStdString();
        EXPECT_LT(logged.indexOf("decoder released"), logged.indexOf("--- app exiting ---"))
            << logged.join(u'\n').toStdString();
    }
}

// Quitting and opening again at once, as a person does: the launch that finds the last run still on its
// way out waits for it to end and starts as the first, showing its own wallpaper, three times over; the
// instance it became answers the next launch on the bus.
TEST(LaunchEndToEnd, ALaunchWhileTheLastRunQuitsStartsOnceItHasEnded)
{
    const QList<QScreen*> screens = QGuiApplication::screens();
    ASSERT_GE(screens.size(), 1);
    TempFolder folder;
    struct Shown
    {
        const char* hex;
        QColor colour;
    };
    const QList<Shown> colours{{"0x00c000", QColor(0, 192, 0)},
                               {"0xc00000", QColor(192, 0, 0)},
                               {"0x0000c0", QColor(0, 0, 192)},
                               {"0xc0c000", QColor(192, 192, 0)}};
    QStringList clips;
    for (const Shown& shown : colours) {
        clips.append(makeClip(folder, QString("clip-%1.mp4").arg(clips.size()), shown.hex, 4));
        ASSERT_FALSE(clips.last().isEmpty());
    }
    const auto start = [&](int round) {
        return std::make_unique<AppRun>(folder, QStringList{"--wallpaper", clips.at(round)});
    };
    const auto showsItsWallpaper = [&](AppRun& run, int round) {
        ASSERT_TRUE(run.waitFor(kLaunched)) << run.output().toStdString();
        EXPECT_TRUE(
            waitUntil([&] { return near(rootColourAt(screens.first()), colours.at(round).colour); }, 20000))
            << rootColourAt(screens.first()).name().toStdString() << "\n"
            << run.output().toStdString();
    };

    std::unique_ptr<AppRun> run = start(0);
    ASSERT_NO_FATAL_FAILURE(showsItsWallpaper(*run, 0));
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(run->waitFor("decoder opened for clip-")) << run->output().toStdString();
        run->signal(SIGTERM);
        QThread::msleep(100);
        std::unique_ptr<AppRun> next = start(round);
        ASSERT_TRUE(run->waitForExit()) << run->output().toStdString();
        EXPECT_TRUE(run->output().contains("--- app exiting ---"));
        ASSERT_NO_FATAL_FAILURE(showsItsWallpaper(*next, round));
        EXPECT_FALSE(next->output().contains("another Tavimora is running")) << next->output().toStdString();
        // Still running 10 s on: it did not hand over to the run that was leaving.
        EXPECT_FALSE(next->waitForExit(10000)) << next->output().toStdString();
        run = std::move(next);
    }

    AppRun asking(folder, {});
    ASSERT_TRUE(asking.waitForExit()) << asking.output().toStdString();
    EXPECT_TRUE(asking.output().contains("asked it to open its window, and quitting"))
        << asking.output().toStdString();
    EXPECT_FALSE(asking.output().contains("did not answer")) << asking.output().toStdString();
    EXPECT_TRUE(run->waitFor("window: another Tavimora was started on these settings"))
        << run->output().toStdString();
    run->signal(SIGTERM);
    ASSERT_TRUE(run->waitForExit());
}

namespace {

// Stands in for a quit that takes long, as one flushing gigabytes to a slow disk: once the run has logged
// "quitting: " (in the daily log beside its settings, watched from a thread of its own so the stop comes
// within a moment of the line) it is stopped for `holdMs`, then let go on.
class QuitHold
{
public:
    QuitHold(const TempFolder& folder, pid_t pid, int holdMs)
        : m_logs(folder.file("logs")), m_lock(folder.file("settings.json.lock")), m_pid(pid),
          m_holdMs(holdMs), m_sizes(sizes())
    {
        m_thread = std::thread([this] { watch(); });
    }
    ~QuitHold()
    {
        m_ending = true;
        m_thread.join();
    }
    QuitHold(const QuitHold&) = delete;
    QuitHold& operator=(const QuitHold&) = delete;

    // Whether the run is stopped; and whether, stopped, it still held its settings (the quit not over).
    bool stopped() const { return m_stopped; }
    bool heldItsSettings() const { return m_heldItsSettings; }

private:
    QMap<QString, qint64> sizes() const
    {
        QMap<QString, qint64> found;
        for (const QFileInfo& file : QDir(m_logs).entryInfoList({"tavimora-app-*.log"}, QDir::Files))
            found.insert(file.filePath(), file.size());
        return found;
    }
    bool sawQuitting() const
    {
        const QMap<QString, qint64> now = sizes();
        for (auto it = now.cbegin(); it != now.cend(); ++it) {
            QFile file(it.key());
            if (!file.open(QIODevice::ReadOnly) || !file.seek(m_sizes.value(it.key(), 0)))
                continue;
            if (file.readAll().contains("] quitting: "))
                return true;
        }
        return false;
    }
    bool everyThreadStopped() const
    {
        const QString tasks = QString("/proc/%1/task").arg(m_pid);
        const QStringList names = QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        for (const QString& task : names) {
            const QByteArray stat = readAll(tasks + "/" + task + "/stat");
            const qsizetype end = stat.lastIndexOf(')');
            if (end < 0 || end + 2 >= stat.size() || (stat.at(end + 2) != 'T' && stat.at(end + 2) != 't'))
                return false;
        }
        return !names.isEmpty();
    }
    // Another open of the lock file may take it only once its holder let it go.
    bool settingsHeld() const
    {
        const int fd = ::open(QFile::encodeName(m_lock).constData(), O_RDWR | O_CLOEXEC);
        if (fd < 0)
            return false;
        const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
        ::close(fd);
        return held;
    }
    void watch()
    {
        while (!m_ending && !sawQuitting())
            QThread::msleep(1);
        if (m_ending)
            return;
        ::kill(m_pid, SIGSTOP);
        QDeadlineTimer stopping(2000);
        while (!everyThreadStopped() && !stopping.hasExpired())
            QThread::msleep(1);
        m_heldItsSettings = settingsHeld();
        m_stopped = true;
        QDeadlineTimer held(m_holdMs);
        while (!m_ending && !held.hasExpired())
            QThread::msleep(10);
        ::kill(m_pid, SIGCONT);
    }

    const QString m_logs;
    const QString m_lock;
    const pid_t m_pid;
    const int m_holdMs;
    const QMap<QString, qint64> m_sizes;
    std::atomic<bool> m_ending{false};
    std::atomic<bool> m_stopped{false};
    std::atomic<bool> m_heldItsSettings{false};
    std::thread m_thread;
};

QStringList libraryTitles(const TempFolder& folder)
{
    QStringList titles;
    for (const QJsonValue& row :
         QJsonDocument::fromJson(readAll(folder.file("Library/library.json"))).array())
        titles.append(row.toObject().value("title").toString());
    return titles;
}

}

// A quit that takes long (held for 4 s, for 8 s and for the longest a quit may take, once it has logged
// "quitting: "), and a launch handed a clip 0.1 s after the signal: the launch waits for the last run, says
// so, and starts as the one Tavimora, listed under its own name, with the clip in its library.
TEST(LaunchEndToEnd, ALaunchDuringALongQuitWaitsForItAndStartsWithItsFile)
{
    TempFolder folder;
    const QList<int> holds{4000, 8000, QuitWaits::kLongestMs};
    QStringList clips;
    // Each its own content, which the library would otherwise take for the one before.
    const QStringList colours{"0x40c0c0", "0xc040c0", "0xc0c040"};
    for (const int holdMs : holds) {
        clips.append(makeClip(folder, QString("handed-%1.mp4").arg(holdMs), colours.at(clips.size()), 1));
        ASSERT_FALSE(clips.last().isEmpty());
    }
    auto run = std::make_unique<AppRun>(folder, QStringList{});
    ASSERT_TRUE(run->waitFor(kLaunched)) << run->output().toStdString();
    for (qsizetype round = 0; round < holds.size(); ++round) {
        const int holdMs = holds.at(round);
        SCOPED_TRACE(holdMs);
        const QuitHold hold(folder, pid_t(run->process().processId()), holdMs);
        run->signal(SIGTERM);
        QThread::msleep(100);
        auto next = std::make_unique<AppRun>(folder, QStringList{clips.at(round)});
        ASSERT_TRUE(waitUntil([&] { return hold.stopped(); }, 10000)) << run->output().toStdString();
        ASSERT_TRUE(hold.heldItsSettings()) << "the quit was over before it could be held";
        ASSERT_TRUE(run->waitForExit(holdMs + QuitWaits::kLongestMs + 10000)) << run->output().toStdString();
        EXPECT_TRUE(run->output().contains("--- app exiting ---"));

        ASSERT_TRUE(next->waitFor(kLaunched, 60000)) << next->output().toStdString();
        EXPECT_TRUE(next->output().contains(QRegularExpression(
            "startup: waited [0-9.]+ s for the last Tavimora on \\S+ to end, and started")))
            << next->output().toStdString();
        EXPECT_FALSE(next->output().contains("another Tavimora is running")) << next->output().toStdString();
        // Begun again under its own file's name, as the process list, pgrep and a system monitor read it.
        const QString comm =
            QString::fromUtf8(readAll(QString("/proc/%1/comm").arg(next->process().processId())));
        EXPECT_EQ(comm.trimmed().toStdString(), "tavimora");
        EXPECT_TRUE(waitUntil(
            [&] { return libraryTitles(folder).contains(QString("handed-%1").arg(holdMs)); }, 30000))
            << libraryTitles(folder).join(", ").toStdString() << "\n"
            << next->output().toStdString();
        EXPECT_EQ(next->process().state(), QProcess::Running) << next->output().toStdString();
        run = std::move(next);
    }
    run->signal(SIGTERM);
    ASSERT_TRUE(run->waitForExit(QuitWaits::kLongestMs + 5000)) << run->output().toStdString();
}

// The window's Quit a moment after six clips were handed over, while they are imported: the quit is
// answered at once and the process is gone within two seconds of the key, though the launch's probe of the
// media stack may still be under way.
TEST(LaunchEndToEnd, TheWindowsQuitDuringSixImportsEndsTheProcessWithinTwoSeconds)
{
    TempFolder folder;
    const QString shown = makeClip(folder, "shown.mp4", "0x00c000", 4);
    ASSERT_FALSE(shown.isEmpty());
    // Large enough to be still on their way into the library at the quit; each its own content.
    const QString source = folder.file("source.mp4");
    ASSERT_TRUE(
        test::makeMedia(source, {"-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=30", "-t", "20", "-c:v",
                                 "libx264", "-preset", "ultrafast", "-qp", "0", "-pix_fmt", "yuv420p"}));
    QStringList clips;
    for (int i = 0; i < 6; ++i) {
        clips.append(folder.file(QString("clip%1.mp4").arg(i)));
        ASSERT_TRUE(test::makeMedia(
            clips.last(), {"-i", source, "-c", "copy", "-metadata", QString("title=clip %1").arg(i)}));
    }
    folder.write("settings.json", "{\"firstRunShown\": true}");
    // The user's files have long been on the disk.
    ::sync();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_CACHE_HOME", folder.file("cache"));
    AppRun run({"--settings", folder.file("settings.json"), "--library", folder.file("Library"), "--state",
                folder.file("state.json"), "--wallpaper", shown},
               environment);
    ASSERT_TRUE(run.waitFor("decoder opened for shown.mp4")) << run.output().toStdString();
    {
        AppRun opener(folder, {});
        ASSERT_TRUE(opener.waitForExit()) << opener.output().toStdString();
    }
    ASSERT_TRUE(run.waitFor("window: opened")) << run.output().toStdString();
    ASSERT_TRUE(waitUntil([] { return focusedWindowName() == "Tavimora"; }, 10000))
        << focusedWindowName().toStdString();

    AppRun handing(folder, clips);
    ASSERT_TRUE(handing.waitForExit()) << handing.output().toStdString();
    ASSERT_TRUE(waitUntil([] { return focusedWindowName() == "Tavimora"; }, 10000))
        << focusedWindowName().toStdString();
    // A moment into the imports, as a person reaches for the key.
    pump(200);
    ASSERT_FALSE(run.output().contains("open: 6 file(s)")) << "the imports ended before the quit";
    QElapsedTimer sinceKey;
    sinceKey.start();
    ASSERT_TRUE(pressKeys("ctrl+q"));
    ASSERT_TRUE(run.waitFor("quitting: ", 10000)) << run.output().toStdString();
    const qint64 answered = sinceKey.elapsed();
    const bool ended = run.waitForExit(10000);
    const qint64 gone = sinceKey.elapsed();
    ASSERT_TRUE(ended) << run.output().toStdString();
    EXPECT_TRUE(run.output().contains("--- app exiting ---"));
    // The key's own delivery through the X server counts too.
    QString log;
    for (const QString& name : QDir(folder.file("logs")).entryList({"tavimora-app-*.log"}, QDir::Files))
        log += QString::fromUtf8(readAll(folder.file("logs/" + name)));
    EXPECT_LT(answered, 500) << log.toStdString();
    EXPECT_LT(gone, 2000) << log.toStdString();
}
