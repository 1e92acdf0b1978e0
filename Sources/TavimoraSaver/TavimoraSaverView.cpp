#include "TavimoraSaverView.h"

#include "Media/AnimatedWallpaper.h"
#include "Media/ImageWallpaper.h"
#include "Media/PlayerLayer.h"
#include "Media/VideoWallpaper.h"
#include "Surfaces/ContentItem.h"
#include "Surfaces/DisplayInfo.h"
#include "Surfaces/ScreenSurface.h"
#include "Surfaces/SlotItem.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QHash>
#include <QMetaObject>
#include <QScreen>
#include <QUuid>

#include <atomic>
#include <cmath>
#include <functional>
#include <utility>

namespace tavimora {

Q_LOGGING_CATEGORY(saverLog, "com.pelno.tavimora.screensaver")

namespace {

QByteArray text(const QString& value)
{
    return value.toUtf8();
}

const char* flag(bool value)
{
    return value ? "true" : "false";
}

int roundedSide(double side)
{
    const double rounded = std::round(side); // halves away from zero
    return rounded < 1 ? 1 : int(rounded);
}

}

// One decoder per clip, trim and hold across the views of this process; the last view to let go stops it.
// A flash holds only the screens whose crop shows it: their layers keep their picture while the decoder
// plays on for the others, and it pauses only once no view plays it.
struct TavimoraSaverView::SharedClip
{
    explicit SharedClip(const QString& path) : video(path) {}
    ~SharedClip() { video.stop(); }
    VideoWallpaper video;

    struct Viewer
    {
        const TavimoraSaverView* view = nullptr;
        // Neither while its load is under way.
        bool playing = false;
        bool holding = false;
        // The part of the frame its flash watch samples, and that part's luminance in the newest frame
        // the view has not looked at yet.
        std::optional<FitRect> watched;
        std::optional<double> fresh;
    };
    QList<Viewer> viewers;
    // Parts of the frame found flashing: a view whose crop meets one, also one that comes later, holds
    // its screen.
    QList<FitRect> flashing;

    static std::shared_ptr<SharedClip> of(const SaverContent& content)
    {
        static QHash<QString, std::weak_ptr<SharedClip>> clips;
        const QString key = content.path + u'|' + QString::number(content.trimStart, 'g', 17) + u'|' +
                            QString::number(content.trimEnd, 'g', 17) + u'|' +
                            (content.isHeld() ? u'h' : u'p');
        if (std::shared_ptr<SharedClip> clip = clips.value(key).lock())
            return clip;
        auto clip = std::make_shared<SharedClip>(content.path);
        clips.insert(key, clip);
        return clip;
    }

    Viewer* find(const TavimoraSaverView* view)
    {
        for (Viewer& viewer : viewers)
            if (viewer.view == view)
                return &viewer;
        return nullptr;
    }

    void join(const TavimoraSaverView* view)
    {
        if (!find(view))
            viewers.append(Viewer{view});
    }

    void leave(const TavimoraSaverView* view)
    {
        viewers.removeIf([view](const Viewer& viewer) { return viewer.view == view; });
        pauseWhenNoViewPlays();
    }

    bool flashesIn(const FitRect& region) const
    {
        const QRectF shown(region.x, region.y, region.width, region.height);
        for (const FitRect& part : flashing) {
            // More than a rounding's overlap: two halves that touch do not share a flash.
            const QRectF common = shown.intersected(QRectF(part.x, part.y, part.width, part.height));
            if (common.width() > 1e-3 && common.height() > 1e-3)
                return true;
        }
        return false;
    }

    void play(const TavimoraSaverView* view, const FitRect& region, bool watch)
    {
        join(view);
        Viewer* viewer = find(view);
        viewer->playing = true;
        viewer->holding = false;
        viewer->watched = watch ? std::optional<FitRect>(region) : std::nullopt;
        viewer->fresh.reset();
        video.play();
    }

    // `region` is the part found flashing, none for a view held from the start.
    void hold(const TavimoraSaverView* view, const std::optional<FitRect>& region)
    {
        if (region)
            flashing.append(*region);
        join(view);
        Viewer* viewer = find(view);
        viewer->playing = false;
        viewer->holding = true;
        viewer->watched.reset();
        viewer->fresh.reset();
        pauseWhenNoViewPlays();
    }

