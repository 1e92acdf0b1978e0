#include "SurfaceTestSupport.h"
#include "TestSupport.h"

#include "Media/AnimatedWallpaper.h"
#include "Media/ImageWallpaper.h"
#include "Media/ScaledJpeg.h"
#include "Surfaces/ScreenSurface.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImageReader>
#include <QPainter>
#include <QScreen>

using namespace tavimora;
using namespace tavimora::surfacetest;

namespace {

DecodedImage decoded(const std::variant<DecodedImage, ImageWallpaper::LoadError>& result)
{
    EXPECT_TRUE(std::holds_alternative<DecodedImage>(result))
        << (std::holds_alternative<ImageWallpaper::LoadError>(result)
                ? std::get<ImageWallpaper::LoadError>(result).description().toStdString()
                : "");
    return std::holds_alternative<DecodedImage>(result) ? std::get<DecodedImage>(result) : DecodedImage();
}

}

TEST(StillImages, DecodeAStillUprightWithOneShortFrame)
{
    test::TempFolder folder;
    const QString png = folder.file("pattern.png");
    ASSERT_TRUE(test::makeMedia(png, {"-f", "lavfi", "-i", "testsrc2=size=320x180", "-frames:v", "1"}));
    const DecodedImage still = decoded(ImageWallpaper::load(png));
    EXPECT_EQ(still.frameCount(), 1);
    EXPECT_EQ(still.delays, QList<double>{0.1});
    EXPECT_EQ(still.width, 320);
    EXPECT_EQ(still.height, 180);
    EXPECT_FALSE(still.isAnimated());

    // Orientation 6 (turned a quarter): the decoded size is the stored one swapped.
    QImage wide(40, 20, QImage::Format_RGB32);
    wide.fill(Qt::gray);
    const QString jpeg = folder.write("turned.jpg", jpegWithOrientation(wide, 6));
    const DecodedImage turned = decoded(ImageWallpaper::load(jpeg));
    EXPECT_EQ(turned.width, 20);
    EXPECT_EQ(turned.height, 40);
    EXPECT_EQ(turned.frameCount(), 1);
    EXPECT_EQ(turned.first.size(), QSize(20, 40));
    ASSERT_TRUE(ImageWallpaper::upright(jpeg));
    EXPECT_EQ(ImageWallpaper::upright(jpeg)->size(), QSize(20, 40));
}

TEST(StillImages, KeepEachFramesDelayWithTheFloorAndDefault)
{
    test::TempFolder folder;
    const QString gif = folder.write("timed.gif", tinyGif({{0, 0}, {1, 2}, {0, 5}, {1, 50}}));
    const DecodedImage animation = decoded(ImageWallpaper::load(gif));
    EXPECT_EQ(animation.delays, (QList<double>{0.1, 0.1, 0.05, 0.5}));
    EXPECT_TRUE(animation.isAnimated());
    EXPECT_DOUBLE_EQ(animation.totalDuration(), 0.75);
    EXPECT_EQ(animation.width, 1);

    struct Case
    {
        int milliseconds;
        double seconds;
    };
    for (const Case& c : {Case{0, 0.1}, Case{-20, 0.1}, Case{49, 0.1}, Case{50, 0.05}, Case{80, 0.08}})
        EXPECT_DOUBLE_EQ(ImageWallpaper::delayFromMilliseconds(c.milliseconds), c.seconds) << c.milliseconds;
}

