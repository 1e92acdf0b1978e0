/*
 * Shows real windows on the test screens and checks what a ScreenSurface draws: placement, crop,
 * mirroring, colour look, playback clock, and hand-overs from one content to the next. A typical
 * test makes a surface through the fixture, sets an image, calls apply with the content's size,
 * and compares a grabbed window with expected colours at chosen points. Hand-over tests then call
 * beginHandover, after which contentItem and slotItem mean the incoming side, so contents and
 * placement are set again for it. The blend is driven either by applying single frames by hand or
 * by a Handover object, whose lifetime decides when the overlap ends.
 */
#include "SurfaceTestSupport.h"

#include "Surfaces/ScreenSurface.h"

#include "Rendering/TransitionRegistry.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QScreen>

#include <memory>

using namespace tavimora;
using namespace tavimora::surfacetest;

namespace {

// Four quadrants: red top left, green top right, blue bottom left, white bottom right.
QImage quadrants(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&image);
    p.fillRect(0, 0, width / 2, height / 2, Qt::red);
    // The right and bottom parts take what the integer halves leave, so odd sizes are covered
    // without a gap: a width of 5 splits into 2 and 3.
    p.fillRect(width / 2, 0, width - width / 2, height / 2, Qt::green);
    p.fillRect(0, height / 2, width / 2, height - height / 2, Qt::blue);
    p.fillRect(width / 2, height / 2, width - width / 2, height - height / 2, Qt::white);
    return image;
}

// One flat colour, so a probe reads the same value wherever it lands and scaling cannot blend in a
// neighbour. Callers pass the 64 x 64 default on to apply as the content size.
QImage filled(QColor colour, int width = 64, int height = 64)
{
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(colour);
    return image;
}

// A point in the grabbed image, counted from its top left corner, and the colour it should have
// there within the default tolerance of near().
struct Probe
{
    QPoint at;
    QColor expected;
};

void expectPixels(const QImage& shot, const QList<Probe>& probes)
{
    // A fatal assertion in a helper leaves only the helper: after a null grab the probes are
    // skipped and the test is marked failed, but the calling test goes on.
    ASSERT_FALSE(shot.isNull());
    for (const Probe& probe : probes) {
        const QColor actual = shot.pixelColor(probe.at);
        EXPECT_TRUE(near(actual, probe.expected))
            << "at " << probe.at.x() << "," << probe.at.y() << ": " << describe(actual).toStdString()
            << " instead of " << describe(probe.expected).toStdString();
    }
}

class ScreenSurfaceTest : public ::testing::Test
{
protected:
    std::unique_ptr<ScreenSurface> makeSurface(int screenIndex = 0)
    {
        // An index beyond the screen list gives a null screen here instead of an out-of-range
        // access, so an index of 1 needs the second test screen to be there.
        QScreen* screen = QGuiApplication::screens().value(screenIndex);
        auto surface = std::make_unique<ScreenSurface>(screen);
        // The window is shown before it has contents or a placement. Tests set both afterwards,
        // and grabShown waits for the window to be exposed and drawn.
        surface->show();
        return surface;
    }
};

// One row of the placement table: the arguments for apply and applyMirror, and the points that
// tell the right result from the likely wrong ones. The content is the quadrants image in each
// row.
struct PlacementCase
{
    const char* name;
    int screen;
    FitMode fit;
    std::optional<CropRect> crop;
    bool mirrorH;
    bool mirrorV;
    QList<Probe> probes;
};

}

