#include "Media/LibraryThumbnails.h"
#include "Media/MediaTools.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QColorSpace>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QThread>
#include <QTimer>

#include <sys/stat.h>

using namespace tavimora;

namespace {

// Colour bands from top to bottom (or left to right), as many as colours are given.
QImage bands(QSize size, const QList<QColor>& colours, Qt::Orientation direction)
{
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    const int n = int(colours.size());
    for (int i = 0; i < n; ++i) {
        if (direction == Qt::Vertical)
            painter.fillRect(QRect(0, i * size.height() / n, size.width(), size.height() / n + 1),
                             colours[i]);
        else
            painter.fillRect(QRect(i * size.width() / n, 0, size.width() / n + 1, size.height()), colours[i]);
    }
    return image;
}

// Fully transparent on the left half, red at half opacity on the right.
QImage halfClear(QSize size)
{
    QImage image(size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter(&image).fillRect(QRect(size.width() / 2, 0, size.width() / 2, size.height()),
                              QColor(255, 0, 0, 128));
    return image;
}

bool near(QRgb pixel, QColor expected, int tolerance = 40)
{
    return std::abs(qRed(pixel) - expected.red()) <= tolerance &&
           std::abs(qGreen(pixel) - expected.green()) <= tolerance &&
           std::abs(qBlue(pixel) - expected.blue()) <= tolerance;
}

QImage readJpeg(const QString& path)
{
    QImageReader reader(path, "jpeg");
    return reader.read();
}

bool leftovers(const QString& folder)
{
    return !QDir(folder).entryList({"*.tmp"}, QDir::Files | QDir::Hidden).isEmpty();
}

// red for 0-1 s, green for 1-2 s, blue for 2-3 s
QString colourClip(const test::TempFolder& folder)
{
    const QString path = folder.file("colours.mp4");
    const bool ok =
        test::makeMedia(path, {"-f", "lavfi", "-i", "color=red:size=320x180:rate=30:duration=1", "-f",
                               "lavfi", "-i", "color=lime:size=320x180:rate=30:duration=1", "-f", "lavfi",
                               "-i", "color=blue:size=320x180:rate=30:duration=1", "-filter_complex",
                               "[0][1][2]concat=n=3:v=1", "-c:v", "libx264", "-pix_fmt", "yuv420p"});
    return ok ? path : QString();
}

}

TEST(LibraryThumbnails, WriteCoversTheFrameAndCentresIt)
{
    test::TempFolder folder;
    struct Case
    {
        const char* name;
        QImage image;
        QList<std::pair<QPoint, QColor>> expected; // points of the thumbnail and their colours
    };
    QImage small = bands(QSize(100, 50), {Qt::blue}, Qt::Horizontal);
    QPainter(&small).fillRect(QRect(0, 0, 10, 50),
                              Qt::red); // 36 px once scaled by 3.6, 20 px of them cut off
    QImage grey(48, 27, QImage::Format_Grayscale8);
    grey.fill(200);
    QImage tagged = bands(QSize(96, 54), {QColor(200, 100, 50)}, Qt::Horizontal);
    tagged.setColorSpace(QColorSpace(QColorSpace::DisplayP3));
    const QList<Case> cases{
        // Landscape 16:9: the whole picture, its four quarters in place.
        {"1920x1080",
         bands(QSize(1920, 1080), {Qt::red, Qt::blue}, Qt::Horizontal),
         {{{40, 90}, Qt::red}, {{280, 90}, Qt::blue}}},
        // Portrait: the middle horizontal band fills the thumbnail.
        {"1080x1920",
         bands(QSize(1080, 1920), {Qt::red, Qt::green, Qt::blue}, Qt::Vertical),
         {{{160, 5}, Qt::green}, {{160, 90}, Qt::green}, {{160, 174}, Qt::green}}},
        // Scaled up by 3.6 to cover, cut equally left and right.
        {"100x50",
         small,
         {{{5, 90}, Qt::red}, {{12, 90}, Qt::red}, {{24, 90}, Qt::blue}, {{315, 90}, Qt::blue}}},
        // Slivers: only the middle of the length is shown, edge to edge, never the ends.
        {"3x30000",
         bands(QSize(3, 30000), {Qt::red, Qt::green, Qt::blue}, Qt::Vertical),
         {{{2, 2}, Qt::green}, {{160, 90}, Qt::green}, {{317, 177}, Qt::green}}},
        {"30000x3",
         bands(QSize(30000, 3), {Qt::red, Qt::green, Qt::blue}, Qt::Horizontal),
         {{{2, 2}, Qt::green}, {{160, 90}, Qt::green}, {{317, 177}, Qt::green}}},
        {"1x1", bands(QSize(1, 1), {Qt::blue}, Qt::Horizontal), {{{0, 0}, Qt::blue}, {{319, 179}, Qt::blue}}},
        // Transparent parts show black, half-transparent ones darkened, whether grown or shrunk.
        {"64x36 transparent",
         halfClear(QSize(64, 36)),
         {{{60, 90}, Qt::black}, {{260, 90}, QColor(128, 0, 0)}}},
        {"1280x720 transparent",
         halfClear(QSize(1280, 720)),
         {{{60, 90}, Qt::black}, {{260, 90}, QColor(128, 0, 0)}}},
        {"grey", grey, {{{160, 90}, QColor(200, 200, 200)}}},
        // The values as they are, and no profile in the file: a thumbnail is plain sRGB.
        {"wide colour space", tagged, {{{40, 90}, QColor(200, 100, 50)}, {{280, 90}, QColor(200, 100, 50)}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString destination = folder.file(QString(c.name) + ".jpg");
        LibraryThumbnails::write(c.image, destination);
        const QImage thumbnail = readJpeg(destination);
        ASSERT_FALSE(thumbnail.isNull());
        EXPECT_EQ(thumbnail.size(), QSize(320, 180));
        EXPECT_FALSE(thumbnail.hasAlphaChannel());
        EXPECT_FALSE(thumbnail.colorSpace().isValid());
        for (const auto& [point, colour] : c.expected)
            EXPECT_TRUE(near(thumbnail.pixel(point), colour))
                << point.x() << "," << point.y() << " is "
                << QColor(thumbnail.pixel(point)).name().toStdString();
    }
    EXPECT_FALSE(leftovers(folder.path()));
}

TEST(LibraryThumbnails, RewritingReplacesAndFailuresLeaveNothingBehind)
{
    test::TempFolder folder;
    const QString destination = folder.file("item.jpg");
    LibraryThumbnails::write(bands(QSize(64, 36), {Qt::red}, Qt::Horizontal), destination);
    LibraryThumbnails::write(bands(QSize(64, 36), {Qt::blue}, Qt::Horizontal), destination);
    EXPECT_TRUE(near(readJpeg(destination).pixel(160, 90), Qt::blue));
    EXPECT_FALSE(leftovers(folder.path()));

    // An empty picture writes nothing; neither does a destination whose folder is missing or read-only.
    LibraryThumbnails::write(QImage(), folder.file("empty.jpg"));
    EXPECT_FALSE(QFileInfo::exists(folder.file("empty.jpg")));
    LibraryThumbnails::write(bands(QSize(64, 36), {Qt::red}, Qt::Horizontal),
                             folder.file("missing/item.jpg"));
    EXPECT_FALSE(QFileInfo::exists(folder.file("missing/item.jpg")));
    QDir().mkpath(folder.file("locked"));
    ::chmod(QFile::encodeName(folder.file("locked")).constData(), 0500);
    LibraryThumbnails::write(bands(QSize(64, 36), {Qt::red}, Qt::Horizontal), folder.file("locked/item.jpg"));
    ::chmod(QFile::encodeName(folder.file("locked")).constData(), 0700);
    if (::geteuid() != 0) { // root writes anywhere
        EXPECT_FALSE(QFileInfo::exists(folder.file("locked/item.jpg")));
    }
    EXPECT_FALSE(leftovers(folder.file("locked")));
}

// Links planted in the thumbnail folder, at the old temporary name and at the thumbnail itself, are never
// written through: the files they lead to outside stay as they were.
TEST(LibraryThumbnails, LinksInTheFolderAreReplacedNeverFollowed)
{
    test::TempFolder outside;
    test::TempFolder folder;
    const QString victimA = outside.write("a.txt", "keep a");
    const QString victimB = outside.write("b.txt", "keep b");
    const QString destination = folder.file("item.jpg");
    ASSERT_TRUE(QFile::link(victimA, destination + ".tmp"));
    ASSERT_TRUE(QFile::link(victimB, destination));

    LibraryThumbnails::write(bands(QSize(64, 36), {Qt::green}, Qt::Horizontal), destination);
    EXPECT_EQ(test::readAll(victimA), "keep a");
    EXPECT_EQ(test::readAll(victimB), "keep b");
    EXPECT_FALSE(QFileInfo(destination).isSymLink());
    EXPECT_TRUE(near(readJpeg(destination).pixel(160, 90), Qt::green));
}

TEST(LibraryThumbnails, VideoThumbnailsComeLaterFromJustAfterTheTrimStart)
{
    test::TempFolder folder;
    const QString clip = colourClip(folder);
    ASSERT_FALSE(clip.isEmpty());
    struct Case
    {
        const char* name;
        std::optional<double> trimStart;
        QColor expected;
    };
    const QList<Case> cases{
        {"no trim: 0.5 s", std::nullopt, Qt::red},
        {"trim start 1.0: 1.5 s", 1.0, QColor(0, 255, 0)},
        {"negative trim start counts as 0", -4.0, Qt::red},
        {"past the end: the first frame instead", 12.0, Qt::red},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LibraryItem item("a1", WallpaperKind::video, "a1/colours.mp4", "Colours", "00");
        item.trimStart = c.trimStart;
        const QString destination =
            folder.file(QString("thumb-%1.jpg").arg(c.name).replace(' ', '_').replace(':', '_'));
        int late = 0;
        bool onMainThread = false;
        LibraryThumbnails::makeThumbnail(item, clip, destination, [&] {
            ++late;
            onMainThread = QThread::currentThread() == QCoreApplication::instance()->thread();
        });
        EXPECT_EQ(late, 0); // it returns before the work is done
        ASSERT_TRUE(test::waitUntil([&] { return late > 0; }, 30000));
        EXPECT_EQ(late, 1);
        EXPECT_TRUE(onMainThread);
        const QImage thumbnail = readJpeg(destination);
        ASSERT_EQ(thumbnail.size(), QSize(320, 180));
        EXPECT_TRUE(near(thumbnail.pixel(160, 90), c.expected))
            << QColor(thumbnail.pixel(160, 90)).name().toStdString();
    }
    EXPECT_FALSE(leftovers(folder.path()));

    // A video that cannot be read gets no thumbnail and no late call.
    LibraryItem broken("b2", WallpaperKind::video, "b2/x.mp4", "X", "00");
    int late = 0;
    LibraryThumbnails::makeThumbnail(broken, folder.write("x.mp4", "not a video"), folder.file("b2.jpg"),
                                     [&] { ++late; });
    test::waitUntil([] { return false; }, 3000);
    EXPECT_EQ(late, 0);
    EXPECT_FALSE(QFileInfo::exists(folder.file("b2.jpg")));
}

TEST(LibraryThumbnails, ImagesAreMadeInTheBackgroundAndOtherKindsGetNothing)
{
    test::TempFolder folder;
    const QString picture = folder.file("picture.png");
    ASSERT_TRUE(bands(QSize(400, 225), {Qt::red, Qt::blue}, Qt::Horizontal).save(picture));
    int late = 0;
    bool onMainThread = false;
    LibraryItem image("i1", WallpaperKind::image, "i1/picture.png", "Picture", "00");
    LibraryThumbnails::makeThumbnail(image, picture, folder.file("i1.jpg"), [&] {
        ++late;
        onMainThread = QThread::currentThread() == QCoreApplication::instance()->thread();
    });
    EXPECT_EQ(late, 0); // it returns before the work is done
    ASSERT_TRUE(test::waitUntil([&] { return late > 0; }, 30000));
    EXPECT_EQ(late, 1);
    EXPECT_TRUE(onMainThread);
    const QImage thumbnail = readJpeg(folder.file("i1.jpg"));
    ASSERT_EQ(thumbnail.size(), QSize(320, 180));
    EXPECT_TRUE(near(thumbnail.pixel(40, 90), Qt::red));
    late = 0;

    for (WallpaperKind kind : {WallpaperKind::web, WallpaperKind::solid, WallpaperKind::none}) {
        LibraryItem other("w1", kind, "w1/picture.png", "Other", "00");
        LibraryThumbnails::makeThumbnail(other, picture, folder.file("w1.jpg"), [&] { ++late; });
    }
    LibraryItem unreadable("u1", WallpaperKind::image, "u1/bad.png", "Bad", "00");
    LibraryThumbnails::makeThumbnail(unreadable, folder.write("bad.png", "no picture"), folder.file("u1.jpg"),
                                     [&] { ++late; });
    test::waitUntil([] { return false; }, 300);
    EXPECT_FALSE(QFileInfo::exists(folder.file("w1.jpg")));
    EXPECT_FALSE(QFileInfo::exists(folder.file("u1.jpg")));
    EXPECT_EQ(late, 0);
}

// A large picture's thumbnail is decoded at a reduced size: it still covers the frame, upright and
// undistorted. The sideways picture is stored turned, with an orientation tag that turns it back.
TEST(LibraryThumbnails, LargePicturesDecodedSmallStillCoverTheFrameUpright)
{
    test::TempFolder folder;
    const QString wide = folder.file("wide.jpg");
    ASSERT_TRUE(bands(QSize(2400, 1350), {Qt::red, Qt::blue}, Qt::Horizontal).save(wide, "jpeg", 95));
    // Upright: a tall picture in three bands from top to bottom; of it the frame shows the middle band.
    const QImage upright = bands(QSize(900, 1600), {Qt::red, Qt::green, Qt::blue}, Qt::Vertical);
    const QString sideways = folder.file("sideways.tiff");
    QImageWriter writer(sideways, "tiff");
    writer.setTransformation(QImageIOHandler::TransformationRotate90);
    ASSERT_TRUE(writer.write(upright.transformed(QTransform().rotate(-90))));

    struct Case
    {
        QString picture;
        QList<std::pair<QPoint, QColor>> expected;
    };
    const Case cases[] = {
        {wide, {{{40, 90}, Qt::red}, {{280, 90}, Qt::blue}}},
        // Turned the wrong way the bands would stand side by side; squashed, red and blue would show.
        {sideways,
         {{{20, 90}, Qt::green}, {{300, 90}, Qt::green}, {{160, 4}, Qt::green}, {{160, 175}, Qt::green}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.picture.toStdString());
        LibraryItem item("i1", WallpaperKind::image, "i1/picture", "Picture", "00");
        const QString destination = folder.file(QFileInfo(c.picture).baseName() + "-thumb.jpg");
        LibraryThumbnails::makeThumbnail(item, c.picture, destination, {});
        ASSERT_TRUE(test::waitUntil([&] { return QFileInfo::exists(destination); }, 30000));
        const QImage thumbnail = readJpeg(destination);
        ASSERT_EQ(thumbnail.size(), QSize(320, 180));
        for (const auto& [at, colour] : c.expected)
            EXPECT_TRUE(near(thumbnail.pixel(at), colour)) << at.x() << "," << at.y();
    }
}

TEST(LibraryThumbnails, SizesAreTheUprightOnesOrNone)
{
    test::TempFolder folder;
    const QString clip = folder.file("clip.mp4");
    ASSERT_TRUE(test::makeMedia(clip, {"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=10", "-t", "1"}));
    const QString portrait = folder.file("portrait.mp4");
    ASSERT_TRUE(test::makeMedia(portrait, {"-i", clip, "-c", "copy", "-metadata:s:v:0", "rotate=90"}));
    const QString audio = folder.file("audio.m4a");
    ASSERT_TRUE(test::makeMedia(audio, {"-f", "lavfi", "-i", "sine=duration=1", "-c:a", "aac"}));
    const QString text = folder.write("text.mp4", "hello");

    EXPECT_EQ(LibraryThumbnails::readVideoSize(clip), QSize(320, 180));
    EXPECT_EQ(LibraryThumbnails::readVideoSize(portrait), QSize(180, 320));
    EXPECT_EQ(LibraryThumbnails::readVideoSize(audio), std::nullopt);
    EXPECT_EQ(LibraryThumbnails::readVideoSize(text), std::nullopt);
    EXPECT_EQ(LibraryThumbnails::readVideoSize(folder.file("gone.mp4")), std::nullopt);

    // A pipe is not a video file: no size, and no tool left waiting on it.
    const QString pipe = folder.file("pipe.mp4");
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    EXPECT_EQ(LibraryThumbnails::readVideoSize(pipe), std::nullopt);

    // A reader that takes longer than its time gives no size (a stand-in ffprobe that hangs, as a stalled
    // network mount would), for a clip in a container only the tools read.
    const QString matroska = folder.file("matroska.mp4");
    ASSERT_TRUE(test::makeMedia(matroska, {"-i", clip, "-c", "copy", "-f", "matroska"}));
    const QString tools = folder.file("slow-tools");
    QDir().mkpath(tools);
    const QString slow = folder.write("slow-tools/ffprobe", "#!/bin/sh\nexec sleep 30\n");
    QFile::setPermissions(slow, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    MediaTools::setToolFolder(tools);
    QElapsedTimer clock;
    clock.start();
    const std::optional<QSize> late = LibraryThumbnails::readVideoSize(matroska, 1000);
    const qint64 waited = clock.elapsed();
    MediaTools::setToolFolder({});
    EXPECT_EQ(late, std::nullopt);
    EXPECT_GE(waited, 900);
    EXPECT_LT(waited, 5000);
    EXPECT_EQ(LibraryThumbnails::readVideoSize(matroska), QSize(320, 180));

    const QString png = folder.file("wide.png");
    ASSERT_TRUE(QImage(40, 20, QImage::Format_RGB32).save(png));
    EXPECT_EQ(LibraryThumbnails::readImageSize(png), QSize(40, 20));
    // A picture stored sideways with an orientation tag reports its upright size.
    const QString turned = folder.file("turned.tiff");
    QImageWriter writer(turned, "tiff");
    writer.setTransformation(QImageIOHandler::TransformationRotate90);
    ASSERT_TRUE(writer.write(QImage(40, 20, QImage::Format_RGB32)));
    EXPECT_EQ(LibraryThumbnails::readImageSize(turned), QSize(20, 40));
    EXPECT_EQ(LibraryThumbnails::readImageSize(text), std::nullopt);
}

TEST(LibraryThumbnails, EditorFramesAreExactScaledAndFallBackToTheFirst)
{
    test::TempFolder folder;
    const QString clip = colourClip(folder);
    ASSERT_FALSE(clip.isEmpty());
    const std::optional<QImage> green = LibraryThumbnails::videoFrameNow(clip, 1.2, 0.3, QSize(100, 100));
    ASSERT_TRUE(green.has_value());
    EXPECT_EQ(green->size(), QSize(100, 56));
    EXPECT_TRUE(near(green->pixel(50, 28), QColor(0, 255, 0)));
    const std::optional<QImage> fallback = LibraryThumbnails::videoFrameNow(clip, 40, 0, QSize(1600, 1600));
    ASSERT_TRUE(fallback.has_value());
    EXPECT_EQ(fallback->size(), QSize(320, 180)); // never scaled up
    EXPECT_TRUE(near(fallback->pixel(160, 90), Qt::red));
    EXPECT_FALSE(
        LibraryThumbnails::videoFrameNow(folder.write("t.mp4", "text"), 0, 0, QSize(100, 100)).has_value());

    std::optional<std::optional<QImage>> answer;
    LibraryThumbnails::videoFrame(clip, 2.5, 0, QSize(320, 180),
                                  [&](std::optional<QImage> image) { answer = image; });
    ASSERT_TRUE(test::waitUntil([&] { return answer.has_value(); }, 30000));
    ASSERT_TRUE(answer->has_value());
    EXPECT_TRUE(near((*answer)->pixel(160, 90), Qt::blue));
}

TEST(LibraryThumbnails, AttachedToALibraryItMeasuresAndThumbnailsImports)
{
    test::TempFolder folder;
    const QString clip = colourClip(folder);
    ASSERT_FALSE(clip.isEmpty());
    WallpaperLibrary library(folder.file("Library"));
    int late = 0;
    LibraryThumbnails::attach(library, [&] { ++late; });
    ASSERT_TRUE(library.makeThumbnail && library.readImageSize && library.readVideoSize);
    EXPECT_EQ(library.readVideoSize(clip), QSize(320, 180));

    const std::optional<LibraryItem> item = library.importItem(clip);
    ASSERT_TRUE(item.has_value()) << library.lastError().value_or("").toStdString();
    EXPECT_EQ(item->width, 320);
    EXPECT_EQ(item->height, 180);
    ASSERT_TRUE(test::waitUntil([&] { return late > 0; }, 30000));
    const QImage thumbnail = readJpeg(library.thumbnailPath(*item));
    EXPECT_EQ(thumbnail.size(), QSize(320, 180));
}

// Palette pictures a bit deep (as ImageMagick writes solid colours) keep their colours when decoded
// smaller and in their thumbnails, as the screens show them.
TEST(LibraryThumbnails, PalettePicturesOfAnyDepthKeepTheirColours)
{
    test::TempFolder folder;
    const QColor crimson(0xC0, 0x30, 0x20), green(0x20, 0xA0, 0x30), yellow(0xF0, 0xD0, 0x20);
    const QColor blue(0x20, 0x40, 0xC0), white(0xF8, 0xF8, 0xF8);
    struct Case
    {
        const char* name;
        int bitDepth;
        QList<quint32> palette;
        std::function<int(int, int)> index;
        // Colours at points of the 320 x 180 frame, the left half and the right.
        QColor left;
        QColor right;
    };
    const Case cases[] = {
        {"solid-1bit", 1, {0xC03020, 0x000000}, [](int, int) { return 0; }, crimson, crimson},
        {"halves-1bit", 1, {0x20A030, 0xF0D020}, [](int x, int) { return x < 640 ? 0 : 1; }, green, yellow},
        {"halves-2bit",
         2,
         {0x20A030, 0xF0D020, 0x2040C0, 0xF8F8F8},
         [](int x, int) { return x < 640 ? 2 : 3; },
         blue,
         white},
        {"halves-8bit",
         8,
         {0x20A030, 0xF0D020, 0xC03020},
         [](int x, int) { return x < 640 ? 2 : 1; },
         crimson,
         yellow},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = folder.write(QString::fromLatin1(c.name) + ".png",
                                          test::palettePng(1280, 720, c.bitDepth, c.palette, c.index));
        ASSERT_EQ(QImageReader(path).size(), QSize(1280, 720));

        const std::optional<QImage> small = ImageWallpaper::upright(path, QSize(320, 180));
        ASSERT_TRUE(small);
        EXPECT_EQ(small->size(), QSize(320, 180));
        EXPECT_GE(small->depth(), 8);
        EXPECT_TRUE(near(small->pixel(40, 90), c.left)) << QColor(small->pixel(40, 90)).name().toStdString();
        EXPECT_TRUE(near(small->pixel(280, 90), c.right))
            << QColor(small->pixel(280, 90)).name().toStdString();

        const QString destination = folder.file(QString::fromLatin1(c.name) + "-thumb.jpg");
        LibraryItem item("i1", WallpaperKind::image, "i1/picture", "Picture", "00");
        LibraryThumbnails::makeThumbnail(item, path, destination, {});
        ASSERT_TRUE(test::waitUntil([&] { return QFileInfo::exists(destination); }, 30000));
        const QImage thumbnail = readJpeg(destination);
        ASSERT_EQ(thumbnail.size(), QSize(320, 180));
        EXPECT_TRUE(near(thumbnail.pixel(40, 90), c.left, 24))
            << QColor(thumbnail.pixel(40, 90)).name().toStdString();
        EXPECT_TRUE(near(thumbnail.pixel(280, 90), c.right, 24))
            << QColor(thumbnail.pixel(280, 90)).name().toStdString();

        const std::optional<ImageWallpaper::UprightLook> look = LibraryThumbnails::lookAtPicture(path);
        ASSERT_TRUE(look);
        EXPECT_EQ(look->size, QSize(1280, 720));
        EXPECT_TRUE(near(look->picture.pixel(look->picture.width() / 8, 90), c.left));
    }
}

// The quit drops the thumbnails still queued and stops the frame reads under way: nothing is written after
// it, no verdict is kept of a stopped read, no tool is left running, and a read asked later runs nothing.
TEST(LibraryThumbnails, TheQuitDropsQueuedReadsAndStopsTheRunningOnes)
{
    test::TempFolder folder;
    const QString clip = colourClip(folder);
    ASSERT_FALSE(clip.isEmpty());
    // A stand-in ffmpeg slow to start (as over slow storage), noting its start and its wait's process;
    // like ffmpeg, it exits 255 on SIGINT or SIGTERM.
    const QString started = folder.file("started");
    const QString tool = folder.write(
        "tools/ffmpeg", "#!/bin/sh\necho $$ >> '" + QFile::encodeName(started) +
                            "'\ntrap 'exit 255' INT TERM\nsleep 60 &\necho $! >> '" +
                            QFile::encodeName(started) + "'\nwait $!\nexec /usr/bin/ffmpeg \"$@\"\n");
    QFile::setPermissions(tool, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    MediaTools::setToolFolder(QFileInfo(tool).path());
    const auto startedPids = [&] {
        QList<int> pids;
        for (const QByteArray& line : test::readAll(started).split('\n'))
            if (!line.isEmpty())
                pids.append(line.toInt());
        return pids;
    };

    QStringList clips, thumbnails;
    for (int i = 0; i < 8; ++i) {
        clips.append(folder.file(QString("clip%1.mp4").arg(i)));
        ASSERT_TRUE(QFile::copy(clip, clips.last()));
        thumbnails.append(folder.file(QString("thumbs/%1.jpg").arg(i)));
    }
    ASSERT_TRUE(QDir().mkpath(folder.file("thumbs")));
    int late = 0;
    for (int i = 0; i < 8; ++i) {
        LibraryItem item(QString("v%1").arg(i), WallpaperKind::video, "v/clip.mp4", "Clip", "00");
        LibraryThumbnails::makeThumbnail(item, clips[i], thumbnails[i], [&] { ++late; });
    }
    // Both of the pool's reads are under way, each with its tool and that tool's wait.
    ASSERT_TRUE(test::waitUntil([&] { return startedPids().size() == 4; }, 30000));

    LibraryThumbnails::endAtQuit();
    LibraryThumbnails::waitForFrames();
    test::pump(100);
    EXPECT_EQ(startedPids().size(), 4) << "a read queued before the quit started after it";
    // The wait a shell started in the background ignores SIGINT, and goes at the runner's next stage.
    const auto running = [](int pid) {
        const QByteArray stat = test::readAll(QString("/proc/%1/stat").arg(pid));
        const qsizetype close = stat.lastIndexOf(')');
        return !stat.isEmpty() && close >= 0 && stat.mid(close + 2, 1) != "Z";
    };
    for (const int pid : startedPids())
        EXPECT_TRUE(test::waitUntil([&] { return !running(pid); }, 10000)) << pid << " still runs";
    for (int i = 0; i < 8; ++i) {
        EXPECT_FALSE(QFileInfo::exists(thumbnails[i])) << i;
        EXPECT_FALSE(MediaTools::knownUnreadable(clips[i])) << i;
    }
    EXPECT_TRUE(QDir(folder.file("thumbs")).isEmpty());
    EXPECT_EQ(late, 0);

    // Asked after the quit, nothing runs.
    EXPECT_FALSE(LibraryThumbnails::videoFrameNow(clips[0], 0, 0.5, QSize(320, 180)).has_value());
    LibraryItem item("w", WallpaperKind::video, "w/clip.mp4", "Clip", "00");
    LibraryThumbnails::makeThumbnail(item, clips[0], thumbnails[0], {});
    LibraryThumbnails::waitForFrames();
    EXPECT_EQ(startedPids().size(), 4);
    EXPECT_FALSE(QFileInfo::exists(thumbnails[0]));
    MediaTools::setToolFolder({});
}
