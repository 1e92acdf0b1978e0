#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace tavimora::RendererMemo {

// The OpenGL renderer a launch read, kept with a description of the graphics stack it was read on (the
// display server, the GPUs, the driver files), so that the next launch on the same stack can pick its
// scene graph without waiting for the driver to load in a child first.

// The renderer remembered for `key`; none when the bytes are no memo, were written for another stack, or
// name no renderer. Only a renderer that was read is remembered: a failed read is tried again next time.
std::optional<QString> recall(const QByteArray& bytes, const QString& key);
QByteArray remember(const QString& key, const QString& renderer);

}
