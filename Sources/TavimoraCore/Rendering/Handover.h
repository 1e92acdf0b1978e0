#pragma once

#include "Rendering/TransitionEffect.h"

#include <QSize>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace tavimora {

// What a hand-over needs from its screen surface and from the main loop. The engine fills these in; each
// runs on the main thread.
struct HandoverHost
{
    // The media clock, in seconds.
    std::function<double()> now;
    // The surface's current size in pixels; each frame is asked for at this size.
    std::function<QSize()> pixelSize;
    // Moves, clips and fades the surface's outgoing and incoming layers.
    std::function<void(const TransitionFrame&)> applyFrame;
    // Removes the outgoing layers and restores the incoming ones.
    std::function<void()> endHandover;
    // Starts calling tick() on every display refresh; false when the window cannot give refreshes.
    std::function<bool()> startFrames;
    // Stops those calls.
    std::function<void()> stopFrames;
    // Runs `task` on the main thread after `seconds`.
    std::function<void(double seconds, std::function<void()> task)> schedule;
};

// Runs one transition between the outgoing and the incoming wallpaper of one screen: it may wait until the
// incoming content can be shown, then drives the progress from the display refreshes and ends the overlap.
// Made only through create(), so that delayed starts can hold it weakly: a hand-over its owner has dropped
// is never started by a time limit.
class Handover : public std::enable_shared_from_this<Handover>
{
    struct Private
    {
    };

public:
    using Started = std::function<void(Handover& handover, double waitedSeconds, const QString& reason)>;
    using Finished = std::function<void(Handover& handover)>;

    // Shows the frame at `startProgress` at once. A duration of 0.05 s or less (or not a number) becomes
    // 0.05 s; progresses that are not numbers become 0.
    static std::shared_ptr<Handover> create(HandoverHost host, TransitionEffect effect, double seconds,
                                            QString incomingKey, double startProgress = 0,
                                            std::optional<double> hold = std::nullopt);
    Handover(Private, HandoverHost host, TransitionEffect effect, double seconds, QString incomingKey,
             double startProgress, std::optional<double> hold);
    // A hand-over its owner lets go of before it finished ends the overlap on its surface (the incoming
    // content shows, the outgoing is released, the refreshes stop), so that the surface can take the next
    // one. Its finish callback is not called: nobody is left to hear it.
    ~Handover();
    Handover(const Handover&) = delete;
    Handover& operator=(const Handover&) = delete;

    // Starts the motion now; does nothing once started or finished.
    void start(const QString& reason);
    // Starts with "first frame" at once when the video is ready, else when contentReady() is called, or with
    // "gave up waiting" after `timeout` seconds.
    void startWhenReady(bool readyNow, double timeout);
    // The video layer reported that it is ready for display.
    void contentReady();
    // Starts with "page loaded" 0.05 s after the page has loaded (now, or when pageLoaded() is called), or
    // with "gave up waiting" `timeout` seconds after this call.
    void startWhenLoaded(bool loadedNow, double timeout);
    // The web page finished loading.
    void pageLoaded();
    // One display refresh while the motion runs.
    void tick();
    // Ends the transition now; also the owner's way to cut it short.
    void finish();

    const TransitionEffect& effect() const { return m_effect; }
    const TransitionTiming& timing() const { return m_timing; }
    const QString& incomingKey() const { return m_incomingKey; }
    std::optional<double> hold() const { return m_hold; }
    double startProgress() const { return m_startProgress; }
    double progress() const { return m_progress; }
    bool isFinished() const { return m_finished; }
    bool isRunning() const { return m_startedAt.has_value() && !m_finished; }
    bool isWaitingForReady() const { return m_waitingForReady; }
    bool isWaitingForLoad() const { return m_waitingForLoad; }
    double created() const { return m_created; }
    std::optional<double> startedAt() const { return m_startedAt; }

    const Started& onStarted() const { return m_onStarted; }
    void setOnStarted(Started callback) { m_onStarted = std::move(callback); }
    const Finished& onFinished() const { return m_onFinished; }
    void setOnFinished(Finished callback) { m_onFinished = std::move(callback); }

private:
    double now() const;
    void applyFrameAt(double progress);
    void scheduleStart(double seconds, const QString& reason);

    HandoverHost m_host;
    TransitionEffect m_effect;
    TransitionTiming m_timing;
    QString m_incomingKey;
    std::optional<double> m_hold;
    double m_startProgress = 0;
    double m_progress = 0;
    bool m_finished = false;
    Started m_onStarted;
    Finished m_onFinished;
    double m_created = 0;
    std::optional<double> m_startedAt;
    bool m_framesRunning = false;
    bool m_waitingForReady = false;
    bool m_waitingForLoad = false;
};

}
