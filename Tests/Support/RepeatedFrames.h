#pragma once

#include <QByteArray>

namespace tavimora::test {

// `webp`, an animation as ffmpeg's encoder wrote it, with its frames repeated `times` in turn: frames as
// the encoder draws them (partial, blended over those before, each pass opening on a whole canvas) without
// encoding more of them.
QByteArray repeatedFrames(const QByteArray& webp, int times);

}
