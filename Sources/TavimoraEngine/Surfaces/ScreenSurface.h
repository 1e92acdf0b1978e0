#pragma once

#include "Surfaces/ContentItem.h"
#include "Surfaces/FrameLink.h"
#include "Surfaces/SlotItem.h"
#include "Surfaces/WallpaperWindow.h"

#include "Rendering/Handover.h"
#include "Rendering/TransitionEffect.h"
#include "Rendering/VideoFit.h"

#include <QObject>
#include <QPointer>
#include <QScreen>
#include <QSize>

#include <memory>
#include <optional>

namespace tavimora {

// One screen's drawing surface: its wallpaper window and the item tree inside it. Others place content
// into `contentItem()` (an image as its contents, a video output or a page as a child item); the surface
// lays it out with a fit and crop, mirrors it, dims, desaturates and sharpens it, runs its clock, and
// carries a transition between two slots.
//
// Item tree: window root (black) > slot (opacity, transform) > clip > stage > content item (placed at the
// destination, mirrored about its centre). While a hand-over runs, the outgoing slot stays below the new
// one.
class ScreenSurface : public QObject
{
    Q_OBJECT
public:
    struct Mirror
    {
        bool horizontal = false;
        bool vertical = false;
        bool operator==(const Mirror&) const = default;
    };

    explicit ScreenSurface(QScreen* screen, QObject* parent = nullptr);
    ~ScreenSurface() override;

    WallpaperWindow* window() const { return m_window.get(); }
    // May turn null when the screen goes away before the session rebuilds.
    QScreen* screen() const { return m_screen; }
    ContentItem* contentItem() const { return m_slot ? m_slot->content() : nullptr; }
    SlotItem* slotItem() const { return m_slot; }
    QQuickItem* rootItem() const { return m_window->contentItem(); }

    // The screen's size in points, rounded half away from zero; the size of transition frames.
    QSize pixelSize() const;
    bool isHandingOver() const { return m_outgoing != nullptr; }
    void show();
    void hide();

    // ---- Rules that need no surface (the screen-saver module lays out its own items with them).
    static SlotItem* makeLayers(const QSizeF& size, QQuickItem* parent = nullptr);
    // Panel pixels per point: the widest preferred mode of the screen's output over its width in points;
    // the device pixel ratio (at least 1) when that cannot be read.
    static double panelPixelsPerPoint(const QScreen* screen);
    // Fits in panel pixels, returns the destination in points.
    static VideoPlacement placement(const QScreen* screen, int contentWidth, int contentHeight, FitMode fit,
                                    const std::optional<CropRect>& crop);
    static VideoPlacement placement(const QSizeF& points, double pixelsPerPoint, int contentWidth,
                                    int contentHeight, FitMode fit, const std::optional<CropRect>& crop);
    static void place(const VideoPlacement& placement, ContentItem* item);
    // Frames `sublayer` inside `container` so that the placement's source crop fills the container.
    static void crop(QQuickItem* sublayer, QQuickItem* container, const VideoPlacement& placement);

    // ---- Placing content on this surface.
    void apply(int contentWidth, int contentHeight, FitMode fit, const std::optional<CropRect>& crop);
    void apply(const VideoPlacement& placement);
    std::optional<VideoPlacement> placement() const { return m_placement; }
    void applyCropToSublayer(QQuickItem* sublayer);
    void applyAppearance(double dim, double saturation, double sharpen);
    void applyMirror(bool horizontal, bool vertical);
    Mirror mirror() const;

    // ---- The content item's clock, which times animated images.
    double playbackRate() const { return m_storedPlaybackRate; }
    // Clamped into 0.1 ... 1.0; a running clock changes speed without a jump.
    void setPlaybackRate(double rate);
    void setClockRunning(bool running);
    bool isClockRunning() const;

    // ---- Hand-over between two wallpapers.
    // A fresh slot above the current one (or above the leaving page); false while one runs.
    bool beginHandover(QQuickItem* leavingPage = nullptr);
    // The arriving page while a hand-over runs; it gets the last frame's incoming look at once.
    void carryIncoming(QQuickItem* page);
    void applyTransitionFrame(const TransitionFrame& frame);
    // Ends the overlap whoever runs it.
    void endHandover();
    // Ends the overlap only when `owner` runs it: a hand-over that was replaced leaves its successor's
    // overlap alone.
    void endHandover(const void* owner);
    std::optional<TransitionFrame> lastFrame() const { return m_lastFrame; }
    // A transition on this surface, driven by its window's frames and the shared media clock. Call
    // beginHandover() first; the hand-over shows its first frame at once.
    std::shared_ptr<Handover> makeHandover(const TransitionEffect& effect, double seconds,
                                           const QString& incomingKey, double startProgress = 0,
                                           std::optional<double> hold = std::nullopt);
    // The hooks a hand-over uses on this surface; `handover` is filled in once the hand-over exists.
    HandoverHost handoverHost(std::shared_ptr<std::weak_ptr<Handover>> handover);
    SlotItem* outgoingSlot() const { return m_outgoing; }
    QQuickItem* outgoingView() const { return m_outgoingView; }
    QQuickItem* incomingView() const { return m_incomingView; }

private:
    static void setLayerSpeed(ContentItem* item, double speed);

    std::unique_ptr<WallpaperWindow> m_window;
    QPointer<QScreen> m_screen;
    QSizeF m_points;
    SlotItem* m_slot = nullptr;
    SlotItem* m_outgoing = nullptr;
    QPointer<QQuickItem> m_outgoingView;
    QPointer<QQuickItem> m_incomingView;
    std::optional<TransitionFrame> m_lastFrame;
    // The hand-over that runs the overlap: the last one made for it.
    const void* m_handoverOwner = nullptr;
    FrameLink* m_frameLink = nullptr;
    std::optional<VideoPlacement> m_placement;
    double m_storedPlaybackRate = 1.0;
};

}
