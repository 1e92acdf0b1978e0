// The picture the welcome sheet and the empty library show is shipped beside the application, and both
// show it.
#include "Controls/Theme.h"
#include "Pages/Library/EmptyLibrary.h"
#include "Shell/WelcomeSheet.h"

#include <QImageReader>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

namespace tavimora::test {

namespace {

const QString kShipped = QStringLiteral(TAVIMORA_BINARY_DIR "/Sources/tavimora/tavimora-empty.jpg");

// Pixels of the grab close to the accent colour: the picture draws Tavimora's own crimson.
int crimsonPixels(const QImage& shot)
{
    const QColor crimson = Theme::crimson();
    int count = 0;
    for (int y = 0; y < shot.height(); y += 2)
        for (int x = 0; x < shot.width(); x += 2) {
            const QColor c = shot.pixelColor(x, y);
            if (std::abs(c.red() - crimson.red()) < 30 && std::abs(c.green() - crimson.green()) < 30 &&
                std::abs(c.blue() - crimson.blue()) < 30)
                ++count;
        }
    return count;
}

}

TEST(ShippedPicture, IsAJpegBesideTheApplicationLargeEnoughForTheWelcome)
{
    QImageReader reader(kShipped);
    EXPECT_EQ(reader.format(), "jpeg");
    const QImage picture = reader.read();
    ASSERT_FALSE(picture.isNull()) << reader.errorString().toStdString();
    EXPECT_GE(picture.width(), 560);
    EXPECT_GE(picture.height(), 220);
}

TEST(ShippedPicture, TheWelcomeSheetAndTheEmptyLibraryShowIt)
{
    WelcomeSheet sheet(kShipped);
    sheet.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    auto* welcome = sheet.findChild<QLabel*>("welcome.picture");
    ASSERT_NE(welcome, nullptr);
    EXPECT_TRUE(welcome->isVisible());
    EXPECT_EQ(welcome->size(), QSize(560, 220));
    EXPECT_GT(crimsonPixels(welcome->grab().toImage()), 200);

    EmptyLibrary empty(kShipped);
    empty.resize(860, 600);
    empty.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&empty));
    auto* picture = empty.findChild<QLabel*>("library.empty.picture");
    ASSERT_NE(picture, nullptr);
    // Read on the pool; it joins the panel when it is ready.
    EXPECT_TRUE(QTest::qWaitFor([&] { return picture->isVisible(); }, 5000));
    EXPECT_LE(picture->pixmap().width(), 520);
    EXPECT_GT(crimsonPixels(picture->grab().toImage()), 200);
}

}
