/*
 * Pins down how one picture hands over to the next: which effects exist, what each draws at a
 * given progress, and which effect is chosen when decoders are short. A progress value is clamped
 * and eased, and an effect turns it into a frame holding an outgoing and an incoming layer, each
 * with an opacity, a clip and a transform. The helpers at the top build expected layers by
 * changing one or two fields of an untouched layer. The later tests cover lookup by id, timing,
 * reduced motion and the decoder ceiling.
 */
#include "Rendering/TransitionBudget.h"
#include "Rendering/TransitionRegistry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace tavimora;

namespace {

constexpr int W = 1920;
constexpr int H = 1080;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TransitionLayer whole()
{
    return TransitionLayer::whole(W, H);
}

// Starts from the untouched layer, so clip and transform are also expected to stay neutral when
// the layers are compared. The other builders rely on the same idea.
TransitionLayer opacity(double o)
{
    TransitionLayer l = whole();
    l.opacity = o;
    return l;
}

// The rectangle is in frame pixels, not fractions: a left half is 0, 0, 960, 1080.
TransitionLayer clip(double x, double y, double w, double h)
{
    TransitionLayer l = whole();
    l.clip = {x, y, w, h};
    return l;
}

TransitionLayer moved(double dx, double dy)
{
    TransitionLayer l = whole();
    l.transform = TransitionMatrix::translation(dx, dy);
    return l;
}

// Scaling is about the centre of the frame, so a smaller picture shrinks towards the middle
// instead of the top left corner.
TransitionLayer scaled(double s, double o)
{
    TransitionLayer l = opacity(o);
    l.transform = TransitionMatrix::scale(s, W / 2.0, H / 2.0);
    return l;
}

// The tolerance is absolute, which suits pixel values and opacities alike. A NaN on either side
// compares false, so it counts as a mismatch.
bool near(double a, double b)
{
    return std::abs(a - b) < 1e-9;
}

::testing::AssertionResult layersMatch(const TransitionLayer& a, const TransitionLayer& b)
{
    // The loop below reads indexes 0 to 5, so values() has to return at least six entries.
    const QList<double> av = a.transform.values();
    const QList<double> bv = b.transform.values();
    bool same = near(a.opacity, b.opacity) && near(a.clip.x, b.clip.x) && near(a.clip.y, b.clip.y) &&
                near(a.clip.width, b.clip.width) && near(a.clip.height, b.clip.height);
    for (int i = 0; i < 6; ++i)
        same = same && near(av[i], bv[i]);
    if (same)
        return ::testing::AssertionSuccess();
    // Runs only after a mismatch and prints every compared field, since a bare false would not
    // tell which of the eleven numbers differs.
    auto text = [](const TransitionLayer& l) {
        QStringList v;
        for (double d : l.transform.values())
            v << QString::number(d);
        return QString("opacity %1 clip (%2, %3, %4, %5) transform [%6]")
            .arg(l.opacity)
            .arg(l.clip.x)
            .arg(l.clip.y)
            .arg(l.clip.width)
            .arg(l.clip.height)
            .arg(v.join(", "))
            .toStdString();
    };
    return ::testing::AssertionFailure() << text(a) << " vs expected " << text(b);
}

}

// The order is part of the contract here, and ids and display names are compared as parallel
// lists. The two do not always describe a wipe the same way: wipeLeft starts at the left edge,
// while wipeUp starts at the bottom and grows upwards.
TEST(TransitionRegistry, HoldsTheTwelveEffectsInOrder)
{
    QStringList ids;
    QStringList names;
    for (const TransitionEffect& effect : TransitionRegistry::all()) {
        ids << effect.id;
        names << effect.displayName;
    }
    EXPECT_EQ(ids,
              (QStringList{"crossBlend", "fadeThroughBlack", "wipeLeft", "wipeRight", "wipeUp", "wipeDown",
                           "slideLeft", "slideRight", "slideUp", "slideDown", "zoomIn", "zoomOut"}));
    EXPECT_EQ(names,
              (QStringList{"Cross blend", "Fade through black", "Wipe from the left", "Wipe from the right",
                           "Wipe from the bottom", "Wipe from the top", "Slide to the left",
                           "Slide to the right", "Slide upwards", "Slide downwards", "Zoom in", "Zoom out"}));
    EXPECT_EQ(TransitionRegistry::defaultEffect().id, "crossBlend");
}

