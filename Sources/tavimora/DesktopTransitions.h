#pragma once

#include "PlacementController.h"
#include "PlacementState.h"

#include "App/TavimoraSettings.h"
#include "Rendering/Handover.h"

#include <QMap>
#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace tavimora {

class AppDelegate;
class ScreenSurface;
class VideoWallpaper;
class WebWallpaper;

// The delegate's side of the transitions between wallpapers: whether a change of content on a screen
// gets one and with which effect, within the budget of transitions at once and open decoders; keeping
// the leaving video or page alive while the motion runs and giving it back or closing it after; cutting
// every transition short when the screens change or the application quits; and their part of the
// placement-state report. The motion itself is the surface's hand-over.
class DesktopTransitions : public QObject, public TransitionHooks
{
    Q_OBJECT
public:
    // The leaving video keeps playing in the outgoing slot on a layer it lent, under one more pool
    // reference on its source key.
    struct Hold
    {
        QString key;
        QPointer<VideoWallpaper> video;
        QPointer<QQuickItem> layer;
    };

    struct Running
    {
        std::shared_ptr<Handover> handover;
        quint32 displayID = 0;
        std::optional<Hold> hold;
        std::optional<PlacementState::Screen> from;
        QString fromPath;
        // Taken out of the placement's page table; closed when the transition ends.
        QPointer<WebWallpaper> page;
    };

    explicit DesktopTransitions(AppDelegate& delegate);
    ~DesktopTransitions() override;

    // A new hand-over that has not started, or none: the caller then switches at once.
    std::shared_ptr<Handover> beginHandover(ScreenSurface* surface, const QString& stableID,
                                            const std::optional<WallpaperContent>& to,
                                            VideoWallpaper* leavingVideo, QQuickItem* leavingLayer);
    // Finishes every running transition now; nothing happens and nothing is logged when none runs.
    void endAllHandovers(const QString& reason);
    std::optional<PlacementState::Transition> transitionState(const QString& stableID,
                                                              ScreenSurface* surface) const;
    // The settings page's transitions panel.
    void setTransitions(const TransitionSettings& transitions);

    const QMap<QString, Running>& handovers() const { return m_handovers; }
    // Screens whose cut waits for the arriving video's first frame.
    bool isCutWaiting(const QString& stableID) const { return m_cuts.contains(stableID); }
    // Whether the desktop asks for reduced motion, read at each change; empty: it does not.
    std::function<bool()> reducedMotion;

    // ---- What the placement pass calls.
    bool begin(ScreenSurface* surface, const QString& stableID,
               const std::optional<WallpaperContent>& incoming, VideoWallpaper* leavingVideo,
               QQuickItem* leavingLayer) override;
    bool isRunning(const QString& stableID) const override;
    void startAtOnce(const QString& stableID, const QString& reason) override;
    void startWhenReady(const QString& stableID, PlayerLayer* layer) override;
    void startWhenLoaded(const QString& stableID, ScreenSurface* surface, WebWallpaper* page) override;
    std::optional<PlacementState::Transition> state(const QString& stableID) const override;
    void setSoundLevel(double level) override;
    void switchNow(const QString& stableID) override;

    // How long an arriving video and page may keep a transition waiting.
    static constexpr double kFirstFrameTimeout = 2.0;
    static constexpr double kPageLoadTimeout = 8.0;

private:
    // A change with no transition from one video to another: the leaving video keeps showing, and
    // playing, on the layer it lent until the arriving layer has its first frame, then the screen
    // switches at once. Without this the screen holds a still picture for the new decoder's start-up.
    struct Cut
    {
        QPointer<ScreenSurface> surface;
        Hold hold;
        quint64 serial = 0;
        QMetaObject::Connection ready;
    };

    bool beginCut(ScreenSurface* surface, const QString& stableID, const std::optional<WallpaperContent>& to,
                  VideoWallpaper* leavingVideo, QQuickItem* leavingLayer);
    void cutWhenReady(const QString& stableID, PlayerLayer* layer);
    // Shows the arriving slot, gives the leaving layer back and drops the decoder reference it held.
    void endCut(const QString& stableID);
    void endAllCuts();
    void handoverEnded(const QString& stableID, Handover* handover);
    std::shared_ptr<Handover> current(const QString& stableID) const;

    AppDelegate& m_delegate;
    QMap<QString, Running> m_handovers;
    QMap<QString, Cut> m_cuts;
    quint64 m_cutSerial = 0;
};

}
