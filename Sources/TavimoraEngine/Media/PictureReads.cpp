#include "Media/PictureReads.h"

#include "Media/FirstPicture.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QThreadPool>

#include <mutex>
#include <system_error>
#include <thread>

namespace tavimora {

struct PictureReads::Shared
{
    std::mutex mutex;
    QPointer<QObject> owner;
    std::atomic<bool> stopped = false;

    // Runs `work` on the owner's thread, unless the reads stopped by then.
    static void post(const std::shared_ptr<Shared>& shared, std::function<void()> work)
    {
        std::lock_guard lock(shared->mutex);
        if (!shared->owner || shared->stopped)
            return;
        QMetaObject::invokeMethod(
            shared->owner.data(),
            [shared, work = std::move(work)] {
                if (!shared->stopped)
                    work();
            },
            Qt::QueuedConnection);
    }
};

namespace {

// Neither the process's end nor the global pool's may wait on a picture.
void runAside(std::function<void()> work)
{
    try {
        std::thread(std::move(work)).detach();
    } catch (const std::system_error&) {
        QThreadPool::globalInstance()->start(std::move(work));
    }
}

}

PictureReads::PictureReads(QObject* owner) : m_shared(std::make_shared<Shared>())
{
    m_shared->owner = owner;
}

PictureReads::~PictureReads()
{
    stop();
}

void PictureReads::stop()
{
    std::lock_guard lock(m_shared->mutex);
    m_shared->stopped = true;
    m_shared->owner.clear();
}

void PictureReads::readFirst(const QString& path, QSize covering, std::function<void(const First&)> done)
{
    runAside([shared = m_shared, path, covering, done = std::move(done)] {
        // The launch's picture may have been decoding since the process began.
        auto early = FirstPicture::take(path, covering);
        auto decoded =
            std::make_shared<First>(early ? std::move(*early) : ImageWallpaper::loadFirst(path, covering));
        Shared::post(shared, [done, decoded] { done(*decoded); });
    });
}

void PictureReads::learnFrames(const DecodedImage& image, std::shared_ptr<std::atomic<bool>> cancel,
                               Learned done, std::shared_ptr<LearnedFrames> progress,
                               std::function<void()> progressed)
{
    auto learned = std::make_shared<DecodedImage>(image);
    runAside([shared = m_shared, learned, cancel = std::move(cancel), done = std::move(done),
              progress = std::move(progress), progressed = std::move(progressed)] {
        auto told = std::make_shared<std::atomic<bool>>(false);
        const auto tell = [&] {
            if (!progress || !progressed || progress->learned() == 0 || told->exchange(true))
                return;
            Shared::post(shared, [told, progressed] {
                told->store(false);
                progressed();
            });
        };
        const std::optional<ImageWallpaper::LoadError> failed = ImageWallpaper::learnFrames(
            *learned,
            [&] {
                tell();
                return (cancel && cancel->load()) || shared->stopped.load();
            },
            progress.get());
        if (progress)
            progress->finish(failed.has_value());
        Shared::post(shared, [done, learned, failed] { done(*learned, failed); });
    });
}

}
