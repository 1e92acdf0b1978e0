/*
 * Defines the built-in effects and finds them by id. Each effect is a function-local static, built
 * on the first call, whose body turns progress and frame size into an outgoing and an incoming
 * layer without keeping state. Small helpers prepare those layers by fading, clipping or moving a
 * whole frame. The registry copies the effects into one ordered list, and lookups search only that
 * list.
 */
#include "Rendering/TransitionRegistry.h"

namespace tavimora {

namespace {

TransitionLayer faded(double opacity, int w, int h)
{
    TransitionLayer layer = TransitionLayer::whole(w, h);
    layer.opacity = opacity;
    return layer;
}

TransitionLayer clipped(const FitRect& clip)
{
    // The clip limits what is drawn while the content stays in place, which is what makes a wipe
    // differ from a slide.
    return {1, clip, TransitionMatrix::identity()};
}

TransitionLayer moved(const TransitionMatrix& transform, double opacity, int w, int h)
{
    TransitionLayer layer = faded(opacity, w, h);
    layer.transform = transform;
    return layer;
}

TransitionEffect make(const char* id, const char* displayName, TransitionEffect::Body body)
{
    return {QString::fromLatin1(id), QString::fromLatin1(displayName), std::move(body)};
}

// Both layers move together; the incoming one enters from the side opposite to the motion.
TransitionEffect::Body slide(double dx, double dy)
{
    // dx and dy are captured by value because the returned function outlives this call.
    return [dx, dy](double p, int w, int h) {
        // The two offsets stay exactly one frame apart, so no gap opens between the layers. For a
        // slide to the left with w = 1000 and e = 0.5, the outgoing layer sits at -500 and the
        // incoming one at 500.
        const double e = TransitionCurve::ease(p);
        return TransitionFrame{
            moved(TransitionMatrix::translation(dx * w * e, dy * h * e), 1, w, h),
            moved(TransitionMatrix::translation(dx * w * (e - 1), dy * h * (e - 1)), 1, w, h), w, h};
    };
}

}

namespace BuiltInTransitions {

const TransitionEffect& crossBlend()
{
    static const TransitionEffect effect = make("crossBlend", "Cross blend", [](double p, int w, int h) {
        // The outgoing layer stays opaque, which relies on the incoming one being drawn over it.
        // Fading both would let the background through: at half opacity each, a quarter of it
        // would show.
        return TransitionFrame{TransitionLayer::whole(w, h), faded(TransitionCurve::ease(p), w, h), w, h};
    });
    return effect;
}

const TransitionEffect& fadeThroughBlack()
{
    // The two layers are never visible together: at the midpoint the window's black shows alone.
    static const TransitionEffect effect =
        make("fadeThroughBlack", "Fade through black", [](double p, int w, int h) {
            // Each half of the progress runs its own full ease. At p = 0.25 the outgoing layer is
            // at 0.5 and the incoming one at 0; at p = 0.75 it is the other way round, and at 0.5
            // both are 0.
            const double out = p <= 0.5 ? 1 - TransitionCurve::ease(2 * p) : 0;
            const double in = p <= 0.5 ? 0 : TransitionCurve::ease(2 * p - 1);
            return TransitionFrame{faded(out, w, h), faded(in, w, h), w, h};
        });
    return effect;
}

const TransitionEffect& wipeLeft()
{
    static const TransitionEffect effect = make("wipeLeft", "Wipe from the left", [](double p, int w, int h) {
        const double e = TransitionCurve::ease(p);
        // The left edge stays at 0 while the width grows: with w = 800 and e = 0.25 the first 200
        // pixels show the incoming layer.
        return TransitionFrame{TransitionLayer::whole(w, h), clipped({0, 0, e * w, double(h)}), w, h};
    });
    return effect;
}

const TransitionEffect& wipeRight()
{
    static const TransitionEffect effect =
        make("wipeRight", "Wipe from the right", [](double p, int w, int h) {
            const double e = TransitionCurve::ease(p);
            // x and width change together so that the right edge stays at w: with w = 800 and e =
            // 0.25 the clip runs from 600 to 800.
            return TransitionFrame{TransitionLayer::whole(w, h), clipped({w - e * w, 0, e * w, double(h)}), w,
                                   h};
        });
    return effect;
}

const TransitionEffect& wipeUp()
{
    static const TransitionEffect effect = make("wipeUp", "Wipe from the bottom", [](double p, int w, int h) {
        const double e = TransitionCurve::ease(p);
        // The clip's top rises as its height grows, which keeps the bottom edge at h. The id names
        // the direction of travel, the display name the side it starts from.
        return TransitionFrame{TransitionLayer::whole(w, h), clipped({0, h - e * h, double(w), e * h}), w, h};
    });
    return effect;
}

const TransitionEffect& wipeDown()
{
    static const TransitionEffect effect = make("wipeDown", "Wipe from the top", [](double p, int w, int h) {
        const double e = TransitionCurve::ease(p);
        return TransitionFrame{TransitionLayer::whole(w, h), clipped({0, 0, double(w), e * h}), w, h};
    });
    return effect;
}

const TransitionEffect& slideLeft()
{
    static const TransitionEffect effect = make("slideLeft", "Slide to the left", slide(-1, 0));
    return effect;
}

const TransitionEffect& slideRight()
{
    static const TransitionEffect effect = make("slideRight", "Slide to the right", slide(1, 0));
    return effect;
}

const TransitionEffect& slideUp()
{
    // y grows downwards from the top-left origin, so a negative dy moves up.
    static const TransitionEffect effect = make("slideUp", "Slide upwards", slide(0, -1));
    return effect;
}

const TransitionEffect& slideDown()
{
    static const TransitionEffect effect = make("slideDown", "Slide downwards", slide(0, 1));
    return effect;
}

const TransitionEffect& zoomIn()
{
    static const TransitionEffect effect = make("zoomIn", "Zoom in", [](double p, int w, int h) {
        const double e = TransitionCurve::ease(p);
        // The incoming layer grows from 0.6 to full size around the frame's centre while it fades
        // in; at e = 0.5 it has scale 0.8 and opacity 0.5. Dividing by 2.0 keeps the half pixel of
        // an odd frame size.
        const double s = 0.6 + 0.4 * e;
        return TransitionFrame{TransitionLayer::whole(w, h),
                               moved(TransitionMatrix::scale(s, w / 2.0, h / 2.0), e, w, h), w, h};
    });
    return effect;
}

const TransitionEffect& zoomOut()
{
    static const TransitionEffect effect = make("zoomOut", "Zoom out", [](double p, int w, int h) {
        const double e = TransitionCurve::ease(p);
        // Here the outgoing layer grows, from 1 to 1.4, and fades away; at e = 0.5 it has scale
        // 1.2 and opacity 0.5. The incoming layer fades in at its normal size.
        const double s = 1 + (1.4 - 1) * e;
        return TransitionFrame{moved(TransitionMatrix::scale(s, w / 2.0, h / 2.0), 1 - e, w, h),
                               faded(e, w, h), w, h};
    });
    return effect;
}

}

namespace TransitionRegistry {

const QList<TransitionEffect>& all()
{
    using namespace BuiltInTransitions;
    // An effect has to be listed here for find() to see it, and one that moves content also
    // belongs in TransitionBudget::moving().
    static const QList<TransitionEffect> effects{crossBlend(), fadeThroughBlack(), wipeLeft(),  wipeRight(),
                                                 wipeUp(),     wipeDown(),         slideLeft(), slideRight(),
                                                 slideUp(),    slideDown(),        zoomIn(),    zoomOut()};
    return effects;
}

const TransitionEffect& defaultEffect()
{
    return BuiltInTransitions::crossBlend();
}

std::optional<TransitionEffect> find(const std::optional<QString>& id)
{
    if (!id)
        return std::nullopt;
    const QString wanted = id->trimmed().toLower();
    if (wanted.isEmpty())
        return std::nullopt;
    // The first match wins, so ids must differ by more than letter case.
    for (const TransitionEffect& effect : all()) {
        if (effect.id.toLower() == wanted)
            return effect;
    }
    return std::nullopt;
}

TransitionEffect findOrDefault(const std::optional<QString>& id)
{
    // A missing, blank or unknown id ends as the default effect, so callers get a usable effect in
    // each case.
    return find(id).value_or(defaultEffect());
}

}

}
