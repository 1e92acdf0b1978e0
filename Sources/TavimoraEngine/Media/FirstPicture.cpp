#include "Media/FirstPicture.h"

#include "Library/LibraryRules.h"

#include <QDateTime>
#include <QFileInfo>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace tavimora::FirstPicture {

namespace {

using Result = std::variant<DecodedImage, ImageWallpaper::LoadError>;

struct Decode
{
    QString path;
    // The file as it was when the decode began: a file replaced since is read again.
    qint64 size = -1;
    QDateTime modified;
    QSize covering;
    std::mutex mutex;
    std::condition_variable finished;
    std::optional<Result> result;
};

std::mutex& currentMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<Decode>& current()
{
    static std::shared_ptr<Decode> decode;
    return decode;
}

std::atomic<int>& running()
{
    static std::atomic<int> count{0};
    return count;
}

}

void start(const QString& path, QSize covering)
{
    const LibraryRules::FileVerdict what = LibraryRules::whatItIs(path);
    if (path.isEmpty() || what.kind == WallpaperKind::web ||
        (what.kind == WallpaperKind::video && what.playsAsIs))
        return;
    auto decode = std::make_shared<Decode>();
    decode->path = path;
    const QFileInfo file(path);
    decode->size = file.size();
    decode->modified = file.lastModified();
    decode->covering = covering;
    {
        std::lock_guard lock(currentMutex());
        current() = decode;
    }
    // A thread of its own, never waited for by the quit: a read of a stalled file does not come back.
    const auto work = [decode]() mutable {
        Result result = ImageWallpaper::loadFirst(decode->path, decode->covering);
        {
            std::lock_guard lock(decode->mutex);
            decode->result = std::move(result);
            decode->finished.notify_all();
        }
        // A decode forgotten is let go here, before it counts as finished.
        decode.reset();
        --running();
    };
    ++running();
    try {
        std::thread(work).detach();
    } catch (const std::system_error&) {
        --running();
        forget();
    }
}

std::optional<Result> take(const QString& path, QSize covering)
{
    std::shared_ptr<Decode> decode;
    {
        std::lock_guard lock(currentMutex());
        if (!current() || current()->path != path)
            return std::nullopt;
        decode = std::exchange(current(), nullptr);
    }
    std::unique_lock lock(decode->mutex);
    decode->finished.wait(lock, [&] { return decode->result.has_value(); });
    const QFileInfo file(path);
    if (file.size() != decode->size || file.lastModified() != decode->modified)
        return std::nullopt;
    // A still decoded for smaller screens than these is decoded again.
    const auto* image = std::get_if<DecodedImage>(&*decode->result);
    const bool small =
        decode->covering.isValid() && (!covering.isValid() || covering.width() > decode->covering.width() ||
                                       covering.height() > decode->covering.height());
    if (image && !image->isAnimated() && small && image->first.size() != QSize(image->width, image->height))
        return std::nullopt;
    return std::move(decode->result);
}

void forget()
{
    std::lock_guard lock(currentMutex());
    current().reset();
}

int underWay()
{
    return running();
}

}
