#pragma once

#include "Rendering/TransitionEffect.h"

#include <QList>
#include <QString>

#include <optional>

namespace tavimora {

// The built-in effects. Each body is pure and may be called from any thread.
namespace BuiltInTransitions {
const TransitionEffect& crossBlend();
const TransitionEffect& fadeThroughBlack();
const TransitionEffect& wipeLeft();
const TransitionEffect& wipeRight();
const TransitionEffect& wipeUp();
const TransitionEffect& wipeDown();
const TransitionEffect& slideLeft();
const TransitionEffect& slideRight();
const TransitionEffect& slideUp();
const TransitionEffect& slideDown();
const TransitionEffect& zoomIn();
const TransitionEffect& zoomOut();
}

namespace TransitionRegistry {
// The built-in effects in the order the settings page lists them.
const QList<TransitionEffect>& all();
// "crossBlend".
const TransitionEffect& defaultEffect();
// Trimmed and compared without regard to letter case; none for none, a blank text or an unknown id.
std::optional<TransitionEffect> find(const std::optional<QString>& id);
TransitionEffect findOrDefault(const std::optional<QString>& id);
}

}
