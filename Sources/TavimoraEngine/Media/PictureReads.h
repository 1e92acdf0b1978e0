#pragma once

#include "Media/DecodedImage.h"
#include "Media/ImageWallpaper.h"

#include <QSize>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

class QObject;

namespace tavimora {

// How the screens and the screen saver read a picture: its first frame on a thread of its own, so it shows
// at once, then an animation's other frames on another for their delays and samples, never on the thread
// that shows them or answers input. The threads are never waited for (a read of a stalled file does not
// come back), but at the process's end (`endAll`); an answer comes back on the owner's thread while the
// owner lives and the reads were not stopped, and is dropped otherwise.
class PictureReads
{
public:
    using First = std::variant<DecodedImage, ImageWallpaper::LoadError>;
    using Learned = std::function<void(const DecodedImage&, const std::optional<ImageWallpaper::LoadError>&)>;

    explicit PictureReads(QObject* owner);
    // Stops: nothing answers after.
    ~PictureReads();
    PictureReads(const PictureReads&) = delete;
    PictureReads& operator=(const PictureReads&) = delete;

    // `ImageWallpaper::loadFirst`, or the launch's early decode of the same picture (`FirstPicture`).
    void readFirst(const QString& path, QSize covering, std::function<void(const First&)> done);
    // `ImageWallpaper::learnFrames` of a copy of `image`, which ends at the next frame once `cancel` is set
    // or the reads are stopped. Each frame read is added to `progress` (finished with the pass), and
    // `progressed` is told on the owner's thread, one word on its way at a time.
    void learnFrames(const DecodedImage& image, std::shared_ptr<std::atomic<bool>> cancel, Learned done,
                     std::shared_ptr<LearnedFrames> progress = {}, std::function<void()> progressed = {});
    // Every read under way stops at its next frame and none answers any more.
    void stop();

    // At the process's end, before Qt is torn down under them: every read of the process stops at its next
    // frame, none starts after, and this waits up to `waitMs` for their threads to end. Whether none runs
    // any more; where one still does, the process must end without running its exit handlers.
    static bool endAll(int waitMs);

private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
};

}