// Content 400 x 200 (aspect 2) on the 1920 x 1080 screen and the 1280 x 1024 one.
TEST_F(ScreenSurfaceTest, PlacesFitsCropsAndMirrorsContentOnEveryScreen)
{
    // Probes sit a few pixels inside an expected edge, so a shift or a wrong scale changes their
    // colour. Fill scales by 1080 / 200 = 5.4 to 2160 x 1080 and loses 120 pixels on each side;
    // fit scales by 1920 / 400 = 4.8, so the picture starts at y = 60 and the probe at y = 70 is
    // already red. Centre puts 400 x 200 at (760, 440), which makes (770, 450) its red corner and
    // (1150, 630) its white one.
    const QList<PlacementCase> cases = {
        // Fill cuts the sides: the outer corners show the quadrants' colours.
        {"fill",
         0,
         FitMode::fill,
         std::nullopt,
         false,
         false,
         {{{10, 10}, Qt::red}, {{1910, 10}, Qt::green}, {{10, 1070}, Qt::blue}, {{1910, 1070}, Qt::white}}},
        // Fit: 1920 x 960 with 60-point bars above and below, black.
        {"fit",
         0,
         FitMode::fit,
         std::nullopt,
         false,
         false,
         {{{960, 30}, Qt::black}, {{960, 1050}, Qt::black}, {{10, 70}, Qt::red}, {{1910, 1010}, Qt::white}}},
        {"stretch",
         0,
         FitMode::stretch,
         std::nullopt,
         false,
         false,
         {{{5, 5}, Qt::red}, {{1915, 5}, Qt::green}, {{5, 1075}, Qt::blue}}},
        // Centre: the content at its own size in the middle, black around it.
        {"center",
         0,
         FitMode::center,
         std::nullopt,
         false,
         false,
         {{{100, 100}, Qt::black},
          {{770, 450}, Qt::red},
          {{1150, 630}, Qt::white},
          {{1300, 540}, Qt::black}}},
        // The right half of the frame, stretched over the whole screen.
        {"crop",
         0,
         FitMode::stretch,
         CropRect{0.5, 0, 0.5, 1},
         false,
         false,
         {{{10, 10}, Qt::green}, {{1910, 1070}, Qt::white}}},
        {"mirror horizontally",
         0,
         FitMode::stretch,
         std::nullopt,
         true,
         false,
         {{{10, 10}, Qt::green}, {{1910, 10}, Qt::red}}},
        {"mirror vertically",
         0,
         FitMode::stretch,
         std::nullopt,
         false,
         true,
         {{{10, 10}, Qt::blue}, {{10, 1070}, Qt::red}}},
        // A mirrored fit keeps its bars where they were.
        {"fit mirrored both ways",
         0,
         FitMode::fit,
         std::nullopt,
         true,
         true,
         {{{960, 30}, Qt::black}, {{10, 70}, Qt::white}, {{1910, 1010}, Qt::red}}},
        // 1280 x 1024: fit gives 1280 x 640 with 192-point bars.
        {"fit on the second screen",
         1,
         FitMode::fit,
         std::nullopt,
         false,
         false,
         {{{640, 100}, Qt::black}, {{10, 200}, Qt::red}, {{1270, 820}, Qt::white}, {{640, 900}, Qt::black}}},
    };
    for (const PlacementCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto surface = makeSurface(c.screen);
        surface->contentItem()->setContents(quadrants(400, 200));
        // The size given here must be that of the image set above, as the fit is worked out from
        // these numbers.
        surface->apply(400, 200, c.fit, c.crop);
        // Mirroring is a separate step after the placement. It must flip the picture inside its
        // destination only, which the row that combines it with fit checks through the black bar.
        surface->applyMirror(c.mirrorH, c.mirrorV);
        expectPixels(grabShown(surface->window()), c.probes);
        surface->hide();
    }
}

// A surface has no placement until the first apply; from then on it keeps the last one, with its
// destination in points. The static placement function does the same sum for any panel size and
// density without a window, which allows a dense panel to be tested here.
TEST_F(ScreenSurfaceTest, KeepsThePlacementWithItsDestinationInPoints)
{
    auto surface = makeSurface(0);
    EXPECT_FALSE(surface->placement());
    surface->apply(1920, 1080, FitMode::fit, std::nullopt);
    ASSERT_TRUE(surface->placement());
    // Xvfb reports no native mode wider than the screen, so one pixel is one point.
    EXPECT_DOUBLE_EQ(ScreenSurface::panelPixelsPerPoint(surface->screen()), 1.0);
    EXPECT_EQ(surface->placement()->destination, (FitRect{0, 0, 1920, 1080}));
    EXPECT_EQ(surface->pixelSize(), QSize(1920, 1080));

    // A 2-pixels-per-point panel fits in pixels and answers in points.
    const VideoPlacement dense =
        ScreenSurface::placement(QSizeF(1512, 982), 2.0, 3840, 2160, FitMode::fit, std::nullopt);
    // The panel has 3024 x 1964 pixels, and 3840 x 2160 fitted to that width is 3024 x 1701. That
    // leaves 263 pixels, 131.5 for each bar; the top edge lands on whole pixel 131, which is 65.5
    // points, and 1701 pixels are 850.5 points. Fitting in points directly would give 65.75.
    EXPECT_EQ(dense.destination, (FitRect{0, 65.5, 1512, 850.5}));
}