// 0.25 stands for a progress held with --transition-hold: eased to 0.15625, away from every symmetry.
TEST(TransitionEffects, FramesAtKeyProgresses)
{
    // Expected values follow from the eased progress e. At p = 0.25, e is 0.15625: wipeRight clips
    // from 1920 - 300 = 1620, zoomIn scales to 0.6 + 0.4 * e = 0.6625, and zoomOut enlarges the
    // outgoing layer to 1 + 0.4 * e = 1.0625 at opacity 1 - e = 0.84375. In a slide the two layers
    // stay exactly one frame apart. The fade uses its first half for the outgoing layer and its
    // second for the incoming one, so both are dark at 0.5.
    struct Case
    {
        const char* id;
        double p;
        TransitionLayer outgoing;
        TransitionLayer incoming;
    };
    const Case cases[] = {
        {"crossBlend", 0, whole(), opacity(0)},
        {"crossBlend", 0.25, whole(), opacity(0.15625)},
        {"crossBlend", 0.5, whole(), opacity(0.5)},
        {"crossBlend", 1, whole(), opacity(1)},
        {"fadeThroughBlack", 0, opacity(1), opacity(0)},
        {"fadeThroughBlack", 0.25, opacity(0.5), opacity(0)},
        {"fadeThroughBlack", 0.5, opacity(0), opacity(0)},
        {"fadeThroughBlack", 0.75, opacity(0), opacity(0.5)},
        {"fadeThroughBlack", 1, opacity(0), opacity(1)},
        {"wipeLeft", 0, whole(), clip(0, 0, 0, H)},
        {"wipeLeft", 0.25, whole(), clip(0, 0, 300, H)},
        {"wipeLeft", 0.5, whole(), clip(0, 0, 960, H)},
        {"wipeLeft", 1, whole(), whole()},
        {"wipeRight", 0, whole(), clip(W, 0, 0, H)},
        {"wipeRight", 0.25, whole(), clip(1620, 0, 300, H)},
        {"wipeRight", 0.5, whole(), clip(960, 0, 960, H)},
        {"wipeRight", 1, whole(), whole()},
        {"wipeUp", 0, whole(), clip(0, H, W, 0)},
        {"wipeUp", 0.25, whole(), clip(0, 911.25, W, 168.75)},
        {"wipeUp", 0.5, whole(), clip(0, 540, W, 540)},
        {"wipeUp", 1, whole(), whole()},
        {"wipeDown", 0, whole(), clip(0, 0, W, 0)},
        {"wipeDown", 0.25, whole(), clip(0, 0, W, 168.75)},
        {"wipeDown", 0.5, whole(), clip(0, 0, W, 540)},
        {"wipeDown", 1, whole(), whole()},
        {"slideLeft", 0, whole(), moved(W, 0)},
        {"slideLeft", 0.25, moved(-300, 0), moved(1620, 0)},
        {"slideLeft", 0.5, moved(-960, 0), moved(960, 0)},
        {"slideLeft", 1, moved(-W, 0), whole()},
        {"slideRight", 0, whole(), moved(-W, 0)},
        {"slideRight", 0.25, moved(300, 0), moved(-1620, 0)},
        {"slideRight", 0.5, moved(960, 0), moved(-960, 0)},
        {"slideRight", 1, moved(W, 0), whole()},
        {"slideUp", 0, whole(), moved(0, H)},
        {"slideUp", 0.25, moved(0, -168.75), moved(0, 911.25)},
        {"slideUp", 0.5, moved(0, -540), moved(0, 540)},
        {"slideUp", 1, moved(0, -H), whole()},
        {"slideDown", 0, whole(), moved(0, -H)},
        {"slideDown", 0.25, moved(0, 168.75), moved(0, -911.25)},
        {"slideDown", 0.5, moved(0, 540), moved(0, -540)},
        {"slideDown", 1, moved(0, H), whole()},
        {"zoomIn", 0, whole(), scaled(0.6, 0)},
        {"zoomIn", 0.25, whole(), scaled(0.6625, 0.15625)},
        {"zoomIn", 0.5, whole(), scaled(0.8, 0.5)},
        {"zoomIn", 1, whole(), whole()},
        {"zoomOut", 0, whole(), opacity(0)},
        {"zoomOut", 0.25, scaled(1.0625, 0.84375), opacity(0.15625)},
        {"zoomOut", 0.5, scaled(1.2, 0.5), opacity(0.5)},
        {"zoomOut", 1, scaled(1.4, 0), whole()},
    };
    for (const Case& c : cases) {
        const auto effect = TransitionRegistry::find(QString::fromLatin1(c.id));
        // Has to be an assertion that ends the test, because the result is dereferenced on the
        // next line.
        ASSERT_TRUE(effect) << c.id;
        const TransitionFrame frame = effect->at(c.p, W, H);
        EXPECT_EQ(frame.width, W);
        EXPECT_EQ(frame.height, H);
        EXPECT_TRUE(layersMatch(frame.outgoing, c.outgoing)) << c.id << " outgoing at " << c.p;
        EXPECT_TRUE(layersMatch(frame.incoming, c.incoming)) << c.id << " incoming at " << c.p;
    }
}

