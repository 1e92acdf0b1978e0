#pragma once

#include "Media/ImageWallpaper.h"

#include <QSize>
#include <QString>

#include <optional>
#include <variant>

namespace tavimora::FirstPicture {

// The picture a launch is about to show, decoded on a worker thread from the moment its path is known, so
// that the decode runs beside the application's own start instead of after it.

// Starts decoding `path` as `ImageWallpaper::loadFirst` does when the screens would decode it as a picture
// (not a web page, not a video that plays as it is), a still scaled to cover `covering`. One at a time: a
// later start replaces an earlier one.
void start(const QString& path, QSize covering = {});
// The decode started for `path`, waiting for it when it is still running (never call it on the window's
// thread); none when none was started for that path, the file changed since, or a still was decoded
// smaller than `covering`. Answers once.
std::optional<std::variant<DecodedImage, ImageWallpaper::LoadError>> take(const QString& path,
                                                                          QSize covering = {});
// Drops a decode no one took (the launch showed something else).
void forget();
// The decodes started and still running, taken or not; for tests, whose process must not end under one.
int underWay();

}