// A still is decoded only as large as the screen needs, its crop counted, and keeps its own size for the
// placement; a tighter crop asks for it again.
TEST(StillImages, AStillIsDecodedToCoverTheScreenItsCropZoomsInto)
{
    test::TempFolder folder;
    const QString photo = folder.file("photo.jpg");
    ASSERT_TRUE(test::makeMedia(photo, {"-f", "lavfi", "-i", "testsrc2=size=4000x3000", "-frames:v", "1"}));
    const QSize screen(640, 360);

    const DecodedImage whole = decoded(ImageWallpaper::load(photo, screen));
    EXPECT_EQ(QSize(whole.width, whole.height), QSize(4000, 3000));
    EXPECT_GE(whole.first.width(), 640);
    EXPECT_GE(whole.first.height(), 360);
    EXPECT_LT(whole.first.width(), 2000) << "decoded larger than the screen needs";
    EXPECT_TRUE(ImageWallpaper::covers(whole, screen));

    // A quarter of the picture on the same screen needs four times the pixels a side.
    const std::optional<CropRect> quarter = CropRect{0.5, 0.5, 0.25, 0.25};
    const QSize zoomed = ImageWallpaper::coverFor(screen, quarter);
    EXPECT_EQ(zoomed, QSize(2560, 1440));
    EXPECT_FALSE(ImageWallpaper::covers(whole, zoomed));
    const DecodedImage closer = decoded(ImageWallpaper::load(photo, zoomed));
    EXPECT_TRUE(ImageWallpaper::covers(closer, zoomed));
    EXPECT_GE(closer.first.width(), 2560);
    // Without a size to cover, the whole picture.
    EXPECT_EQ(decoded(ImageWallpaper::load(photo)).first.size(), QSize(4000, 3000));
}

// A photo larger than the screen by less than half a side was decoded whole: a 108-megapixel one on an 8K
// screen passed the decode limit and could not be read. It is decoded to what covers the screen, a band
// at a time, and turned upright as it was stored.
TEST(StillImages, APhotoIsDecodedToCoverTheScreenWhateverItsSize)
{
    test::TempFolder folder;
    const QString photo = folder.file("photo108mp.jpg");
    ASSERT_TRUE(
        test::makeMedia(photo, {"-f", "lavfi", "-i", "color=c=0x00c000:s=12000x9000", "-frames:v", "1"}));
    const DecodedImage large = decoded(ImageWallpaper::load(photo, QSize(7680, 4320)));
    EXPECT_EQ(QSize(large.width, large.height), QSize(12000, 9000));
    EXPECT_GE(large.first.width(), 7680);
    EXPECT_GE(large.first.height(), 5760);
    EXPECT_LT(large.first.width(), 9000) << "decoded larger than the screen needs";
    EXPECT_TRUE(ImageWallpaper::covers(large, QSize(7680, 4320)));
    const QRgb middle = large.first.pixel(large.first.width() / 2, large.first.height() / 2);
    EXPECT_NEAR(qGreen(middle), 192, 8);
    EXPECT_LT(qRed(middle), 12);

    // Stored lying down, red on the left: upright, red is on top.
    QImage lying(800, 400, QImage::Format_RGB32);
    lying.fill(Qt::blue);
    QPainter(&lying).fillRect(0, 0, 400, 400, Qt::red);
    const QString turned = folder.write("turned.jpg", jpegWithOrientation(lying, 6));
    const DecodedImage upright = decoded(ImageWallpaper::load(turned, QSize(100, 200)));
    EXPECT_EQ(QSize(upright.width, upright.height), QSize(400, 800));
    EXPECT_EQ(upright.first.size(), QSize(100, 200));
    const QColor top = upright.first.pixelColor(50, 20);
    const QColor bottom = upright.first.pixelColor(50, 180);
    EXPECT_GT(top.red(), 200) << top.name().toStdString();
    EXPECT_GT(bottom.blue(), 200) << bottom.name().toStdString();
}

