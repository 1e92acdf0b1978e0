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

void writePicture(const QString& path, const QColor& colour)
{
    QImage image(64, 36, QImage::Format_RGB32);
    image.fill(colour);
    ASSERT_TRUE(image.save(path, "JPG"));
}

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
    pump(50);
    EXPECT_TRUE(view.hasPicture());

    view.hide();
    view.show();
    ASSERT_TRUE(waitUntil([&] { return !view.isLoading(); }));
    EXPECT_FALSE(view.hasPicture());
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
    pool->waitForDone();
    pump(20);
    EXPECT_EQ(Thumbnail::filesRead() - before, 2);
    for (int index = 0; index < 4; ++index)
        EXPECT_FALSE(views[index]->isLoading()) << index;
}

}
