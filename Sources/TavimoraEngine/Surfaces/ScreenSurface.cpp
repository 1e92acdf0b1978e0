/*
 * Runs one screen's wallpaper surface: it turns content sizes into placements, keeps the content
 * clock and overlaps two slots during a transition. Fitting is done in panel pixels and handed
 * back in points, the unit the items are laid out in. A transition begins with beginHandover(),
 * which makes the fresh slot current, and makeHandover() then binds a Handover to the surface
 * through a set of hooks. Its frames come back through applyTransitionFrame(), and endHandover()
 * drops the old slot. All of this shares m_slot, m_outgoing and m_handoverOwner.
 */
#include "Surfaces/ScreenSurface.h"

#include "Surfaces/DisplayInfo.h"

#include <QGuiApplication>
#include <QThread>
#include <QTimer>

#include <cmath>

namespace tavimora {

namespace {

// 2.5 gives 3 and -2.5 gives -3. Infinity and NaN give 0, because converting them to an integer is
// undefined.
qint64 roundHalfAway(double value)
{
    return std::isfinite(value) ? qint64(std::round(value)) : 0;
}

}

// The size in points is read once here, and each later slot of this surface is made with it.
// Without a screen it is an invalid size.
ScreenSurface::ScreenSurface(QScreen* screen, QObject* parent)
    : QObject(parent), m_window(std::make_unique<WallpaperWindow>(screen)), m_screen(screen)
{
    Q_ASSERT(QThread::currentThread() == qApp->thread());
    m_points = screen ? QSizeF(screen->geometry().size()) : QSizeF();
    m_slot = makeLayers(m_points, m_window->contentItem());
    m_frameLink = new FrameLink(m_window.get(), this);
}

// This body runs before m_window is destroyed, so the foreign items leave the tree before the
// window takes its own items down.
ScreenSurface::~ScreenSurface()
{
    // Items that others placed inside (video outputs, pages) are theirs: hand them back untouched.
    if (m_slot)
        m_slot->content()->removeSublayers();
    if (m_outgoing)
        m_outgoing->content()->removeSublayers();
}

QSize ScreenSurface::pixelSize() const
{
    return QSize(int(roundHalfAway(m_points.width())), int(roundHalfAway(m_points.height())));
}

void ScreenSurface::show()
{
    m_window->show();
}

void ScreenSurface::hide()
{
    m_window->hide();
}

// The parent given here owns the slot; with none, the caller does.
SlotItem* ScreenSurface::makeLayers(const QSizeF& size, QQuickItem* parent)
{
    return new SlotItem(size, parent);
}

// A 3840 pixel wide mode on a screen 2560 points wide gives 1.5, even where Qt reports a ratio of
// 1 or 2.
double ScreenSurface::panelPixelsPerPoint(const QScreen* screen)
{
    if (!screen)
        return 1.0;
    const double scale = screen->devicePixelRatio();
    const double fallback = scale > 1.0 ? scale : 1.0;
    const double widthPoints = screen->geometry().width();
    if (widthPoints <= 0)
        return fallback;
    const DisplayInfo info = DisplayInfo::read(screen);
    if (info.outputID == 0 || info.nativeWidth <= 0)
        return fallback;
    return double(info.nativeWidth) / widthPoints;
}

VideoPlacement ScreenSurface::placement(const QScreen* screen, int contentWidth, int contentHeight,
                                        FitMode fit, const std::optional<CropRect>& crop)
{
    const QSizeF points = screen ? QSizeF(screen->geometry().size()) : QSizeF();
    return placement(points, panelPixelsPerPoint(screen), contentWidth, contentHeight, fit, crop);
}

// With 1280 x 720 points at 1.5 the fit runs in 1920 x 1080 pixels, and a destination starting at
// x = 240 pixels comes back as 160 points. The source crop is a share of the content, so it is not
// divided. A ratio of zero or less counts as 1.
VideoPlacement ScreenSurface::placement(const QSizeF& points, double pixelsPerPoint, int contentWidth,
                                        int contentHeight, FitMode fit, const std::optional<CropRect>& crop)
{
    const double ppp = pixelsPerPoint > 0 ? pixelsPerPoint : 1.0;
    VideoPlacement p = VideoFit::compute(contentWidth, contentHeight, roundHalfAway(points.width() * ppp),
                                         roundHalfAway(points.height() * ppp), fit, crop);
    p.destination = {p.destination.x / ppp, p.destination.y / ppp, p.destination.width / ppp,
                     p.destination.height / ppp};
    return p;
}

void ScreenSurface::place(const VideoPlacement& placement, ContentItem* item)
{
    if (!item)
        return;
    const FitRect& d = placement.destination;
    item->setPosition(QPointF(d.x, d.y));
    item->setSize(QSizeF(d.width, d.height));
    item->setContentsRect(placement.sourceCrop);
}

void ScreenSurface::crop(QQuickItem* sublayer, QQuickItem* container, const VideoPlacement& placement)
{
    if (!sublayer || !container)
        return;
    const FitRect& c = placement.sourceCrop;
    const double bw = container->width();
    const double bh = container->height();
    // The sublayer is enlarged until its cropped part is as big as the container, then shifted so
    // that part starts at the origin. For a container 1000 wide and a crop with x 0.25 and width
    // 0.5, the sublayer is 2000 wide at -500. A crop of nearly no width or height would blow the
    // division up, so the sublayer then just fills the container.
    if (c.width > 0.0001 && c.height > 0.0001) {
        const double w = bw / c.width;
        const double h = bh / c.height;
        sublayer->setPosition(QPointF(-c.x * w, -c.y * h));
        sublayer->setSize(QSizeF(w, h));
    } else {
        sublayer->setPosition(QPointF(0, 0));
        sublayer->setSize(QSizeF(bw, bh));
    }
}

void ScreenSurface::apply(int contentWidth, int contentHeight, FitMode fit,
                          const std::optional<CropRect>& crop)
{
    apply(placement(m_screen, contentWidth, contentHeight, fit, crop));
}

void ScreenSurface::apply(const VideoPlacement& p)
{
    // Kept so that applyCropToSublayer() can frame a child added later; before the first apply()
    // that call does nothing.
    m_placement = p;
    place(p, contentItem());
}

void ScreenSurface::applyCropToSublayer(QQuickItem* sublayer)
{
    if (m_placement)
        crop(sublayer, contentItem(), *m_placement);
}

void ScreenSurface::applyAppearance(double dim, double saturation, double sharpen)
{
    m_slot->applyAppearance(dim, saturation, sharpen);
}

void ScreenSurface::applyMirror(bool horizontal, bool vertical)
{
    contentItem()->setMirror(horizontal, vertical);
}

ScreenSurface::Mirror ScreenSurface::mirror() const
{
    return {contentItem()->mirrorHorizontal(), contentItem()->mirrorVertical()};
}

void ScreenSurface::setPlaybackRate(double rate)
{
    // NaN is caught first because std::clamp would let it through, and it would then reach the
    // clock.
    const double clamped = std::isnan(rate) ? 0.1 : std::clamp(rate, 0.1, 1.0);
    if (clamped == m_storedPlaybackRate)
        return;
    // A stopped clock only has the rate stored; setClockRunning(true) picks it up.
    m_storedPlaybackRate = clamped;
    if (isClockRunning())
        setLayerSpeed(contentItem(), clamped);
}

void ScreenSurface::setClockRunning(bool running)
{
    setLayerSpeed(contentItem(), running ? m_storedPlaybackRate : 0);
}

bool ScreenSurface::isClockRunning() const
{
    return contentItem()->speed() != 0;
}

// Local time runs as (now - begin) * speed + offset, so a change of speed needs a new begin time
// to keep the picture where it is. At now = 100 with local time 6 and a new speed of 0.5, begin
// becomes 88, and (100 - 88) * 0.5 is 6 again. Stopping freezes the local time into the offset
// instead.
void ScreenSurface::setLayerSpeed(ContentItem* item, double speed)
{
    if (!item)
        return;
    const double now = ContentItem::mediaTime();
    // Time and speed are read before any setter runs, since the setters change what localTime()
    // answers.
    const double local = item->localTime();
    const double current = item->speed();
    if (speed == 0) {
        if (current != 0) {
            item->setTimeOffset(local);
            item->setSpeed(0);
        }
        return;
    }
    // A stopped clock stands at its offset; resume from there without a jump.
    const double from = current == 0 ? item->timeOffset() : local;
    item->setSpeed(speed);
    item->setTimeOffset(0);
    item->setBeginTime(now - from / speed);
}

bool ScreenSurface::beginHandover(QQuickItem* leavingPage)
{
    if (m_outgoing || !m_window->contentItem())
        return false;
    SlotItem* fresh = makeLayers(m_points, m_window->contentItem());
    // The fresh slot lies on top, so it stays invisible until the first frame gives it an opacity.
    fresh->setOpacity(0);
    // stackAfter() works only between siblings, so a page living elsewhere in the tree cannot
    // serve as the anchor.
    if (leavingPage && leavingPage->parentItem() == m_window->contentItem())
        fresh->stackAfter(leavingPage);
    else
        fresh->stackAfter(m_slot);
    m_outgoing = m_slot;
    m_slot = fresh;
    m_outgoingView = leavingPage;
    // Frame and owner belong to the previous overlap; makeHandover() sets the new owner.
    m_lastFrame.reset();
    m_handoverOwner = nullptr;
    return true;
}

void ScreenSurface::carryIncoming(QQuickItem* page)
{
    if (!m_outgoing || !page)
        return;
    m_incomingView = page;
    // A page inside the slot already moves with it, and giving it the layer as well would apply
    // opacity and transform twice.
    if (m_lastFrame && !m_slot->isAncestorOf(page))
        SlotItem::applyLayerTo(page, m_lastFrame->incoming);
}

void ScreenSurface::applyTransitionFrame(const TransitionFrame& frame)
{
    m_lastFrame = frame;
    if (m_outgoing)
        m_outgoing->applyLayer(frame.outgoing, frame.width, frame.height);
    m_slot->applyLayer(frame.incoming, frame.width, frame.height);
    // Pages inside a slot move with it; one living beside the slots needs the values itself.
    if (m_outgoingView && !(m_outgoing && m_outgoing->isAncestorOf(m_outgoingView)))
        SlotItem::applyLayerTo(m_outgoingView, frame.outgoing);
    if (m_incomingView && !m_slot->isAncestorOf(m_incomingView))
        SlotItem::applyLayerTo(m_incomingView, frame.incoming);
}

// The owner is compared by address only and never dereferenced.
void ScreenSurface::endHandover(const void* owner)
{
    if (owner != m_handoverOwner)
        return;
    endHandover();
}

void ScreenSurface::endHandover()
{
    if (!m_outgoing)
        return;
    // The members are cleared before the old slot is taken apart, so isHandingOver() is already
    // false by then. Foreign items are detached before the slot is deleted, and deleteLater()
    // keeps the slot itself valid until control is back in the event loop.
    SlotItem* leaving = m_outgoing;
    m_outgoing = nullptr;
    m_handoverOwner = nullptr;
    m_outgoingView = nullptr;
    m_lastFrame.reset();
    leaving->content()->removeSublayers();
    leaving->setParentItem(nullptr);
    leaving->deleteLater();
    m_slot->resetLayer();
    if (m_incomingView && !m_slot->isAncestorOf(m_incomingView))
        SlotItem::resetLayerOf(m_incomingView);
    m_incomingView = nullptr;
}

}