// A still that no reader decodes smaller was kept whole while it showed when the screens needed half its
// side or more: a one-pixel GIF on a 14406 x 4320 canvas held 237 MB on a 4K screen, and on any screen,
// since its size was read from its first frame. A large one is kept at what covers the screen; a small one
// is not scaled for the little it would save.
TEST(StillImages, AStillDecodedWholeIsKeptAtWhatCoversTheScreenOnceLarge)
{
    test::TempFolder folder;
    const QString wideGif = folder.write("wide.gif", test::pixelFramesOnCanvas({14406, 4320}, {1}));
    const QString largePng = folder.file("large.png");
    ASSERT_TRUE(
        test::makeMedia(largePng, {"-f", "lavfi", "-i", "color=c=blue:s=7680x4320", "-frames:v", "1"}));
    const QString smallPng = folder.file("small.png");
    ASSERT_TRUE(test::makeMedia(smallPng, {"-f", "lavfi", "-i", "color=c=blue:s=640x360", "-frames:v", "1"}));
    struct Case
    {
        QString path;
        QSize screen;
        QSize stored;
        QSize kept;
    };
    const QList<Case> cases{
        {wideGif, {3840, 2160}, {14406, 4320}, {7203, 2160}},
        {wideGif, {1920, 1080}, {14406, 4320}, {3602, 1080}},
        {largePng, {3840, 2160}, {7680, 4320}, {3840, 2160}},
        {smallPng, {480, 270}, {640, 360}, {640, 360}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 on %2x%3")
                         .arg(QFileInfo(c.path).fileName())
                         .arg(c.screen.width())
                         .arg(c.screen.height())
                         .toStdString());
        QImageReader reader(c.path);
        EXPECT_EQ(ImageWallpaper::storedSize(reader), c.stored);
        const DecodedImage still = decoded(ImageWallpaper::loadFirst(c.path, c.screen));
        EXPECT_EQ(QSize(still.width, still.height), c.stored);
        EXPECT_EQ(still.first.size(), c.kept);
        EXPECT_TRUE(ImageWallpaper::covers(still, c.screen));
    }
}

// libjpeg keeps a progressive JPEG's coefficients whole (128 bytes a block of 8 x 8 pixels of each
// component) whatever size it decodes to. The header counts them; a photo whose decode cannot fit in the
// decode limit is refused in words on every road before anything is decoded, and libjpeg itself is held
// to the limit; one that fits is decoded to cover the screen as a baseline photo is.
TEST(StillImages, AProgressivePhotoCountsItsCoefficientsAndIsRefusedWhereTheyCannotFit)
{
    test::TempFolder folder;
    const QString baseline = folder.file("baseline.jpg");
    ASSERT_TRUE(
        test::makeMedia(baseline, {"-f", "lavfi", "-i", "color=c=0x00c000:s=64x64", "-frames:v", "1"}));
    struct Case
    {
        QString path;
        qint64 held;
    };
    const QList<Case> cases{
        {baseline, 0},
        // 64 blocks of each component.
        {folder.write("444.jpg", test::progressiveJpeg({64, 64}, 0x00c000, {1, 1})), 3 * 64 * 128},
        // 64 luma blocks, 16 of each chroma.
        {folder.write("420.jpg", test::progressiveJpeg({64, 64}, 0x00c000, {2, 2})), 96 * 128},
        {folder.write("claiming.jpg", test::progressiveJpeg({64, 64}, 0x00c000, {1, 1}, {12000, 9000})),
         3LL * 1500 * 1125 * 128},
    };
    for (const Case& c : cases) {
        QImageReader reader(c.path);
        const std::optional<LibraryRules::PictureHeader> header = ImageWallpaper::header(reader);
        ASSERT_TRUE(header.has_value()) << c.path.toStdString();
        EXPECT_EQ(header->heldBytes, c.held) << c.path.toStdString();
    }

    const QString refused = cases.constLast().path;
    const auto loaded = ImageWallpaper::loadFirst(refused, QSize(1920, 1080));
    ASSERT_TRUE(std::holds_alternative<ImageWallpaper::LoadError>(loaded));
    EXPECT_EQ(std::get<ImageWallpaper::LoadError>(loaded).description(),
              "claiming.jpg is not shown: its 12000\u00d79000 pixels, stored progressively, take more memory "
              "to decode than one picture may (256 MB)");
    EXPECT_FALSE(ImageWallpaper::upright(refused, QSize(320, 180)).has_value());
    const std::optional<ImageWallpaper::UprightLook> look =
        ImageWallpaper::lookUpright(refused, QSize(320, 180));
    ASSERT_TRUE(look.has_value());
    EXPECT_TRUE(look->picture.isNull());
    EXPECT_TRUE(look->header && LibraryRules::pictureRefusal(*look->header));
    // Asked directly, libjpeg fails at the limit instead of taking 648 MB.
    const long before = test::peakKilobytesOf(QCoreApplication::applicationPid());
    const std::optional<QImage> direct = ScaledJpeg::read(refused, QSize(1920, 1080));
    EXPECT_TRUE(!direct || direct->isNull());
    EXPECT_LT(test::peakKilobytesOf(QCoreApplication::applicationPid()) - before, 300L * 1024);

    // One that fits shows, decoded to cover.
    const DecodedImage shown = decoded(ImageWallpaper::loadFirst(cases.at(2).path, QSize(32, 32)));
    EXPECT_EQ(shown.first.size(), QSize(32, 32));
    EXPECT_NEAR(qGreen(shown.first.pixel(16, 16)), 192, 8);
}

