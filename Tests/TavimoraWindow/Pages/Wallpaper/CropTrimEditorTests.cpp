#include "Model/AppModel.h"
#include "Pages/Wallpaper/CropCanvas.h"
#include "Pages/Wallpaper/CropTrimEditor.h"
#include "Pages/Wallpaper/PreviewPlayer.h"
#include "Pages/Wallpaper/Scrubber.h"
#include "Shell/WindowServices.h"
#include "OwnXvfb.h"
#include "ScreenReader.h"
#include "TestSupport.h"
#include "Screenshots.h"

#include <QApplication>
#include <QComboBox>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace tavimora::test {

namespace {

// One colour per second of the clip: a frame shows which second it came from.
const QList<QColor> kSeconds = {Qt::red, Qt::green, Qt::blue, Qt::yellow};

// Four seconds at 25 frames a second, one keyframe for the whole clip, so only an exact seek lands on
// the right second.
bool makeClip(const QString& path)
{
    QStringList args;
    QStringList inputs;
    for (int i = 0; i < kSeconds.size(); ++i) {
        args << "-f" << "lavfi" << "-i"
             << QStringLiteral("color=c=%1:s=160x90:r=25:d=1").arg(kSeconds[i].name());
        inputs << QStringLiteral("[%1:v]").arg(i);
    }
    args << "-filter_complex" << inputs.join("") + QStringLiteral("concat=n=%1:v=1[v]").arg(kSeconds.size())
         << "-map" << "[v]" << "-c:v" << "libx264" << "-g" << "250" << "-pix_fmt" << "yuv420p";
    return makeMedia(path, args);
}

int secondShown(const QImage& image)
{
    if (image.isNull())
        return -1;
    const QColor c = image.pixelColor(image.width() / 2, image.height() / 2);
    int best = -1;
    int bestDistance = 1 << 30;
    for (int i = 0; i < kSeconds.size(); ++i) {
        const QColor k = kSeconds[i];
        const int d = std::abs(c.red() - k.red()) + std::abs(c.green() - k.green()) + std::abs(c.blue() - k.blue());
        if (d < bestDistance) {
            bestDistance = d;
            best = i;
        }
    }
    return bestDistance < 120 ? best : -1;
}

// A clip of red whose last frame (of 25 a second) is blue; its sound, when it has one, runs `soundSeconds`.
bool makeBlueEndClip(const QString& path, double soundSeconds)
{
    QString args =
        "-f lavfi -i color=c=red:s=160x90:r=25:d=3.96 -f lavfi -i color=c=blue:s=160x90:r=25:d=0.04";
    if (soundSeconds > 0)
        args +=
            QStringLiteral(" -f lavfi -i sine=frequency=440:duration=%1 -map 2:a -c:a aac").arg(soundSeconds);
    args += " -filter_complex [0:v][1:v]concat=n=2:v=1[v] -map [v] -c:v libx264 -g 250 -pix_fmt yuv420p";
    return makeMedia(path, args.split(' '));
}

bool isBlue(const QImage& image)
{
    if (image.isNull())
        return false;
    const QColor c = image.pixelColor(image.width() / 2, image.height() / 2);
    return c.blue() > 180 && c.red() < 80 && c.green() < 80;
}

struct EditorFixture
{
    TempFolder folder;
    AppModel model;
    WindowServices services;
    std::vector<std::optional<LibraryItem>> results;
    std::unique_ptr<CropTrimEditor> editor;

    void open(const LibraryItem& item, const QString& path)
    {
        model.resolvePath = [path](const LibraryItem&) { return path; };
        editor = std::make_unique<CropTrimEditor>(item, model, services,
                                                  [this](std::optional<LibraryItem> r) { results.push_back(r); });
        editor->show();
    }
    bool waitLoaded()
    {
        bool done = false;
        QObject::connect(editor.get(), &CropTrimEditor::loaded, [&done] { done = true; });
        return waitUntil([&] { return done; }, 20000);
    }
    template <typename T>
    T* find(const QString& id) const
    {
        return editor->findChild<T*>(id);
    }
};

}

