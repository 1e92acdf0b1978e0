// The picture the welcome sheet and the empty library show is shipped beside the application, and both
// show it.
#include "Controls/Theme.h"
#include "OwnXvfb.h"
#include "Pages/Library/EmptyLibrary.h"
#include "ScreenReader.h"
#include "Screenshots.h"
#include "Shell/WelcomeSheet.h"
#include "TestSupport.h"

#include <QImageReader>
#include <QLabel>
#include <QPainter>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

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

// The welcome picture as the screen shows it, scaled factors up: the shipped file scaled once to the frame's
// screen pixels, not a copy made for the unscaled frame stretched again (as soft as a round trip through
// half the size at 200 %).
TEST(ShippedPicture, TheWelcomeShowsItAtTheScreensOwnPixels)
{
    if (isChildRun()) {
        WelcomeSheet sheet(kShipped);
        sheet.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
        auto* welcome = sheet.findChild<QLabel*>("welcome.picture");
        ASSERT_NE(welcome, nullptr);
        const ScreenShot shot = ScreenShot::of(&sheet);
        ASSERT_TRUE(shot.ok()) << shot.describe().toStdString();
        const ScreenReader::Place place = ScreenReader::placeOf(welcome);
        const QImage seen = ScreenReader::framebuffer(place.screen, place.area);
        ASSERT_FALSE(seen.isNull());
        const QImage file = QImage(kShipped).convertToFormat(QImage::Format_RGB32);
        const QImage once =
            file.scaled(seen.size(), Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
        const QImage expected = once.copy((once.width() - seen.width()) / 2,
                                          (once.height() - seen.height()) / 2, seen.width(), seen.height());
        const QImage twice = file.scaled(file.size() / 2, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                                 .scaled(seen.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        std::printf("seen: %d %d\n", seen.width(), seen.height());
        const ScreenReader::Difference shown = ScreenReader::compare(seen, expected, 8);
        const ScreenReader::Difference roundTrip = ScreenReader::compare(twice, expected, 8);
        // Nearly the same pixels: the differing share far below a round trip's.
        EXPECT_LT(shown.differingShare, roundTrip.differingShare / 5)
            << shown.differingShare << " against a round trip's " << roundTrip.differingShare;
        EXPECT_LT(shown.meanDifference, roundTrip.meanDifference / 3)
            << shown.meanDifference << " against a round trip's " << roundTrip.meanDifference;
        return;
    }
    const struct
    {
        const char* factor;
        QSize pixels;
    } factors[] = {{"1.5", {840, 330}}, {"2", {1120, 440}}};
    for (const auto& factor : factors) {
        SCOPED_TRACE(factor.factor);
        const OwnXvfb display({QStringLiteral("2560x1440")}, true);
        ASSERT_FALSE(display.display().isEmpty()) << "Xvfb did not start";
        const ChildRun child = runSelf(
            QStringLiteral("ShippedPicture.TheWelcomeShowsItAtTheScreensOwnPixels"), display.display(),
            {{"TAVIMORA_TEST_FBDIR", display.framebufferFolder()},
             {"QT_SCALE_FACTOR", QString::fromLatin1(factor.factor)}});
        EXPECT_TRUE(child.passed) << child.output.toStdString();
        const QStringList seen = child.lines(QStringLiteral("seen: "));
        EXPECT_EQ(seen, QStringList{
                            QStringLiteral("%1 %2").arg(factor.pixels.width()).arg(factor.pixels.height())});
    }
}

// The empty library's picture scaled down in a low panel, as the screen shows it at factors above 1: the
// whole file scaled once to fit, not shifted or wrapped round, only its corners rounded off.
TEST(ShippedPicture, TheEmptyLibraryShowsItWholeScaledToFit)
{
    if (isChildRun()) {
        EmptyLibrary empty(kShipped);
        empty.resize(760, 330);
        empty.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&empty));
        auto* picture = empty.findChild<QLabel*>("library.empty.picture");
        ASSERT_NE(picture, nullptr);
        ASSERT_TRUE(QTest::qWaitFor([&] { return picture->isVisible(); }, 5000));
        // Lower than the picture's own size: it is scaled down.
        ASSERT_LT(picture->height(), picture->pixmap().deviceIndependentSize().height());
        const ScreenShot shot = ScreenShot::of(&empty);
        ASSERT_TRUE(shot.ok()) << shot.describe().toStdString();
        const ScreenReader::Place place = ScreenReader::placeOf(picture);
        const QImage box = ScreenReader::framebuffer(place.screen, place.area);
        ASSERT_FALSE(box.isNull());
        const QImage file = QImage(kShipped).convertToFormat(QImage::Format_RGB32);
        const QSize fitted = file.size().scaled(box.size(), Qt::KeepAspectRatio);
        const QRect drawn(QPoint((box.width() - fitted.width()) / 2, (box.height() - fitted.height()) / 2),
                          fitted);
        std::printf("fitted: %d %d\n", fitted.width(), fitted.height());
        QImage seen = box.copy(drawn).convertToFormat(QImage::Format_RGB32);
        QImage expected = file.scaled(fitted, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        // Left out of the comparison: the rounded corners, and a pixel's rounding along the edges.
        const int corner = int(std::ceil(14 * picture->devicePixelRatioF())) + 1;
        for (QImage* image : {&seen, &expected}) {
            QPainter masking(image);
            const QRect whole = image->rect();
            masking.setPen(Qt::black);
            masking.setBrush(Qt::NoBrush);
            masking.drawRect(whole.adjusted(0, 0, -1, -1));
            masking.drawRect(whole.adjusted(1, 1, -2, -2));
            for (const QPoint at : {whole.topLeft(), QPoint(whole.right() - corner + 1, 0),
                                    QPoint(0, whole.bottom() - corner + 1),
                                    QPoint(whole.right() - corner + 1, whole.bottom() - corner + 1)})
                masking.fillRect(QRect(at, QSize(corner, corner)), Qt::black);
        }
        const ScreenReader::Difference difference = ScreenReader::compare(seen, expected, 24);
        EXPECT_LT(difference.differingShare, 0.01) << "mean difference " << difference.meanDifference;
        if (::testing::Test::HasFailure()) {
            std::printf("%s\n", shot.describe().toUtf8().constData());
            saveGrabOnFailure(empty, QStringLiteral("empty-library-picture"));
        }
        return;
    }
    for (const char* factor : {"1.25", "1.5", "2"}) {
        SCOPED_TRACE(factor);
        const OwnXvfb display({QStringLiteral("2560x1440")}, true);
        ASSERT_FALSE(display.display().isEmpty()) << "Xvfb did not start";
        const ChildRun child = runSelf(
            QStringLiteral("ShippedPicture.TheEmptyLibraryShowsItWholeScaledToFit"), display.display(),
            {{"TAVIMORA_TEST_FBDIR", display.framebufferFolder()},
             {"QT_SCALE_FACTOR", QString::fromLatin1(factor)}});
        EXPECT_TRUE(child.passed) << child.output.toStdString();
        // Drawn at the factor's pixels: more of them than the panel's points.
        const QStringList fitted = child.lines(QStringLiteral("fitted: "));
        ASSERT_EQ(fitted.size(), 1);
        EXPECT_GT(fitted.first().section(' ', 0, 0).toInt(), 300);
    }
}

}