namespace {

// A one-frame GIF on `canvas` whose frame fills `frame` with blocks of 40 pixels in six colours, its codes
// written uncompressed (nine bits each, the table cleared before it grows), rows interlaced when asked;
// colour `transparent` is transparent when it is not -1.
QByteArray gifWithFrame(QSize canvas, QRect frame, bool interlaced, int transparent)
{
    const auto word = [](int value) {
        QByteArray bytes;
        bytes.append(char(value & 0xff));
        bytes.append(char((value >> 8) & 0xff));
        return bytes;
    };
    static const QRgb colours[] = {0xff0000, 0x00c000, 0x0000ff, 0xffff00, 0xff00ff, 0x00ffff};
    QByteArray gif("GIF89a");
    gif += word(canvas.width()) + word(canvas.height());
    gif.append("\xf7\x00\x00", 3);
    for (int i = 0; i < 256; ++i) {
        const QRgb colour = colours[i % 6];
        gif += char(qRed(colour)) + QByteArray(1, char(qGreen(colour))) + char(qBlue(colour));
    }
    gif.append("\x21\xf9\x04", 3);
    gif += char(transparent >= 0 ? 1 : 0) + QByteArray(2, 0) + char(std::max(0, transparent)) + char(0);
    gif += char(0x2c) + word(frame.x()) + word(frame.y()) + word(frame.width()) + word(frame.height());
    gif += char(interlaced ? 0x40 : 0);
    gif += char(8);
    QList<int> rows;
    if (interlaced) {
        for (const auto& [start, step] : {std::pair{0, 8}, {4, 8}, {2, 4}, {1, 2}})
            for (int y = start; y < frame.height(); y += step)
                rows.append(y);
    } else {
        for (int y = 0; y < frame.height(); ++y)
            rows.append(y);
    }
    QByteArray data;
    quint32 bits = 0;
    int held = 0;
    const auto put = [&](int code) {
        bits |= quint32(code) << held;
        for (held += 9; held >= 8; held -= 8, bits >>= 8)
            data += char(bits & 0xff);
    };
    int sinceClear = 0;
    put(256);
    for (const int y : rows)
        for (int x = 0; x < frame.width(); ++x) {
            if (++sinceClear == 250) {
                put(256);
                sinceClear = 1;
            }
            put((x / 40 + (y / 40) * 3) % 6);
        }
    put(257);
    if (held > 0)
        data += char(bits & 0xff);
    for (qsizetype at = 0; at < data.size(); at += 255) {
        const QByteArray block = data.mid(at, 255);
        gif += char(block.size()) + block;
    }
    gif += char(0);
    gif += char(0x3b);
    return gif;
}

}

