#pragma once

#include "App/TavimoraSettings.h"
#include "Playback/AccessibilitySettings.h"
#include "Playback/FlashAnalyzer.h"
#include "Rendering/VideoFit.h"
#include "WallpaperContent.h"

#include <QElapsedTimer>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimer>

#include <optional>

namespace tavimora {

struct DecodedImage;
class LearnedFrames;
class VideoWallpaper;
class WallpaperLibrary;

// The application's run-time protection against wallpapers that flash more than three times a second
// (WCAG 2.3.1): holds content known to flash before it plays, judges animated images over their whole
// loop, samples every playing video 60 times a second, and answers a trip with a warning, a record of
// the flasher and a pause or a skip. Main thread only; it runs after every placement pass.
class FlashGuard : public QObject
{
    Q_OBJECT
public:
    struct Warning
    {
        QString key;
        QString title;
        bool stillPlaying = false;
        bool dismissed = false;
        bool operator==(const Warning&) const = default;
    };

    struct LoopJudgement
    {
        bool violated = false;
        qint64 peak = 0;
        bool operator==(const LoopJudgement&) const = default;
    };

    // What the guard reads from and asks of the application.
    class Host
    {
    public:
        virtual ~Host() = default;
        // Stable screen ID -> what it shows, and -> the video object playing there.
        virtual QMap<QString, WallpaperContent> shownByScreen() const = 0;
        virtual QMap<QString, VideoWallpaper*> videosByScreen() const = 0;
        // The decoded still or animated image of a path; null when there is none.
        virtual const DecodedImage* still(const QString& path) const = 0;
        // The part of the content visible on the screen; the unit rectangle when unknown.
        virtual FitRect visibleRegion(const QString& stableID) const = 0;
        virtual AccessibilitySettings accessibility() const = 0;
        // Stores the rules and runs the placement pass (which refreshes the guard).
        virtual void setAccessibility(const AccessibilitySettings& rules) = 0;
        virtual QList<FlashingPath> flashingPaths() const = 0;
        // Stores the list in the settings document and shows its paths; persisting is separate.
        virtual void setFlashingPaths(const QList<FlashingPath>& paths) = 0;
        virtual void persist(const QString& reason) = 0;
        // Null when there is no library.
        virtual WallpaperLibrary* library() const = 0;
        virtual void publishLibrary() = 0;
        virtual void writeSaverPlan() = 0;
        virtual void setContentFlashes(bool flashes) = 0;
        // Whether the screen runs a playlist on its interval (not on a daily schedule).
        virtual bool runsIntervalPlaylist(const QString& stableID) const = 0;
        // Makes the playlists of those screens due at once and ticks the playlists once.
        virtual void skipPlaylists(const QStringList& stableIDs) = 0;
        virtual std::optional<Warning> flashWarning() const = 0;
        virtual void setFlashWarning(const std::optional<Warning>& warning) = 0;
        virtual void notice(const QString& text, bool isProblem) = 0;
        virtual void log(const QString& line) = 0;
        // The cache of animated-loop judgements, pruned by the application with its decoded stills.
        virtual QMap<QString, LoopJudgement>& loopJudgements() = 0;
    };

    static const QSet<QString>& videoExtensions();
    // The video's source key for the video extensions, else the path.
    static QString flashKey(const WallpaperContent& content);
    static QString analyzerKey(const QString& flashKey, const QString& stableID);
    // The flash key part of an analyzer key.
    static QString flashContent(const QString& analyzerKey);
    static QString loopJudgementKey(const QString& path, double motionScale, const FitRect& region);

    explicit FlashGuard(Host& host, QObject* parent = nullptr);

    // After every placement pass.
    void refresh();
    // How many of an animation's frames learned so far may show on screen `stableID` while its loop is
    // learned: those followed by more than a second of frames judged free of flashing; none from a second
    // before a flashing run found ahead, which trips the guard at once. All once the whole loop is judged
    // free (`refresh`), when the rule is to keep running, or with the guard off.
    int framesJudged(const QString& stableID, const WallpaperContent& content, const LearnedFrames& learned);
    void tripped(const QString& key, const WallpaperContent& content, qint64 peak);
    // One tick of the video sampler.
    void sampleFlashes();
    void startSampler();

    // The user's answers.
    void playFlashingAnyway();
    void checkAgain(const QString& itemID);
    void forgetFlashingPath(const QString& path);

    // The ids of library items known to flash, which playlists avoid.
    QSet<QString> knownFlashingIDs() const;

    const QMap<QString, qint64>& verdicts() const { return m_verdicts; }
    const QMap<QString, FlashAnalyzer>& analyzers() const { return m_analyzers; }
    QMap<QString, LoopJudgement>& loopJudgements() { return m_host.loopJudgements(); }
    bool samplerRunning() const { return m_timer != nullptr; }

    // For checks and benchmarks: the number of sampler ticks so far.
    qint64 ticks() const { return m_ticks; }

private:
    void stopSampler();
    QString titleOf(const WallpaperContent& content) const;

    Host& m_host;
    // The judgement ahead of each loop being learned, by its loop judgement key: the frames fed so far
    // with their start times, and when a flashing run was found.
    struct Ahead
    {
        const LearnedFrames* learned = nullptr;
        QString path;
        FlashAnalyzer analyzer;
        QList<double> starts;
        double time = 0;
        std::optional<double> flashAt;
    };
    QMap<QString, Ahead> m_ahead;
    QMap<QString, FlashAnalyzer> m_analyzers;
    QMap<QString, qint64> m_verdicts;
    QPointer<QTimer> m_timer;
    QElapsedTimer m_clock;
    qint64 m_ticks = 0;
};

}
