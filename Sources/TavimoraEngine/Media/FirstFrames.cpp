/*
 * Decodes the opening pictures of videos on the thread pool and keeps them in a hash that only the
 * object's own thread touches. A request enters its entry before the work begins; the worker hands
 * its image back through a queued call, and the entry's serial decides whether it is still wanted.
 * Lookups compare the stored stamp with the file's present one. The size asked for at launch comes
 * through a mutex and condition variable, as the worker may need it before the screens are told.
 */
#include "Media/FirstFrames.h"

#include "Media/DirectDecode.h"

#include "Library/LibraryRules.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>

#include <condition_variable>
#include <mutex>

namespace tavimora {

FirstFrames& FirstFrames::instance()
{
    static FirstFrames* frames = new FirstFrames; // lives as long as the process: decodes may answer late
    return *frames;
}

QString FirstFrames::key(const QString& path, double seconds)
{
    return path + u'@' + QString::number(seconds, 'g', 17);
}

namespace {

std::mutex screensMutex;
std::condition_variable screensKnown;
// Guarded by screensMutex; a default QSize is invalid, which stands for "not told yet".
QSize screens;

}

void FirstFrames::setScreens(QSize largest)
{
    {
        std::lock_guard lock(screensMutex);
        screens = largest;
    }
    screensKnown.notify_all();
}

QSize FirstFrames::screensWhenKnown()
{
    std::unique_lock lock(screensMutex);
    // Returns at once when the size was set earlier. After the time limit the size is still
    // invalid, and the picture then keeps the frame's own size.
    screensKnown.wait_for(lock, std::chrono::milliseconds(kDecodeLimitMs), [] { return screens.isValid(); });
    return screens;
}

void FirstFrames::start(const QString& path, double seconds, QSize cover)
{
    decode(path, seconds, [cover] { return cover; });
}

void FirstFrames::startAtLaunch(const QString& path)
{
    const LibraryRules::FileVerdict what = LibraryRules::whatItIs(path);
    if (path.isEmpty() || what.kind != WallpaperKind::video || !what.playsAsIs)
        return;
    // Its header is read beside the picture, so the screens' load finds the clip measured.
    QThreadPool::globalInstance()->start([path] { DirectDecode::readTrack(path, kDecodeLimitMs); });
    // The function itself is passed, not its result, so the wait for the screens falls on the pool
    // thread and not on the caller.
    decode(path, 0, &FirstFrames::screensWhenKnown);
}

void FirstFrames::decode(const QString& path, double seconds, std::function<QSize()> cover)
{
    const QString k = key(path, seconds);
    if (current(path, seconds))
        return;
    for (auto it = m_entries.begin(); it != m_entries.end();)
        it = it->path == path ? m_entries.erase(it) : std::next(it);
    // Taken before the decode is queued, so that a change during the read shows as a difference
    // afterwards.
    const std::optional<MediaTools::FileStamp> stamp = MediaTools::fileStamp(path);
    const quint64 serial = ++m_serial;
    // Entered before the work starts, so a repeated request stops at the check above. A failed
    // decode leaves its entry with a null image and is not tried again while the file stays the
    // same.
    m_entries.insert(k, Entry{path, stamp, serial, false, QImage()});
    QThreadPool::globalInstance()->start([this, path, seconds, cover = std::move(cover), k, serial, stamp] {
        std::optional<QImage> image = DirectDecode::firstFrame(path, seconds, cover, kDecodeLimitMs);
        // A file replaced while it was read may have given the picture of either content: it gives none.
        if (MediaTools::fileStamp(path) != stamp)
            image.reset();
        QMetaObject::invokeMethod(
            this,
            [this, path, seconds, k, serial, image = std::move(image)] {
                // A file forgotten (or forgotten and asked again) while this ran gets nothing from it.
                const auto it = m_entries.find(k);
                if (it == m_entries.end() || it->serial != serial)
                    return;
                it->done = true;
                if (image && !image->isNull()) {
                    it->image = *image;
                    // Emitted after the image is stored, so a slot that calls frame() finds it; a
                    // failed decode emits nothing.
                    Q_EMIT ready(path, seconds);
                }
            },
            Qt::QueuedConnection);
    });
}

const FirstFrames::Entry* FirstFrames::current(const QString& path, double seconds) const
{
    const auto it = m_entries.constFind(key(path, seconds));
    if (it == m_entries.constEnd() || it->stamp != MediaTools::fileStamp(path))
        return nullptr;
    // Points into the hash: use it before the next insertion or removal.
    return &*it;
}

std::optional<QImage> FirstFrames::frame(const QString& path, double seconds) const
{
    const Entry* entry = current(path, seconds);
    if (!entry || entry->image.isNull())
        return std::nullopt;
    return entry->image;
}

bool FirstFrames::isKnown(const QString& path, double seconds) const
{
    return current(path, seconds) != nullptr;
}

void FirstFrames::forgetAllBut(const QSet<QString>& paths)
{
    // Work already running is not stopped; its answer finds no entry with its serial and is
    // dropped.
    for (auto it = m_entries.begin(); it != m_entries.end();)
        it = paths.contains(it->path) ? std::next(it) : m_entries.erase(it);
}

}
