/*
 * Drives a real Thumbnail over a fixture model and checks which picture it shows, when it reads
 * the file and how it draws it. Showing a view starts a background read, so the tests wait on
 * hasPicture() or isLoading() before they judge the result. The key joins the resolved path and
 * the model's thumbnail generation with '#'; "/#0" is the key of an item without a thumbnail at
 * generation 0.
 */
#include "Controls/Thumbnail.h"

#include "ModelFixture.h"
#include "TestSupport.h"

#include <QFile>
#include <QImage>
#include <QSemaphore>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace tavimora::test {

namespace {

// ASSERT_TRUE needs a function returning void; a failed save is recorded as a fatal failure but
// ends only this helper, not the calling test.
void writePicture(const QString& path, const QColor& colour)
{
    QImage image(64, 36, QImage::Format_RGB32);
    image.fill(colour);
    ASSERT_TRUE(image.save(path, "JPG"));
}

// Halves the size of the grab, not of the widget: above a device pixel ratio of 1 the grab has
// more pixels than the widget.
QColor centre(QWidget& widget)
{
    const QImage grab = widget.grab().toImage();
    return grab.pixelColor(grab.width() / 2, grab.height() / 2);
}

}

TEST(Thumbnail, PlaceholderUntilTheFileIsWrittenThenThePictureWithoutARebuild)
{
    TempFolder folder;
    ModelFixture f;
    f.thumbnailsIn(folder.path()).item("0000000000a1", WallpaperKind::video, "clip.mp4");
    Thumbnail view(f.model, f.model.items().first());
    view.resize(160, 90);
    view.show();
    EXPECT_FALSE(view.hasPicture());
    EXPECT_EQ(view.key(), "/#0");

    writePicture(folder.file("0000000000a1.jpg"), Qt::blue);
    // The new generation changes the key, and the same view has to pick the picture up from that
    // alone, without setItem or a new Thumbnail.
    f.model.setThumbnailGeneration(1);
    ASSERT_TRUE(waitUntil([&] { return view.hasPicture(); }));
    EXPECT_EQ(view.key(), folder.file("0000000000a1.jpg") + "#1");
    const QColor shown = centre(view);
    EXPECT_GT(shown.blue(), 200);
    EXPECT_LT(shown.red(), 60);
}

TEST(Thumbnail, ADeletedFileStaysShownUntilTheViewComesBack)
{
    TempFolder folder;
    writePicture(folder.file("0000000000a1.jpg"), Qt::green);
    ModelFixture f;
    // Resolve to the path even once the file is gone, as the model does for a known item.
    f.model.resolveThumbnail = [&](const LibraryItem& item) { return folder.file(item.id + ".jpg"); };
    f.item("0000000000a1", WallpaperKind::image, "a.png");
    Thumbnail view(f.model, f.model.items().first());
    view.resize(160, 90);
    view.show();
    ASSERT_TRUE(waitUntil([&] { return view.hasPicture(); }));

    QFile::remove(folder.file("0000000000a1.jpg"));
    // Gives the view time to react to the removal; without it the next check would pass too early
    // to mean anything.
    pump(50);
    EXPECT_TRUE(view.hasPicture());

    view.hide();
    view.show();
    // Coming back starts a new read, which ends without a picture because the file is gone, so the
    // wait is for the end of loading.
    ASSERT_TRUE(waitUntil([&] { return !view.isLoading(); }));
    EXPECT_FALSE(view.hasPicture());
}

