#include "Controls/Thumbnail.h"

#include "ModelFixture.h"
#include "TestSupport.h"

#include <QFile>
#include <QImage>

#include <gtest/gtest.h>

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

}