    void pauseWhenNoViewPlays()
    {
        bool holding = false;
        for (const Viewer& viewer : viewers) {
            if (viewer.playing)
                return;
            holding = holding || viewer.holding;
        }
        if (holding)
            video.pause();
    }

    // The video hands each frame out once: every watching view's part of it is read together.
    std::optional<double> sample(const TavimoraSaverView* view)
    {
        Viewer* me = find(view);
        if (!me || !me->watched)
            return std::nullopt;
        QList<FitRect> regions;
        QList<Viewer*> watching;
        for (Viewer& viewer : viewers) {
            if (viewer.watched) {
                regions.append(*viewer.watched);
                watching.append(&viewer);
            }
        }
        if (const std::optional<QList<double>> values = video.sampleLuminances(regions))
            for (qsizetype i = 0; i < watching.size() && i < values->size(); ++i)
                watching[i]->fresh = values->at(i);
        return std::exchange(me->fresh, std::nullopt);
    }
};

// One read of a picture file for every view of this process that shows it: its first frame decoded once,
// to cover the largest screen among the views that asked before the read began, and an animation's
// frames learned once, so the screens hold one decode and one set of samples instead of one a screen. A
// view that comes later asking for more pixels than the read covers starts a read of its own. The last
// view to let go stops the reads.
struct TavimoraSaverView::SharedPicture : std::enable_shared_from_this<SharedPicture>
{
    using First = PictureReads::First;
    struct Learned
    {
        DecodedImage image;
        std::optional<ImageWallpaper::LoadError> failed;
    };

    explicit SharedPicture(const QString& path) : file(path) {}
    ~SharedPicture()
    {
        stop->store(true);
        reads.stop();
    }

    // The answers come on this object's thread, and none once it is gone.
    QObject owner;
    PictureReads reads{&owner};
    std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
    const QString file;
    QSize cover;
    bool queued = false;
    bool reading = false;
    std::optional<First> first;
    std::optional<Learned> learned;
    QList<std::function<void(const First&)>> onFirst;
    QList<std::function<void(const Learned&)>> onLearned;

    static std::shared_ptr<SharedPicture> of(const QString& file, QSize cover)
    {
        static QHash<QString, std::weak_ptr<SharedPicture>> pictures;
        // A file changed since is another picture.
        const QFileInfo info(file);
        const QString key = info.absoluteFilePath() + u'|' + QString::number(info.size()) + u'|' +
                            QString::number(info.lastModified().toMSecsSinceEpoch());
        std::shared_ptr<SharedPicture> picture = pictures.value(key).lock();
        if (picture && picture->reading && picture->cover.expandedTo(cover) != picture->cover)
            picture.reset();
        if (!picture) {
            picture = std::make_shared<SharedPicture>(file);
            pictures.insert(key, picture);
            pictures.removeIf([](const auto& entry) { return entry.value().expired(); });
        }
        picture->cover = picture->cover.expandedTo(cover);
        if (!picture->queued) {
            picture->queued = true;
            // Views started together ask before the read begins, so it covers the largest of them.
            QMetaObject::invokeMethod(
                &picture->owner, [raw = picture.get()] { raw->readFirst(); }, Qt::QueuedConnection);
        }
        return picture;
    }

    void whenFirst(std::function<void(const First&)> done)
    {
        if (first)
            QMetaObject::invokeMethod(
                &owner, [this, done] { done(*first); }, Qt::QueuedConnection);
        else
            onFirst.append(std::move(done));
    }

    void whenLearned(std::function<void(const Learned&)> done)
    {
        if (learned)
            QMetaObject::invokeMethod(
                &owner, [this, done] { done(*learned); }, Qt::QueuedConnection);
        else
            onLearned.append(std::move(done));
    }

private:
    void readFirst()
    {
        reading = true;
        reads.readFirst(file, cover, [this](const First& decoded) {
            // A view told may let go of the last hold.
            const std::shared_ptr<SharedPicture> keep = shared_from_this();
            first = decoded;
            if (const auto* image = std::get_if<DecodedImage>(&decoded); image && image->framesToLearn > 1)
                learnFrames(*image);
            for (const auto& done : std::exchange(onFirst, {}))
                done(*first);
        });
    }