// The crop is made by enlarging the sublayer and moving it, so that the wanted part of the source
// exactly covers the content item.
TEST_F(ScreenSurfaceTest, FramesASublayerSoTheSourceCropFillsTheContent)
{
    auto surface = makeSurface(0);
    surface->apply(400, 200, FitMode::stretch, CropRect{0.25, 0.5, 0.5, 0.5});
    QQuickItem sublayer;
    surface->applyCropToSublayer(&sublayer);
    // Size is the content divided by the crop's share: 1920 / 0.5 = 3840 and 1080 / 0.5 = 2160.
    // The offset is the crop's origin in that larger size: -0.25 * 3840 = -960 and -0.5 * 2160 =
    // -1080.
    EXPECT_EQ(QRectF(sublayer.position(), sublayer.size()), QRectF(-960, -1080, 3840, 2160));

    // A crop too thin to mean anything leaves the sublayer over the whole content.
    VideoPlacement thin;
    // Dividing by this width would make the sublayer 19,200,000 points wide.
    thin.sourceCrop = {0, 0, 0.0001, 1};
    ScreenSurface::crop(&sublayer, surface->contentItem(), thin);
    EXPECT_EQ(QRectF(sublayer.position(), sublayer.size()), QRectF(0, 0, 1920, 1080));
}

