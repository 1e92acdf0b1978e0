// The wallpaper page shows its item as the desktop will: a 16:9 box from the first layout on, the picture
// fitted in it with rounded corners, a video's own frame, and the item's crop and mirroring.
#include "Model/AppModel.h"
#include "Pages/Wallpaper/ItemPreview.h"
#include "Pages/Wallpaper/WallpaperPage.h"
#include "RecordingActions.h"
#include "Shell/WindowServices.h"
#include "ScreenReader.h"
#include "TestSupport.h"

#include <QLineEdit>
#include <QPainter>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace tavimora::test {

namespace {

// A picture of four quadrants: red top left, blue top right, green bottom left, yellow bottom right.
QImage quadrants(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.fillRect(0, 0, width / 2, height / 2, Qt::red);
    painter.fillRect(width / 2, 0, width - width / 2, height / 2, Qt::blue);
    painter.fillRect(0, height / 2, width / 2, height - height / 2, Qt::green);
    painter.fillRect(width / 2, height / 2, width - width / 2, height - height / 2, Qt::yellow);
    return image;
}

// The nearest of the known colours at a point of the shot, or "other".
QString colourAt(const QImage& shot, QPointF at)
{
    const QColor c = shot.pixelColor(at.toPoint());
    const struct
    {
        const char* name;
        QColor colour;
    } known[] = {{"red", Qt::red},       {"blue", Qt::blue},       {"green", Qt::green},
                 {"yellow", Qt::yellow}, {"magenta", Qt::magenta}, {"black", Qt::black}};
    for (const auto& k : known)
        if (std::abs(c.red() - k.colour.red()) + std::abs(c.green() - k.colour.green()) +
                std::abs(c.blue() - k.colour.blue()) <
            90)
            return k.name;
    return "other";
}

struct PreviewFixture
{
    AppModel model;
    RecordingActions actions;
    WindowServices services;
    TempFolder folder;
    std::unique_ptr<WallpaperPage> page;

    PreviewFixture()
    {
        model.setActions(&actions);
        model.setScreens({{"s1", "One", 1920, 1080, true, 0, 0}});
    }
    void open(const LibraryItem& item, const QString& file, int width)
    {
        model.resolvePath = [file](const LibraryItem&) { return file; };
        model.setItems({item});
        page = std::make_unique<WallpaperPage>(model, services, item.id, [] {});
        page->resize(width, 900);
        page->show();
    }
    ItemPreview* picture() const { return page->picture(); }
    bool waitForPicture() const
    {
        return waitUntil([&] { return picture()->hasPicture() && !picture()->isLoading(); });
    }
    void store(const LibraryItem& item)
    {
        model.setItems({item});
    }
    // What the screen shows of the picture's box.
    QImage shot() const
    {
        QTest::qWait(10);
        return picture()->grab().toImage();
    }
};

LibraryItem picture(const QString& id, FitMode fit = FitMode::fit)
{
    LibraryItem item(id, WallpaperKind::image, "items/" + id + "/p.png", "Quadrants", id + "-sha");
    item.fit = fit;
    return item;
}

}

TEST(ItemPreview, TheBoxIs16By9FromTheFirstLayoutAndStaysPutAfterApply)
{
    for (const int width : {600, 860, 1920}) {
        PreviewFixture f;
        const QString file = f.folder.file("p.png");
        ASSERT_TRUE(quadrants(1600, 900).save(file));
        f.open(picture("w1"), file, width);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(f.page.get()));
        ASSERT_TRUE(waitUntil([&] { return f.page->width() == width; }));
        // As first laid out, before anything else happens.
        const QRect box = f.picture()->geometry();
        EXPECT_NEAR(box.height(), box.width() * 9.0 / 16, 1.0) << width << ": " << box.width() << "×" << box.height();
        QLineEdit* title = f.page->findChild<QLineEdit*>("detail.title");
        const QPoint titleAt = title->mapTo(f.page.get(), QPoint());

        // Apply: the page republishes, and nothing moves.
        f.model.setShowingItemID(QStringLiteral("w1"));
        f.model.setShowingByScreen({{"s1", "w1"}});
        ASSERT_TRUE(f.waitForPicture());
        QTest::qWait(30);
        EXPECT_EQ(f.picture()->geometry(), box) << width;
        EXPECT_EQ(title->mapTo(f.page.get(), QPoint()), titleAt) << width;
    }
}