TEST(Thumbnail, ShowsTheItemsCropAndMirroringAsTheDesktopDoes)
{
    TempFolder folder;
    // Quadrants: red top left, blue top right, green bottom left, yellow bottom right.
    QImage picture(160, 90, QImage::Format_RGB32);
    picture.fill(Qt::red);
    for (int y = 0; y < 90; ++y)
        for (int x = 0; x < 160; ++x)
            if (x >= 80 || y >= 45)
                picture.setPixelColor(x, y, x >= 80 ? (y >= 45 ? Qt::yellow : Qt::blue) : Qt::green);
    ASSERT_TRUE(picture.save(folder.file("q.png")));
    ModelFixture f;
    f.model.resolveThumbnail = [&](const LibraryItem&) { return folder.file("q.png"); };
    f.item("0000000000b1", WallpaperKind::video, "clip.mp4");
    const LibraryItem plain = f.model.items().first();
    Thumbnail view(f.model, plain);
    view.resize(160, 90);
    view.show();
    ASSERT_TRUE(waitUntil([&] { return view.hasPicture(); }));

    // Takes fractions of the shot, so it holds at any device pixel ratio: 0.2, 0.2 in a 160 by 90
    // shot is pixel 32, 18. A mixture that matches no quadrant gives "other" and fails the
    // comparison.
    const auto nameAt = [](const QImage& shot, double x, double y) -> QString {
        const QColor c = shot.pixelColor(int(x * shot.width()), int(y * shot.height()));
        const bool r = c.red() > 160, g = c.green() > 160, b = c.blue() > 160;
        if (r && g && !b)
            return "yellow";
        if (r && !g && !b)
            return "red";
        if (!r && g && !b)
            return "green";
        if (!r && !g && b)
            return "blue";
        return "other";
    };
    // Crops are fractions: x, y, width, height. The right half is 80 by 90 and doubles to fill the
    // box, so rows 22.5 to 67.5 show and the samples land on rows 31.5 and 58.5, either side of
    // the edge at 45. Were the top half flipped before it is cropped, it would show green and
    // yellow.
    const struct
    {
        const char* what;
        std::optional<CropRect> crop;
        bool mirrorH, mirrorV;
        QString topLeft, bottomRight;
    } cases[] = {
        {"as it is", std::nullopt, false, false, "red", "yellow"},
        {"flipped left to right", std::nullopt, true, false, "blue", "green"},
        {"flipped top to bottom", std::nullopt, false, true, "green", "blue"},
        // The right half fills the 16:9 box: its middle rows, blue above yellow.
        {"the right half", CropRect{0.5, 0, 0.5, 1}, false, false, "blue", "yellow"},
        // Cropped first, then flipped: the top half stays red and blue.
        {"the top half, flipped over", CropRect{0, 0, 1, 0.5}, false, true, "red", "blue"},
        {"the top left quarter, flipped", CropRect{0, 0, 0.5, 0.5}, true, false, "red", "red"},
    };
    for (const auto& c : cases) {
        LibraryItem item = plain;
        item.crop = c.crop;
        item.mirrorHorizontal = c.mirrorH;
        item.mirrorVertical = c.mirrorV;
        // Handed over as a card is rebound: the same picture, another look.
        view.setItem(item);
        // Grabbed without a wait, so the new look has to come from the picture already loaded, not
        // from another read.
        const QImage shot = view.grab().toImage();
        EXPECT_EQ(nameAt(shot, 0.2, 0.2), c.topLeft) << c.what;
        EXPECT_EQ(nameAt(shot, 0.8, 0.8), c.bottomRight) << c.what;
    }

    // A web page is never cropped or flipped on the desktop, so neither is its picture.
    LibraryItem page("0000000000b2", WallpaperKind::web, "page.html", "Page", "h");
    page.mirrorHorizontal = true;
    page.crop = CropRect{0.5, 0, 0.5, 1};
    Thumbnail web(f.model, page);
    web.resize(160, 90);
    web.show();
    ASSERT_TRUE(waitUntil([&] { return web.hasPicture(); }));
    // The crop or the flip alone would already bring blue to this corner, so red shows that
    // neither was applied.
    EXPECT_EQ(nameAt(web.grab().toImage(), 0.2, 0.2), "red");
}

TEST(Thumbnail, AReadStartedForAnOlderKeyIsDropped)
{
    TempFolder folder;
    writePicture(folder.file("0000000000a1.jpg"), Qt::green);
    ModelFixture f;
    f.thumbnailsIn(folder.path())
        .item("0000000000a1", WallpaperKind::image, "a.png")
        .item("0000000000b2", WallpaperKind::web, "index.html");
    Thumbnail view(f.model, f.model.items().at(0));
    view.resize(160, 90);
    view.show();
    // Handed another item (no thumbnail) before the first read came back.
    ASSERT_TRUE(view.isLoading());
    view.setItem(f.model.items().at(1));
    ASSERT_TRUE(waitUntil([&] { return !view.isLoading(); }));
    // Loading may end as soon as the item changes, so the older read gets time to come back before
    // the picture is checked.
    pump(20);
    EXPECT_FALSE(view.hasPicture());
    EXPECT_EQ(view.key(), "/#0");
}

TEST(Thumbnail, AQueuedReadForAViewThatScrolledAwayIsSkipped)
{
    TempFolder folder;
    ModelFixture f;
    f.thumbnailsIn(folder.path());
    for (int index = 0; index < 6; ++index) {
        const QString id = QStringLiteral("0000000000%1").arg(index, 2, 10, QLatin1Char('0'));
        writePicture(folder.file(id + ".jpg"), Qt::green);
        f.item(id, WallpaperKind::image, "a.png");
    }
    // Every reader thread busy, so the views' reads wait in the queue.
    QThreadPool* pool = QThreadPool::globalInstance();
    QSemaphore release;
    for (int thread = 0; thread < pool->maxThreadCount(); ++thread)
        pool->start([&release] { release.acquire(); });

    // The count is shared by every view in the process, so only its growth from here is compared.
    const qint64 before = Thumbnail::filesRead();
    std::vector<std::unique_ptr<Thumbnail>> views;
    for (const LibraryItem& item : f.model.items()) {
        views.push_back(std::make_unique<Thumbnail>(f.model, item));
        views.back()->resize(160, 90);
        views.back()->show();
    }
    // Four scroll away before a reader is free; two stay.
    for (int index = 0; index < 4; ++index)
        views[index]->hide();
    release.release(pool->maxThreadCount());
    ASSERT_TRUE(waitUntil([&] { return views[4]->hasPicture() && views[5]->hasPicture(); }));
    // No reader can add to the count after this, and the pump lets posted results reach the views.
    pool->waitForDone();
    pump(20);
    EXPECT_EQ(Thumbnail::filesRead() - before, 2);
    for (int index = 0; index < 4; ++index)
        EXPECT_FALSE(views[index]->isLoading()) << index;
}

}