// A GIF's frame that covers little of its canvas is decoded alone, never the canvas, and drawn, averaged
// down, where it stands: the picture asked smaller matches the whole canvas decoded and scaled, transparency,
// interlacing and a frame reaching past the canvas included.
TEST(StillImages, AGifFrameOnALargerCanvasIsDecodedAloneWhereItStands)
{
    test::TempFolder folder;
    struct Case
    {
        const char* name;
        QRect frame;
        bool interlaced;
        int transparent;
    };
    const QList<Case> cases{
        {"opaque", {600, 400, 800, 480}, false, -1},
        {"transparent", {600, 400, 800, 480}, false, 4},
        {"interlaced", {1000, 200, 640, 400}, true, -1},
        {"past the edge", {1600, 1240, 800, 480}, false, 2},
    };
    const QSize canvas(2000, 1500);
    const QSize wanted(400, 300);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = folder.write(QStringLiteral("%1.gif").arg(c.name),
                                          gifWithFrame(canvas, c.frame, c.interlaced, c.transparent));
        QImageReader whole(path);
        QImage expected;
        ASSERT_TRUE(whole.read(&expected));
        expected = expected.convertToFormat(QImage::Format_ARGB32_Premultiplied)
                       .scaled(wanted, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        QImageReader reader(path);
        reader.setScaledSize(wanted);
        // The whole canvas (12 MB) would not be allowed; the frame alone is.
        reader.setAllocationLimit(4);
        const QImage got =
            ImageWallpaper::readImage(reader).convertToFormat(QImage::Format_ARGB32_Premultiplied);
        ASSERT_EQ(got.size(), wanted);
        EXPECT_EQ(got.pixel(0, 0), expected.pixel(0, 0));
        // Away from the frame's edges every pixel matches; at them, the average does.
        const QRect inFrame(c.frame.x() / 5, c.frame.y() / 5, c.frame.width() / 5, c.frame.height() / 5);
        qint64 differences = 0;
        int far = 0;
        for (int y = 0; y < wanted.height(); ++y)
            for (int x = 0; x < wanted.width(); ++x) {
                const QRgb a = got.pixel(x, y);
                const QRgb b = expected.pixel(x, y);
                const int difference =
                    std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                              std::abs(qBlue(a) - qBlue(b)), std::abs(qAlpha(a) - qAlpha(b))});
                differences += difference;
                if (difference > 40 && !inFrame.adjusted(-2, -2, 2, 2).contains(x, y))
                    ++far;
                if (difference > 40 && inFrame.adjusted(2, 2, -2, -2).contains(x, y))
                    ++far;
            }
        EXPECT_EQ(far, 0);
        EXPECT_LT(double(differences) / (wanted.width() * wanted.height()), 2.0);
        // The frame is there: its middle holds its colours, not the cleared canvas.
        const QPoint middle = inFrame.intersected(QRect(QPoint(0, 0), wanted)).center();
        EXPECT_EQ(qAlpha(got.pixel(middle)), qAlpha(expected.pixel(middle)));
        EXPECT_NE(got.pixel(middle) & 0xffffff, 0u);
    }
}

TEST(StillImages, BrokenFilesGiveTheirSentenceAndNeverAnUnboundedDecode)
{
    test::TempFolder folder;
    struct Case
    {
        const char* name;
        QByteArray bytes;
        QString sentence;
    };
    const QList<Case> cases = {
        {"empty.png", QByteArray(), "cannot read an image from empty.png"},
        {"notes.png", QByteArray("these are notes, not pixels\n"), "cannot read an image from notes.png"},
        // 30000 x 30000 x 4 bytes is far past the allocation limit: refused in words from its header.
        {"huge.png", pngHeaderOnly(30000, 30000),
         "huge.png is not shown: its 30000\u00d730000 pixels take more memory to decode than one picture may "
         "(256 MB)"},
    };
    for (const Case& c : cases) {
        const QString path = folder.write(QStringLiteral("deep/folder/") + c.name, c.bytes);
        const auto result = ImageWallpaper::load(path);
        ASSERT_TRUE(std::holds_alternative<ImageWallpaper::LoadError>(result)) << c.name;
        EXPECT_EQ(std::get<ImageWallpaper::LoadError>(result).description(), c.sentence);
    }
    const auto missing = ImageWallpaper::load(folder.file("gone/nowhere.gif"));
    ASSERT_TRUE(std::holds_alternative<ImageWallpaper::LoadError>(missing));
    EXPECT_EQ(std::get<ImageWallpaper::LoadError>(missing).description(),
              "cannot read an image from nowhere.gif");
}