TEST(ItemPreview, ThePictureIsFittedWithRoundedCorners)
{
    PreviewFixture f;
    // A tall picture set to fit: it leaves black bars on both sides; filled, it would cover them.
    const QString file = f.folder.file("tall.png");
    ASSERT_TRUE(quadrants(900, 1600).save(file));
    f.open(picture("t1"), file, 1100);
    ASSERT_TRUE(f.waitForPicture());
    const QImage shot = f.shot();
    const QRectF shown = f.picture()->shownRect();
    EXPECT_NEAR(shown.height(), f.picture()->height(), 1.0);
    EXPECT_NEAR(shown.width(), shown.height() * 900 / 1600, 2.0);
    EXPECT_NEAR(shown.center().x(), f.picture()->width() / 2.0, 1.0);
    EXPECT_EQ(colourAt(shot, {8, shot.height() / 4.0}), "black") << "the fit's bars are black";
    EXPECT_EQ(colourAt(shot, {shown.left() + 4, shown.top() + 4}), "red");
    EXPECT_EQ(colourAt(shot, {shown.right() - 4, shown.bottom() - 4}), "yellow");

    // A 16:9 picture covers the box, but not its rounded corners.
    const QString wide = f.folder.file("wide.png");
    ASSERT_TRUE(quadrants(1600, 900).save(wide));
    f.open(picture("t2"), wide, 1100);
    ASSERT_TRUE(f.waitForPicture());
    const QImage covered = f.shot();
    EXPECT_EQ(colourAt(covered, {8, 40}), "red");
    EXPECT_EQ(colourAt(covered, {0, 0}), "other") << "the corner is rounded";
    EXPECT_EQ(colourAt(covered, {covered.width() - 1.0, covered.height() - 1.0}), "other");
}

TEST(ItemPreview, CropAndMirroringShowAsOnTheDesktop)
{
    PreviewFixture f;
    const QString file = f.folder.file("p.png");
    ASSERT_TRUE(quadrants(1600, 900).save(file));
    LibraryItem item = picture("c1");
    f.open(item, file, 1100);
    ASSERT_TRUE(f.waitForPicture());
    const auto corners = [&] {
        const QImage shot = f.shot();
        const QRectF r = f.picture()->shownRect();
        const double w = r.width(), h = r.height();
        return QStringList{colourAt(shot, r.topLeft() + QPointF(w * 0.25, h * 0.25)),
                           colourAt(shot, r.topLeft() + QPointF(w * 0.75, h * 0.25)),
                           colourAt(shot, r.topLeft() + QPointF(w * 0.25, h * 0.75)),
                           colourAt(shot, r.topLeft() + QPointF(w * 0.75, h * 0.75))};
    };
    EXPECT_EQ(corners(), (QStringList{"red", "blue", "green", "yellow"}));

    const struct
    {
        const char* what;
        std::optional<CropRect> crop;
        bool mirrorH, mirrorV;
        QStringList seen;
    } cases[] = {
        {"flipped left to right", std::nullopt, true, false, {"blue", "red", "yellow", "green"}},
        {"flipped top to bottom", std::nullopt, false, true, {"green", "yellow", "red", "blue"}},
        // The crop is taken from the frame before mirroring, as the desktop does.
        {"the right half", CropRect{0.5, 0, 0.5, 1}, false, false, {"blue", "blue", "yellow", "yellow"}},
        {"the right half, flipped", CropRect{0.5, 0, 0.5, 1}, true, false, {"blue", "blue", "yellow", "yellow"}},
        {"the top right quarter", CropRect{0.5, 0, 0.5, 0.5}, false, false, {"blue", "blue", "blue", "blue"}},
        {"the top half, flipped over", CropRect{0, 0, 1, 0.5}, false, true, {"red", "blue", "red", "blue"}},
    };
    for (const auto& c : cases) {
        LibraryItem changed = item;
        changed.crop = c.crop;
        changed.mirrorHorizontal = c.mirrorH;
        changed.mirrorVertical = c.mirrorV;
        f.store(changed);
        ASSERT_TRUE(waitUntil([&] { return !f.picture()->isLoading(); }));
        EXPECT_EQ(corners(), c.seen) << c.what;
    }
    // The right half of a 16:9 frame is 8:9: fitted, with black bars either side.
    LibraryItem half = item;
    half.crop = CropRect{0.5, 0, 0.5, 1};
    f.store(half);
    EXPECT_NEAR(f.picture()->shownRect().width(), f.picture()->height() * 8.0 / 9, 2.0);
}