TEST(CropTrimEditor, ACropOfAPictureSquareOnWideAndTheResult)
{
    EditorFixture f;
    QImage picture(1920, 1080, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    const QString path = f.folder.file("wide.png");
    ASSERT_TRUE(picture.save(path));
    LibraryItem item("p1", WallpaperKind::image, "items/p1/wide.png", "Wide", "h");
    item.trimStart = 2; // a picture keeps whatever it has here
    f.open(item, path);

    EXPECT_EQ(f.editor->windowTitle(), "Crop");
    EXPECT_FALSE(f.find<QSlider>("trim.start"));
    // A busy indicator in the middle of the canvas while the picture loads, gone once it is there.
    auto* busy = f.find<QProgressBar>("crop.loading");
    ASSERT_TRUE(busy);
    EXPECT_TRUE(busy->isVisible());
    EXPECT_EQ(busy->minimum(), busy->maximum());
    EXPECT_LE((busy->geometry().center() - f.editor->canvas()->rect().center()).manhattanLength(), 2);
    ASSERT_TRUE(f.waitLoaded());
    EXPECT_EQ(f.editor->frame().size(), QSize(1600, 900)); // longest side 1600
    EXPECT_FALSE(busy->isVisible());

    auto* shape = f.find<QComboBox>("crop.aspect");
    ASSERT_TRUE(shape);
    const int square = shape->findData("square");
    shape->setCurrentIndex(square);
    Q_EMIT shape->activated(square);
    EXPECT_DOUBLE_EQ(f.editor->crop().x, 0.21875);
    EXPECT_DOUBLE_EQ(f.editor->crop().width, 0.5625);
    EXPECT_DOUBLE_EQ(f.editor->crop().height, 1);
    EXPECT_EQ(f.find<QLabel>("crop.summary")->text(),
              "Showing 56% \u00d7 100% of the frame, from 22% across and 0% down.");

    // Free after a shape leaves the crop as it is.
    const int free = shape->findData("free");
    shape->setCurrentIndex(free);
    EXPECT_DOUBLE_EQ(f.editor->crop().width, 0.5625);

    QTest::mouseClick(f.find<QPushButton>("crop.save"), Qt::LeftButton);
    ASSERT_EQ(f.results.size(), 1u);
    ASSERT_TRUE(f.results[0]);
    LibraryItem expected = item;
    expected.crop = CropRect{0.21875, 0, 0.5625, 1};
    EXPECT_TRUE(f.results[0]->sameFieldsAs(expected));

    // "Whole frame" goes back to the whole frame and to any shape; saved, that is no crop.
    QTest::mouseClick(f.find<QPushButton>("crop.whole"), Qt::LeftButton);
    EXPECT_EQ(f.editor->aspect(), CropGeometry::AspectPreset::free);
    EXPECT_EQ(shape->currentData().toString(), "free");
    QTest::mouseClick(f.find<QPushButton>("crop.save"), Qt::LeftButton);
    EXPECT_FALSE(f.results.back()->crop);
}

TEST(CropTrimEditor, CancelGivesNothingEvenAfterEdits)
{
    EditorFixture f;
    LibraryItem item("p2", WallpaperKind::image, "items/p2/none.png", "Gone", "h");
    f.open(item, f.folder.file("missing.png"));
    ASSERT_TRUE(f.waitLoaded());
    EXPECT_TRUE(f.editor->frame().isNull()); // unreadable: still editable against 16:9
    EXPECT_TRUE(f.find<QProgressBar>("crop.loading")->isVisible());
    QTest::keyClick(f.editor->canvas(), Qt::Key_Left, Qt::ShiftModifier);
    EXPECT_NE(f.editor->crop(), CropRect::wholeFrame());
    QTest::mouseClick(f.find<QPushButton>("crop.cancel"), Qt::LeftButton);
    QTest::keyClick(f.editor.get(), Qt::Key_Escape);
    EXPECT_EQ(f.results, (std::vector<std::optional<LibraryItem>>{std::nullopt, std::nullopt}));
}

TEST(CropTrimEditor, DraggingOnTheCanvasMovesAndResizesTheCrop)
{
    EditorFixture f;
    LibraryItem item("p3", WallpaperKind::image, "items/p3/x.png", "X", "h");
    item.crop = CropRect{0.25, 0.25, 0.5, 0.5};
    f.open(item, f.folder.file("missing.png"));
    ASSERT_TRUE(f.waitLoaded());
    CropCanvas* canvas = f.editor->canvas();
    const QRectF box = canvas->pictureBox();
    const QPoint centre = box.center().toPoint();

    // A press and a small wobble is a click: nothing moves.
    QTest::mousePress(canvas, Qt::LeftButton, {}, centre);
    QTest::mouseMove(canvas, centre + QPoint(4, 0));
    QTest::mouseRelease(canvas, Qt::LeftButton, {}, centre + QPoint(4, 0));
    EXPECT_EQ(f.editor->crop(), (CropRect{0.25, 0.25, 0.5, 0.5}));

    // A drag far to the left stops flush with the edge.
    QTest::mousePress(canvas, Qt::LeftButton, {}, centre);
    QTest::mouseMove(canvas, centre + QPoint(-20, 0));
    QTest::mouseMove(canvas, centre + QPoint(-2000, 0));
    QTest::mouseRelease(canvas, Qt::LeftButton, {}, centre + QPoint(-2000, 0));
    EXPECT_DOUBLE_EQ(f.editor->crop().x, 0);
    EXPECT_DOUBLE_EQ(f.editor->crop().width, 0.5);

    // The bottom-right handle, dragged onto the top-left corner: the 0.05 floor at the anchor.
    const QRectF c = CropGeometry::cropInCanvas(f.editor->crop(), box);
    const QPoint handle = c.bottomRight().toPoint();
    QTest::mousePress(canvas, Qt::LeftButton, {}, handle);
    QTest::mouseMove(canvas, handle + QPoint(-30, -30));
    QTest::mouseMove(canvas, c.topLeft().toPoint());
    QTest::mouseRelease(canvas, Qt::LeftButton, {}, c.topLeft().toPoint());
    EXPECT_NEAR(f.editor->crop().width, 0.05, 1e-9);
    EXPECT_NEAR(f.editor->crop().height, 0.05, 1e-9);
    EXPECT_NEAR(f.editor->crop().x, 0, 1e-9);
    EXPECT_NEAR(f.editor->crop().y, 0.25, 1e-9);
}

TEST(CropTrimEditor, AMirroredPictureIsCroppedAsTheDesktopShowsIt)
{
    EditorFixture f;
    // Red on the frame's left, blue on its right; flipped left to right, the desktop shows blue on the left.
    QImage picture(1600, 900, QImage::Format_RGB32);
    picture.fill(Qt::red);
    for (int y = 0; y < 900; ++y)
        for (int x = 800; x < 1600; ++x)
            picture.setPixelColor(x, y, Qt::blue);
    const QString path = f.folder.file("halves.png");
    ASSERT_TRUE(picture.save(path));
    LibraryItem item("m1", WallpaperKind::image, "items/m1/halves.png", "Halves", "h");
    item.mirrorHorizontal = true;
    // The frame's left quarter: on the flipped picture it lies on the right.
    item.crop = CropRect{0, 0, 0.25, 1};
    f.open(item, path);
    ASSERT_TRUE(f.waitLoaded());
    CropCanvas* canvas = f.editor->canvas();
    const QRectF box = canvas->pictureBox();

    const ScreenShot shot = ScreenShot::of(f.editor.get());
    ASSERT_FALSE(shot.framebuffer.isNull()) << shot.describe().toStdString();
    const QPoint origin = canvas->mapTo(f.editor.get(), QPoint());
    const auto at = [&](double across) {
        const QPointF point(box.left() + across * box.width(), box.center().y());
        return shot.framebuffer.pixelColor(origin + point.toPoint());
    };
    // Outside the crop the picture is dimmed, not gone: which colour leads still shows.
    const QColor left = at(0.1), right = at(0.9);
    EXPECT_GT(left.blue(), left.red() + 40) << "flipped: blue on the left";
    EXPECT_GT(right.red(), right.blue() + 60) << "flipped: red on the right";
    EXPECT_GT(right.red(), left.blue()) << "the crop, not dimmed, on the right";

    // A drag of the shown crop a quarter to the left moves the frame's crop a quarter to the right.
    const QPoint inside = QPointF(box.left() + 0.875 * box.width(), box.center().y()).toPoint();
    const QPoint target = inside - QPoint(int(std::lround(box.width() / 4)), 0);
    QTest::mousePress(canvas, Qt::LeftButton, {}, inside);
    QTest::mouseMove(canvas, inside - QPoint(20, 0));
    QTest::mouseMove(canvas, target);
    QTest::mouseRelease(canvas, Qt::LeftButton, {}, target);
    EXPECT_NEAR(f.editor->crop().x, 0.25, 0.01);
    EXPECT_DOUBLE_EQ(f.editor->crop().width, 0.25);

    // The right arrow moves it right as shown: towards the frame's left.
    const double before = f.editor->crop().x;
    canvas->setFocus();
    QTest::keyClick(canvas, Qt::Key_Right);
    EXPECT_NEAR(f.editor->crop().x, before - 0.01, 1e-9);
}

TEST(CropTrimEditor, ScrubbingAClipShowsTheFrameOfEachTarget)
{
    EditorFixture f;
    const QString path = f.folder.file("seconds.mp4");
    ASSERT_TRUE(makeClip(path));
    LibraryItem item("v1", WallpaperKind::video, "items/v1/seconds.mp4", "Seconds", "h");
    item.trimStart = 1.5;
    item.trimEnd = 3.2;
    f.open(item, path);

    // While the length is read the trim is disabled and Save keeps the stored trim.
    auto* start = f.find<QSlider>("trim.start");
    auto* end = f.find<QSlider>("trim.end");
    ASSERT_TRUE(start && end);
    EXPECT_FALSE(start->isEnabled());
    EXPECT_FALSE(f.find<QPushButton>("trim.whole")->isEnabled());
    EXPECT_EQ(f.find<QLabel>("trim.loop")->text(), "reading the clip…");
    LibraryItem early = f.editor->edited();
    EXPECT_EQ(early.trimStart, 1.5);
    EXPECT_EQ(early.trimEnd, 3.2);

    ASSERT_TRUE(f.waitLoaded());
    EXPECT_NEAR(f.editor->trim().duration, 4.0, 0.05);
    EXPECT_TRUE(start->isEnabled());
    EXPECT_EQ(secondShown(f.editor->frame()), 1); // the still at the trim start
    ASSERT_TRUE(f.editor->scrubber());
    auto playerShows = [&] {
        return secondShown(f.editor->canvas()->shownPicture());
    };
    ASSERT_TRUE(waitUntil([&] { return !f.editor->scrubber()->seeking() && playerShows() == 1; }, 10000));

    // A fast drag of the end: three targets while the first seek runs; the last one shows.
    end->setSliderDown(true);
    end->setValue(500);
    end->setValue(2500);
    end->setValue(3600);
    EXPECT_TRUE(f.editor->showingEnd());
    ASSERT_TRUE(waitUntil([&] { return !f.editor->scrubber()->seeking() && playerShows() == 3; }, 10000));
    end->setSliderDown(false);
    EXPECT_EQ(f.find<QLabel>("trim.showing")->text(),
              "The picture shows 3.6 s, the last moment before it loops back.");

    // Each target on its own shows its own second.
    for (const auto& [ms, second] : {std::pair{200, 0}, std::pair{2200, 2}, std::pair{1100, 1}}) {
        start->setSliderDown(true);
        start->setValue(ms);
        ASSERT_TRUE(waitUntil([&] { return !f.editor->scrubber()->seeking() && playerShows() == second; }, 10000))
            << ms;
        start->setSliderDown(false);
    }

    saveGrabOnFailure(*f.editor, "crop-editor-video");

    // "Whole clip" and Save: no trim at all.
    QTest::mouseClick(f.find<QPushButton>("trim.whole"), Qt::LeftButton);
    QTest::mouseClick(f.find<QPushButton>("crop.save"), Qt::LeftButton);
    ASSERT_TRUE(f.results.back());
    EXPECT_FALSE(f.results.back()->trimStart);
    EXPECT_FALSE(f.results.back()->trimEnd);
}

// The end slider starts at its right end, the clip's end: a seek to the last frame or past it finds no
// frame of its own, so the picture has to be the last frame all the same, also where the clip's sound runs
// on after its picture (every moment from the picture's end to the sound's).
TEST(CropTrimEditor, TheEndOfTheClipShowsItsLastFrame)
{
    for (const double sound : {0.0, 6.0}) {
        SCOPED_TRACE(sound > 0 ? "sound outlasting the picture" : "no sound");
        EditorFixture f;
        const QString path = f.folder.file("blue-end.mp4");
        ASSERT_TRUE(makeBlueEndClip(path, sound));
        LibraryItem item("v3", WallpaperKind::video, "items/v3/blue-end.mp4", "Blue end", "h");
        f.open(item, path);
        ASSERT_TRUE(f.waitLoaded());
        const double length = sound > 0 ? sound : 4.0;
        EXPECT_NEAR(f.editor->trim().duration, length, 0.05);
        ASSERT_TRUE(f.editor->scrubber());
        CropCanvas* canvas = f.editor->canvas();
        ASSERT_TRUE(waitUntil(
            [&] { return !f.editor->scrubber()->seeking() && !canvas->shownPicture().isNull(); }, 10000));
        EXPECT_FALSE(isBlue(canvas->shownPicture()));

        // The keys take the end a step back and to its right end again, where it started.
        auto* end = f.find<QSlider>("trim.end");
        ASSERT_EQ(end->value(), end->maximum());
        end->setFocus();
        QTest::keyClick(end, Qt::Key_Left);
        QTest::keyClick(end, Qt::Key_End);
        ASSERT_EQ(end->value(), end->maximum());
        EXPECT_EQ(f.find<QLabel>("trim.showing")->text().toStdString(),
                  QStringLiteral("The picture shows %1 s, the last moment before it loops back.")
                      .arg(length, 0, 'f', 1)
                      .toStdString());
        EXPECT_TRUE(waitUntil(
            [&] { return !f.editor->scrubber()->seeking() && isBlue(canvas->shownPicture()); }, 10000))
            << "the end shows " << canvas->shownPicture().pixelColor(80, 45).name().toStdString();

        // A drag back into the red and to a moment where only the sound goes on.
        end->setSliderDown(true);
        end->setValue(2000);
        ASSERT_TRUE(waitUntil(
            [&] { return !f.editor->scrubber()->seeking() && !isBlue(canvas->shownPicture()); }, 10000));
        end->setValue(sound > 0 ? 5000 : 3990);
        EXPECT_TRUE(waitUntil(
            [&] { return !f.editor->scrubber()->seeking() && isBlue(canvas->shownPicture()); }, 10000));
        end->setSliderDown(false);
        saveGrabOnFailure(*f.editor, "crop-editor-end");
    }
}

// At 125 % the screen shape names the main screen's own pixels, as the screens page tells them, not its
// scaled frame. Runs itself again on an Xvfb of its own at that factor.
TEST(CropTrimEditor, TheScreenShapeNamesTheScreensOwnPixels)
{
    if (!isChildRun()) {
        const OwnXvfb xvfb({"1600x1000"});
        ASSERT_FALSE(xvfb.display().isEmpty()) << "Xvfb did not start";
        const ChildRun run = runSelf("CropTrimEditor.TheScreenShapeNamesTheScreensOwnPixels", xvfb.display(),
                                     {{"QT_SCALE_FACTOR", "1.25"}});
        EXPECT_TRUE(run.passed) << run.output.toStdString();
        return;
    }
    ASSERT_EQ(QGuiApplication::primaryScreen()->geometry().size(), QSize(1280, 800));
    EditorFixture f;
    QImage picture(320, 180, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    const QString path = f.folder.file("wide.png");
    ASSERT_TRUE(picture.save(path));
    f.open(LibraryItem("p4", WallpaperKind::image, "items/p4/wide.png", "Wide", "h"), path);
    auto* shape = f.find<QComboBox>("crop.aspect");
    ASSERT_TRUE(shape);
    EXPECT_EQ(shape->itemText(shape->findData("screen")).toStdString(), "This screen (1600\u00d71000)");
}

TEST(CropTrimEditor, ThePreviewMakesItsPicturesAtTheSizeTheyAreShown)
{
    EditorFixture f;
    const QString path = f.folder.file("big.mp4");
    ASSERT_TRUE(makeMedia(path, {"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25", "-t", "2", "-pix_fmt",
                                 "yuv420p"}));
    LibraryItem item("v2", WallpaperKind::video, "items/v2/big.mp4", "Big", "h");
    f.open(item, path);
    ASSERT_TRUE(f.waitLoaded());
    CropCanvas* canvas = f.editor->canvas();
    const QSize box = (canvas->pictureBox().size() * canvas->devicePixelRatioF()).toSize();
    ASSERT_LT(box.width(), 1920);
    // The still is read at up to 1600 wide; the player's picture is made at the box's size, not the
    // clip's 1920 × 1080.
    ASSERT_TRUE(waitUntil([&] { return canvas->shownPicture().size() == box; }, 10000))
        << canvas->shownPicture().width() << "×" << canvas->shownPicture().height() << " for a box of "
        << box.width() << "×" << box.height();
    ASSERT_TRUE(f.editor->scrubber());
    f.editor->scrubber()->show(1.0);
    ASSERT_TRUE(waitUntil([&] { return !f.editor->scrubber()->seeking(); }, 10000));
    EXPECT_EQ(canvas->shownPicture().size(), box);
}

TEST(CropTrimEditor, ReleasingTheStartPastTheEndPushesTheEnd)
{
    EditorFixture f;
    const QString path = f.folder.file("seconds.mp4");
    ASSERT_TRUE(makeClip(path));
    LibraryItem item("v2", WallpaperKind::video, "items/v2/seconds.mp4", "Seconds", "h");
    f.open(item, path);
    ASSERT_TRUE(f.waitLoaded());
    auto* start = f.find<QSlider>("trim.start");
    auto* end = f.find<QSlider>("trim.end");
    end->setSliderDown(true);
    end->setValue(2000);
    end->setSliderDown(false);
    start->setSliderDown(true);
    start->setValue(3000);
    EXPECT_DOUBLE_EQ(f.editor->trim().end, 2.0); // nothing moves before the release
    start->setSliderDown(false);
    EXPECT_DOUBLE_EQ(f.editor->trim().end, 3.5);
    EXPECT_EQ(end->value(), 3500);
    // The end dragged under the start pulls the start back on release.
    end->setSliderDown(true);
    end->setValue(300);
    end->setSliderDown(false);
    EXPECT_DOUBLE_EQ(f.editor->trim().start, 0);
}

TEST(CropTrimEditor, TheKeyboardMovesAndResizesTheCropAndReachesSave)
{
    EditorFixture f;
    QImage picture(1920, 1080, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    const QString path = f.folder.file("keys.png");
    ASSERT_TRUE(picture.save(path));
    LibraryItem item("k1", WallpaperKind::image, "items/k1/keys.png", "Keys", "h");
    item.crop = CropRect{0.25, 0.25, 0.5, 0.5};
    f.open(item, path);
    ASSERT_TRUE(f.waitLoaded());
    f.editor->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(f.editor.get()));

    // Tab reaches the shape, the canvas and every button, Save among them.
    f.find<QComboBox>("crop.aspect")->setFocus(Qt::TabFocusReason);
    QStringList chain;
    for (int i = 0; i < 6; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        chain << QApplication::focusWidget()->objectName();
    }
    for (const char* id : {"crop.canvas", "crop.whole", "crop.cancel", "crop.save"})
        EXPECT_TRUE(chain.contains(id)) << id << " missing from " << chain.join(", ").toStdString();

    // The arrows move the crop a hundredth at a time.
    CropCanvas* canvas = f.editor->canvas();
    canvas->setFocus(Qt::TabFocusReason);
    QTest::keyClick(canvas, Qt::Key_Right);
    QTest::keyClick(canvas, Qt::Key_Down);
    EXPECT_NEAR(f.editor->crop().x, 0.26, 1e-9);
    EXPECT_NEAR(f.editor->crop().y, 0.26, 1e-9);
    EXPECT_DOUBLE_EQ(f.editor->crop().width, 0.5);

    // With a shape, Shift and the arrows shrink and grow it in that shape.
    auto* shape = f.find<QComboBox>("crop.aspect");
    const int square = shape->findData("square");
    shape->setCurrentIndex(square);
    const CropRect fitted = f.editor->crop();
    EXPECT_DOUBLE_EQ(fitted.height, 1);
    for (Qt::Key key : {Qt::Key_Left, Qt::Key_Up}) {
        const CropRect before = f.editor->crop();
        QTest::keyClick(canvas, key, Qt::ShiftModifier);
        EXPECT_LT(f.editor->crop().width, before.width);
        EXPECT_LT(f.editor->crop().height, before.height);
        EXPECT_NEAR(f.editor->crop().width / f.editor->crop().height, 0.5625, 1e-9);
    }
    QTest::keyClick(canvas, Qt::Key_Right, Qt::ShiftModifier);
    EXPECT_GT(f.editor->crop().width, 0.5625 * 0.97);

    // Choosing the shape already chosen keeps the resized crop; the menu reports that choice too.
    const CropRect resized = f.editor->crop();
    shape->setCurrentIndex(square);
    Q_EMIT shape->activated(square);
    EXPECT_EQ(f.editor->crop(), resized);
}

TEST(CropTrimEditor, AShapeChosenBeforeThePictureTakesItsRatioOnceItLoads)
{
    EditorFixture f;
    QImage picture(1000, 1000, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    const QString path = f.folder.file("square.png");
    ASSERT_TRUE(picture.save(path));
    // No stored size: until the picture is in, the editor counts with 16:9.
    LibraryItem item("s1", WallpaperKind::image, "items/s1/square.png", "Square", "h");
    f.open(item, path);
    auto* shape = f.find<QComboBox>("crop.aspect");
    shape->setCurrentIndex(shape->findData("square"));
    EXPECT_DOUBLE_EQ(f.editor->crop().width, 0.5625);
    ASSERT_TRUE(f.waitLoaded());
    EXPECT_EQ(f.editor->crop(), (CropRect{0, 0, 1, 1}));
    ASSERT_TRUE(f.editor->canvas()->ratio());
    EXPECT_DOUBLE_EQ(*f.editor->canvas()->ratio(), 1);
}

}
