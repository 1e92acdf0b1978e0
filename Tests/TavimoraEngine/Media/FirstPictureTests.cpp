#include "TestSupport.h"

#include "Media/FirstPicture.h"

#include <QFile>

#include <gtest/gtest.h>

#include <thread>

using namespace tavimora;

namespace {

QSize sizeOf(const std::optional<std::variant<DecodedImage, ImageWallpaper::LoadError>>& result)
{
    if (!result || !std::holds_alternative<DecodedImage>(*result))
        return {};
    const DecodedImage& image = std::get<DecodedImage>(*result);
    return {image.width, image.height};
}

}

TEST(FirstPicture, TheDecodeStartedEarlyIsTakenOnceForItsOwnPath)
{
    test::TempFolder folder;
    const QString png = folder.file("first.png");
    const QString other = folder.file("other.png");
    ASSERT_TRUE(test::makeMedia(png, {"-f", "lavfi", "-i", "testsrc2=size=320x180", "-frames:v", "1"}));
    ASSERT_TRUE(test::makeMedia(other, {"-f", "lavfi", "-i", "testsrc2=size=64x48", "-frames:v", "1"}));

    FirstPicture::start(png);
    EXPECT_EQ(FirstPicture::take(other), std::nullopt) << "another file is decoded by its caller";
    EXPECT_EQ(sizeOf(FirstPicture::take(png)), QSize(320, 180));
    EXPECT_EQ(FirstPicture::take(png), std::nullopt) << "answered once";

    // A later start replaces an earlier one; forget() drops it.
    FirstPicture::start(png);
    FirstPicture::start(other);
    EXPECT_EQ(FirstPicture::take(png), std::nullopt);
    EXPECT_EQ(sizeOf(FirstPicture::take(other)), QSize(64, 48));
    FirstPicture::start(png);
    FirstPicture::forget();
    EXPECT_EQ(FirstPicture::take(png), std::nullopt);
    // The process ends only once no decode it started or forgot is still painting.
    EXPECT_TRUE(test::waitUntil([] { return FirstPicture::underWay() == 0; }));
}

TEST(FirstPicture, AFileReplacedSinceOrUnreadableIsNotPassedOff)
{
    test::TempFolder folder;
    const QString png = folder.file("changing.png");
    ASSERT_TRUE(test::makeMedia(png, {"-f", "lavfi", "-i", "testsrc2=size=320x180", "-frames:v", "1"}));
    FirstPicture::start(png);
    // Replaced by a picture of another size between the early decode and the screens' load.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(
        test::makeMedia(png + ".new.png", {"-f", "lavfi", "-i", "testsrc2=size=64x48", "-frames:v", "1"}));
    ASSERT_TRUE(QFile::remove(png));
    ASSERT_TRUE(QFile::rename(png + ".new.png", png));
    EXPECT_EQ(FirstPicture::take(png), std::nullopt) << "the caller reads the new file itself";

    // A file that is no picture reads as the error the screens report, not as a picture.
    const QString text = folder.write("note.png", "not a picture");
    FirstPicture::start(text);
    const auto result = FirstPicture::take(text);
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(std::holds_alternative<ImageWallpaper::LoadError>(*result));

    // Web pages and playable videos are not decoded as pictures.
    const QString page = folder.write("page.html", "<p>hi</p>");
    FirstPicture::start(page);
    EXPECT_EQ(FirstPicture::take(page), std::nullopt);
    // The process ends only once no decode it started or forgot is still painting.
    EXPECT_TRUE(test::waitUntil([] { return FirstPicture::underWay() == 0; }));
}