TEST(ItemPreview, AVideoShowsItsOwnFrameAtTheBoxsSize)
{
    PreviewFixture f;
    const QString clip = f.folder.file("clip.mp4");
    ASSERT_TRUE(makeMedia(clip, {"-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=25", "-t", "2", "-pix_fmt",
                                 "yuv420p"}));
    LibraryItem video("v1", WallpaperKind::video, "items/v1/clip.mp4", "Clip", "v1-sha");
    video.width = 1280;
    video.height = 720;
    f.open(video, clip, 1100);
    ASSERT_TRUE(waitUntil([&] { return f.picture()->hasPicture() && !f.picture()->isLoading(); }, 15000));
    // Not the library's 320 × 180 thumbnail blown up, and not a square.
    const QSize box = f.picture()->size() * f.picture()->devicePixelRatioF();
    EXPECT_GE(f.picture()->picture().width(), std::min(1280, box.width()));
    EXPECT_NEAR(f.picture()->picture().height() * 16.0 / 9, f.picture()->picture().width(), 2.0);
    const QRectF shown = f.picture()->shownRect();
    EXPECT_NEAR(shown.width(), f.picture()->width(), 1.0);
    EXPECT_NEAR(shown.height(), f.picture()->height(), 1.0);
}

// A video whose frame the page cannot read shows the library's thumbnail, also one written after the page
// opened; a video whose frame reads keeps it when thumbnails are written.
TEST(ItemPreview, AVideoFollowsItsThumbnailWhenItsFrameCannotBeRead)
{
    PreviewFixture f;
    const QString thumbnail = f.folder.file("v1.jpg");
    f.model.resolveThumbnail = [thumbnail](const LibraryItem&) { return thumbnail; };
    const auto writeThumbnail = [&](const QColor& colour) {
        QImage image(320, 180, QImage::Format_RGB32);
        image.fill(colour);
        ASSERT_TRUE(image.save(thumbnail));
        f.model.editThumbnailGeneration([](qint64& generation) { ++generation; });
    };
    const auto centre = [&] { return colourAt(f.shot(), QPointF(f.picture()->rect().center())); };

    // Not a clip ffmpeg can read, and no thumbnail yet: the kind's placeholder.
    const QString broken = f.folder.write("broken.mp4", QByteArray(4096, 'x'));
    LibraryItem video("v1", WallpaperKind::video, "items/v1/broken.mp4", "Clip", "v1-sha");
    video.width = 1280;
    video.height = 720;
    f.open(video, broken, 1100);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(f.page.get()));
    ASSERT_TRUE(waitUntil([&] { return !f.picture()->isLoading(); }, 15000));
    EXPECT_FALSE(f.picture()->hasPicture());

    writeThumbnail(Qt::magenta);
    ASSERT_TRUE(waitUntil([&] { return f.picture()->hasPicture() && !f.picture()->isLoading(); }, 15000));
    EXPECT_EQ(centre(), "magenta");
    // Written again, with another picture.
    writeThumbnail(Qt::blue);
    EXPECT_TRUE(waitUntil([&] { return centre() == "blue"; })) << centre().toStdString();

    // A clip whose frame reads shows that frame whatever thumbnails are written.
    const QString clip = f.folder.file("clip.mp4");
    ASSERT_TRUE(makeMedia(
        clip, {"-f", "lavfi", "-i", "color=c=red:size=640x360:rate=25", "-t", "2", "-pix_fmt", "yuv420p"}));
    LibraryItem playable("v2", WallpaperKind::video, "items/v2/clip.mp4", "Red", "v2-sha");
    playable.width = 640;
    playable.height = 360;
    f.open(playable, clip, 1100);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(f.page.get()));
    ASSERT_TRUE(waitUntil([&] { return f.picture()->hasPicture() && !f.picture()->isLoading(); }, 15000));
    EXPECT_EQ(centre(), "red");
    // Any read again starts at once, with the generation's change.
    writeThumbnail(Qt::magenta);
    ASSERT_TRUE(waitUntil([&] { return !f.picture()->isLoading(); }, 15000));
    EXPECT_EQ(centre(), "red");
}


