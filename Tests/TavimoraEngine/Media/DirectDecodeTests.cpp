#include "Media/DirectDecode.h"
#include "Media/FirstFrames.h"
#include "Media/MediaTools.h"
#include "Media/Mp4Survey.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QtEndian>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QRegularExpression>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <future>
#include <thread>

using namespace tavimora;
using namespace tavimora::test;

namespace {

QStringList lavfi(const QString& source, double seconds)
{
    return {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), source,
            QStringLiteral("-t"), QString::number(seconds)};
}

QStringList h264()
{
    return {QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-pix_fmt"),
            QStringLiteral("yuv420p")};
}

// A clip that is red for its first second and blue after.
QString twoColours(const TempFolder& folder)
{
    const QString path = folder.file(QStringLiteral("two.mp4"));
    const bool made = makeMedia(
        path, {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
               QStringLiteral("color=c=red:size=320x180:rate=30:d=1"), QStringLiteral("-f"),
               QStringLiteral("lavfi"), QStringLiteral("-i"),
               QStringLiteral("color=c=blue:size=320x180:rate=30:d=1"), QStringLiteral("-filter_complex"),
               QStringLiteral("[0:v][1:v]concat=n=2:v=1[v]"), QStringLiteral("-map"), QStringLiteral("[v]"),
               QStringLiteral("-g"), QStringLiteral("60"), QStringLiteral("-c:v"), QStringLiteral("libx264"),
               QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p")});
    return made ? path : QString();
}

// A copy of `source` whose track carries the old rotation tag (the encoder drops it, a copy keeps it).
QString turned(const TempFolder& folder, const QString& source, const QString& name, int degrees)
{
    const QString path = folder.file(name);
    const bool made =
        makeMedia(path, {QStringLiteral("-i"), source, QStringLiteral("-c"), QStringLiteral("copy"),
                         QStringLiteral("-metadata:s:v:0"), QStringLiteral("rotate=%1").arg(degrees)});
    return made ? path : QString();
}

// The names of the files opened inside `folder` while `body` ran.
QStringList openedDuring(const QString& folder, const std::function<void()>& body)
{
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch < 0 || inotify_add_watch(watch, QFile::encodeName(folder).constData(), IN_OPEN) < 0)
        return {QStringLiteral("(no watch)")};
    body();
    QStringList names;
    alignas(inotify_event) char buffer[4096];
    for (ssize_t got; (got = ::read(watch, buffer, sizeof buffer)) > 0;)
        for (char* at = buffer; at < buffer + got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(at);
            names.append(event->len ? QString::fromUtf8(event->name) : QStringLiteral("(the folder)"));
            at += sizeof(inotify_event) + event->len;
        }
    ::close(watch);
    return names;
}

struct ChildRun
{
    bool ended = false;
    int status = 0;         // the child's exit status
    long peakKilobytes = 0; // the child's peak memory, or a tool's it started and waited for if larger
};

// Runs `body` in a child process, so its peak memory is its own and a run that never ends can be
// stopped; waits far longer than any limit the body is given.
ChildRun runInChild(const std::function<int()>& body)
{
    DirectDecode::available(); // loaded here, not in the child
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(body());
    ChildRun run;
    if (child < 0)
        return run;
    int status = 0;
    rusage usage = {};
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (::wait4(child, &status, WNOHANG, &usage) == 0) {
        if (std::chrono::steady_clock::now() > giveUp) {
            ::kill(child, SIGKILL);
            ::wait4(child, &status, 0, &usage);
            return run;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    run.ended = WIFEXITED(status);
    run.status = run.ended ? WEXITSTATUS(status) : 0;
    run.peakKilobytes = usage.ru_maxrss;
    return run;
}

struct ChildRead
{
    bool ended = false;
    bool track = false;
    bool picture = false;
    long peakKilobytes = 0;
};

// Reads the header and the first picture of `path` in a child process.
ChildRead readInChild(const QString& path, int limitMs)
{
    const ChildRun run = runInChild([&] {
        const bool track = DirectDecode::readTrack(path, limitMs).has_value();
        const bool picture = DirectDecode::firstFrame(path, 0, QSize(64, 64), limitMs).has_value();
        return (track ? 1 : 0) | (picture ? 2 : 0);
    });
    return {run.ended, bool(run.status & 1), bool(run.status & 2), run.peakKilobytes};
}

quint32 sizeAt(const QByteArray& bytes, qsizetype at)
{
    return qFromBigEndian<quint32>(bytes.constData() + at);
}

// Where the boxes that hold `at` strictly inside them start, from the top down. A sample description's
// entries, and a video entry's own boxes, come after their fields.
QList<qsizetype> holders(const QByteArray& bytes, qsizetype at)
{
    QList<qsizetype> found;
    qsizetype from = 0;
    qsizetype to = bytes.size();
    while (from + 8 <= to) {
        const qsizetype size = sizeAt(bytes, from);
        if (size < 8)
            break;
        if (from < at && at < from + size) {
            found.append(from);
            const QByteArray type = bytes.mid(from + 4, 4);
            to = from + size;
            from += 8 + (type == "stsd" ? 8 : type == "avc1" ? 78 : 0);
            continue;
        }
        from += size;
    }
    return found;
}

// `bytes` with `more` put at `at`, or the `-change` bytes there taken out; the boxes around grown or shrunk.
QByteArray resized(QByteArray bytes, qsizetype at, const QByteArray& more, qsizetype change)
{
    for (const qsizetype holder : holders(bytes, at))
        qToBigEndian<quint32>(sizeAt(bytes, holder) + change, bytes.data() + holder);
    return change >= 0 ? bytes.insert(at, more) : bytes.remove(at, -change);
}

// The box at `at` put inside boxes of the kinds given, outermost first, each opening with its lead bytes.
QByteArray wrapped(const QByteArray& bytes, qsizetype at,
                   const QList<std::pair<QByteArray, QByteArray>>& kinds)
{
    qsizetype total = sizeAt(bytes, at);
    QByteArray heads;
    for (auto kind = kinds.crbegin(); kind != kinds.crend(); ++kind) {
        total += 8 + kind->second.size();
        QByteArray head(4, Qt::Uninitialized);
        qToBigEndian<quint32>(quint32(total), head.data());
        heads.prepend(head + kind->first + kind->second);
    }
    return resized(bytes, at, heads, heads.size());
}

// The box at `from` moved to `to`, before it.
QByteArray moved(const QByteArray& bytes, qsizetype from, qsizetype to)
{
    const QByteArray box = bytes.mid(from, sizeAt(bytes, from));
    const QByteArray without = resized(bytes, from, {}, -box.size());
    return resized(without, to, box, box.size());
}

// A clip of `samples` one-byte samples in one chunk, a tick each at 30 ticks a second, whose edit list
// shows the whole track `edits` times over; its sample description is `description`'s (a real one).
QByteArray editedClip(const QByteArray& description, quint32 samples, quint32 edits)
{
    const auto box = [](const QByteArray& type, const QByteArray& contents) -> QByteArray {
        QByteArray head(4, Qt::Uninitialized);
        qToBigEndian<quint32>(quint32(8 + contents.size()), head.data());
        return head + type + contents;
    };
    const auto words = [](std::initializer_list<quint32> values) {
        QByteArray bytes;
        for (const quint32 value : values) {
            QByteArray word(4, Qt::Uninitialized);
            qToBigEndian<quint32>(value, word.data());
            bytes += word;
        }
        return bytes;
    };
    const QByteArray matrix = words({0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000});
    const QByteArray ftyp = box("ftyp", "isom" + words({0x200}) + "isomiso2avc1mp41");
    const QByteArray mvhd = box("mvhd", words({0, 0, 0, 30, samples * edits, 0x10000, 0x01000000, 0, 0}) +
                                            matrix + QByteArray(24, '\0') + words({2}));
    const QByteArray tkhd = box("tkhd", words({3, 0, 0, 1, 0, samples * edits, 0, 0, 0, 0}) + matrix +
                                            words({64 << 16, 64 << 16}));
    QByteArray list = words({0, edits});
    for (quint32 i = 0; i < edits; ++i)
        list += words({samples, 0, 0x10000});
    const QByteArray tables = description + box("stts", words({0, 1, samples, 1})) +
                              box("stsc", words({0, 1, 1, samples, 1})) + box("stsz", words({0, 1, samples}));
    const auto movie = [&](quint32 mediaAt) -> QByteArray {
        const QByteArray stbl = box("stbl", tables + box("stco", words({0, 1, mediaAt})));
        const QByteArray minf =
            box("minf", box("vmhd", words({1, 0, 0})) +
                            box("dinf", box("dref", words({0, 1}) + box("url ", words({1})))) + stbl);
        const QByteArray mdia =
            box("mdia", box("mdhd", words({0, 0, 0, 30, samples, 0x55c40000})) +
                            box("hdlr", words({0, 0}) + "vide" + QByteArray(13, '\0')) + minf);
        return box("moov", mvhd + box("trak", tkhd + box("edts", box("elst", list)) + mdia));
    };
    const qsizetype head = ftyp.size() + movie(0).size();
    return ftyp + movie(quint32(head + 8)) + box("mdat", QByteArray(qsizetype(samples), '\0'));
}

bool near(QRgb pixel, QRgb expected)
{
    return std::abs(qRed(pixel) - qRed(expected)) < 24 && std::abs(qGreen(pixel) - qGreen(expected)) < 24 &&
           std::abs(qBlue(pixel) - qBlue(expected)) < 24;
}

}

// The header read in-process answers what ffprobe answers, so placing a clip is unchanged.
TEST(DirectDecode, TheHeaderReadsAsFfprobeReadsIt)
{
    TempFolder folder;
    struct Case
    {
        const char* name;
        QStringList arguments;
        std::optional<QSize> displayed;
    };
    const QStringList tone = lavfi(QStringLiteral("sine=frequency=440"), 1);
    const QList<Case> cases{
        {"plain.mp4", lavfi(QStringLiteral("testsrc2=size=320x180:rate=30"), 1) + h264(), QSize(320, 180)},
        {"quarter.mp4",
         {QStringLiteral("-i"), QStringLiteral("plain.mp4"), QStringLiteral("-c"), QStringLiteral("copy"),
          QStringLiteral("-metadata:s:v:0"), QStringLiteral("rotate=90")},
         QSize(180, 320)},
        {"half.mov",
         {QStringLiteral("-i"), QStringLiteral("plain.mp4"), QStringLiteral("-c"), QStringLiteral("copy"),
          QStringLiteral("-metadata:s:v:0"), QStringLiteral("rotate=180")},
         QSize(320, 180)},
        {"wide-pixels.mp4",
         lavfi(QStringLiteral("testsrc2=size=320x180:rate=30"), 1) +
             QStringList{QStringLiteral("-vf"), QStringLiteral("setsar=2")} + h264(),
         QSize(320, 180)},
        {"full-range.mp4",
         lavfi(QStringLiteral("testsrc2=size=64x64:rate=30"), 1) +
             QStringList{QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-pix_fmt"),
                         QStringLiteral("yuvj420p")},
         QSize(64, 64)},
        {"sound.m4a", tone + QStringList{QStringLiteral("-c:a"), QStringLiteral("aac")}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = folder.file(QString::fromLatin1(c.name));
        QStringList arguments = c.arguments;
        arguments.replaceInStrings(QRegularExpression(QStringLiteral("^plain.mp4$")),
                                   folder.file(QStringLiteral("plain.mp4")));
        ASSERT_TRUE(makeMedia(path, arguments));
        const auto direct = DirectDecode::readTrack(path, 10000);
        const auto probed = MediaTools::probeVideo(path, 10000);
        ASSERT_EQ(direct.has_value(), c.displayed.has_value());
        ASSERT_EQ(probed.has_value(), c.displayed.has_value());
        if (!direct)
            continue;
        EXPECT_EQ(direct->displaySize, *c.displayed);
        EXPECT_EQ(direct->displaySize, probed->displaySize);
        EXPECT_EQ(direct->storedSize, probed->storedSize);
        EXPECT_EQ(direct->transform, probed->transform);
        EXPECT_NEAR(direct->duration, probed->duration, 0.001);
        EXPECT_NEAR(direct->frameRate, probed->frameRate, 0.001);
        EXPECT_EQ(direct->fullRange, probed->fullRange);
    }
}

TEST(DirectDecode, UnreadableFilesHaveNoTrackAndNoPicture)
{
    TempFolder folder;
    const QString clip = folder.file(QStringLiteral("whole.mp4"));
    ASSERT_TRUE(makeMedia(clip, lavfi(QStringLiteral("testsrc2=size=320x180:rate=30"), 2) + h264()));
    const QByteArray bytes = readAll(clip);
    const QString cut = folder.write(QStringLiteral("cut.mp4"), bytes.left(bytes.size() / 2));
    const QString noise = folder.write(QStringLiteral("noise.mp4"), QByteArray(4096, '\x5a'));
    const QString empty = folder.write(QStringLiteral("empty.mp4"), QByteArray());
    for (const QString& path :
         {cut, noise, empty, folder.file(QStringLiteral("absent.mp4")), folder.path()}) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_EQ(DirectDecode::readTrack(path, 10000).has_value(),
                  MediaTools::probeVideo(path, 10000).has_value());
        EXPECT_FALSE(DirectDecode::firstFrame(path, 0, QSize(1920, 1080), 10000));
    }
    // The header of a clip cut short still reads where ffprobe reads it; the picture is whatever decodes.
    const QString front = folder.file(QStringLiteral("front.mp4"));
    ASSERT_TRUE(makeMedia(front, lavfi(QStringLiteral("testsrc2=size=320x180:rate=30"), 2) + h264() +
                                     QStringList{QStringLiteral("-movflags"), QStringLiteral("+faststart")}));
    const QByteArray whole = readAll(front);
    const QString headOnly = folder.write(QStringLiteral("head.mp4"), whole.left(whole.size() / 3));
    EXPECT_EQ(DirectDecode::readTrack(headOnly, 10000).has_value(),
              MediaTools::probeVideo(headOnly, 10000).has_value());
    if (const auto image = DirectDecode::firstFrame(headOnly, 0, QSize(320, 180), 10000))
        EXPECT_EQ(image->size(), QSize(320, 180));
}

TEST(DirectDecode, TheFirstPictureIsTheOneShownAtTheStartUprightAndSizedToCoverTheScreen)
{
    TempFolder folder;
    const QString clip = twoColours(folder);
    ASSERT_FALSE(clip.isEmpty());
    struct Case
    {
        const char* name;
        double seconds;
        QSize cover;
        QSize size;
        QRgb colour;
    };
    const QList<Case> cases{
        {"from the start", 0, QSize(320, 180), QSize(320, 180), qRgb(255, 0, 0)},
        {"a trimmed start after a key frame", 1.5, QSize(320, 180), QSize(320, 180), qRgb(0, 0, 255)},
        {"scaled down to cover a small screen", 0, QSize(160, 40), QSize(160, 90), qRgb(255, 0, 0)},
        {"scaled up to fill a large screen", 0, QSize(1920, 1080), QSize(1920, 1080), qRgb(255, 0, 0)},
        {"covering a screen of another shape", 0, QSize(1000, 1000), QSize(1778, 1000), qRgb(255, 0, 0)},
        {"a screen far out of proportion keeps its own", 0, QSize(16000, 10), QSize(320, 180),
         qRgb(255, 0, 0)},
        {"no screen size keeps its own", 0, QSize(), QSize(320, 180), qRgb(255, 0, 0)},
        {"past the end shows the last frame", 30, QSize(320, 180), QSize(320, 180), qRgb(0, 0, 255)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto image = DirectDecode::firstFrame(clip, c.seconds, c.cover, 10000);
        ASSERT_TRUE(image.has_value());
        EXPECT_EQ(image->size(), c.size);
        EXPECT_TRUE(near(image->pixel(image->width() / 2, image->height() / 2), c.colour))
            << std::hex << image->pixel(image->width() / 2, image->height() / 2);
    }

    // A clip stored sideways comes upright, turned as the measured track says.
    const QString stored = folder.file(QStringLiteral("stored.mp4"));
    ASSERT_TRUE(
        makeMedia(stored, lavfi(QStringLiteral("color=c=black:size=320x180:rate=30"), 1) +
                              QStringList{QStringLiteral("-vf"),
                                          QStringLiteral("drawbox=x=0:y=0:w=40:h=40:c=white:t=fill")} +
                              h264()));
    const QString sideways = turned(folder, stored, QStringLiteral("sideways.mp4"), 90);
    ASSERT_FALSE(sideways.isEmpty());
    const auto track = DirectDecode::readTrack(sideways, 10000);
    ASSERT_TRUE(track.has_value());
    const auto upright = DirectDecode::firstFrame(sideways, 0, QSize(180, 320), 10000);
    ASSERT_TRUE(upright.has_value());
    ASSERT_EQ(upright->size(), QSize(180, 320));
    const QRectF bounds = track->transform.mapRect(QRectF(0, 0, 320, 180));
    const QPointF corner = track->transform.map(QPointF(20, 20)) - bounds.topLeft();
    const QPointF opposite = track->transform.map(QPointF(300, 160)) - bounds.topLeft();
    EXPECT_TRUE(near(upright->pixel(corner.toPoint()), qRgb(255, 255, 255)));
    EXPECT_TRUE(near(upright->pixel(opposite.toPoint()), qRgb(0, 0, 0)));
}

TEST(DirectDecode, AMeasurementIsKeptOnlyForTheSameFile)
{
    TempFolder folder;
    const QString path = folder.file(QStringLiteral("changing.mp4"));
    EXPECT_FALSE(DirectDecode::readTrack(path, 10000).has_value());
    // Written after a failed read: a failure is not kept.
    ASSERT_TRUE(makeMedia(path, lavfi(QStringLiteral("testsrc2=size=320x180:rate=30"), 1) + h264()));
    ASSERT_EQ(DirectDecode::readTrack(path, 10000).value_or(MediaTools::VideoTrack()).displaySize,
              QSize(320, 180));
    // Replaced by another clip under the same name: measured again.
    ASSERT_TRUE(makeMedia(path, lavfi(QStringLiteral("testsrc2=size=640x360:rate=30"), 2) + h264()));
    ASSERT_EQ(DirectDecode::readTrack(path, 10000).value_or(MediaTools::VideoTrack()).displaySize,
              QSize(640, 360));
    // Callers at once get one answer.
    std::optional<MediaTools::VideoTrack> first, second;
    std::thread other([&] { first = DirectDecode::readTrack(path, 10000); });
    second = DirectDecode::readTrack(path, 10000);
    other.join();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->displaySize, second->displaySize);
}

// Only a file of the MP4 and QuickTime family is read in this process, and nothing it names: another
// format under a video's name has no track and no picture here, and no file it points at is opened.
TEST(DirectDecode, OnlyMp4AndQuickTimeFilesAreReadHereAndNothingTheyName)
{
    TempFolder folder;
    const QString elsewhere = folder.file(QStringLiteral("elsewhere"));
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    const QString other = folder.file(QStringLiteral("elsewhere/other.mp4"));
    ASSERT_TRUE(makeMedia(other, lavfi(QStringLiteral("testsrc2=size=320x180:rate=30"), 1) + h264()));
    QImage picture(64, 64, QImage::Format_RGB32);
    picture.fill(Qt::red);
    ASSERT_TRUE(picture.save(folder.file(QStringLiteral("picture.png")), "PNG"));
    struct Case
    {
        const char* name;
        QByteArray bytes;
    };
    const QList<Case> cases{
        {"an HLS playlist naming a clip elsewhere", "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1.0,\n" +
                                                        QFile::encodeName(other) + "\n#EXT-X-ENDLIST\n"},
        {"an ffconcat script naming a clip elsewhere", "ffconcat version 1.0\nfile elsewhere/other.mp4\n"},
        {"a PNG picture", readAll(folder.file(QStringLiteral("picture.png")))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = folder.write(QStringLiteral("clip.mp4"), c.bytes);
        std::optional<MediaTools::VideoTrack> track;
        std::optional<QImage> image;
        const QStringList opened = openedDuring(elsewhere, [&] {
            track = DirectDecode::readTrack(path, 10000);
            image = DirectDecode::firstFrame(path, 0, QSize(320, 180), 10000);
        });
        EXPECT_FALSE(track.has_value());
        EXPECT_FALSE(image.has_value());
        EXPECT_TRUE(opened.isEmpty()) << opened.join(u' ').toStdString();
    }

    // A pipe under a video's name is refused at once, not waited on for a writer.
    const QString pipe = folder.file(QStringLiteral("pipe.mp4"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    auto read = std::async(std::launch::async, [&] {
        return DirectDecode::readTrack(pipe, 2000).has_value() ||
               DirectDecode::firstFrame(pipe, 0, QSize(320, 180), 2000).has_value();
    });
    const bool ended = read.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    if (!ended) // a writer lets a blocked reader go
        ::close(::open(QFile::encodeName(pipe).constData(), O_WRONLY | O_NONBLOCK));
    ASSERT_TRUE(ended);
    EXPECT_FALSE(read.get());
}

// A video in another container or of a codec the application does not play is not read here; it is
// measured by ffprobe as the player measures it. The codecs it plays, in MP4 and QuickTime files, are.
TEST(DirectDecode, OtherContainersAndCodecsAreLeftToTheTools)
{
    TempFolder folder;
    const QStringList source = lavfi(QStringLiteral("testsrc2=size=320x180:rate=30"), 1);
    struct Case
    {
        const char* name;
        QStringList arguments;
        bool readHere;
    };
    const QList<Case> cases{
        {"h264.mp4", source + h264(), true},
        {"h264.mov", source + h264(), true},
        {"hevc.mp4",
         source + QStringList{QStringLiteral("-c:v"), QStringLiteral("libx265"), QStringLiteral("-tag:v"),
                              QStringLiteral("hvc1"), QStringLiteral("-x265-params"),
                              QStringLiteral("log-level=error"), QStringLiteral("-pix_fmt"),
                              QStringLiteral("yuv420p")},
         true},
        {"vp9.mp4",
         source + QStringList{QStringLiteral("-c:v"), QStringLiteral("libvpx-vp9"),
                              QStringLiteral("-deadline"), QStringLiteral("realtime"),
                              QStringLiteral("-cpu-used"), QStringLiteral("8")},
         true},
        {"fragmented.mp4",
         source + h264() +
             QStringList{QStringLiteral("-movflags"), QStringLiteral("frag_keyframe+empty_moov")},
         true},
        // Two million frames of sound, each its own sample, which a demuxer indexes a chunk at a time.
        {"pcm-sound.mov",
         lavfi(QStringLiteral("testsrc2=size=320x180:rate=5"), 45) +
             QStringList{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                         QStringLiteral("sine=sample_rate=48000"), QStringLiteral("-t"), QStringLiteral("45"),
                         QStringLiteral("-c:a"), QStringLiteral("pcm_s16le")} +
             h264(),
         true},
        {"matroska-named.mp4",
         source + h264() + QStringList{QStringLiteral("-f"), QStringLiteral("matroska")}, false},
        {"mpeg4-part2.mp4", source + QStringList{QStringLiteral("-c:v"), QStringLiteral("mpeg4")}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = folder.file(QString::fromLatin1(c.name));
        ASSERT_TRUE(makeMedia(path, c.arguments));
        EXPECT_EQ(DirectDecode::readTrack(path, 10000).has_value(), c.readHere);
        EXPECT_EQ(DirectDecode::firstFrame(path, 0, QSize(320, 180), 10000).has_value(), c.readHere);
        const MediaTools::VideoProbe measured = DirectDecode::measure(path, 10000);
        ASSERT_TRUE(measured.track.has_value());
        EXPECT_EQ(measured.track->displaySize, QSize(320, 180));
    }
}

// A fragment whose run claims 83,886,080 samples in a file of a few kilobytes once made the libraries
// index them all: seconds and gigabytes inside the open, where no deadline is asked; a sample-group table
// counting two billion descriptions, a box the survey of boxes did not know, had them zero-fill 2 GB. Such
// claims are refused in little time and memory: a run with nothing per sample, a run whose per-sample
// fields are not there, a sample table giving every sample one size, that group table, each also where
// the libraries read it from other boxes. They are refused both as the application reads them and with
// the survey set aside: the libraries' own allocations are bounded, whatever box makes them.
TEST(DirectDecode, AHeaderClaimingMoreThanItHoldsIsRefusedWithinTheLimits)
{
    TempFolder folder;
    const QStringList source = lavfi(QStringLiteral("testsrc2=size=64x64:rate=30"), 1) + h264();
    const QString fragmented = folder.file(QStringLiteral("fragmented.mp4"));
    ASSERT_TRUE(makeMedia(fragmented, source + QStringList{QStringLiteral("-movflags"),
                                                           QStringLiteral("frag_keyframe+empty_moov")}));
    const QString plain = folder.file(QStringLiteral("plain.mp4"));
    ASSERT_TRUE(
        makeMedia(plain, source + QStringList{QStringLiteral("-movflags"), QStringLiteral("+faststart")}));
    // Its header after its media: a box put into the header moves no sample.
    const QString ending = folder.file(QStringLiteral("ending.mp4"));
    ASSERT_TRUE(makeMedia(ending, source));
    const QByteArray many = QByteArray::fromHex("05000000"); // 83,886,080
    // `box` found after `after`; its contents from `offset` on replaced by `with`; the file cut to 2800
    // bytes, the header and a little media.
    const auto patched = [&](const QString& source, const char* after, const char* box,
                             QList<std::pair<int, QByteArray>> edits) {
        QByteArray bytes = readAll(source);
        const qsizetype at = bytes.indexOf(box, bytes.indexOf(after));
        if (at < 4)
            return QByteArray();
        for (const auto& [offset, with] : edits)
            bytes.replace(at + 4 + offset, with.size(), with);
        return bytes.left(2800);
    };
    const auto boxAt = [](const QByteArray& bytes, const char* after, const char* box) {
        return bytes.indexOf(box, bytes.indexOf(after)) - 4;
    };
    const QByteArray bareRun =
        patched(fragmented, "moof", "trun", {{0, QByteArray::fromHex("00000001")}, {4, many}});
    const QByteArray oneSize =
        patched(plain, "moov", "stsz", {{4, QByteArray::fromHex("00000001")}, {8, many}});
    // The demuxer reads a box of these kinds as more boxes wherever it finds one; a sample table inside
    // is read as if it were in its place.
    const QByteArray metadataHandler =
        QByteArray::fromHex("00000020") + "hdlr" + QByteArray(8, '\0') + "mdir" + QByteArray(12, '\0');
    // Version 1, "sync" groups of one byte each, 2,147,483,647 of them, and a few.
    const QByteArray groups = QByteArray::fromHex("0000002473677064") + QByteArray::fromHex("01000000") +
                              "sync" + QByteArray::fromHex("000000017fffffff") + QByteArray(16, '\x13');
    QByteArray grouped = readAll(ending);
    if (const qsizetype table = grouped.indexOf("stbl"); table > 4)
        grouped = resized(grouped, table + 4, groups, groups.size());
    const auto runInside = [&](const QList<std::pair<QByteArray, QByteArray>>& kinds) {
        const QByteArray bytes =
            bareRun.isEmpty() ? QByteArray() : wrapped(bareRun, boxAt(bareRun, "moof", "trun"), kinds);
        return bytes.left(2800 + bytes.size() - bareRun.size());
    };
    struct Case
    {
        const char* name;
        QByteArray bytes;
        bool leftToTools = false; // not read here, but measured by ffprobe in a process of its own
    };
    const QList<Case> cases{
        {"bare-run.mp4", bareRun},
        {"fielded-run.mp4", patched(fragmented, "moof", "trun", {{4, many}})},
        {"one-size.mp4", oneSize},
        {"run-in-user-data.mp4", runInside({{"udta", {}}})},
        {"run-in-data-information.mp4", runInside({{"dinf", {}}})},
        {"run-in-protection-scheme.mp4", runInside({{"sinf", {}}, {"schi", {}}})},
        {"run-in-track-references.mp4", runInside({{"tref", {}}})},
        {"run-in-sound-settings.mp4", runInside({{"wave", {}}})},
        {"run-in-item-list.mp4", runInside({{"udta", {}}, {"ilst", {}}})},
        {"run-in-metadata.mp4", runInside({{"meta", metadataHandler}})},
        {"one-size-in-sample-description.mp4",
         oneSize.isEmpty()
             ? QByteArray()
             : moved(oneSize, boxAt(oneSize, "moov", "stsz"), boxAt(oneSize, "stsd", "avc1") + 8 + 78),
         true},
        {"sample-groups.mp4", grouped.size() > readAll(ending).size() ? grouped : QByteArray()},
        {"sample-groups-in-user-data.mp4",
         grouped.size() > readAll(ending).size()
             ? wrapped(grouped, boxAt(grouped, "stbl", "sgpd"), {{"udta", {}}})
             : QByteArray()},
    };

    const ChildRead normal = readInChild(fragmented, 2000);
    ASSERT_TRUE(normal.ended);
    EXPECT_TRUE(normal.track && normal.picture);
    for (const bool surveyed : {true, false}) {
        DirectDecode::setSurveySkipped(!surveyed);
        const std::shared_ptr<void> restore(nullptr, [](void*) { DirectDecode::setSurveySkipped(false); });
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (surveyed ? "" : " without the survey"));
            ASSERT_FALSE(c.bytes.isEmpty());
            const QString path = folder.write(QString::fromLatin1(c.name), c.bytes);
            const ChildRead read = readInChild(path, 2000);
            ASSERT_TRUE(read.ended) << "the read did not end";
            // The libraries alone may make something of a damaged header; the survey keeps it from them.
            if (surveyed) {
                EXPECT_FALSE(read.track);
                EXPECT_FALSE(read.picture);
            }
            EXPECT_LT(read.peakKilobytes, normal.peakKilobytes + 200 * 1024)
                << read.peakKilobytes << " KB at most against " << normal.peakKilobytes << " KB for the clip";

            // What is left to ffprobe is measured within a memory bound (it once took 2.7 GB before its
            // time ran out).
            const ChildRun measured = runInChild([&] {
                const MediaTools::VideoProbe probe = DirectDecode::measure(path, 20000);
                return (probe.answered ? 1 : 0) | (probe.track ? 2 : 0);
            });
            ASSERT_TRUE(measured.ended) << "the measuring did not end";
            EXPECT_LT(measured.peakKilobytes, 2L * 1024 * 1024) << measured.peakKilobytes << " KB";
            // Each holds a video track: a measuring that ran into a bound is no answer, never "no video".
            EXPECT_NE(measured.status, 1);
        }
    }
}

// A clip of 100,000 one-byte samples whose edit list shows the whole track 64 times passed the survey,
// which counted edits and samples each within its limit: the libraries index every sample once for each
// edit, 6.4 million entries, some 150 MB and seconds past the launch's limit on the read. What they will
// build, samples times edits in every track, is held to the index limit: that clip is left to the tools
// and read here within the usual memory, and edits over fewer samples are still read here.
TEST(DirectDecode, SamplesShownByManyEditsAreCountedOnceForEachEdit)
{
    TempFolder folder;
    const QString plain = folder.file(QStringLiteral("plain.mp4"));
    ASSERT_TRUE(makeMedia(plain, lavfi(QStringLiteral("testsrc2=size=64x64:rate=30"), 1) + h264()));
    const QByteArray bytes = readAll(plain);
    const qsizetype at = bytes.indexOf("stsd") - 4;
    ASSERT_GT(at, 0);
    const QByteArray description = bytes.mid(at, sizeAt(bytes, at));
    struct Case
    {
        const char* name;
        quint32 samples;
        quint32 edits;
        bool readHere;
    };
    const QList<Case> cases{
        {"one-edit.mp4", 100000, 1, true},
        {"short-track-many-edits.mp4", 15000, 64, true},
        {"whole-track-64-times.mp4", 100000, 64, false},
    };
    const ChildRead normal = readInChild(plain, FirstFrames::kDecodeLimitMs);
    ASSERT_TRUE(normal.ended);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path =
            folder.write(QString::fromLatin1(c.name), editedClip(description, c.samples, c.edits));
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        const Mp4Survey::Verdict verdict = Mp4Survey::survey(fd, QFileInfo(path).size());
        ::close(fd);
        EXPECT_EQ(verdict, c.readHere ? Mp4Survey::Verdict::fits : Mp4Survey::Verdict::tooLarge);

        // As the launch reads the wallpaper, with its limit.
        const ChildRead read = readInChild(path, FirstFrames::kDecodeLimitMs);
        ASSERT_TRUE(read.ended);
        EXPECT_EQ(read.track, c.readHere);
        // A million entries at some 50 bytes is what the index limit lets a read here take.
        EXPECT_LT(read.peakKilobytes, normal.peakKilobytes + 64 * 1024)
            << read.peakKilobytes << " KB against " << normal.peakKilobytes << " KB for a plain clip";

        // Nothing is lost: ffprobe, in a process of its own, measures what is not read here.
        const MediaTools::VideoProbe measured = DirectDecode::measure(path, 20000);
        EXPECT_TRUE(measured.answered);
        ASSERT_TRUE(measured.track.has_value());
        EXPECT_EQ(measured.track->displaySize, QSize(64, 64));
    }
}

// The cap on the libraries' allocations leaves room for what the application plays: 4K clips of each
// codec, and an 8K picture of ten bits (a plane of 63 MiB), open, measure and give their first picture.
TEST(DirectDecode, LargePicturesOfEveryPlayedCodecStillReadUnderTheCap)
{
    TempFolder folder;
    const auto large = [](const QString& size, double seconds) {
        return lavfi(QStringLiteral("testsrc2=size=%1:rate=30").arg(size), seconds);
    };
    const QStringList hevc{QStringLiteral("-c:v"),         QStringLiteral("libx265"),
                           QStringLiteral("-preset"),      QStringLiteral("ultrafast"),
                           QStringLiteral("-x265-params"), QStringLiteral("log-level=error"),
                           QStringLiteral("-pix_fmt"),     QStringLiteral("yuv420p10le"),
                           QStringLiteral("-tag:v"),       QStringLiteral("hvc1")};
    struct Case
    {
        const char* name;
        QStringList arguments;
        QSize size;
    };
    const QList<Case> cases{
        {"h264-4k.mp4",
         large(QStringLiteral("3840x2160"), 0.2) + h264() +
             QStringList{QStringLiteral("-preset"), QStringLiteral("ultrafast")},
         QSize(3840, 2160)},
        {"hevc-4k.mp4", large(QStringLiteral("3840x2160"), 0.2) + hevc, QSize(3840, 2160)},
        {"vp9-4k.mp4",
         large(QStringLiteral("3840x2160"), 0.2) +
             QStringList{QStringLiteral("-c:v"), QStringLiteral("libvpx-vp9"), QStringLiteral("-deadline"),
                         QStringLiteral("realtime"), QStringLiteral("-cpu-used"), QStringLiteral("8")},
         QSize(3840, 2160)},
        {"hevc-8k.mp4",
         large(QStringLiteral("7680x4320"), 1) +
             QStringList{QStringLiteral("-frames:v"), QStringLiteral("1")} + hevc,
         QSize(7680, 4320)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = folder.file(QString::fromLatin1(c.name));
        ASSERT_TRUE(makeMedia(path, c.arguments));
        const auto track = DirectDecode::readTrack(path, 20000);
        ASSERT_TRUE(track.has_value());
        EXPECT_EQ(track->displaySize, c.size);
        const auto picture = DirectDecode::firstFrame(path, 0, QSize(320, 180), 20000);
        ASSERT_TRUE(picture.has_value());
        EXPECT_EQ(picture->size(), QSize(320, 180));
        const MediaTools::VideoProbe measured = DirectDecode::measure(path, 20000);
        EXPECT_TRUE(measured.answered);
        EXPECT_TRUE(measured.track.has_value());
    }
}

// A header that names a size no decoder takes, and no samples to find another in, leaves the analysis
// with none: the track is refused, not measured as nothing by nothing.
TEST(DirectDecode, ATrackWhoseClaimedSizeTheAnalysisCannotKeepIsRefused)
{
    TempFolder folder;
    const auto box = [](const QByteArray& type, const QByteArray& contents) -> QByteArray {
        QByteArray head(4, Qt::Uninitialized);
        qToBigEndian<quint32>(quint32(8 + contents.size()), head.data());
        return head + type + contents;
    };
    // 61,585 by 37,888 pixels.
    const QByteArray entry = box("avc1", QByteArray::fromHex("0000000000000001") + QByteArray(16, '\0') +
                                             QByteArray::fromHex("f0919400") + QByteArray(50, '\0'));
    const QString path =
        folder.write(QStringLiteral("huge.mp4"),
                     box("moov", box("trak", box("stsd", QByteArray::fromHex("0000000000000001") + entry))));
    const auto track = DirectDecode::readTrack(path, 10000);
    EXPECT_FALSE(track.has_value()) << track->displaySize.width() << "x" << track->displaySize.height();
    EXPECT_FALSE(DirectDecode::measure(path, 10000).track.has_value());
    EXPECT_FALSE(DirectDecode::firstFrame(path, 0, QSize(320, 180), 10000).has_value());
}

// Boxes claiming more than they hold keep a file out of this process, but do not refuse it: ffprobe reads it
// in a process of its own, and ffmpeg still decodes some such damaged files. Without ffprobe to ask, there
// is no answer rather than "no video track".
TEST(DirectDecode, AFileWhoseBoxesClaimTooMuchIsMeasuredByTheTools)
{
    TempFolder folder;
    const QString plain = folder.file(QStringLiteral("plain.mp4"));
    ASSERT_TRUE(makeMedia(plain, lavfi(QStringLiteral("testsrc2=size=320x180:rate=30"), 2) + h264() +
                                     QStringList{QStringLiteral("-movflags"), QStringLiteral("+faststart")}));
    // The composition offsets count a million entries in a box of a few dozen.
    QByteArray bytes = readAll(plain);
    const qsizetype offsets = bytes.indexOf("ctts");
    ASSERT_GT(offsets, 0);
    bytes.replace(offsets + 8, 4, QByteArray::fromHex("00100000"));
    const QString damaged = folder.write(QStringLiteral("damaged.mp4"), bytes);

    EXPECT_FALSE(DirectDecode::readTrack(damaged, 10000).has_value());
    const MediaTools::VideoProbe measured = DirectDecode::measure(damaged, 10000);
    EXPECT_TRUE(measured.answered);
    ASSERT_TRUE(measured.track.has_value());
    EXPECT_EQ(measured.track->displaySize, QSize(320, 180));

    const QString noTools = folder.file(QStringLiteral("no-tools"));
    ASSERT_TRUE(QDir().mkpath(noTools));
    MediaTools::setToolFolder(noTools);
    const MediaTools::VideoProbe blind = DirectDecode::measure(damaged, 10000);
    MediaTools::setToolFolder({});
    EXPECT_FALSE(blind.answered);
    EXPECT_FALSE(blind.track.has_value());
}

// On slow storage a read that runs out of its time has learnt nothing about the clip: no answer, never
// "no video track". A caller with more time that was waiting for that read reads on with its own time.
TEST(DirectDecode, AReadPastItsTimeIsNoAnswerAndACallerWithMoreTimeReadsOn)
{
    TempFolder folder;
    const QString clip = folder.file(QStringLiteral("slow.mp4"));
    ASSERT_TRUE(makeMedia(clip, lavfi(QStringLiteral("testsrc2=size=320x180:rate=30"), 3) + h264()));
    // Every read of the clip waits as on a stalled network mount.
    DirectDecode::setReadDelay(std::chrono::milliseconds(100));
    const std::shared_ptr<void> restore(
        nullptr, [](void*) { DirectDecode::setReadDelay(std::chrono::milliseconds(0)); });

    const MediaTools::VideoProbe alone = DirectDecode::measure(clip, 150);
    EXPECT_FALSE(alone.answered);
    EXPECT_FALSE(alone.track.has_value());

    // The launch's short read is under way when the screens' longer measurement asks for the same clip.
    auto launch = std::async(std::launch::async, [&] { return DirectDecode::readTrack(clip, 250); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const MediaTools::VideoProbe placed = DirectDecode::measure(clip, 30000);
    EXPECT_FALSE(launch.get().has_value());
    EXPECT_TRUE(placed.answered);
    ASSERT_TRUE(placed.track.has_value());
    EXPECT_EQ(placed.track->displaySize, QSize(320, 180));
}

// Inside an open the libraries build a track's index, and read the file, without asking the clock: a read
// of a stalled mount, or an index of millions of entries, kept the launch's reads seconds past their limit.
// Each answers at its deadline instead, while the work it leaves ends on its own; once the file reads
// again, so does the clip.
TEST(DirectDecode, AReadThatDoesNotComeBackIsNoAnswerAtTheDeadline)
{
    TempFolder folder;
    const QString clip = folder.file(QStringLiteral("stalled.mp4"));
    ASSERT_TRUE(makeMedia(clip, lavfi(QStringLiteral("testsrc2=size=320x180:rate=30"), 1) + h264()));
    DirectDecode::setReadsHeld(true);
    const std::shared_ptr<void> restore(nullptr, [](void*) { DirectDecode::setReadsHeld(false); });
    struct Heard
    {
        MediaTools::VideoProbe probe;
        bool picture = false;
    };
    auto reads = std::async(std::launch::async, [&] {
        Heard heard;
        heard.probe = DirectDecode::measure(clip, 300);
        heard.picture = DirectDecode::firstFrame(clip, 0, QSize(320, 180), 300).has_value();
        return heard;
    });
    // Far longer than the reads' limit; the held reads are let go either way.
    const bool answered = reads.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    DirectDecode::setReadsHeld(false);
    ASSERT_TRUE(answered) << "the reads waited for the file";
    const Heard heard = reads.get();
    EXPECT_FALSE(heard.probe.answered);
    EXPECT_FALSE(heard.probe.track.has_value());
    EXPECT_FALSE(heard.picture);

    const MediaTools::VideoProbe again = DirectDecode::measure(clip, 10000);
    ASSERT_TRUE(again.track.has_value());
    EXPECT_EQ(again.track->displaySize, QSize(320, 180));
    EXPECT_TRUE(DirectDecode::firstFrame(clip, 0, QSize(320, 180), 10000).has_value());
}

// The survey of a file's boxes asks the clock as it reads: a file of very many boxes is given up at the
// deadline, and that says nothing about the file.
TEST(DirectDecode, TheBoxSurveyGivesUpAtItsDeadline)
{
    TempFolder folder;
    const QString plain = folder.file(QStringLiteral("plain.mp4"));
    ASSERT_TRUE(makeMedia(plain, lavfi(QStringLiteral("testsrc2=size=64x64:rate=30"), 1) + h264()));
    // 150,000 empty boxes ahead of the clip's own: as many reads, far more than a millisecond's worth.
    const QString padded =
        folder.write(QStringLiteral("padded.mp4"),
                     QByteArray::fromHex("0000000866726565").repeated(150000) + readAll(plain));
    const int fd = ::open(QFile::encodeName(padded).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    struct stat status = {};
    ASSERT_EQ(::fstat(fd, &status), 0);
    EXPECT_EQ(Mp4Survey::survey(fd, status.st_size), Mp4Survey::Verdict::fits);
    Mp4Survey::Limits hurried;
    hurried.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(1);
    EXPECT_EQ(Mp4Survey::survey(fd, status.st_size, hurried), Mp4Survey::Verdict::outOfTime);
    ::close(fd);

    const MediaTools::VideoProbe measured = DirectDecode::measure(padded, 1);
    EXPECT_FALSE(measured.answered);
}

// The survey reads a clip in a number of reads that follows its boxes, not their sizes or their nesting: a
// metadata box of 16 MB without a handler was read four bytes at a time (seconds: the playable clip went
// unanswered), and sound settings nested eight deep were walked 256 times over.
TEST(DirectDecode, TheBoxSurveyReadsLargeAndDeeplyNestedBoxesInFewReads)
{
    TempFolder folder;
    const QString plain = folder.file(QStringLiteral("plain.mp4"));
    ASSERT_TRUE(makeMedia(plain, lavfi(QStringLiteral("testsrc2=size=320x180:rate=30"), 1) + h264()));
    const QByteArray bytes = readAll(plain);
    const qsizetype movie = bytes.indexOf("moov") - 4;
    ASSERT_GT(movie, 0);
    const auto box = [](const QByteArray& type, const QByteArray& contents) -> QByteArray {
        QByteArray head(4, Qt::Uninitialized);
        qToBigEndian<quint32>(quint32(8 + contents.size()), head.data());
        return head + type + contents;
    };
    QByteArray nested = box("free", {}).repeated(700);
    for (int level = 0; level < 8; ++level)
        nested = box("wave", nested);
    struct Case
    {
        const char* name;
        QByteArray inMovie; // put first in the movie box, ahead of its header
    };
    const QList<Case> cases{
        {"metadata-without-handler.mp4", box("meta", QByteArray(16 << 20, '\0'))},
        {"nested-sound-settings.mp4", nested},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path =
            folder.write(QString::fromLatin1(c.name), resized(bytes, movie + 8, c.inMovie, c.inMovie.size()));
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        struct stat status = {};
        ASSERT_EQ(::fstat(fd, &status), 0);
        qint64 reads = 0;
        Mp4Survey::Limits counted;
        counted.readAt = [&](int file, void* into, size_t length, off_t at) {
            ++reads;
            return ::pread(file, into, length, at);
        };
        EXPECT_EQ(Mp4Survey::survey(fd, status.st_size, counted), Mp4Survey::Verdict::fits);
        ::close(fd);
        // A few reads for each of the some 730 boxes there are, and one for each 64 KB of the metadata.
        EXPECT_LT(reads, 3000);

        // Measured within the placement's time, by the in-process read.
        const MediaTools::VideoProbe measured = DirectDecode::measure(path, 15000);
        EXPECT_TRUE(measured.answered);
        ASSERT_TRUE(measured.track.has_value());
        EXPECT_EQ(measured.track->displaySize, QSize(320, 180));
    }
}

// A clip on a failing disk, every read of it failing with EIO, has not been found without a video track:
// the measuring says the system's error, and no picture is made of it.
TEST(DirectDecode, AClipWhoseReadsFailIsSaidAsTheSystemsError)
{
    TempFolder folder;
    const QString clip = folder.file(QStringLiteral("clip-eio.mp4"));
    ASSERT_TRUE(makeMedia(clip, lavfi(QStringLiteral("testsrc2=size=320x180:rate=30"), 1) + h264()));
    DirectDecode::setReadFailure(EIO);
    const std::shared_ptr<void> restore(nullptr, [](void*) { DirectDecode::setReadFailure(0); });
    const MediaTools::VideoProbe measured = DirectDecode::measure(clip, 10000);
    EXPECT_TRUE(measured.answered);
    EXPECT_FALSE(measured.track.has_value());
    EXPECT_EQ(measured.error, QStringLiteral("Input/output error"));
    EXPECT_FALSE(DirectDecode::readTrack(clip, 10000).has_value());
    EXPECT_FALSE(DirectDecode::firstFrame(clip, 0, QSize(320, 180), 10000).has_value());

    // Not kept: once the disk reads again, so does the clip.
    DirectDecode::setReadFailure(0);
    const MediaTools::VideoProbe again = DirectDecode::measure(clip, 10000);
    ASSERT_TRUE(again.track.has_value());
    EXPECT_EQ(again.track->displaySize, QSize(320, 180));
    EXPECT_TRUE(again.error.isEmpty());
}