// Out-of-range progress must give the very same frame as the nearest end: -0.5 acts as 0 and 7 as
// 1. NaN acts as 0, so a broken clock value shows the start of the transition.
TEST(TransitionEffects, ProgressIsClampedBeforeTheBody)
{
    for (const TransitionEffect& effect : TransitionRegistry::all()) {
        EXPECT_EQ(effect.at(-0.5, W, H), effect.at(0, W, H)) << effect.id.toStdString();
        EXPECT_EQ(effect.at(7, W, H), effect.at(1, W, H)) << effect.id.toStdString();
        EXPECT_EQ(effect.at(kNaN, W, H), effect.at(0, W, H)) << effect.id.toStdString();
        // Each frame reports the size it was asked for.
        const TransitionFrame odd = effect.at(0.3, 7, 3);
        EXPECT_EQ(odd.width, 7);
        EXPECT_EQ(odd.height, 3);
    }
}

TEST(TransitionMatrix, MapsPointsAndListsValuesInFieldOrder)
{
    // A point moves to centre + (point - centre) * factor. For the origin that is 100 - 50 = 50
    // and 50 - 25 = 25.
    const TransitionMatrix scale = TransitionMatrix::scale(0.5, 100, 50);
    EXPECT_EQ(scale.apply(100, 50), QPointF(100, 50)); // the centre stays put
    EXPECT_EQ(scale.apply(0, 0), QPointF(50, 25));
    EXPECT_EQ(TransitionMatrix::translation(3, -4).apply(1, 1), QPointF(4, -3));
    // Six different values reveal any swap in the order. The first, third and fifth make up x and
    // the others y, so (1, 1) lands on (9, 12).
    const TransitionMatrix m{1, 2, 3, 4, 5, 6};
    EXPECT_EQ(m.values(), (QList<double>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(m.apply(1, 1), QPointF(1 + 3 + 5, 2 + 4 + 6));
}

// Easing clamps its own input, so a caller may pass 3 and still get 1. The curve is 3p² - 2p³: at
// 0.25 that is 0.1875 - 0.03125 = 0.15625, while 0, 0.5 and 1 map to themselves.
TEST(TransitionCurve, ClampAndSmoothstep)
{
    EXPECT_EQ(TransitionCurve::clamp(kNaN), 0);
    EXPECT_EQ(TransitionCurve::clamp(-1), 0);
    EXPECT_EQ(TransitionCurve::clamp(2), 1);
    EXPECT_EQ(TransitionCurve::ease(0), 0);
    EXPECT_EQ(TransitionCurve::ease(0.5), 0.5);
    EXPECT_EQ(TransitionCurve::ease(1), 1);
    EXPECT_EQ(TransitionCurve::ease(3), 1);
    EXPECT_NEAR(TransitionCurve::ease(0.25), 0.15625, 1e-12);
}

TEST(TransitionTiming, HasAFloorAndReportsProgress)
{
    // Zero, negative and NaN lengths all end up at 0.05 seconds, so a timing has a positive length
    // whatever it was built from.
    EXPECT_EQ(TransitionTiming(0).seconds, 0.05);
    EXPECT_EQ(TransitionTiming(-3).seconds, 0.05);
    EXPECT_EQ(TransitionTiming(kNaN).seconds, 0.05);
    const TransitionTiming t(1.2);
    // Progress is elapsed time over length, 0.6 / 1.2 = 0.5, held between 0 and 1.
    EXPECT_NEAR(t.progress(0.6), 0.5, 1e-12);
    EXPECT_EQ(t.progress(-1), 0);
    EXPECT_EQ(t.progress(5), 1);
    EXPECT_EQ(t.progress(kNaN), 0);
    // The end is inclusive: exactly 1.2 seconds counts as done. A NaN time is not done and reports
    // progress 0.
    EXPECT_FALSE(t.isDone(1.19));
    EXPECT_TRUE(t.isDone(1.2));
    EXPECT_FALSE(t.isDone(kNaN));
}

TEST(TransitionRegistry, FindTrimsAndIgnoresLetterCase)
{
    struct Case
    {
        std::optional<QString> text;
        std::optional<QString> found;
    };
    // Whitespace is dropped at the ends but not inside, so "wipe Left" finds nothing. The id that
    // comes back has the registry's own spelling, whatever the letter case of the request.
    const Case cases[] = {
        {QString("  WipeLeft\n"), QString("wipeLeft")},
        {QString("ZOOMIN"), QString("zoomIn")},
        {QString("crossBlend"), QString("crossBlend")},
        {QString(""), std::nullopt},
        {QString(" \t"), std::nullopt},
        {std::nullopt, std::nullopt},
        {QString("spin"), std::nullopt},
        {QString("wipe Left"), std::nullopt},
    };
    for (const Case& c : cases) {
        const auto effect = TransitionRegistry::find(c.text);
        EXPECT_EQ(effect ? std::optional<QString>(effect->id) : std::nullopt, c.found)
            << c.text.value_or("<none>").toStdString();
    }
    // Takes the same input as find, but an unknown or missing id gives the default effect instead
    // of nothing.
    EXPECT_EQ(TransitionRegistry::findOrDefault(QString("spin")).id, "crossBlend");
    EXPECT_EQ(TransitionRegistry::findOrDefault(std::nullopt).id, "crossBlend");
    EXPECT_EQ(TransitionRegistry::findOrDefault(QString("slideUp")).id, "slideUp");
}

TEST(TransitionBudget, RequestedAndReducedMotion)
{
    using TransitionBudget::forReducedMotion;
    using TransitionBudget::requested;
    const QString a("wipeLeft"), b("slideUp"), d("zoomOut");
    // The first argument that holds a value wins, from left to right, and the result is empty only
    // when all three are.
    EXPECT_EQ(requested(a, b, d), a);
    EXPECT_EQ(requested(std::nullopt, b, d), b);
    EXPECT_EQ(requested(std::nullopt, std::nullopt, d), d);
    EXPECT_EQ(requested(std::nullopt, std::nullopt, std::nullopt), std::nullopt);

    // With reduced motion on, the slide and the zoom become a cross blend, whatever their letter
    // case, while the wipe stays. An unknown id passes through unchanged, so this step does not
    // decide what becomes of it.
    EXPECT_EQ(forReducedMotion(QString("SLIDEUP"), true), QString("crossBlend"));
    EXPECT_EQ(forReducedMotion(QString("zoomOut"), true), QString("crossBlend"));
    EXPECT_EQ(forReducedMotion(QString("wipeLeft"), true), QString("wipeLeft"));
    EXPECT_EQ(forReducedMotion(QString("spin"), true), QString("spin"));
    EXPECT_EQ(forReducedMotion(std::nullopt, true), std::nullopt);
    EXPECT_EQ(forReducedMotion(QString("slideUp"), false), QString("slideUp"));
}

TEST(TransitionBudget, ChooseFallsBackToFadeWhenDecodersRunOut)
{
    struct Case
    {
        const char* name;
        std::optional<QString> requested;
        double seconds;
        bool needsDecoder;
        bool shares;
        int live;
        std::optional<QString> effect;
        std::optional<QString> note;
    };
    // The note is compared word for word. It uses the effect's display name and the number of
    // decoders currently open, which is why the row with five open cannot share this text unless
    // the number stays out of it.
    const QString fadeNote("Slide to the left needs a second decoder and 4 are already open; "
                           "fading through black instead");
    // With a ceiling of 4, three open decoders leave room for one more and four do not. The
    // ceiling matters only if the incoming picture needs a decoder and cannot share one. A fade
    // that was asked for gets no note, as nothing was replaced. A length that is not above zero
    // gives no effect and no note, meaning a plain cut, even at the ceiling.
    const Case cases[] = {
        {"at the ceiling", QString("slideLeft"), 1.2, true, false, 4, QString("fadeThroughBlack"), fadeNote},
        {"over the ceiling", QString("slideLeft"), 1.2, true, false, 5, QString("fadeThroughBlack"),
         fadeNote},
        {"room left", QString("slideLeft"), 1.2, true, false, 3, QString("slideLeft"), std::nullopt},
        {"shared decoder", QString("slideLeft"), 1.2, true, true, 4, QString("slideLeft"), std::nullopt},
        {"no decoder needed", QString("slideLeft"), 1.2, false, false, 4, QString("slideLeft"), std::nullopt},
        {"fade asked for", QString("fadeThroughBlack"), 1.2, true, false, 9, QString("fadeThroughBlack"),
         std::nullopt},
        {"unknown id blends", QString("spin"), 1.2, false, false, 0, QString("crossBlend"), std::nullopt},
        {"zero length cuts", QString("slideLeft"), 0, true, false, 4, std::nullopt, std::nullopt},
        {"negative length cuts", QString("slideLeft"), -1, false, false, 0, std::nullopt, std::nullopt},
        {"NaN length cuts", QString("slideLeft"), kNaN, false, false, 0, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        const TransitionChoice choice =
            TransitionBudget::choose(c.requested, c.seconds, c.needsDecoder, c.shares, c.live, 4);
        EXPECT_EQ(choice.effect ? std::optional<QString>(choice.effect->id) : std::nullopt, c.effect)
            << c.name;
        EXPECT_EQ(choice.note, c.note) << c.name;
    }
    // Compares a whole choice, so the effect itself and the absent note both have to match, not
    // just the id.
    const TransitionChoice slide{BuiltInTransitions::slideLeft(), std::nullopt};
    EXPECT_EQ(TransitionBudget::choose(QString("slideLeft"), 1, false, false, 0, 4), slide);
}

TEST(TransitionBudget, RoomForHandoverCountsDistinctIncomingKeys)
{
    using TransitionBudget::hasRoomForHandover;
    // Repeated keys count once: two "A" entries plus "B" make two, over a ceiling of 1, while an
    // incoming "A" adds nothing. With "A" and "C" open, "B" would be the third.
    EXPECT_FALSE(hasRoomForHandover({"A", "A"}, "B", 1));
    EXPECT_TRUE(hasRoomForHandover({"A", "A"}, "A", 1));
    EXPECT_TRUE(hasRoomForHandover({"A", "A"}, "B", 2));
    EXPECT_FALSE(hasRoomForHandover({"A", "C"}, "B", 2));
    // Ceilings of zero or below behave like 1: a first key still gets in, but a second does not.
    EXPECT_TRUE(hasRoomForHandover({}, "B", 0));
    EXPECT_FALSE(hasRoomForHandover({"A"}, "B", 0));
    EXPECT_FALSE(hasRoomForHandover({"A"}, "B", -2));
}