// Each fit shows in the box as the desktop's rule places it on the main screen the box stands for, read
// from what the screen shows. The picture is square, 1200 × 1200, with a magenta band along its top tenth;
// the screen is 1920 × 1080.
TEST(ItemPreview, EachFitShowsAsTheDesktopPlacesIt)
{
    PreviewFixture f;
    const QString file = f.folder.file("square.png");
    QImage square = quadrants(1200, 1200);
    QPainter(&square).fillRect(0, 0, 1200, 120, Qt::magenta);
    ASSERT_TRUE(square.save(file));
    LibraryItem item = picture("f1", FitMode::fill);
    item.width = 1200;
    item.height = 1200;
    f.open(item, file, 1100);
    ASSERT_TRUE(f.waitForPicture());

    const struct
    {
        FitMode fit;
        // What shows at points of the box, as fractions of its width and height.
        QList<std::pair<QPointF, QString>> seen;
    } cases[] = {
        // Covers the box; the top and bottom fifths of the frame (the band among them) are cut off. (The
        // kind's badge sits over the top left corner.)
        {FitMode::fill,
         {{{0.4, 0.04}, "red"}, {{0.03, 0.3}, "red"}, {{0.97, 0.04}, "blue"}, {{0.03, 0.96}, "green"}, {{0.97, 0.96}, "yellow"}}},
        // A square 1080 high in the middle of 1920: black bars beside it, the band at its top.
        {FitMode::fit,
         {{{0.1, 0.5}, "black"}, {{0.9, 0.5}, "black"}, {{0.2, 0.3}, "black"}, {{0.3, 0.03}, "magenta"},
          {{0.3, 0.3}, "red"}, {{0.7, 0.7}, "yellow"}}},
        // The whole frame over the whole box, band and all.
        {FitMode::stretch,
         {{{0.4, 0.03}, "magenta"}, {{0.03, 0.3}, "red"}, {{0.97, 0.3}, "blue"}, {{0.03, 0.96}, "green"},
          {{0.97, 0.96}, "yellow"}}},
        // At its own size: 1200 of 1920 wide (wider than fit's 1080), 1080 of its 1200 rows, so the lower
        // half of the band shows.
        {FitMode::center,
         {{{0.1, 0.5}, "black"}, {{0.2, 0.3}, "red"}, {{0.8, 0.3}, "blue"}, {{0.3, 0.02}, "magenta"},
          {{0.3, 0.1}, "red"}, {{0.7, 0.96}, "yellow"}}},
    };
    for (const auto& c : cases) {
        const std::string mode = toString(c.fit).toStdString();
        item.fit = c.fit;
        f.store(item);
        ASSERT_TRUE(waitUntil([&] { return !f.picture()->isLoading(); })) << mode;
        const ScreenShot shot = ScreenShot::of(f.page.get());
        ASSERT_FALSE(shot.framebuffer.isNull()) << mode << shot.describe().toStdString();
        const QRect box(f.picture()->mapTo(f.page.get(), QPoint()), f.picture()->size());
        const QImage seen = shot.framebuffer.copy(box);
        for (const auto& [at, colour] : c.seen)
            EXPECT_EQ(colourAt(seen, QPointF(at.x() * seen.width(), at.y() * seen.height())), colour)
                << mode << " at " << at.x() << ", " << at.y();
    }
}

}
