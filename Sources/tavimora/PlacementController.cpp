#include "PlacementController.h"

#include <utility>

#include "AppDelegate.h"
#include "AppLog.h"
#include "PlaybackModes.h"
#include "PlaylistRunner.h"

#include "Diagnostics/Redact.h"
#include "Library/LibraryRules.h"
#include "Library/Playable.h"
#include "Playback/RuleText.h"
#include "Desktop/ScreenName.h"
#include "Media/DirectDecode.h"
#include "Media/FirstFrames.h"
#include "Media/FrameStream.h"
#include "Surfaces/ContentItem.h"
#include "Media/ImageWallpaper.h"
#include "Media/LibraryThumbnails.h"
#include "Media/MediaTools.h"
#include "Media/PlayerLayer.h"
#include "Media/VideoWallpaper.h"
#include "App/Settings.h"
#include "Sound.h"
#include "Surfaces/DisplayInfo.h"
#include "Surfaces/ScreenSurface.h"
#include "Surfaces/WallpaperSession.h"
#include "Web/WebWallpaper.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QThreadPool>
#include <QTimeZone>
#include <QTimer>

#include <atomic>
#include <cmath>
#include <limits>

namespace tavimora {

namespace {

// Past this the measurement has no answer, and a player opening the clip decides.
constexpr int kMeasureLimitMs = 15000;

QString fileName(const QString& path)
{
    return Redact::fileName(path);
}

QString stableIDOf(ScreenSurface* surface)
{
    return surface && surface->screen() ? ScreenIdentity::stableID(surface->screen()) : QString();
}

}

struct PlacementController::LoadRun
{
    QList<QString> paths;
    qsizetype next = 0;
    bool handOver = false;
    std::function<void()> done;
    QSet<QString> failed;     // tried once in this load and could not be read
    QSet<QString> unreadable; // the pictures among them
};

// The working values of one pass.
struct PlacementController::Pass
{
    QList<QString> order;                          // stable IDs in screen order
    QMap<QString, PlacementState::Screen> records; // by stable ID
    QMap<QString, QString> shownItems;             // stable ID to item id
    QSet<QString> screensWithPage;
    QSet<VideoWallpaper*> prepared;
    QMap<QString, bool> handingOver; // screens whose transition this pass began
    QList<QString> starved;          // screens the decoder ceiling left empty
    QMap<QString, std::optional<WallpaperContent>> incoming;
};

PlacementController::PlacementController(AppDelegate& delegate) : m_delegate(delegate)
{
    connect(&FirstFrames::instance(), &FirstFrames::ready, this, &PlacementController::firstFrameReady);
}

PlacementController::~PlacementController()
{
    m_pictureReads.stop();
    releaseAll();
}

// ---- The content load.

void PlacementController::loadEverything(bool handOver, std::function<void()> done)
{
    const DisplayReadBatch screensReadOnce;
    m_delegate.playlistRunner().startPlaylists();
    auto run = std::make_shared<LoadRun>();
    run->handOver = handOver;
    run->done = std::move(done);
    if (m_delegate.content())
        run->paths.append(*m_delegate.content());
    for (ScreenSurface* surface : m_delegate.session().surfaces())
        if (const auto url = contentURL(surface))
            run->paths.append(record(*url).path);
    continueLoad(run);
}

void PlacementController::continueLoad(const std::shared_ptr<LoadRun>& run)
{
    const DisplayReadBatch screensReadOnce;
    while (run->next < run->paths.size()) {
        const QString path = run->paths.at(run->next++);
        // Decoded once a load, but said as often as a screen or the shared wallpaper names it.
        if (run->unreadable.contains(path)) {
            pictureUnreadable(path);
            continue;
        }
        // A still decoded for smaller screens or a wider crop than now is decoded again.
        if (const auto still = stills.constFind(path);
            still != stills.cend() && !ImageWallpaper::covers(*still, stillCover(path)))
            stills.erase(still);
        if (stills.contains(path) || (videoSizes.contains(path) && !videoSizes.value(path).isEmpty()) ||
            run->failed.contains(path))
            continue;
        // A clip that could not be shown is tried again only once its file changed: one that was being
        // written or replaced may read now.
        if (stillRefused(path)) {
            run->failed.insert(path);
            continue;
        }
        const LibraryRules::FileVerdict what = LibraryRules::whatItIs(path);
        if (what.kind == WallpaperKind::web)
            continue;
        // Videos in other containers are repackaged on import; given by path, they are tried as pictures.
        if (what.kind == WallpaperKind::video && what.playsAsIs) {
            // At launch the screens' first rebuild and the launch itself load at once: a measurement
            // already on its way serves both.
            if (const auto waiting = m_measuring.find(path); waiting != m_measuring.end()) {
                waiting->append(run);
                return;
            }
            m_measuring.insert(path, {run});
            // Its first picture is decoded meanwhile, to be shown until the player has one of its own.
            if (const WallpaperContent content = record(path); content.path == path)
                FirstFrames::instance().start(path, content.trimStart, coverSize());
            // The header alone gives the size, read in-process off this thread; starting a player (or a
            // tool) only to measure would cost the first frame.
            QPointer<PlacementController> self(this);
            QThreadPool::globalInstance()->start([self, path] {
                const MediaTools::VideoProbe probe = DirectDecode::measure(path, kMeasureLimitMs);
                QMetaObject::invokeMethod(
                    qApp,
                    [self, path, probe] {
                        if (!self)
                            return;
                        // A failed read is said as the system's error, not as a file without a video.
                        if (probe.answered)
                            self->measured(path, probe.track ? probe.track->displaySize : QSize(0, 0),
                                           probe.error.isEmpty()
                                               ? QStringLiteral("it has no video track that can be played")
                                               : probe.error);
                        else
                            self->measureWithPlayer(path);
                    },
                    Qt::QueuedConnection);
            });
            return;
        }
        // A picture is decoded off this thread; the load goes on when its first frame is in.
        if (const auto waiting = m_decoding.find(path); waiting != m_decoding.end()) {
            waiting->append(run);
        } else {
            m_decoding.insert(path, {run});
            decodePicture(path);
        }
        waitForPicture(path, run);
        return;
    }
    reapply(run->handOver);
    m_delegate.refreshMenu();
    m_delegate.publishPlayback();
    rememberWallpaper();
    if (run->done)
        run->done();
}

// ---- Pictures, off the window's thread.

void PlacementController::decodePicture(const QString& path)
{
    m_pictureReads.readFirst(path, stillCover(path), [this, path](const PictureReads::First& decoded) {
        pictureDecoded(path, decoded);
    });
}

void PlacementController::waitForPicture(const QString& path, const std::shared_ptr<LoadRun>& run)
{
    // A load does not wait for ever on one picture: the other screens are placed, and this one when its
    // picture comes.
    QPointer<PlacementController> self(this);
    std::weak_ptr<LoadRun> weak = run;
    QTimer::singleShot(kMeasureLimitMs, this, [self, path, weak] {
        const std::shared_ptr<LoadRun> run = weak.lock();
        if (!self || !run || self->m_delegate.ending())
            return;
        const auto waiting = self->m_decoding.find(path);
        if (waiting == self->m_decoding.end() || !waiting->contains(run))
            return;
        waiting->removeAll(run);
        self->m_placeWhenDecoded.insert(path);
        log(QStringLiteral("still reading ") + fileName(path) +
            QStringLiteral("; placing the other screens"));
        run->failed.insert(path);
        self->continueLoad(run);
    });
}

void PlacementController::pictureDecoded(const QString& path,
                                         const std::variant<DecodedImage, ImageWallpaper::LoadError>& decoded)
{
    if (m_delegate.ending())
        return;
    const QList<std::shared_ptr<LoadRun>> runs = m_decoding.take(path);
    const bool late = m_placeWhenDecoded.remove(path);
    if (const auto* image = std::get_if<DecodedImage>(&decoded)) {
        stills.insert(path, *image);
        learnFrames(*image);
    } else if (const auto& error = std::get<ImageWallpaper::LoadError>(decoded);
               error.kind == ImageWallpaper::LoadError::Kind::tooLarge) {
        for (const std::shared_ptr<LoadRun>& waiting : runs)
            waiting->failed.insert(path);
        failedToLoad(path, error.reason);
        refuse(path);
    } else {
        for (const std::shared_ptr<LoadRun>& waiting : runs) {
            waiting->failed.insert(path);
            waiting->unreadable.insert(path);
        }
        pictureUnreadable(path);
        tellCannotShow(path, QStringLiteral("its picture cannot be read"));
    }
    QPointer<PlacementController> self(this);
    for (const std::shared_ptr<LoadRun>& waiting : runs)
        if (self)
            continueLoad(waiting);
    // The loads that stopped waiting have placed the other screens: this one is placed now.
    if (late && self && std::holds_alternative<DecodedImage>(decoded)) {
        reapply(false);
        m_delegate.refreshMenu();
        m_delegate.publishPlayback();
    }
}

void PlacementController::learnFrames(const DecodedImage& image)
{
    if (image.framesToLearn < 2)
        return;
    if (m_learning.contains(image.path)) {
        // Read again while its pass goes on: the screens play from that pass.
        if (const auto shown = stills.find(image.path); shown != stills.end())
            shown->learning = m_learnedSoFar.value(image.path);
        return;
    }
    auto stop = std::make_shared<std::atomic<bool>>(false);
    m_learning.insert(image.path, stop);
    // The screens play the frames as they are learned.
    auto progress = std::make_shared<LearnedFrames>(image.framesToLearn);
    m_learnedSoFar.insert(image.path, progress);
    if (const auto shown = stills.find(image.path); shown != stills.end())
        shown->learning = progress;
    DecodedImage read = image;
    read.learning.reset();
    m_pictureReads.learnFrames(
        read, stop,
        [this, stop, progress](const DecodedImage& learned,
                               const std::optional<ImageWallpaper::LoadError>& failed) {
            framesLearned(learned, failed, stop, progress);
        },
        progress,
        [this, stop, progress, path = image.path] {
            const auto shown = stills.constFind(path);
            if (!stop->load() && shown != stills.cend() && shown->learning == progress)
                letFramesShow(path, *progress);
        });
}

void PlacementController::framesLearned(const DecodedImage& image,
                                        const std::optional<ImageWallpaper::LoadError>& failed,
                                        const std::shared_ptr<std::atomic<bool>>& stop,
                                        const std::shared_ptr<LearnedFrames>& progress)
{
    if (const auto it = m_learning.constFind(image.path); it != m_learning.cend() && *it == stop) {
        m_learning.remove(image.path);
        m_learnedSoFar.remove(image.path);
    }
    const auto shown = stills.find(image.path);
    // Only for the picture as the screens still have it: a file read again since has its own pass.
    if (m_delegate.ending() || stop->load() || shown == stills.end() || shown->framesToLearn < 2 ||
        shown->fileSize != image.fileSize || shown->modified != image.modified)
        return;
    if (failed) {
        // What showed of it stays where it stands.
        log(QStringLiteral("could not read the frames of ") + fileName(image.path) +
            QStringLiteral("; it stands where it is"));
        shown->framesToLearn = 0;
        shown->learning.reset();
        return;
    }
    // The decoded first frame stays; the loops playing it go on, now whole, once the flash guard has
    // judged the whole loop as every pass does. Screens placed from a read that had no part in this pass
    // are placed again.
    const bool playing = shown->learning == progress;
    const QImage first = shown->first;
    *shown = image;
    shown->first = first;
    if (!m_toldMoving.remove(image.path))
        log(QStringLiteral("picture: ") + fileName(image.path) + QStringLiteral(" moves, ") +
            QString::number(image.frameCount()) + QStringLiteral(" frames"));
    if (playing) {
        if (refreshFlashGuard)
            refreshFlashGuard();
        letFramesShow(image.path, *progress);
    } else {
        reapply(false);
    }
    m_delegate.refreshMenu();
}

void PlacementController::letFramesShow(const QString& path, const LearnedFrames& learned)
{
    if (m_delegate.ending() || learned.failed())
        return;
    const QList<double> delays = learned.delays();
    if (delays.isEmpty())
        return;
    for (ScreenSurface* surface : m_delegate.session().surfaces()) {
        const QString id = stableIDOf(surface);
        const auto content = shownByScreen.constFind(id);
        if (content == shownByScreen.cend() || content->path != path || !surface->contentItem())
            continue;
        const std::optional<ContentItem::FrameAnimation> animation =
            surface->contentItem()->animation(QStringLiteral("tavimora.frames"));
        if (!animation || !animation->frames)
            continue;
        const std::optional<FrameStream::Learning> playing = animation->frames->learning();
        if (!playing || playing->whole)
            continue;
        const int known = int(delays.size());
        const int judged = std::clamp(framesJudged ? framesJudged(id, *content, learned) : known, 1, known);
        animation->frames->setShowable(delays.mid(0, judged), learned.done() && judged >= known);
        if (judged > 1 && !m_toldMoving.contains(path)) {
            m_toldMoving.insert(path);
            log(QStringLiteral("picture: ") + fileName(path) + QStringLiteral(" moves, ") +
                QString::number(learned.expected()) + QStringLiteral(" frames"));
        }
    }
}

void PlacementController::measureWithPlayer(const QString& path)
{
    if (m_delegate.ending())
        return;
    // No answer in time says nothing about the file: a player opens it, and its own status decides.
    auto* video = new VideoWallpaper(path, this);
    QPointer<PlacementController> self(this);
    video->load([self, video, path](const Result<QSize>& loaded) {
        video->stop();
        video->deleteLater();
        if (self)
            self->measured(path, loaded.ok() ? *loaded : QSize(0, 0),
                           loaded.ok() ? QString() : loaded.error());
    });
}

void PlacementController::measured(const QString& path, QSize size, const QString& reasonIfNone)
{
    // A measurement the quit cut short says nothing of the clip, and nothing is placed any more.
    if (m_delegate.ending())
        return;
    if (size.isEmpty()) {
        failedToLoad(path, reasonIfNone);
        refuse(path);
    }
    videoSizes.insert(path, size);
    const QList<std::shared_ptr<LoadRun>> runs = m_measuring.take(path);
    for (const std::shared_ptr<LoadRun>& waiting : runs)
        if (size.isEmpty())
            waiting->failed.insert(path);
    QPointer<PlacementController> self(this);
    for (const std::shared_ptr<LoadRun>& waiting : runs)
        if (self)
            continueLoad(waiting);
}

void PlacementController::refuse(const QString& path)
{
    m_refused.insert(path, MediaTools::fileStamp(path));
}

bool PlacementController::stillRefused(const QString& path)
{
    const auto it = m_refused.find(path);
    if (it == m_refused.end())
        return false;
    if (*it == MediaTools::fileStamp(path))
        return true;
    m_refused.erase(it);
    return false;
}

void PlacementController::failedToLoad(const QString& path, const QString& reason)
{
    // The screen stays empty; the log and the user hear why, and the wallpaper is not called playing.
    log(QStringLiteral("could not read ") + fileName(path) + QStringLiteral(": ") + reason);
    tellCannotShow(path, reason);
}

void PlacementController::pictureUnreadable(const QString& path)
{
    log(QStringLiteral("could not read ") + fileName(path));
}

void PlacementController::tellCannotShow(const QString& path, const QString& reason)
{
    if (const auto item = m_delegate.library().findByAbsolutePath(path))
        m_delegate.model().setNotice(AppModel::Notice::problem(
            item->title + QStringLiteral(" could not be shown \u2014 ") + reason + u'.'));
}

void PlacementController::videoFailed(VideoWallpaper* video, const QString& reason)
{
    bool shown = false;
    for (const QPointer<VideoWallpaper>& placed : std::as_const(videosByScreen))
        shown = shown || placed == video;
    // A video no screen shows any more (replaced, or leaving in a transition) fails unseen; so does one
    // whose load the quit cut short.
    if (!video || !shown || reason == VideoWallpaper::stoppedBeforeOpenText() || m_delegate.ending())
        return;
    const QString path = video->path();
    // Every screen's wait for the same load hears the same failure: it is said once.
    if (const auto known = videoSizes.constFind(path); known != videoSizes.cend() && known->isEmpty())
        return;
    // Told also for a file given by its path: the screens showed its first picture, as if it played.
    log(QStringLiteral("could not read ") + fileName(path) + QStringLiteral(": ") + reason);
    const auto item = m_delegate.library().findByAbsolutePath(path);
    m_delegate.model().setNotice(AppModel::Notice::problem((item ? item->title : fileName(path)) +
                                                           QStringLiteral(" could not be shown \u2014 ") +
                                                           reason + u'.'));
    // Measured as nothing, it is placed nowhere; the pass below lets go of its decoder and its early
    // picture, and the model and the report stop calling it shown.
    videoSizes.insert(path, QSize(0, 0));
    refuse(path);
    QPointer<PlacementController> self(this);
    QTimer::singleShot(0, this, [self] {
        if (!self)
            return;
        self->reapply(false);
        self->m_delegate.refreshMenu();
    });
}

// ---- Which content a file stands for.

WallpaperContent PlacementController::record(const QString& path) const
{
    WallpaperLibrary& library = m_delegate.library();
    const auto item = library.findByAbsolutePath(path);
    if (!item)
        return WallpaperContent::file(path, m_delegate.model().fit());
    if (item->kind == WallpaperKind::video && item->pingPongEnabled && usablePingPongCopy) {
        if (const auto copy = usablePingPongCopy(*item)) {
            WallpaperContent content = WallpaperContent::from(*item, *copy);
            content.trimStart = 0;
            content.trimEnd = std::numeric_limits<double>::infinity();
            return content;
        }
    }
    if (builtUpscaledCopy)
        if (const auto copy = builtUpscaledCopy(*item))
            return WallpaperContent::from(*item, *copy);
    return WallpaperContent::from(*item, path);
}

std::optional<LibraryItem> PlacementController::showingItem() const
{
    if (!m_delegate.content())
        return std::nullopt;
    return m_delegate.library().findByAbsolutePath(*m_delegate.content());
}

QMap<QString, Playlist> PlacementController::playlists() const
{
    QMap<QString, Playlist> byName;
    for (const Playlist& playlist : m_delegate.model().playlists())
        byName.insert(playlist.name, playlist);
    return byName;
}

std::optional<MonitorAssignment> PlacementController::effectiveAssignment(const QString& stableID) const
{
    return MonitorAssignments::effectiveFor(m_delegate.model().assignments(),
                                            m_delegate.session().stableIDs(), stableID);
}

// ---- The decoder pool.

DecoderPool<VideoWallpaper*>& PlacementController::decoders()
{
    if (!m_decoders) {
        QPointer<PlacementController> self(this);
        m_decoders = std::make_unique<DecoderPool<VideoWallpaper*>>(
            decoderCeiling,
            [self](const QString& key) -> VideoWallpaper* { return self ? self->openDecoder(key) : nullptr; },
            [self](VideoWallpaper* video) {
                if (self)
                    self->disposeDecoder(video);
                else if (video) {
                    video->stop();
                    video->deleteLater();
                }
            });
    }
    return *m_decoders;
}

VideoWallpaper* PlacementController::openDecoder(const QString& key)
{
    const auto it = contentForSourceKey.constFind(key);
    if (it == contentForSourceKey.constEnd())
        return nullptr;
    auto* video = new VideoWallpaper(it->path, this);
    video->setTrim(it->trim());
    connect(video, &VideoWallpaper::failed, this,
            [this, video](const QString& reason) { videoFailed(video, reason); });
    QString line = QStringLiteral("decoder opened for ") + fileName(it->path);
    if (!it->trim().isWholeClip(std::numeric_limits<double>::infinity()))
        line += QString::asprintf(" (trimmed %.2f..%.2f)", it->trimStart, it->trimEnd);
    log(line);
    return video;
}

void PlacementController::disposeDecoder(VideoWallpaper* video)
{
    if (video) {
        video->stop();
        video->deleteLater();
    }
    log(QStringLiteral("decoder released"));
}

void PlacementController::releaseAll()
{
    // Quitting: a picture still being read is no longer waited for, and stops at its next frame.
    m_pictureReads.stop();
    if (m_decoders)
        m_decoders->releaseAll();
    heldKeys.clear();
    videosByScreen.clear();
    videoLayersByScreen.clear();
    for (auto it = webByScreen.begin(); it != webByScreen.end(); ++it)
        if (it->page) {
            it->page->tearDown();
            it->page->deleteLater();
        }
    webByScreen.clear();
}

// ---- The placement pass.

std::optional<WallpaperContent> PlacementController::incomingFor(ScreenSurface* surface)
{
    const auto url = contentURL(surface);
    if (!url)
        return std::nullopt;
    return record(*url);
}

void PlacementController::clearSurface(ScreenSurface* surface)
{
    ContentItem* item = surface->contentItem();
    if (item) {
        item->removeSublayers();
        item->removeAllAnimations();
        item->setContents(QImage());
    }
    const AccessibilitySettings& look = m_delegate.model().accessibility();
    surface->applyAppearance(look.dim, look.saturation, 0);
}

void PlacementController::reapply(bool handOver)
{
    // Every step names the screens again; the X server is asked about each once per pass.
    const DisplayReadBatch screensReadOnce;
    Pass pass;
    // 1. Reset.
    const QList<QString> oldHeld = heldKeys;
    heldKeys.clear();
    const QList<ScreenSurface*> surfaces = m_delegate.session().surfaces();
    for (ScreenSurface* surface : surfaces)
        pass.order.append(stableIDOf(surface));
    for (auto it = shownByScreen.begin(); it != shownByScreen.end();)
        it = pass.order.contains(it.key()) ? std::next(it) : shownByScreen.erase(it);
    const QMap<QString, QPointer<VideoWallpaper>> leavingVideos = videosByScreen;
    const QMap<QString, QPointer<PlayerLayer>> leavingLayers = videoLayersByScreen;
    videosByScreen.clear();
    videoLayersByScreen.clear();
    heldOnFrame.clear();
    m_earlyFrameOn.clear();
    for (const QPointer<QQuickItem>& layer : std::as_const(frameLayers))
        delete layer.data();
    frameLayers.clear();
    ++rebuildGeneration;
    animations.clear();

    // 2. Incoming content; transitions capture the old picture before any screen changes.
    for (int i = 0; i < surfaces.size(); ++i) {
        const QString& id = pass.order.at(i);
        const auto incoming = incomingFor(surfaces.at(i));
        pass.incoming.insert(id, incoming);
        if (!handOver && transitions)
            transitions->switchNow(id);
        if (handOver && transitions)
            pass.handingOver.insert(id, transitions->begin(surfaces.at(i), id, incoming,
                                                           leavingVideos.value(id).data(),
                                                           leavingLayers.value(id).data()));
    }
    // A refusal lasts while something still names the clip: chosen again later, it is tried again.
    QSet<QString> named;
    if (m_delegate.content())
        named.insert(*m_delegate.content());
    for (const std::optional<WallpaperContent>& content : std::as_const(pass.incoming))
        if (content)
            named.insert(content->path);
    for (auto it = m_refused.begin(); it != m_refused.end();)
        it = named.contains(it.key()) ? std::next(it) : m_refused.erase(it);

    // 3. Placement, screen by screen.
    for (int i = 0; i < surfaces.size(); ++i) {
        const QString& id = pass.order.at(i);
        placeScreen(pass, surfaces.at(i), id, pass.incoming.value(id), pass.handingOver.value(id));
    }

    // 4. Transitions waiting for content that will not come.
    if (transitions)
        for (const QString& id : std::as_const(pass.order))
            if (!shownByScreen.contains(id) && transitions->isRunning(id))
                transitions->startAtOnce(id, QStringLiteral("nothing to wait for"));

    // 5–7. Report, model and follow-ups.
    publishPass(pass);
    if (refreshFlashGuard)
        refreshFlashGuard();
    planSaver();
    QSet<QString> waiting;
    for (const QString& id : std::as_const(pass.starved))
        if (const auto& content = pass.incoming.value(id))
            waiting.insert(content->path);
    forgetUnusedDecodes(waiting);
    m_delegate.playbackModes().applyModes(m_delegate.decision());

    // 8. Give back the previous pass's references only now, so a source shown again stays open.
    for (const QString& key : oldHeld)
        decoders().release(key);

    // Screens the ceiling left empty while the leaving sources still held their decoders get them now.
    if (!pass.starved.isEmpty() && m_decoders && m_decoders->liveCount() < m_decoders->ceiling()) {
        const QList<QString> starved = pass.starved;
        pass.starved.clear();
        for (const QString& id : starved) {
            const qsizetype index = pass.order.indexOf(id);
            if (index < 0)
                continue;
            ScreenSurface* surface = surfaces.at(index);
            pass.records.remove(id);
            placeScreen(pass, surface, id, pass.incoming.value(id), false);
        }
        publishPass(pass);
        // The videos placed just now need the guard's sampler and a line in the saver's plan as well.
        if (refreshFlashGuard)
            refreshFlashGuard();
        planSaver();
        m_delegate.playbackModes().applyModes(m_delegate.decision());
    }

    // 9. Pages of screens that got none in this pass.
    closeUnusedPages(pass.screensWithPage);
}

void PlacementController::placeScreen(Pass& pass, ScreenSurface* surface, const QString& id,
                                      const std::optional<WallpaperContent>& incoming, bool handingOver)
{
    const auto start = [&](const QString& reason) {
        if (handingOver && transitions)
            transitions->startAtOnce(id, reason);
    };
    shownByScreen.remove(id);
    clearSurface(surface);
    if (!incoming) {
        surface->applyMirror(false, false);
        surface->hide();
        return;
    }
    const WallpaperContent& content = *incoming;
    const AppModel& model = m_delegate.model();
    surface->show();
    if (content.kind != WallpaperKind::web) {
        double sharpen = m_delegate.settings().enhance.enhance().sharpness;
        if (content.itemID)
            if (const auto item = m_delegate.library().find(*content.itemID))
                if (const auto own = item->enhance())
                    sharpen = own->sharpness;
        surface->applyAppearance(model.accessibility().dim, model.accessibility().saturation, sharpen);
    }
    const std::optional<CropRect> crop = content.cropFor(id);

    QString line = QStringLiteral("screen ") + id + QStringLiteral(" -> ") + fileName(content.path);
    const auto assignment = effectiveAssignment(id);
    if (assignment && assignment->paused)
        line += QStringLiteral(" (held still by its assignment)");
    line += QStringLiteral(" fit=") + toString(content.fit);
    if (crop)
        line += QString::asprintf(" crop=%.3f,%.3f,%.3f,%.3f", crop->x, crop->y, crop->width, crop->height);
    if (content.isMirrored())
        line += QStringLiteral(" mirror=") + (content.mirrorHorizontal ? QStringLiteral("h") : QString()) +
                (content.mirrorVertical ? QStringLiteral("v") : QString());
    log(line);
    surface->applyMirror(content.mirrorHorizontal, content.mirrorVertical);

    const QSize surfaceSize = surface->pixelSize();
    const auto makeRecord = [&](qint64 width, qint64 height, const QString& fit, bool mirrored) {
        PlacementState::Screen record;
        record.displayID = ScreenIdentity::displayID(surface->screen());
        record.surface = {surfaceSize.width(), surfaceSize.height()};
        record.content = {width, height};
        record.fit = fit;
        if (const auto placement = surface->placement()) {
            record.destination = {placement->destination.x, placement->destination.y,
                                  placement->destination.width, placement->destination.height};
            record.sourceCrop = {placement->sourceCrop.x, placement->sourceCrop.y,
                                 placement->sourceCrop.width, placement->sourceCrop.height};
            record.distorts = placement->distorts;
        } else {
            record.destination = {0, 0, 0, 0};
            record.sourceCrop = {0, 0, 1, 1};
        }
        if (mirrored) {
            const ScreenSurface::Mirror mirror = surface->mirror();
            record.mirror = {mirror.horizontal, mirror.vertical};
        }
        record.file = content.path;
        pass.records.insert(id, record);
        shownByScreen.insert(id, content);
        // Only an item that was placed counts as shown: one that failed to load is not playing here.
        if (content.itemID)
            pass.shownItems.insert(id, *content.itemID);
    };

    if (content.kind == WallpaperKind::web) {
        surface->applyMirror(false, false);
        if (const auto refused = WebWallpaper::engineRefusal()) {
            // Refused before the engine starts, which would end the whole application: the screen stays
            // empty and everything else goes on.
            const QFileInfo entry(QFileInfo(content.path).isDir()
                                      ? content.path + QStringLiteral("/index.html")
                                      : content.path);
            log(QStringLiteral("web: ") + fileName(entry.filePath()) + QStringLiteral(" failed to start: ") +
                *refused);
            if (!std::exchange(m_refusalTold, true)) {
                const auto item = content.itemID ? m_delegate.library().find(*content.itemID) : std::nullopt;
                m_delegate.model().setNotice(AppModel::Notice::problem(
                    (item ? item->title : fileName(content.path)) +
                    QStringLiteral(" could not be shown \u2014 ") + *refused + u'.'));
            }
            return;
        }
        WebWallpaper* page = webPage(content, surface, id);
        pass.screensWithPage.insert(id);
        if (handingOver && transitions)
            transitions->startWhenLoaded(id, surface, page);
        page->applyAppearance(model.accessibility().dim, model.accessibility().saturation);
        surface->apply(surfaceSize.width(), surfaceSize.height(), FitMode::stretch, std::nullopt);
        if (page->isPaused() && !page->snapshot().isNull() && surface->contentItem())
            surface->contentItem()->setContents(page->snapshot());
        makeRecord(surfaceSize.width(), surfaceSize.height(), QStringLiteral("stretch"), false);
        return;
    }

    if (const auto still = stills.constFind(content.path); still != stills.constEnd()) {
        AnimatedWallpaper player(*still);
        if (surface->contentItem())
            player.install(surface->contentItem());
        animations.append(player);
        surface->apply(still->width, still->height, content.fit, crop);
        makeRecord(still->width, still->height, toString(content.fit), true);
        // Once the pass is over: a flash the guard finds ahead is answered outside it.
        if (still->learning)
            QMetaObject::invokeMethod(
                this,
                [self = QPointer<PlacementController>(this), path = content.path, learned = still->learning] {
                    if (!self)
                        return;
                    const auto shown = self->stills.constFind(path);
                    if (shown != self->stills.cend() && shown->learning == learned)
                        self->letFramesShow(path, *learned);
                },
                Qt::QueuedConnection);
        start(QStringLiteral("at once"));
        return;
    }

    const QSize measured = videoSizes.value(content.path);
    if (measured.isEmpty())
        return;
    const QString key = content.sourceKey();
    contentForSourceKey.insert(key, content);
    VideoWallpaper* video = decoders().acquire(key);
    if (!video) {
        log(QStringLiteral("no decoder for ") + fileName(content.path) + QStringLiteral(" — ") +
            QString::number(decoders().liveCount()) + QStringLiteral(" already open"));
        start(QStringLiteral("at once"));
        pass.starved.append(id);
        return;
    }
    heldKeys.append(key);
    if (!pass.prepared.contains(video)) {
        pass.prepared.insert(video);
        video->prepareForRebuild();
    }
    PlayerLayer* layer = video->makeLayer();
    if (surface->contentItem())
        layer->setParentItem(surface->contentItem());
    videosByScreen.insert(id, video);
    videoLayersByScreen.insert(id, layer);
    surface->apply(measured.width(), measured.height(), content.fit, crop);
    surface->applyCropToSublayer(layer);
    makeRecord(measured.width(), measured.height(), toString(content.fit), true);
    if (handingOver && transitions)
        transitions->startWhenReady(id, layer);
    else if (!layer->hasPicture()) {
        // Until the player draws, the screen shows the clip's first picture decoded directly.
        connect(layer, &PlayerLayer::pictureShown, this, &PlacementController::layerDrew,
                Qt::UniqueConnection);
        if (!FirstFrames::instance().isKnown(content.path, content.trimStart))
            FirstFrames::instance().start(content.path, content.trimStart, coverSize());
        showEarlyFrame(id);
    }
    QPointer<PlacementController> self(this);
    QPointer<VideoWallpaper> guard(video);
    video->load([self, guard](const Result<QSize>& loaded) {
        // A clip that will not play shows nothing, not its early picture, and is not called playing.
        if (!loaded.ok() && self && guard) {
            for (auto it = self->videosByScreen.cbegin(); it != self->videosByScreen.cend(); ++it)
                if (it.value() == guard)
                    self->dropEarlyFrame(it.key());
            self->videoFailed(guard, loaded.error());
        }
        // Whether it loaded or not, the decision in force decides what it does now.
        QTimer::singleShot(0, self ? static_cast<QObject*>(self) : qApp, [self] {
            if (self)
                self->m_delegate.playbackModes().applyModes(self->m_delegate.decision());
        });
    });
}

void PlacementController::publishPass(Pass& pass)
{
    QList<PlacementState::Screen> records;
    const QList<ScreenSurface*> surfaces = m_delegate.session().surfaces();
    for (const QString& id : std::as_const(pass.order)) {
        const auto it = pass.records.find(id);
        if (it == pass.records.end())
            continue;
        if (transitions)
            for (ScreenSurface* surface : surfaces)
                if (ScreenIdentity::displayID(surface->screen()) == it->displayID) {
                    it->transition = transitions->state(stableIDOf(surface));
                    break;
                }
        records.append(*it);
    }
    lastPlaced = records;
    writeState(records);

    AppModel& model = m_delegate.model();
    model.setShowingByScreen(pass.shownItems);
    QList<QString> blank;
    for (const QString& id : std::as_const(pass.order))
        if (!pass.records.contains(id))
            blank.append(id);
    model.setBlankScreens(blank);
    bool running = false;
    const QMap<QString, Playlist> byName = playlists();
    for (const QString& id : std::as_const(pass.order)) {
        const auto assignment = effectiveAssignment(id);
        if (assignment && assignment->playlistName && byName.contains(*assignment->playlistName)) {
            running = true;
            break;
        }
    }
    model.setPlaylistRunning(running);
    // The shared wallpaper counts as showing only where a screen could place it: one that failed to load
    // is not playing anywhere.
    bool sharedShown = false;
    if (m_delegate.content()) {
        const QString file = record(*m_delegate.content()).path;
        for (const PlacementState::Screen& placed : std::as_const(records))
            sharedShown = sharedShown || placed.file == file;
    }
    // An absolute path as given, not cleaned: the title the window reads from it (and the status menu's
    // line logs) must read it as the log's other lines do, and cleaning turns "https://" into "https:/".
    const QString& content = m_delegate.content().value_or(QString());
    model.setShowingPath(sharedShown ? std::optional<QString>(QDir::isAbsolutePath(content)
                                                                  ? content
                                                                  : QFileInfo(content).absoluteFilePath())
                                     : std::nullopt);
    std::optional<QString> showing;
    if (!pass.order.isEmpty() && pass.shownItems.contains(pass.order.first()))
        showing = pass.shownItems.value(pass.order.first());
    else if (const auto item = showingItem(); item && sharedShown)
        showing = item->id;
    model.setShowingItemID(showing);
}

// ---- Sound.

void PlacementController::applySound(const std::optional<PlaybackDecision>& decision)
{
    const AppModel& model = m_delegate.model();
    const bool policyMutes = !decision || decision->muted();
    const double level = Sound::effective(model.soundMuted(), policyMutes, model.volume());
    for (const QPointer<VideoWallpaper>& video : std::as_const(videosByScreen))
        if (video)
            video->setSoundLevel(level);
    for (const WebEntry& entry : std::as_const(webByScreen))
        if (entry.page)
            entry.page->setSoundLevel(level);
    if (transitions)
        transitions->setSoundLevel(level);
    m_delegate.model().setAudible(!model.soundMuted() && !policyMutes && model.volume() > 0);
    if (appliedSoundLevel && *appliedSoundLevel == level)
        return;
    appliedSoundLevel = level;
    QString line = QStringLiteral("sound: level ") + QString::number(Sound::toPercent(level)) + u'%';
    if (model.soundMuted())
        line += QStringLiteral(" (muted by you)");
    else if (policyMutes)
        line += QStringLiteral(" (held silent by a rule)");
    else if (level <= 0)
        line += QStringLiteral(" (volume at zero)");
    log(line);
}

std::optional<Playlist> PlacementController::playlistFor(const QString& stableID) const
{
    const auto assignment = effectiveAssignment(stableID);
    if (!assignment || !assignment->playlistName)
        return std::nullopt;
    const QMap<QString, Playlist> byName = playlists();
    const auto it = byName.constFind(*assignment->playlistName);
    if (it == byName.cend())
        return std::nullopt;
    return *it;
}

// ---- Which file a screen shows.

std::optional<QString> PlacementController::contentURL(ScreenSurface* surface)
{
    const QString id = stableIDOf(surface);
    const auto assignment = effectiveAssignment(id);
    if (!assignment)
        return m_delegate.content();
    if (assignment->playlistName) {
        const QMap<QString, Playlist> byName = playlists();
        if (byName.contains(*assignment->playlistName)) {
            const QString& name = *assignment->playlistName;
            if (const auto current = m_delegate.playlistRunner().currentItem(id)) {
                if (auto path = libraryPath(*current, QStringLiteral("playlist ") + name))
                    return path;
                return m_delegate.content();
            }
            log(QStringLiteral("playlist ") + name + QStringLiteral(" on ") + id +
                QStringLiteral(" has nothing to show"));
            return m_delegate.content();
        }
    }
    if (assignment->itemID) {
        const QString text = *assignment->itemID;
        // Spaces and tabs only: a line break is part of a name.
        const QString trimmed = RuleText::stripSpacesAndTabs(text);
        if (!trimmed.isEmpty()) {
            if (auto path = libraryPath(trimmed, QStringLiteral("library")))
                return path;
            if (m_delegate.library().find(trimmed))
                return m_delegate.content();
            if (text.contains(u'/') || text.startsWith(u'~')) {
                QString path = text;
                if (path.startsWith(u'~'))
                    path = QDir::homePath() + path.mid(1);
                return QFileInfo(path).absoluteFilePath();
            }
            log(QStringLiteral("screen ") + id + QStringLiteral(": ") + text +
                QStringLiteral(" is not in the library and not a path; showing the shared wallpaper"));
            return m_delegate.content();
        }
    }
    return m_delegate.content();
}

std::optional<QString> PlacementController::libraryPath(const QString& itemID, const QString& calledFrom)
{
    WallpaperLibrary& library = m_delegate.library();
    const auto item = library.find(itemID);
    if (!item)
        return std::nullopt;
    if (item->missing) {
        log(calledFrom + QStringLiteral(": item ") + itemID + QStringLiteral(" is missing; falling back"));
        return std::nullopt;
    }
    const QString path = library.path(*item);
    // The index named a place outside the item's folder: nothing is ever read through it.
    if (path.isEmpty())
        return std::nullopt;
    log(QStringLiteral("library ") + itemID + QStringLiteral(" -> ") + path);
    return path;
}

void PlacementController::planSaver()
{
    if (m_writesHeld)
        m_planOwed = true;
    else if (writeSaverPlan)
        writeSaverPlan();
}

void PlacementController::releaseWrites()
{
    m_writesHeld = false;
    if (std::exchange(m_planOwed, false))
        planSaver();
    if (std::exchange(m_rememberOwed, false))
        rememberWallpaper();
}

void PlacementController::rememberWallpaper()
{
    if (m_writesHeld) {
        m_rememberOwed = true;
        return;
    }
    if (!m_delegate.settingsWritable() || !m_delegate.content())
        return;
    const QString path = *m_delegate.content();
    TavimoraSettings& settings = m_delegate.settings();
    LastWallpaper last;
    last.kind = LibraryRules::kindOf(path);
    last.path = path;
    last.fit = m_delegate.model().fit();
    last.muted = settings.lastWallpaper ? settings.lastWallpaper->muted : true;
    last.volume = settings.lastWallpaper ? settings.lastWallpaper->volume : 1.0;
    if (const auto item = m_delegate.library().findByAbsolutePath(path))
        last.itemID = item->id;
    if (savedWallpaper == last)
        return;
    // The guard first: an edited or unreadable file is handled (and logged) by the guard itself, and
    // nothing is remembered that was not written, so the next load tries again.
    if (!m_delegate.settingsFileUnchanged())
        return;
    savedWallpaper = last;
    settings.lastWallpaper = last;
    m_delegate.persistRemembered(fileName(path));
}

// ---- Web pages per screen.

WebWallpaper* PlacementController::webPage(const WallpaperContent& content, ScreenSurface* surface,
                                           const QString& stableID)
{
    const QString key = content.sourceKey();
    auto existing = webByScreen.find(stableID);
    if (existing != webByScreen.end() && existing->key == key && existing->page &&
        !existing->page->isStopped()) {
        existing->page->install(surface);
        return existing->page;
    }
    if (existing != webByScreen.end()) {
        if (existing->page) {
            existing->page->tearDown();
            existing->page->deleteLater();
        }
        webByScreen.erase(existing);
    }
    auto* page = new WebWallpaper(
        QFileInfo(content.path).isDir() ? content.path + QStringLiteral("/index.html") : content.path,
        content.allowNetwork, this);
    page->onNote = [](const QString& line) { log(line); };
    QPointer<PlacementController> self(this);
    QPointer<WebWallpaper> guard(page);
    const std::optional<QString> itemID = content.itemID;
    page->onLoaded = [self, guard, itemID] {
        if (self && guard && itemID)
            self->writeWebThumbnailIfMissing(*itemID, guard);
    };
    page->install(surface);
    webByScreen.insert(stableID, WebEntry{key, page});
    page->whenLoaded([self] {
        if (self)
            self->m_delegate.playbackModes().applyModes(self->m_delegate.decision());
    });
    page->load();
    return page;
}

void PlacementController::closeUnusedPages(const QSet<QString>& screensWithPage)
{
    for (auto it = webByScreen.begin(); it != webByScreen.end();) {
        if (screensWithPage.contains(it.key())) {
            ++it;
            continue;
        }
        if (it->page) {
            it->page->tearDown();
            it->page->deleteLater();
        }
        const QString id = it.key();
        it = webByScreen.erase(it);
        log(QStringLiteral("web page closed on ") + id);
    }
}

void PlacementController::forgetUnusedDecodes(const QSet<QString>& alsoInUse)
{
    QSet<QString> inUse = alsoInUse;
    for (const WallpaperContent& content : std::as_const(shownByScreen))
        inUse.insert(content.path);
    if (m_delegate.content())
        inUse.insert(*m_delegate.content());
    for (auto it = stills.begin(); it != stills.end();)
        it = inUse.contains(it.key()) ? std::next(it) : stills.erase(it);
    for (auto it = m_learning.begin(); it != m_learning.end();) {
        if (inUse.contains(it.key())) {
            ++it;
            continue;
        }
        it.value()->store(true);
        m_learnedSoFar.remove(it.key());
        it = m_learning.erase(it);
    }
    for (auto it = videoSizes.begin(); it != videoSizes.end();)
        it = inUse.contains(it.key()) ? std::next(it) : videoSizes.erase(it);
    FirstFrames::instance().forgetAllBut(inUse);
    for (auto it = loopJudgements.begin(); it != loopJudgements.end();) {
        bool keep = false;
        for (const QString& path : std::as_const(inUse))
            if (it.key().startsWith(path + u'@')) {
                keep = true;
                break;
            }
        it = keep ? std::next(it) : loopJudgements.erase(it);
    }
}

// ---- The early picture of a video.

QSize PlacementController::coverSize() const
{
    // A surface's size is in points; a picture of that size would be scaled up on the drawing thread.
    QSize largest;
    for (ScreenSurface* surface : m_delegate.session().surfaces()) {
        const QScreen* screen = surface->screen();
        largest = largest.expandedTo(surface->pixelSize() * (screen ? screen->devicePixelRatio() : 1.0));
    }
    if (largest.isEmpty())
        if (const QScreen* screen = QGuiApplication::primaryScreen())
            largest = screen->geometry().size() * screen->devicePixelRatio();
    return largest;
}

QSize PlacementController::stillCover(const QString& path) const
{
    // The most any crop of it zooms in, on the largest screen.
    const WallpaperContent content = record(path);
    std::optional<CropRect> tightest = content.crop;
    for (const CropRect& crop : content.cropByMonitor) {
        const CropRect shown = crop.sanitised();
        CropRect& kept = tightest ? *tightest : tightest.emplace();
        kept.width = std::min(kept.sanitised().width, shown.width);
        kept.height = std::min(kept.sanitised().height, shown.height);
    }
    return ImageWallpaper::coverFor(coverSize(), tightest);
}

void PlacementController::showEarlyFrame(const QString& stableID)
{
    const QPointer<PlayerLayer> layer = videoLayersByScreen.value(stableID);
    const auto content = shownByScreen.constFind(stableID);
    if (!layer || layer->hasPicture() || content == shownByScreen.cend() ||
        m_earlyFrameOn.contains(stableID) || (transitions && transitions->isRunning(stableID)))
        return;
    const auto image = FirstFrames::instance().frame(content->path, content->trimStart);
    if (!image)
        return;
    for (ScreenSurface* surface : m_delegate.session().surfaces())
        if (stableIDOf(surface) == stableID && surface->contentItem()) {
            // Under the player's layer, placed as the video is: its own picture covers this one exactly.
            surface->contentItem()->setContents(*image);
            m_earlyFrameOn.insert(stableID, image->cacheKey());
            return;
        }
}

void PlacementController::dropEarlyFrame(const QString& stableID)
{
    const auto it = m_earlyFrameOn.find(stableID);
    if (it == m_earlyFrameOn.end())
        return;
    const qint64 key = *it;
    m_earlyFrameOn.erase(it);
    for (ScreenSurface* surface : m_delegate.session().surfaces())
        if (stableIDOf(surface) == stableID && surface->contentItem() &&
            surface->contentItem()->contents().cacheKey() == key)
            surface->contentItem()->setContents(QImage());
}

void PlacementController::firstFrameReady(const QString& path, double seconds)
{
    for (auto it = shownByScreen.cbegin(); it != shownByScreen.cend(); ++it)
        if (it->path == path && it->trimStart == seconds && videoLayersByScreen.contains(it.key()))
            showEarlyFrame(it.key());
}

void PlacementController::layerDrew()
{
    for (auto it = videoLayersByScreen.cbegin(); it != videoLayersByScreen.cend(); ++it)
        if (it.value() == sender())
            dropEarlyFrame(it.key());
}

void PlacementController::writeWebThumbnailIfMissing(const QString& itemID, WebWallpaper* page)
{
    const auto item = m_delegate.library().find(itemID);
    if (!item || !m_delegate.library().writable())
        return;
    const QString destination = m_delegate.library().thumbnailPath(*item);
    if (destination.isEmpty() || QFileInfo::exists(destination))
        return;
    QPointer<PlacementController> self(this);
    QPointer<WebWallpaper> guard(page);
    QTimer::singleShot(1500, this, [self, guard, itemID, destination] {
        // Two screens showing one item each load a page of their own: the first to get here writes it.
        if (!self || !guard || QFileInfo::exists(destination))
            return;
        guard->currentFrame([self, itemID, destination](QImage frame) {
            if (!self || frame.isNull() || QFileInfo::exists(destination))
                return;
            LibraryThumbnails::write(frame, destination);
            self->m_delegate.model().editThumbnailGeneration([](qint64& generation) { ++generation; });
            log(QStringLiteral("web: thumbnail written for ") + itemID);
        });
    });
}

// ---- The placement-state report.

void PlacementController::writeState(const QList<PlacementState::Screen>& records)
{
    const auto statePath = m_delegate.statePath();
    if (!statePath)
        return;
    QList<QPointer<ScreenSurface>> surfaces;
    for (ScreenSurface* surface : m_delegate.session().surfaces())
        surfaces.append(surface);
    const QString path = *statePath;
    // Queued behind the work in progress, so the windows are on screen and have their numbers.
    QMetaObject::invokeMethod(
        this,
        [records, surfaces, path] {
            PlacementState state;
            for (PlacementState::Screen record : records) {
                record.windowNumber = 0;
                for (const QPointer<ScreenSurface>& surface : surfaces)
                    if (surface && ScreenIdentity::displayID(surface->screen()) == record.displayID) {
                        record.windowNumber = qint64(surface->window()->winId());
                        break;
                    }
                state.screens.append(record);
            }
            state.startedAt = QDateTime::currentDateTimeUtc();
            const QString problem = state.write(path);
            if (problem.isEmpty())
                log(QStringLiteral("state: wrote ") + QString::number(state.screens.size()) +
                    QStringLiteral(" screen(s)"));
            else
                log(QStringLiteral("state: could not write ") + path + QStringLiteral(": ") + problem);
        },
        Qt::QueuedConnection);
}

AppModel::ScreenInfo PlacementController::screenInfo(QScreen* screen, QScreen* first, const QString& name)
{
    AppModel::ScreenInfo info;
    info.stableID = ScreenIdentity::stableID(screen);
    info.name = name;
    const QRect frame = screen->geometry();
    info.width = frame.width();
    info.height = frame.height();
    // Size and place in the monitors' own pixels: at a scale factor Qt scales a frame's size but keeps its
    // corner in pixels, so frames of touching screens would not touch.
    const DisplayInfo display = DisplayInfo::read(screen);
    const QRect pixels(display.pixelPosition, display.pixelSize);
    const DisplayInfo firstDisplay = first && first != screen ? DisplayInfo::read(first) : display;
    const QRect firstPixels(firstDisplay.pixelPosition, firstDisplay.pixelSize);
    info.pixelWidth = pixels.width();
    info.pixelHeight = pixels.height();
    info.isMain = first != nullptr && first == screen;
    // The left edge, and the lower edge counted upward from the first screen's lower edge, so a screen
    // above another is drawn above it.
    info.x = pixels.x();
    info.y = bottomEdgeUpward(pixels.y(), pixels.height(), firstPixels.y(), firstPixels.height());
    return info;
}

}