TEST(StillImages, DropsAFrameThatCannotBeDecoded)
{
    test::TempFolder folder;
    const auto result = ImageWallpaper::load(folder.write("cut.gif", tinyGif({{0, 10}, {1, 10}}, true)));
    const DecodedImage animation = decoded(result);
    EXPECT_EQ(animation.frameCount(), 1);
    EXPECT_EQ(animation.samples.size(), 1);
    EXPECT_FALSE(animation.isAnimated());
}

TEST(StillImages, MeasureTheLuminanceOfARegionOfEveryFrame)
{
    QImage halves(64, 32, QImage::Format_ARGB32_Premultiplied);
    halves.fill(Qt::black);
    QPainter(&halves).fillRect(32, 0, 32, 32, Qt::white);
    QImage black(64, 32, QImage::Format_ARGB32_Premultiplied);
    black.fill(Qt::black);
    DecodedImage image;
    image.samples = {DecodedImage::sampleOf(halves), DecodedImage::sampleOf(black)};
    image.delays = {0.1, 0.1};

    const QList<double> whole = image.frameLuminances(FitRect::unit());
    ASSERT_EQ(whole.size(), 2);
    EXPECT_NEAR(whole[0], 0.5, 0.02);
    EXPECT_DOUBLE_EQ(whole[1], 0.0);
    const QList<double> right = image.frameLuminances({0.5, 0, 0.5, 1});
    EXPECT_NEAR(right[0], 1.0, 0.01);
    const QList<double> left = image.frameLuminances({0, 0, 0.5, 1});
    EXPECT_NEAR(left[0], 0.0, 0.01);
    // A region wholly outside the frame samples the whole frame.
    const QList<double> outside = image.frameLuminances({2, 2, 0.5, 0.5});
    EXPECT_NEAR(outside[0], 0.5, 0.02);
}

TEST(StillImages, ShowOnBothScreensWithBarsWhereTheFitLeavesRoom)
{
    test::TempFolder folder;
    const QString png = folder.file("halves.png");
    ASSERT_TRUE(test::makeMedia(png, {"-f", "lavfi", "-i", "color=c=red:s=320x180", "-vf",
                                      "drawbox=x=160:y=0:w=160:h=180:color=blue:t=fill", "-frames:v", "1"}));
    const DecodedImage still = decoded(ImageWallpaper::load(png));
    ASSERT_EQ(still.frameCount(), 1);

    for (QScreen* screen : QGuiApplication::screens()) {
        SCOPED_TRACE(screen->name().toStdString());
        ScreenSurface surface(screen);
        surface.show();
        AnimatedWallpaper(still).install(surface.contentItem());
        surface.apply(still.width, still.height, FitMode::fit, std::nullopt);
        const QImage shot = grabShown(surface.window());
        const int w = shot.width();
        const int h = shot.height();
        const int drawnHeight = w * 180 / 320;
        const int bar = (h - drawnHeight) / 2;
        EXPECT_TRUE(near(shot.pixelColor(w / 4, h / 2), Qt::red));
        EXPECT_TRUE(near(shot.pixelColor(3 * w / 4, h / 2), Qt::blue));
        if (bar > 4) {
            EXPECT_TRUE(near(shot.pixelColor(w / 4, bar / 2), Qt::black));
            EXPECT_TRUE(near(shot.pixelColor(w / 4, h - bar / 2), Qt::black));
        }
    }
}
