#pragma once

#include "PlacementState.h"

#include "Model/AppModel.h"
#include "FlashGuard.h"

#include "App/TavimoraSettings.h"
#include "Library/PlaylistScheduler.h"
#include "Playback/PlaybackDecision.h"
#include "Media/AnimatedWallpaper.h"
#include "Media/DecodedImage.h"
#include "Media/ImageWallpaper.h"
#include "Media/MediaTools.h"
#include "Media/PictureReads.h"
#include "Rendering/DecoderPool.h"
#include "WallpaperContent.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QSet>
#include <QSize>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

class QScreen;

namespace tavimora {

class AppDelegate;
class PlayerLayer;
class ScreenSurface;
class VideoWallpaper;
class WebWallpaper;

// What the transitions between wallpapers do for a placement pass. The placement works without one:
// screens then change at once.
class TransitionHooks
{
public:
    virtual ~TransitionHooks() = default;
    // Begins a transition to `incoming` on the screen when one is due; true when one began. Called for
    // every screen before any screen changes, so each captures the old picture.
    virtual bool begin(ScreenSurface* surface, const QString& stableID,
                       const std::optional<WallpaperContent>& incoming, VideoWallpaper* leavingVideo,
                       QQuickItem* leavingLayer) = 0;
    virtual bool isRunning(const QString& stableID) const = 0;
    virtual void startAtOnce(const QString& stableID, const QString& reason) = 0;
    // Starts when the layer shows its first frame, at most after 2 s.
    virtual void startWhenReady(const QString& stableID, PlayerLayer* layer) = 0;
    // Hands the page to the surface as the arriving view; starts when it has loaded, at most after 8 s.
    virtual void startWhenLoaded(const QString& stableID, ScreenSurface* surface, WebWallpaper* page) = 0;
    virtual std::optional<PlacementState::Transition> state(const QString& stableID) const = 0;
    // The sound level of the leaving videos and pages.
    virtual void setSoundLevel(double level) = 0;
    // A pass that hands nothing over places straight onto the screen: a change still waiting there for
    // its video's first frame switches now.
    virtual void switchNow(const QString& stableID) { Q_UNUSED(stableID) }
};

// Decides what every screen shows and puts it there: the content load (decode stills, measure videos)
// and the synchronous placement pass, the decoder pool they share, which file each screen shows (a
// playlist's item as the playlist runner has it), the per-screen web pages and the placement-state report.
class PlacementController : public QObject
{
    Q_OBJECT
public:
    struct WebEntry
    {
        QString key;
        QPointer<WebWallpaper> page;
    };

    // A judgement of the flash guard on an animated image, keyed by its path and "@".
    using LoopJudgement = FlashGuard::LoopJudgement;

    explicit PlacementController(AppDelegate& delegate);
    ~PlacementController() override;

    // ---- Entry points.
    // Has the playlist runner start the playlists, resolves every screen's file, decodes stills and
    // measures videos it does not know yet, then places everything. Returns at once; `done` runs after
    // the pass.
    void loadEverything(bool handOver, std::function<void()> done = {});
    // One synchronous pass over all screens.
    void reapply(bool handOver);
    // Releases every decoder and closes every page (quitting).
    void releaseAll();
    // While held, the disk writes a pass ends with (the screen saver's plan, the remembered wallpaper)
    // are only owed: the launch's first picture does not wait for them. Releasing writes what is owed.
    void holdWrites() { m_writesHeld = true; }
    void releaseWrites();
    bool writesHeld() const { return m_writesHeld; }

    // ---- Shared with the delegate's other roads.
    WallpaperContent record(const QString& path) const;
    std::optional<LibraryItem> showingItem() const;
    void applySound(const std::optional<PlaybackDecision>& decision);
    DecoderPool<VideoWallpaper*>& decoders();
    bool hasDecoders() const { return m_decoders != nullptr; }
    // The playlists by name; the later of two with one name wins.
    QMap<QString, Playlist> playlists() const;
    // The playlist the screen runs, if any.
    std::optional<Playlist> playlistFor(const QString& stableID) const;

    // ---- Which file a screen shows.
    std::optional<QString> contentURL(ScreenSurface* surface);
    std::optional<QString> libraryPath(const QString& itemID, const QString& calledFrom);
    void rememberWallpaper();
    // The plan now, or once the writes are released.
    void planSaver();

    // ---- Web pages, decodes and the report.
    WebWallpaper* webPage(const WallpaperContent& content, ScreenSurface* surface, const QString& stableID);
    // `alsoInUse`: paths that this pass still means to place.
    void forgetUnusedDecodes(const QSet<QString>& alsoInUse = {});
    void writeWebThumbnailIfMissing(const QString& itemID, WebWallpaper* page);
    void writeState(const QList<PlacementState::Screen>& records);
    // Takes a video's early picture off a screen (its player drew, failed or was stopped unloaded).
    void dropEarlyFrame(const QString& stableID);
    // Screens showing a video's early picture, with the picture's cache key.
    const QMap<QString, qint64>& earlyFrames() const { return m_earlyFrameOn; }
    // One screen as the model publishes it, under the name the screens' naming gave it.
    static AppModel::ScreenInfo screenInfo(QScreen* screen, QScreen* first, const QString& name);

    // How many decoders may be open at once; read when the pool is first made.
    int decoderCeiling = DecoderPool<VideoWallpaper*>::defaultCeiling;

    // ---- Hooks of roads built elsewhere; each is skipped while empty.
    TransitionHooks* transitions = nullptr;
    std::function<void()> refreshFlashGuard;
    std::function<void()> writeSaverPlan;
    std::function<std::optional<QString>(const LibraryItem&)> usablePingPongCopy;
    std::function<std::optional<QString>(const LibraryItem&)> builtUpscaledCopy;
    // How many of an animation's frames learned so far may show on a screen (the flash guard's judgement
    // ahead of them); all that are learned when unset.
    std::function<int(const QString& stableID, const WallpaperContent& content, const LearnedFrames& learned)>
        framesJudged;