    void learnFrames(const DecodedImage& image)
    {
        reads.learnFrames(
            image, stop,
            [this](const DecodedImage& read, const std::optional<ImageWallpaper::LoadError>& failed) {
                const std::shared_ptr<SharedPicture> keep = shared_from_this();
                learned = Learned{read, failed};
                for (const auto& done : std::exchange(onLearned, {}))
                    done(*learned);
            });
    }
};

TavimoraSaverView::TavimoraSaverView(const QSize& frame, bool isPreview, QScreen* screen)
    : m_bounds(frame), m_preview(isPreview), m_screen(screen)
{
    m_mark = QUuid::createUuid().toString(QUuid::WithoutBraces).left(6).toUpper();
    setColor(Qt::black);
    resize(frame);
    if (screen)
        setScreen(screen);
    m_watch.setInterval(planWatchMilliseconds);
    connect(&m_watch, &QTimer::timeout, this, &TavimoraSaverView::followPlan);
    // 1/60 s on a precise timer: a coarse one may stretch a sample by 5 % and miss a frame.
    m_flashTimer.setInterval(17);
    m_flashTimer.setTimerType(Qt::PreciseTimer);
    qCInfo(saverLog, "[%s] made, preview %s", text(m_mark).constData(), flag(isPreview));
}

TavimoraSaverView::~TavimoraSaverView()
{
    m_watch.stop();
    m_flashTimer.stop();
    if (m_layer) {
        m_layer->setFrozen(false);
        m_layer->setParentItem(nullptr);
    }
    if (m_clip)
        m_clip->leave(this);
    m_clip.reset();
}

VideoWallpaper* TavimoraSaverView::video() const
{
    return m_clip ? &m_clip->video : nullptr;
}

QString TavimoraSaverView::planPath()
{
    return SaverPlan::modulePath();
}

QString TavimoraSaverView::screenID() const
{
    QScreen* screen = m_screen ? m_screen.data() : QGuiApplication::primaryScreen();
    return screen ? ScreenIdentity::stableID(screen) : QString();
}

void TavimoraSaverView::startAnimation()
{
    m_running = true;
    clear(); // a second start without a stop must not stack a second slot
    build();
    m_watch.start();
}

void TavimoraSaverView::build()
{
    const QString path = planPath();
    const std::optional<SaverPlan> plan = SaverPlan::read(path);
    if (!plan) {
        qCCritical(saverLog, "[%s] no plan at %s: black", text(m_mark).constData(), text(path).constData());
        return;
    }
    m_planStamp = plan->written;
    const std::optional<SaverContent> content = plan->content(screenID());
    if (content)
        showContent(*content, *plan);
    else
        qCInfo(saverLog, "[%s] nothing for screen %s: black", text(m_mark).constData(),
               text(screenID()).constData());
}

void TavimoraSaverView::followPlan()
{
    const std::optional<SaverPlan> plan = SaverPlan::read(planPath());
    if (!plan)
        return;
    if (m_planStamp && plan->written == *m_planStamp)
        return;
    m_planStamp = plan->written;
    const std::optional<SaverContent> content = plan->content(screenID());
    if (content == m_playing)
        return;
    if (content && m_playing && content->showsLike(*m_playing)) {
        m_playing = content;
        return;
    }
    qCInfo(saverLog, "[%s] the plan moved on", text(m_mark).constData());
    clear();
    if (content)
        showContent(*content, *plan);
}

VideoPlacement TavimoraSaverView::placementFor(int width, int height, const SaverContent& content) const
{
    QScreen* screen = m_screen.data();
    if (!m_preview && screen && m_bounds == screen->geometry().size())
        return ScreenSurface::placement(screen, width, height, content.fit, content.crop);
    return VideoFit::compute(width, height, roundedSide(m_bounds.width()), roundedSide(m_bounds.height()),
                             content.fit, content.crop);
}

void TavimoraSaverView::showContent(const SaverContent& content, const SaverPlan& plan)
{
    m_slot = ScreenSurface::makeLayers(QSizeF(m_bounds), contentItem());
    m_playing = content;
    ContentItem* item = m_slot->content();
    item->setMirror(content.mirrorHorizontal, content.mirrorVertical);
    m_slot->applyAppearance(plan.dim, plan.saturation, content.sharpen);
    const QString name = QFileInfo(content.path).fileName();
    qCInfo(saverLog, "[%s] screen %s -> %s fit=%s", text(m_mark).constData(), text(screenID()).constData(),
           text(name).constData(), text(toString(content.fit)).constData());
    switch (content.kind) {
    case WallpaperKind::image:
        showImage(content.path, name, content, plan);
        return;
    case WallpaperKind::web:
        if (content.still) {
            showImage(*content.still, name, content, plan);
            return;
        }
        qCCritical(saverLog, "[%s] %s has nothing to show here: black", text(m_mark).constData(),
                   text(name).constData());
        return;
    case WallpaperKind::video:
        showVideo(name, content, plan);
        return;
    case WallpaperKind::none:
    case WallpaperKind::solid:
        break;
    }
    qCCritical(saverLog, "[%s] %s is not something a screen saver can play", text(m_mark).constData(),
               text(name).constData());
}

void TavimoraSaverView::showImage(const QString& file, const QString& name, const SaverContent& content,
                                  const SaverPlan& plan)
{
    const qreal ratio = m_screen ? m_screen->devicePixelRatio() : 1.0;
    const quint64 shown = m_shown;
    m_picture = SharedPicture::of(file, ImageWallpaper::coverFor(m_bounds * ratio, content.crop));
    QPointer<TavimoraSaverView> self(this);
    m_picture->whenFirst([self, shown, name, content, plan](const PictureReads::First& first) {
        if (!self || shown != self->m_shown || !self->m_slot || !self->m_picture)
            return;
        const auto* image = std::get_if<DecodedImage>(&first);
        if (!image) {
            qCCritical(saverLog, "[%s] %s has nothing to show here: black", text(self->m_mark).constData(),
                       text(name).constData());
            return;
        }
        self->placeImage(*image, name, content, plan);
        if (image->framesToLearn < 2)
            return;
        self->m_picture->whenLearned(
            [self, shown, name, content, plan](const SharedPicture::Learned& learned) {
                if (!self || shown != self->m_shown || !self->m_slot)
                    return;
                if (learned.failed) {
                    qCWarning(saverLog, "[%s] could not read the frames of %s; showing its first",
                              text(self->m_mark).constData(), text(name).constData());
                    return;
                }
                self->placeImage(learned.image, name, content, plan);
            });
    });
}

void TavimoraSaverView::placeImage(const DecodedImage& image, const QString& name,
                                   const SaverContent& content, const SaverPlan& plan)
{
    ContentItem* item = m_slot->content();
    if (m_animation)
        m_animation->remove(item);
    m_animation = std::make_unique<AnimatedWallpaper>(image);
    m_animation->install(item);
    item->setSpeed(plan.rate);
    const VideoPlacement placement = placementFor(image.width, image.height, content);
    ScreenSurface::place(placement, item);
    if (!image.isAnimated())
        return;
    bool hold = content.isHeld();
    if (!hold && plan.guardsFlashes())
        hold = FlashAnalyzer::judgeLoop(image.frameLuminances(placement.sourceCrop), image.delays, plan.rate)
                   .violated;
    if (hold) {
        // The animation counts from the item's time when it was added: the clock stopped there shows the
        // first frame.
        const QStringList keys = item->animationKeys();
        const double begin = keys.isEmpty() ? 0 : item->animation(keys.first())->beginTime;
        item->setSpeed(0);
        item->setTimeOffset(begin);
        qCInfo(saverLog, "[%s] %s flashes: held still", text(m_mark).constData(), text(name).constData());
    }
}

void TavimoraSaverView::showVideo(const QString& name, const SaverContent& content, const SaverPlan& plan)
{
    m_clip = SharedClip::of(content);
    std::weak_ptr<SharedClip> clip = m_clip;
    VideoWallpaper* video = &m_clip->video;
    if (m_clip.use_count() == 1) {
        video->setTrim(content.trim());
        video->setRate(plan.rate);
        video->setSoundLevel(plan.sound ? plan.volume : 0);
    }
    m_clip->join(this);
    QPointer<PlayerLayer> layer = video->makeLayer();
    m_layer = layer;
    layer->setParentItem(m_slot->content());
    layer->setVisible(!content.isHeld());
    QPointer<TavimoraSaverView> self(this);
    QPointer<VideoWallpaper> watched(video);
    video->load([self, watched, clip, layer, plan, content, name](const Result<QSize>& result) {
        if (!self || !watched)
            return;
        if (!result) {
            qCCritical(saverLog, "[%s] %s would not play: %s", text(self->m_mark).constData(),
                       text(name).constData(), text(result.error()).constData());
            return;
        }
        // Planned as held, the clip is held on every screen that shows it.
        if (content.isHeld())
            watched->pause();
        const std::shared_ptr<SharedClip> shared = clip.lock();
        if (!shared || self->video() != watched.data() || !self->m_slot || !layer)
            return;
        const QSize size = result.value();
        const VideoPlacement placement = self->placementFor(size.width(), size.height(), content);
        ContentItem* item = self->m_slot->content();
        ScreenSurface::place(placement, item);
        ScreenSurface::crop(layer, item, placement);
        watched->setRate(plan.rate);
        // What another view found flashing counts only while the plan guards against flashes.
        if (content.isHeld() || (plan.guardsFlashes() && shared->flashesIn(placement.sourceCrop))) {
            layer->setFrozen(true);
            layer->setVisible(true);
            shared->hold(self, std::nullopt);
            qCInfo(saverLog, "[%s] %s flashes: held still", text(self->m_mark).constData(),
                   text(name).constData());
            return;
        }
        shared->play(self, placement.sourceCrop, plan.guardsFlashes());
        if (plan.guardsFlashes())
            self->watchForFlashes(watched, placement.sourceCrop, name);
    });
}

void TavimoraSaverView::watchForFlashes(VideoWallpaper* video, const FitRect& region, const QString& name)
{
    m_flashTimer.stop();
    m_flashTimer.disconnect(this);
    m_flashAnalyzer = FlashAnalyzer();
    m_flashClock.start();
    QPointer<VideoWallpaper> watched(video);
    connect(&m_flashTimer, &QTimer::timeout, this, [this, watched, region, name] {
        if (!watched || this->video() != watched.data())
            return;
        const std::optional<double> value = m_clip->sample(this);
        if (!value)
            return;
        m_flashAnalyzer.observe(m_flashClock.nsecsElapsed() / 1e9, *value);
        if (!m_flashAnalyzer.violated())
            return;
        // Only this screen stops: another view may show a calm part of the same clip.
        if (m_layer)
            m_layer->setFrozen(true);
        m_clip->hold(this, region);
        m_flashTimer.stop();
        m_flashTimer.disconnect(this);
        qCInfo(saverLog, "[%s] %s flashes (peak %lld/s): paused", text(m_mark).constData(),
               text(name).constData(), static_cast<long long>(m_flashAnalyzer.peakFlashesPerSecond()));
    });
    m_flashTimer.start();
}

void TavimoraSaverView::clear()
{
    ++m_shown;
    m_picture.reset();
    m_flashTimer.stop();
    m_flashTimer.disconnect(this);
    if (m_clip) {
        // Another view may still show this clip: only this view's layer leaves, and the last view to
        // let go stops the decoder.
        if (m_layer) {
            m_layer->setFrozen(false);
            m_layer->setParentItem(nullptr);
            m_layer->setVisible(false);
        }
        m_layer.clear();
        m_clip->leave(this);
        m_clip.reset();
    }
    if (m_animation && m_slot)
        m_animation->remove(m_slot->content());
    m_animation.reset();
    if (m_slot) {
        m_slot->setParentItem(nullptr);
        m_slot->deleteLater();
        m_slot = nullptr;
    }
    m_playing.reset();
}

void TavimoraSaverView::tearDown(const QString& reason)
{
    const bool wasRunning = m_playing.has_value() || m_watch.isActive();
    m_watch.stop();
    clear();
    m_running = false;
    if (wasRunning)
        qCInfo(saverLog, "[%s] stopped: %s", text(m_mark).constData(), text(reason).constData());
}

}
