#include "Media/PictureReads.h"

#include "Media/FirstPicture.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QThreadPool>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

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

// The read threads of the process, counted so that its end can wait for them.
struct Running
{
    std::mutex mutex;
    std::condition_variable ended;
    int threads = 0;
    std::atomic<bool> ending = false;
};

Running& running()
{
    // Never destroyed: a thread still reading when the process exits may yet count itself out.
    static Running* const all = new Running;
    return *all;
}

// Neither the global pool's end nor a stop may wait on a picture; only the process's end does, and that
// for a while.
void runAside(std::function<void()> work)
{
    Running& all = running();
    {
        std::lock_guard lock(all.mutex);
        if (all.ending)
            return;
        ++all.threads;
    }
    auto counted = [work = std::move(work), &all]() mutable {
        // What the read holds goes before it counts itself out.
        std::exchange(work, {})();
        std::lock_guard lock(all.mutex);
        --all.threads;
        all.ended.notify_all();
    };
    try {
        std::thread(counted).detach();
    } catch (const std::system_error&) {
        QThreadPool::globalInstance()->start(std::move(counted));
    }
}

}

bool PictureReads::endAll(int waitMs)
{
    Running& all = running();
    std::unique_lock lock(all.mutex);
    all.ending = true;
    return all.ended.wait_for(lock, std::chrono::milliseconds(std::max(waitMs, 0)),
                              [&] { return all.threads == 0; });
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
                return (cancel && cancel->load()) || shared->stopped.load() || running().ending.load();
            },
            progress.get());
        if (progress)
            progress->finish(failed.has_value());
        Shared::post(shared, [done, learned, failed] { done(*learned, failed); });
    });
}

}