    // ---- The state of the screens, rewritten by every pass (the playback road reads and changes it).
    QMap<QString, DecodedImage> stills;
    QMap<QString, QSize> videoSizes;
    QMap<QString, WallpaperContent> shownByScreen;
    QMap<QString, WallpaperContent> contentForSourceKey;
    QMap<QString, QPointer<VideoWallpaper>> videosByScreen;
    QMap<QString, QPointer<PlayerLayer>> videoLayersByScreen;
    QMap<QString, WebEntry> webByScreen;
    QList<AnimatedWallpaper> animations;
    QSet<QString> heldOnFrame;
    QMap<QString, QPointer<QQuickItem>> frameLayers;
    QList<QString> heldKeys;
    QSet<QString> released;
    qint64 rebuildGeneration = 0;
    QList<PlacementState::Screen> lastPlaced;
    std::optional<double> appliedSoundLevel;
    std::optional<LastWallpaper> savedWallpaper;
    QMap<QString, LoopJudgement> loopJudgements;

private:
    // A file of the load that cannot be shown: logged, and told to the user when it is a library item.
    void failedToLoad(const QString& path, const QString& reason);
    // A clip's size is known, or (0 x 0) it cannot be shown for `reasonIfNone`; the loads waiting go on.
    void measured(const QString& path, QSize size, const QString& reasonIfNone);
    void measureWithPlayer(const QString& path);
    // A picture that cannot be decoded: its line is logged for every time the load lists it.
    void pictureUnreadable(const QString& path);
    void tellCannotShow(const QString& path, const QString& reason);
    // A placed video whose player could not open its file, or stopped on an error: said like a file that
    // cannot be read, and off the screens until the next content load measures it again.
    void videoFailed(VideoWallpaper* video, const QString& reason);
    struct LoadRun;
    struct Pass;

    // Loads waiting on a video measurement that is on its way, by path: one measurement serves them all.
    QHash<QString, QList<std::shared_ptr<LoadRun>>> m_measuring;

    // A clip that could not be shown, with its file's stamp then (none when it was gone): the stamp its
    // early picture is kept by too, so a changed file is tried again and shows nothing of the old one.
    void refuse(const QString& path);
    // Whether the clip was refused and its file has not changed since; a changed file is forgotten.
    bool stillRefused(const QString& path);
    // Refused clips are not measured or opened again while a screen or the shared wallpaper names them
    // and their file stays the same: each try would flash its first picture and say the failure again.
    QMap<QString, std::optional<MediaTools::FileStamp>> m_refused;

    // Pictures are read on threads of their own: the first frame, then an animation's other frames for
    // their delays and samples. Loads waiting on a picture's first frame, by path, and the pictures a load
    // stopped waiting for: the screens are placed again when they come.
    PictureReads m_pictureReads{this};
    QHash<QString, QList<std::shared_ptr<LoadRun>>> m_decoding;
    QSet<QString> m_placeWhenDecoded;
    void waitForPicture(const QString& path, const std::shared_ptr<LoadRun>& run);
    // Animations whose frames are being learned, with the flag that stops the pass.
    QHash<QString, std::shared_ptr<std::atomic<bool>>> m_learning;
    // What each of those passes has learned so far.
    QHash<QString, std::shared_ptr<LearnedFrames>> m_learnedSoFar;
    // Those whose loop was said to move before every frame was learned.
    QSet<QString> m_toldMoving;
    void decodePicture(const QString& path);
    void pictureDecoded(const QString& path,
                        const std::variant<DecodedImage, ImageWallpaper::LoadError>& decoded);
    void learnFrames(const DecodedImage& image);
    void framesLearned(const DecodedImage& image, const std::optional<ImageWallpaper::LoadError>& failed,
                       const std::shared_ptr<std::atomic<bool>>& stop,
                       const std::shared_ptr<LearnedFrames>& progress);
    // Lets every screen that plays `path` while its frames are learned show those learned and judged.
    void letFramesShow(const QString& path, const LearnedFrames& learned);

    void continueLoad(const std::shared_ptr<LoadRun>& run);
    std::optional<WallpaperContent> incomingFor(ScreenSurface* surface);
    void clearSurface(ScreenSurface* surface);
    void placeScreen(Pass& pass, ScreenSurface* surface, const QString& stableID,
                     const std::optional<WallpaperContent>& incoming, bool handingOver);
    void publishPass(Pass& pass);
    void closeUnusedPages(const QSet<QString>& screensWithPage);
    VideoWallpaper* openDecoder(const QString& key);
    void disposeDecoder(VideoWallpaper* video);
    std::optional<MonitorAssignment> effectiveAssignment(const QString& stableID) const;
    // The largest screen in device pixels: an early picture needs no more.
    QSize coverSize() const;
    // The pixels a still at `path` is decoded to: enough for its crops on the largest screen.
    QSize stillCover(const QString& path) const;
    void showEarlyFrame(const QString& stableID);
    void firstFrameReady(const QString& path, double seconds);
    void layerDrew();

    AppDelegate& m_delegate;
    std::unique_ptr<DecoderPool<VideoWallpaper*>> m_decoders;
    bool m_writesHeld = false;
    bool m_planOwed = false;
    bool m_rememberOwed = false;
    QMap<QString, qint64> m_earlyFrameOn;
    // Web pages refused to this process are told to the user once a run; the log says so every pass.
    bool m_refusalTold = false;
};

}