namespace tavimora {

// Each hook holds the surface through a QPointer and turns into a no-op or an empty answer once it
// is gone. The address of the shared holder identifies the hand-over, both for ending the overlap
// and for starting and stopping frames.
HandoverHost ScreenSurface::handoverHost(std::shared_ptr<std::weak_ptr<Handover>> handover)
{
    QPointer<ScreenSurface> self(this);
    HandoverHost host;
    host.now = [] { return ContentItem::mediaTime(); };
    host.pixelSize = [self] { return self ? self->pixelSize() : QSize(); };
    host.applyFrame = [self](const TransitionFrame& frame) {
        if (self)
            self->applyTransitionFrame(frame);
    };
    host.endHandover = [self, owner = handover.get()] {
        if (self)
            self->endHandover(owner);
    };
    host.startFrames = [self, handover] {
        if (!self || !self->m_window)
            return false;
        // The frame callback locks the weak pointer on each tick, so it does not keep the
        // hand-over alive, and a tick before the holder is filled does nothing.
        self->m_frameLink->start(
            [handover] {
                if (const std::shared_ptr<Handover> h = handover->lock())
                    h->tick();
            },
            handover.get());
        return true;
    };
    host.stopFrames = [self, owner = handover.get()] {
        if (self)
            self->m_frameLink->stop(owner);
    };
    host.schedule = [self](double seconds, std::function<void()> task) {
        // Tied to the surface: a surface dropped by a rebuild starts nothing any more.
        if (self)
            QTimer::singleShot(int(std::max(0.0, seconds) * 1000), self.data(), std::move(task));
    };
    return host;
}

std::shared_ptr<Handover> ScreenSurface::makeHandover(const TransitionEffect& effect, double seconds,
                                                      const QString& incomingKey, double startProgress,
                                                      std::optional<double> hold)
{
    // The hooks need an identity before the hand-over exists, so an empty holder is made first and
    // filled once create() returns.
    auto holder = std::make_shared<std::weak_ptr<Handover>>();
    std::shared_ptr<Handover> handover =
        Handover::create(handoverHost(holder), effect, seconds, incomingKey, startProgress, hold);
    *holder = handover;
    // The newest hand-over runs the overlap: one it replaces no longer ends it.
    m_handoverOwner = holder.get();
    return handover;
}

}