// Saturation 0 turns a colour into its luminance, dim takes away that share of the brightness, and
// the neutral values 0 and 1 must leave no effect attached at all.
TEST_F(ScreenSurfaceTest, DimsAndDesaturatesThroughTheColourMatrix)
{
    struct Case
    {
        const char* name;
        QColor content;
        double dim;
        double saturation;
        QColor expected;
    };
    const QList<Case> cases = {
        {"grey red", Qt::red, 0, 0, QColor(54, 54, 54)},
        {"half dimmed white", Qt::white, 0.5, 1, QColor(128, 128, 128)},
        {"identity", QColor(200, 40, 90), 0, 1, QColor(200, 40, 90)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto surface = makeSurface(0);
        surface->contentItem()->setContents(filled(c.content));
        surface->apply(64, 64, FitMode::stretch, std::nullopt);
        surface->applyAppearance(c.dim, c.saturation, 0);
        expectPixels(grabShown(surface->window()), {{{960, 540}, c.expected}});
        // The effect must be absent for neutral values and not merely invisible; the pixels alone
        // could not tell the two apart.
        EXPECT_EQ(surface->slotItem()->hasAppearanceEffect(), std::string(c.name) != "identity");
        surface->hide();
    }
}

// Going back to neutral values has to remove the effect that an earlier call put on the same slot,
// and the next frame must show it. Screen 1 is 1280 x 1024, so (640, 512) is its middle.
TEST_F(ScreenSurfaceTest, TurningTheLookOffShowsTheContentUnfilteredAgain)
{
    auto surface = makeSurface(1);
    surface->contentItem()->setContents(filled(QColor(200, 40, 90)));
    surface->apply(64, 64, FitMode::stretch, std::nullopt);
    surface->applyAppearance(0.5, 0, 0.5);
    const QImage filtered = grabShown(surface->window());
    // Proves that the filter was really on screen first; without it the final check would also
    // pass if applyAppearance did nothing.
    EXPECT_FALSE(near(filtered.pixelColor(640, 512), QColor(200, 40, 90)));
    surface->applyAppearance(0, 1, 0);
    EXPECT_FALSE(surface->slotItem()->hasAppearanceEffect());
    expectPixels(grabShown(surface->window()), {{{640, 512}, QColor(200, 40, 90)}});
}

// Compares the same image with and without sharpening. The pixel just left of the edge must get
// darker and the one just right of it lighter, while a pixel far from the edge keeps its value.
TEST_F(ScreenSurfaceTest, SharpeningSteepensAnEdge)
{
    // A soft vertical edge, shown pixel for pixel.
    QImage edge(200, 200, QImage::Format_ARGB32_Premultiplied);
    edge.fill(QColor(100, 100, 100));
    // The temporary painter is destroyed at the end of this statement, so painting is finished
    // before the image is handed to the content item.
    QPainter(&edge).fillRect(100, 0, 100, 200, QColor(150, 150, 150));

    auto plain = makeSurface(0);
    plain->contentItem()->setContents(edge);
    // Centre keeps the image at its own size. Scaling would smooth the edge and spoil the
    // comparison of single pixels.
    plain->apply(200, 200, FitMode::center, std::nullopt);
    const QImage before = grabShown(plain->window());
    plain->hide();

    auto sharp = makeSurface(0);
    sharp->contentItem()->setContents(edge);
    sharp->apply(200, 200, FitMode::center, std::nullopt);
    sharp->applyAppearance(0, 1, 1.0);
    const QImage after = grabShown(sharp->window());

    // The 200-pixel image starts at (1920 - 200) / 2 = 860, and its light half starts at column
    // 100. These are therefore the last dark and the first light column on the screen.
    const int left = 860 + 99;
    const int right = 860 + 100;
    const int y = 540;
    // The unsharpened edge has to arrive as drawn, within 3 levels, or the differences of 5 below
    // would say nothing about sharpening.
    EXPECT_NEAR(before.pixelColor(left, y).red(), 100, 3);
    EXPECT_NEAR(before.pixelColor(right, y).red(), 150, 3);
    EXPECT_LT(after.pixelColor(left, y).red(), before.pixelColor(left, y).red() - 5);
    EXPECT_GT(after.pixelColor(right, y).red(), before.pixelColor(right, y).red() + 5);
    // Flat areas stay as they were.
    EXPECT_NEAR(after.pixelColor(860 + 30, y).red(), 100, 3);
}

// Walks through an overlap by hand, without a Handover: begin, fill the incoming slot, apply
// frames at chosen progress values, end. Ending must undo whatever the last frame left on the
// incoming slot and be harmless when repeated.
TEST_F(ScreenSurfaceTest, HandsOverBetweenTwoSlots)
{
    auto surface = makeSurface(0);
    surface->contentItem()->setContents(filled(Qt::red));
    surface->apply(64, 64, FitMode::stretch, std::nullopt);
    // Kept to show that beginHandover makes contentItem() answer with another item; the red
    // contents stay on this one.
    ContentItem* leaving = surface->contentItem();

    ASSERT_TRUE(surface->beginHandover());
    EXPECT_TRUE(surface->isHandingOver());
    EXPECT_NE(surface->contentItem(), leaving);
    // One at a time.
    EXPECT_FALSE(surface->beginHandover());
    surface->contentItem()->setContents(filled(Qt::blue));
    surface->apply(64, 64, FitMode::stretch, std::nullopt);

    const std::optional<TransitionEffect> blend = TransitionRegistry::find(QStringLiteral("crossBlend"));
    const std::optional<TransitionEffect> wipe = TransitionRegistry::find(QStringLiteral("wipeLeft"));
    ASSERT_TRUE(blend && wipe);
    const QSize size = surface->pixelSize();

    // An effect is a function of progress and size, so frames can be applied in any order. At 0
    // the incoming blue must not show at all.
    surface->applyTransitionFrame(blend->at(0, size.width(), size.height()));
    expectPixels(grabShown(surface->window()), {{{960, 540}, Qt::red}});
    // Half of red and half of blue gives 127.5 in each of the two channels, hence 128, 0, 128.
    surface->applyTransitionFrame(blend->at(0.5, size.width(), size.height()));
    expectPixels(grabShown(surface->window()), {{{960, 540}, QColor(128, 0, 128)}});
    // The wipe uncovers the incoming slot from the left edge: a clip, not a fade.
    surface->applyTransitionFrame(wipe->at(0.5, size.width(), size.height()));
    // Half of 1920 is 960, so x = 400 lies inside the uncovered part and x = 1500 outside it. Both
    // colours are pure, which also shows that the opacity left by the blend before it was
    // replaced.
    expectPixels(grabShown(surface->window()), {{{400, 540}, Qt::blue}, {{1500, 540}, Qt::red}});
    EXPECT_TRUE(surface->slotItem()->maskRect().has_value());
    ASSERT_TRUE(surface->lastFrame());

    surface->endHandover();
    EXPECT_FALSE(surface->isHandingOver());
    EXPECT_FALSE(surface->lastFrame());
    // Opacity, mask and matrix belong to the slot that stays on screen; one left over from the
    // wipe would keep half of the new content hidden.
    EXPECT_DOUBLE_EQ(surface->slotItem()->opacity(), 1.0);
    EXPECT_FALSE(surface->slotItem()->maskRect().has_value());
    EXPECT_TRUE(surface->slotItem()->matrix().isIdentity());
    expectPixels(grabShown(surface->window()), {{{400, 540}, Qt::blue}, {{1500, 540}, Qt::blue}});
    // Nothing to end twice.
    surface->endHandover();
}

TEST_F(ScreenSurfaceTest, MasksOnlyWhenTheClipLeavesPartOfTheScreenOut)
{
    auto surface = makeSurface(0);
    ASSERT_TRUE(surface->beginHandover());
    TransitionFrame frame;
    frame.width = 1920;
    frame.height = 1080;
    frame.outgoing = TransitionLayer::whole(1920, 1080);
    frame.incoming = TransitionLayer::whole(1920, 1080);
    // The clip misses the left edge by 0.4 and the top by 0.3, less than a pixel, so it counts as
    // covering the screen and no mask is set.
    frame.incoming.clip = {0.4, 0.3, 1920, 1080};
    surface->applyTransitionFrame(frame);
    EXPECT_FALSE(surface->slotItem()->maskRect().has_value());
    // One whole column is left out here, which is enough to need a mask, and the mask is the clip
    // itself.
    frame.incoming.clip = {0, 0, 1919, 1080};
    surface->applyTransitionFrame(frame);
    EXPECT_EQ(surface->slotItem()->maskRect(), QRectF(0, 0, 1919, 1080));
    surface->endHandover();
}

TEST_F(ScreenSurfaceTest, SlideMovesBothSlotsByTheFrameMatrix)
{
    auto surface = makeSurface(0);
    surface->contentItem()->setContents(filled(Qt::red));
    surface->apply(64, 64, FitMode::stretch, std::nullopt);
    ASSERT_TRUE(surface->beginHandover());
    surface->contentItem()->setContents(filled(Qt::green));
    surface->apply(64, 64, FitMode::stretch, std::nullopt);
    const std::optional<TransitionEffect> slide = TransitionRegistry::find(QStringLiteral("slideRight"));
    ASSERT_TRUE(slide);
    // At 0.5 both slots are offset by half of 1920: red covers x from 960 on and green the part
    // before it, so the probes at 400 and 1500 lie well to either side of the seam.
    surface->applyTransitionFrame(slide->at(0.5, 1920, 1080));
    // Halfway: the old content moved right by half a screen, the new one follows from the left.
    expectPixels(grabShown(surface->window()), {{{400, 540}, Qt::green}, {{1500, 540}, Qt::red}});
    surface->endHandover();
}

// The surface stores a rate between 0.1 and 1.0 and hands it to the content as its speed only
// while the clock runs. A stopped clock means speed 0 with the stored rate kept for later.
TEST_F(ScreenSurfaceTest, ClockRateIsClampedAndAppliedOnlyWhileRunning)
{
    auto surface = makeSurface(0);
    EXPECT_DOUBLE_EQ(surface->playbackRate(), 1.0);
    EXPECT_TRUE(surface->isClockRunning());
    // Above the upper limit, so it is held at 1.0; the 0.05 below is under the lower one and
    // becomes 0.1.
    surface->setPlaybackRate(2.0);
    EXPECT_DOUBLE_EQ(surface->playbackRate(), 1.0);
    surface->setPlaybackRate(0.05);
    EXPECT_DOUBLE_EQ(surface->playbackRate(), 0.1);
    EXPECT_DOUBLE_EQ(surface->contentItem()->speed(), 0.1);

    surface->setClockRunning(false);
    EXPECT_FALSE(surface->isClockRunning());
    const double frozenAt = surface->contentItem()->localTime();
    // Set while stopped: it must be remembered without starting the content, whose local time
    // stays exactly where it was.
    surface->setPlaybackRate(0.5);
    EXPECT_DOUBLE_EQ(surface->contentItem()->speed(), 0.0);
    pump(100);
    EXPECT_DOUBLE_EQ(surface->contentItem()->localTime(), frozenAt);

    // Resumes where it stood, at the stored rate.
    QElapsedTimer wall;
    // Started before the clock resumes, so the measured wall time covers the whole run. After a
    // pump of 200 ms the content should have moved on by about 0.1 s.
    wall.start();
    surface->setClockRunning(true);
    EXPECT_DOUBLE_EQ(surface->contentItem()->speed(), 0.5);
    EXPECT_NEAR(surface->contentItem()->localTime(), frozenAt, 0.01);
    pump(200);
    // Half as fast as the wall clock, however long the pump really took.
    const double elapsed = wall.elapsed() / 1000.0;
    EXPECT_NEAR(surface->contentItem()->localTime() - frozenAt, 0.5 * elapsed, 0.03);
}

TEST_F(ScreenSurfaceTest, RunsAHandOverOnTheWindowsFramesToItsEnd)
{
    const std::optional<TransitionEffect> blend = TransitionRegistry::find(QStringLiteral("crossBlend"));
    ASSERT_TRUE(blend);
    // The same hand-over must reach its end with and without a visible window, since a hidden one
    // cannot be counted on to deliver frames.
    for (bool shown : {true, false}) {
        SCOPED_TRACE(shown ? "shown" : "hidden: the fallback clock ends it");
        auto surface = makeSurface(0);
        surface->contentItem()->setContents(filled(Qt::red));
        surface->apply(64, 64, FitMode::stretch, std::nullopt);
        ASSERT_TRUE(surface->beginHandover());
        surface->contentItem()->setContents(filled(Qt::blue));
        surface->apply(64, 64, FitMode::stretch, std::nullopt);
        if (!shown)
            surface->hide();

        std::shared_ptr<Handover> handover = surface->makeHandover(*blend, 0.3, "blue");
        // Checked before start(): makeHandover itself applies the frame for progress 0, so the
        // incoming content does not flash at full opacity while the hand-over waits.
        EXPECT_DOUBLE_EQ(surface->slotItem()->opacity(), 0.0) << "the first frame shows at once";
        int finished = 0;
        QString reason;
        handover->setOnFinished([&](Handover&) { ++finished; });
        handover->setOnStarted([&](Handover&, double, const QString& why) { reason = why; });
        handover->start("at once");
        EXPECT_TRUE(handover->isRunning());
        ASSERT_TRUE(waitUntil([&] { return handover->isFinished(); }, 5000));
        // Finishing is reported exactly once and also ends the surface's overlap, so no call to
        // endHandover is needed here.
        EXPECT_EQ(finished, 1);
        EXPECT_EQ(reason, "at once");
        EXPECT_DOUBLE_EQ(handover->progress(), 1.0);
        EXPECT_FALSE(surface->isHandingOver());
        if (shown)
            expectPixels(grabShown(surface->window()), {{{960, 540}, Qt::blue}});
    }
}

// Covers two ways a hand-over can stay short of its end: held at a given progress until finish()
// is called, and dropped by its owner while still waiting to start.
TEST_F(ScreenSurfaceTest, HeldHandOverStaysAtItsProgressUntilFinished)
{
    const std::optional<TransitionEffect> blend = TransitionRegistry::find(QStringLiteral("crossBlend"));
    ASSERT_TRUE(blend);
    auto surface = makeSurface(0);
    surface->contentItem()->setContents(filled(Qt::red));
    surface->apply(64, 64, FitMode::stretch, std::nullopt);
    ASSERT_TRUE(surface->beginHandover());
    surface->contentItem()->setContents(filled(Qt::blue));
    surface->apply(64, 64, FitMode::stretch, std::nullopt);
    // The last argument is the progress to hold at; the blend runs to 0.5 and stays there although
    // its duration is only 0.2 s.
    std::shared_ptr<Handover> handover = surface->makeHandover(*blend, 0.2, "blue", 0, 0.5);
    handover->start("at once");
    ASSERT_TRUE(waitUntil([&] { return handover->progress() >= 0.5; }));
    // Half of 0.2 s is left at this point, so 100 ms would bring an unheld blend to about its end.
    pump(100);
    EXPECT_TRUE(handover->isRunning());
    expectPixels(grabShown(surface->window()), {{{960, 540}, QColor(128, 0, 128)}});
    handover->finish();
    EXPECT_FALSE(surface->isHandingOver());
    // A waiting hand-over dropped by its owner starts nothing later, and leaves no overlap behind.
    ASSERT_TRUE(surface->beginHandover());
    std::shared_ptr<Handover> waiting = surface->makeHandover(*blend, 0.2, "x");
    int started = 0;
    waiting->setOnStarted([&](Handover&, double, const QString&) { ++started; });
    waiting->startWhenReady(false, 0.1);
    // Shows that the caller's pointer is the only strong one. If the surface or a pending timer
    // shared ownership, reset() would not destroy the hand-over and its overlap would go on.
    std::weak_ptr<Handover> dropped = waiting;
    waiting.reset();
    EXPECT_TRUE(dropped.expired());
    EXPECT_FALSE(surface->isHandingOver());
    // Leaves time well past the 0.1 given to startWhenReady, so a start still pending would be
    // counted.
    pump(300);
    EXPECT_EQ(started, 0);
}

// Destroying a running Handover must clean up as its end would: the overlap is over, the refreshes
// stop, the incoming slot is at full opacity and the outgoing one is deleted. Only the finished
// callback is left out, as the transition did not complete.
TEST_F(ScreenSurfaceTest, DroppingARunningHandOverEndsItAndFreesTheSurfaceForTheNext)
{
    const std::optional<TransitionEffect> blend = TransitionRegistry::find(QStringLiteral("crossBlend"));
    ASSERT_TRUE(blend);
    auto surface = makeSurface(0);
    // The link is a QObject child of the surface and is not made anew per hand-over, so this
    // pointer is used for both hand-overs below.
    const FrameLink* link = surface->findChild<FrameLink*>();
    ASSERT_TRUE(link);
    surface->contentItem()->setContents(filled(Qt::red));
    surface->apply(64, 64, FitMode::stretch, std::nullopt);

    ASSERT_TRUE(surface->beginHandover());
    surface->contentItem()->setContents(filled(Qt::blue));
    surface->apply(64, 64, FitMode::stretch, std::nullopt);
    // A QPointer turns null when the slot is deleted, which makes the deletion visible without
    // touching a dead object.
    QPointer<SlotItem> outgoing = surface->outgoingSlot();
    // Long enough that a busy machine still drops it well before its end.
    std::shared_ptr<Handover> first = surface->makeHandover(*blend, 1.0, "blue");
    int firstFinished = 0;
    first->setOnFinished([&](Handover&) { ++firstFinished; });
    first->start("at once");
    double droppedAt = -1;
    // The drop happens inside the event loop, between frames, as it would in use. Progress is read
    // first because reset() destroys the object.
    QTimer::singleShot(100, [&] {
        droppedAt = first->progress();
        first.reset();
    });
    ASSERT_TRUE(waitUntil([&] { return !first; }, 5000));
    EXPECT_GT(droppedAt, 0.0);
    // Had the blend already ended, the checks below would pass without a drop in mid-run, so the
    // test stops here.
    ASSERT_LT(droppedAt, 1.0);

    EXPECT_FALSE(surface->isHandingOver());
    EXPECT_FALSE(link->isRunning()) << "the refreshes of the dropped hand-over go on";
    EXPECT_DOUBLE_EQ(surface->slotItem()->opacity(), 1.0);
    EXPECT_EQ(firstFinished, 0);
    // Waited for, unlike the checks above, since the slot may be deleted only on a later turn of
    // the event loop.
    ASSERT_TRUE(waitUntil([&] { return outgoing.isNull(); }, 2000)) << "the outgoing slot stays";
    expectPixels(grabShown(surface->window()), {{{960, 540}, Qt::blue}});

    // The same surface takes the next transition and runs it to its end.
    ASSERT_TRUE(surface->beginHandover());
    surface->contentItem()->setContents(filled(Qt::green));
    surface->apply(64, 64, FitMode::stretch, std::nullopt);
    std::shared_ptr<Handover> second = surface->makeHandover(*blend, 0.2, "green");
    int secondFinished = 0;
    second->setOnFinished([&](Handover&) { ++secondFinished; });
    second->start("at once");
    ASSERT_TRUE(waitUntil([&] { return second->isFinished(); }, 5000));
    EXPECT_EQ(secondFinished, 1);
    EXPECT_FALSE(surface->isHandingOver());
    EXPECT_FALSE(link->isRunning());
    expectPixels(grabShown(surface->window()), {{{960, 540}, Qt::green}});
}

// An overlap belongs to the Handover made last for it. When an older one is destroyed it must
// leave the overlap, the frame link and the outgoing slot alone, or its successor would go on with
// nothing to blend from.
TEST_F(ScreenSurfaceTest, AReplacedHandOverGoingAwayLeavesItsSuccessorsOverlapAlone)
{
    const std::optional<TransitionEffect> blend = TransitionRegistry::find(QStringLiteral("crossBlend"));
    ASSERT_TRUE(blend);
    auto surface = makeSurface(0);
    const FrameLink* link = surface->findChild<FrameLink*>();
    ASSERT_TRUE(surface->beginHandover());
    // Five seconds, so it cannot finish by itself before it is replaced.
    std::shared_ptr<Handover> current = surface->makeHandover(*blend, 5, "a");
    current->start("at once");
    // The owner puts a new one in its place, made and started before the old one goes.
    std::shared_ptr<Handover> next = surface->makeHandover(*blend, 0.2, "b");
    int finished = 0;
    next->setOnFinished([&](Handover&) { ++finished; });
    next->start("at once");
    // The move assignment drops the last reference to the old hand-over, which is destroyed here
    // while its successor is already running.
    current = std::move(next);
    // The overlap is the successor's now: it keeps its outgoing layer up to its own end.
    EXPECT_TRUE(surface->isHandingOver());
    EXPECT_TRUE(link->isRunning());
    ASSERT_TRUE(waitUntil([&] { return current->progress() > 0.3; }, 5000));
    // On a slow machine progress can jump from below 0.3 to the end between two checks, and then
    // the outgoing slot is rightly gone.
    if (!current->isFinished())
        EXPECT_NE(surface->outgoingSlot(), nullptr) << "the successor ticks without an outgoing layer";
    ASSERT_TRUE(waitUntil([&] { return current->isFinished(); }, 5000));
    EXPECT_EQ(finished, 1);
    EXPECT_FALSE(surface->isHandingOver());
    EXPECT_FALSE(link->isRunning());

    // An overlap begun afresh is not ended by a hand-over of an earlier one that is let go late.
    ASSERT_TRUE(surface->beginHandover());
    std::shared_ptr<Handover> stale = surface->makeHandover(*blend, 5, "c");
    std::shared_ptr<Handover> lateOwner = surface->makeHandover(*blend, 5, "d");
    stale.reset();
    EXPECT_TRUE(surface->isHandingOver());
    // Neither of these two was started; finish() ends the overlap even so, because this one was
    // made last.
    lateOwner->finish();
    EXPECT_FALSE(surface->isHandingOver());
}

// A page can be a plain item beside the slots instead of content inside one. The surface then
// applies the frame's outgoing and incoming layers to it too, and lets go of both pages when the
// overlap ends.
TEST_F(ScreenSurfaceTest, PagesBesideTheSlotsFollowTheFrameAndAreRestored)
{
    auto surface = makeSurface(0);
    // A leaving page that lives in the root beside the slots, as a page view may.
    QQuickItem* leavingPage = new QQuickItem(surface->rootItem());
    ASSERT_TRUE(surface->beginHandover(leavingPage));
    const QList<QQuickItem*> order = surface->rootItem()->childItems();
    // childItems() lists siblings in painting order when their z values are equal, so the next
    // index means directly above. The incoming slot covers the leaving page but nothing that lies
    // higher.
    EXPECT_EQ(order.indexOf(surface->slotItem()), order.indexOf(leavingPage) + 1)
        << "the new slot goes directly above the leaving page";
    EXPECT_EQ(surface->outgoingView(), leavingPage);

    TransitionFrame frame;
    frame.width = 1920;
    frame.height = 1080;
    frame.outgoing = TransitionLayer::whole(1920, 1080);
    frame.outgoing.opacity = 0.7;
    frame.incoming = TransitionLayer::whole(1920, 1080);
    frame.incoming.opacity = 0.3;
    frame.incoming.transform = TransitionMatrix::translation(100, 0);
    surface->applyTransitionFrame(frame);
    EXPECT_DOUBLE_EQ(leavingPage->opacity(), 0.7);

    // The arriving page takes the last frame's look at once, not full strength for a frame.
    QQuickItem* arrivingPage = new QQuickItem(surface->rootItem());
    // Called after a frame was applied, so the page must pick up the stored frame: opacity 0.3 and
    // the shift of 100. Otherwise it would wait for the next frame to get them.
    surface->carryIncoming(arrivingPage);
    EXPECT_DOUBLE_EQ(arrivingPage->opacity(), 0.3);
    EXPECT_EQ(surface->incomingView(), arrivingPage);

    surface->endHandover();
    EXPECT_DOUBLE_EQ(arrivingPage->opacity(), 1.0);
    // The transform stays attached to the page as its child after the overlap; it is set to
    // identity, which takes back the shift of 100.
    const auto* transform = arrivingPage->findChild<AffineTransform*>();
    ASSERT_TRUE(transform);
    EXPECT_TRUE(transform->matrix().isIdentity());
    EXPECT_FALSE(surface->incomingView());
    EXPECT_FALSE(surface->outgoingView());
    EXPECT_EQ(leavingPage->parentItem(), surface->rootItem())
        << "closing the leaving page is its owner's work";
}
