#include "Media/DirectDecode.h"
#include "Media/MediaTools.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>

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
