/*
 * Measures how often the shown content flashes and keeps a verdict, by flash key, for content over
 * the limit. refresh brings that state in line with the screens and settings: it drops stale
 * entries, seeds verdicts from remembered flashers, judges animated loops whole and starts or
 * stops the video sampler. Between refreshes, sampleFlashes measures playing videos on a timer,
 * and framesJudged limits how far a loop still being learned may play. A newly measured violation
 * goes through tripped, which records the verdict, warns and, unless the rule is to keep running,
 * remembers the content. The host owns settings, library and players; this class reads them afresh
 * on each pass.
 */
#include "FlashGuard.h"

#include "Diagnostics/Redact.h"
#include "Library/WallpaperLibrary.h"
#include "Media/DecodedImage.h"
#include "Media/LearnedFrames.h"
#include "Media/VideoWallpaper.h"
#include "Playback/FlashResponsePlan.h"

#include <QDateTime>

#include <algorithm>

namespace tavimora {

namespace {

// Joins a flash key and a screen ID into one map key. flashContent cuts at the first one, so a
// flash key must not contain it.
constexpr QChar kUnitSeparator = QChar(0x1f);
constexpr qint64 kRememberedPaths = 50;
// 60 ticks a second.
constexpr int kSampleIntervalMs = 16;
// A frame of a loop being learned shows once the frames of the second after it are judged: the rule
// counts flashes a second. A little more, so no frame of a flashing second shows.
constexpr double kJudgedAheadSeconds = 1.1;

// Without a slash lastIndexOf gives -1, so mid(0) returns the whole text; a path ending in a slash
// gives an empty name.
QString lastComponent(const QString& path)
{
    return path.mid(path.lastIndexOf(u'/') + 1);
}

}

// Entries are lower case and have no dot, because flashKey compares them with a lowered suffix.
const QSet<QString>& FlashGuard::videoExtensions()
{
    static const QSet<QString> extensions{QStringLiteral("mov"), QStringLiteral("mp4"),
                                          QStringLiteral("m4v")};
    return extensions;
}

// Identifies content across screens: by source key for the video extensions, by path for
// everything else. "/a/Clip.MOV" yields "mov" and so uses its source key. The dot is sought in the
// last component only, so "/a.mov/still" counts as having no extension.
QString FlashGuard::flashKey(const WallpaperContent& content)
{
    const QString name = lastComponent(content.path);
    const qsizetype dot = name.lastIndexOf(u'.');
    const QString extension = dot < 0 ? QString() : name.mid(dot + 1).toLower();
    return videoExtensions().contains(extension) ? content.sourceKey() : content.path;
}

// Each screen needs its own analyzer for the same content, since its visible region gives its own
// series of brightness values.
QString FlashGuard::analyzerKey(const QString& flashKey, const QString& stableID)
{
    return flashKey + kUnitSeparator + stableID;
}

// Reverses analyzerKey, so that refresh can tell which content an analyzer belongs to; a text
// without the separator comes back whole.
QString FlashGuard::flashContent(const QString& analyzerKey)
{
    const qsizetype at = analyzerKey.indexOf(kUnitSeparator);
    return at < 0 ? analyzerKey : analyzerKey.left(at);
}

// The same loop can flash differently at another speed or crop, so both are part of the key, as
// path@speed@x,y,width,height. A change of either leads to a new judgement instead of reusing the
// old one.
QString FlashGuard::loopJudgementKey(const QString& path, double motionScale, const FitRect& region)
{
    return path + u'@' + sourceKeyNumber(motionScale) + u'@' + sourceKeyNumber(region.x) + u',' +
           sourceKeyNumber(region.y) + u',' + sourceKeyNumber(region.width) + u',' +
           sourceKeyNumber(region.height);
}

FlashGuard::FlashGuard(Host& host, QObject* parent) : QObject(parent), m_host(host)
{
    // Sample times in sampleFlashes count from here; only their differences matter, so the
    // starting point is arbitrary.
    m_clock.start();
}

// The library title wins; content without an item, or whose item is not found, goes by its
// redacted file name.
QString FlashGuard::titleOf(const WallpaperContent& content) const
{
    if (content.itemID) {
        if (WallpaperLibrary* library = m_host.library()) {
            if (const auto item = library->find(*content.itemID))
                return item->title;
        }
    }
    return Redact::fileName(content.path);
}

// Without a library the set is empty; paths remembered outside the library are not included.
QSet<QString> FlashGuard::knownFlashingIDs() const
{
    QSet<QString> ids;
    if (WallpaperLibrary* library = m_host.library()) {
        for (const LibraryItem& item : library->items()) {
            if (item.knownToFlash())
                ids.insert(item.id);
        }
    }
    return ids;
}

// The order matters: stale state goes first, remembered flashers are held next, and measured loops
// then confirm or overrule them. The host hears the combined result at the end. Calling it again
// with nothing changed reuses cached loop judgements and a running sampler.
void FlashGuard::refresh()
{
    const QMap<QString, WallpaperContent> shown = m_host.shownByScreen();
    QMap<QString, WallpaperContent> watched;
    // Screens showing the same content collapse into one entry, with the last screen's content
    // kept.
    for (const WallpaperContent& content : shown)
        watched.insert(flashKey(content), content);

    // Both branches yield the next iterator, so erasing never leaves the loop on a removed entry.
    for (auto it = m_analyzers.begin(); it != m_analyzers.end();)
        it = watched.contains(flashContent(it.key())) ? std::next(it) : m_analyzers.erase(it);
    for (auto it = m_verdicts.begin(); it != m_verdicts.end();)
        it = watched.contains(it.key()) ? std::next(it) : m_verdicts.erase(it);
    // Look-ahead state is matched by path, which is the flash key of content without a video
    // extension. It goes once the image is gone or has no more than one frame to learn.
    for (auto it = m_ahead.begin(); it != m_ahead.end();) {
        const DecodedImage* image = m_host.still(it->path);
        it = watched.contains(it->path) && image && image->framesToLearn > 1 ? std::next(it)
                                                                             : m_ahead.erase(it);
    }

    const AccessibilitySettings rules = m_host.accessibility();
    const bool keepRunning = rules.onFlashing == PauseAction::keepRunning;
    std::optional<Warning> warning = m_host.flashWarning();
    // A warning must not outlive the content it names, and its stillPlaying flag has to follow a
    // rule changed while it is up.
    if (warning && !watched.contains(warning->key)) {
        warning.reset();
        m_host.setFlashWarning(warning);
    }
    if (warning && warning->stillPlaying != keepRunning) {
        warning->stillPlaying = keepRunning;
        m_host.setFlashWarning(warning);
    }

    // Switching the guard off forgets analyzers and verdicts, so switching it on again measures
    // videos from scratch. Loop judgements stay cached with the host.
    if (!rules.flashGuard) {
        m_analyzers.clear();
        m_verdicts.clear();
        if (m_host.flashWarning())
            m_host.setFlashWarning(std::nullopt);
        stopSampler();
        m_host.setContentFlashes(false);
        return;
    }

    // Known flashers are held before they play a single frame.
    if (!keepRunning) {
        WallpaperLibrary* library = m_host.library();
        const QList<FlashingPath> remembered = m_host.flashingPaths();
        // Skipped under the keep rule, where nothing is held in advance and content gets a verdict
        // only once it is measured.
        for (auto it = watched.cbegin(); it != watched.cend(); ++it) {
            if (m_verdicts.contains(it.key()))
                continue;
            const WallpaperContent& content = it.value();
            std::optional<LibraryItem> item;
            if (library && content.itemID)
                item = library->find(*content.itemID);
            const std::optional<FlashingPath> entry = FlashingPath::find(remembered, content.path);
            if (!(item && item->knownToFlash()) && !entry)
                continue;
            const qint64 peak = item ? item->flashPeakPerSecond : entry->peakFlashesPerSecond;
            const QString title = item ? item->title : Redact::fileName(content.path);
            // Set directly and not through tripped: the content is already remembered, so no new
            // mark is written and no playlist is skipped.
            m_verdicts.insert(it.key(), peak);
            m_host.setFlashWarning(Warning{it.key(), title, false, false});
            m_host.log(QStringLiteral("flash guard: '") + title +
                       QStringLiteral("' is known to flash (peaked at ") + QString::number(peak) +
                       QStringLiteral("/s); held before it plays"));
        }
    }

    // Animated images are judged once over their whole loop, for the part that is visible.
    struct Merged
    {
        bool violated = false;
        qint64 peak = 0;
        WallpaperContent content;
    };
    // One image can be cropped differently on each screen. A violation on one screen is enough for
    // a verdict, and the highest peak is reported: peaks of 2 and 5 merge to 5.
    QMap<QString, Merged> loops;
    for (auto it = shown.cbegin(); it != shown.cend(); ++it) {
        const DecodedImage* image = m_host.still(it->path);
        if (!image || !image->isAnimated())
            continue;
        const FitRect region = m_host.visibleRegion(it.key());
        const QString judgementKey = loopJudgementKey(it->path, rules.motionScale, region);
        QMap<QString, LoopJudgement>& judgements = m_host.loopJudgements();
        auto judged = judgements.constFind(judgementKey);
        // Judging reads the brightness of every frame, so it runs once per path, speed and region;
        // later refreshes find the cached result.
        if (judged == judgements.cend()) {
            const FlashAnalyzer::LoopJudgement result =
                FlashAnalyzer::judgeLoop(image->frameLuminances(region), image->delays, rules.motionScale);
            judged = judgements.insert(judgementKey, LoopJudgement{result.violated, result.peak});
            m_host.log(QStringLiteral("flash guard: %1 at %2x peaks at %3/s")
                           .arg(Redact::fileName(it->path))
                           .arg(rules.motionScale, 0, 'f', 2)
                           .arg(result.peak));
        }
        const QString key = flashKey(*it);
        Merged& merged = loops[key];
        merged.violated = merged.violated || judged->violated;
        merged.peak = std::max(merged.peak, judged->peak);
        merged.content = *it;
    }
    // A measured loop outranks the memory: one that stays within the limit loses even a verdict
    // seeded above. One that already has a verdict does not trip again, so its log lines and
    // playlist skip are not repeated.
    for (auto it = loops.cbegin(); it != loops.cend(); ++it) {
        if (!it->violated)
            m_verdicts.remove(it.key());
        else if (!m_verdicts.contains(it.key()))
            tripped(it.key(), it->content, it->peak);
    }

    // Only videos need live sampling; loops were judged from their frames above.
    if (m_host.videosByScreen().isEmpty())
        stopSampler();
    else
        startSampler();
    m_host.setContentFlashes(!m_verdicts.isEmpty());
}

// Tells how many leading frames of a loop may show while later ones are still being learned. It
// feeds newly learned frames to an analyzer, trips on a violation, then counts the frames far
// enough behind the judged point.
int FlashGuard::framesJudged(const QString& stableID, const WallpaperContent& content,
                             const LearnedFrames& learned)
{
    const int known = learned.learned();
    const AccessibilitySettings rules = m_host.accessibility();
    const double rate = rules.motionScale;
    // Written as a negation so that a NaN speed also returns here; the delays are divided by the
    // speed below.
    if (!rules.flashGuard || !(rate > 0))
        return known;
    const bool keepRunning = rules.onFlashing == PauseAction::keepRunning;
    const FitRect region = m_host.visibleRegion(stableID);
    const QString judgementKey = loopJudgementKey(content.path, rate, region);
    // A complete loop with a cached judgement is free as a whole if it stays within the limit or
    // the rule is to keep running. This is also how the closing frames get released, since the
    // count below always stops short of the last frame fed.
    if (learned.done()) {
        const QMap<QString, LoopJudgement>& judgements = m_host.loopJudgements();
        if (const auto judged = judgements.constFind(judgementKey);
            judged != judgements.cend() && (!judged->violated || keepRunning))
            return known;
    }
    Ahead& ahead = m_ahead[judgementKey];
    // A different LearnedFrames object means the loop is being learned anew, so times and analyzer
    // restart instead of continuing the old series.
    if (ahead.learned != &learned) {
        ahead = Ahead{};
        ahead.learned = &learned;
        ahead.path = content.path;
    }
    // Fed in time order from the loop's start, as the whole loop is judged.
    const LearnedFrames::Part part = learned.from(int(ahead.starts.size()));
    // starts holds one entry for each frame fed, so its size is also the next frame to ask for,
    // and no frame is observed twice. Times are as played: delays of 0.1 s at speed 2 put frames
    // at 0, 0.05 and 0.1 s. flashAt keeps the first frame at which the limit was passed.
    for (qsizetype i = 0; i < part.delays.size() && i < part.samples.size(); ++i) {
        ahead.analyzer.observe(ahead.time, DecodedImage::luminanceOf(part.samples.at(i), region));
        ahead.starts.append(ahead.time);
        ahead.time += part.delays.at(i) / rate;
        if (ahead.analyzer.violated() && !ahead.flashAt)
            ahead.flashAt = ahead.starts.constLast();
    }
    if (ahead.starts.isEmpty())
        return 1;
    const QString key = flashKey(content);
    // Trips while the offending frames are still ahead of playback, so the rule can act before
    // they show.
    if (ahead.flashAt && !m_verdicts.contains(key)) {
        tripped(key, content, ahead.analyzer.peakFlashesPerSecond());
        m_host.setContentFlashes(true);
    }
    // With frames 0.25 s apart and the last one fed at 2 s, a start may be at most 0.9 s, so the
    // frames at 0, 0.25, 0.5 and 0.75 are free: 4. A flash found at 1.5 s lowers that to 0.4 s and
    // 2 frames.
    const double judgedTo = ahead.flashAt && !keepRunning ? *ahead.flashAt : ahead.starts.constLast();
    int free = 0;
    while (free < ahead.starts.size() && ahead.starts.at(free) + kJudgedAheadSeconds <= judgedTo)
        ++free;
    // The first frame has shown since the picture was read.
    return std::max(1, free);
}

// Handles a newly found violation. Callers check m_verdicts first, so content trips once for as
// long as its verdict stands. They also tell the host that content flashes, which is not done
// here.
void FlashGuard::tripped(const QString& key, const WallpaperContent& content, qint64 peak)
{
    const AccessibilitySettings rules = m_host.accessibility();
    const bool keepRunning = rules.onFlashing == PauseAction::keepRunning;
    m_host.log(QStringLiteral("FLASH WARNING: this content exceeds %1 flashes/s (peak %2/s) - WCAG 2.3.1 "
                              "seizure risk. ")
                   .arg(FlashAnalyzer::flashesPerSecondLimit)
                   .arg(peak) +
               (keepRunning
                    ? QStringLiteral("Rule is keep: continuing.")
                    : QStringLiteral("Applying the 'flashing' rule. Set accessibility.onFlashing to keep "
                                     "to override.")));
    // Recorded under the keep rule too; otherwise each further measurement would warn again.
    m_verdicts.insert(key, peak);

    WallpaperLibrary* library = m_host.library();
    std::optional<LibraryItem> item;
    if (library && content.itemID)
        item = library->find(*content.itemID);
    const QString title = item ? item->title : Redact::fileName(content.path);
    m_host.setFlashWarning(Warning{key, title, keepRunning, false});
    // Under the keep rule the user is warned, but nothing is remembered and no playlist moves on.
    if (keepRunning)
        return;

    // Library items carry the mark themselves; other content goes into the list of remembered
    // paths. Either way an existing mark is left as it is, keeping its first date and peak.
    if (item) {
        if (!item->knownToFlash()) {
            LibraryItem changed = *item;
            changed.flashedAt = QDateTime::currentDateTimeUtc();
            changed.flashPeakPerSecond = peak;
            // Published only after the update succeeds, so a failed one is not announced as
            // remembered.
            if (library->update(changed)) {
                m_host.log(QStringLiteral("remembered that '") + title + QStringLiteral("' flashes"));
                m_host.publishLibrary();
            }
        }
    } else {
        const QList<FlashingPath> remembered = m_host.flashingPaths();
        if (!FlashingPath::find(remembered, content.path)) {
            m_host.setFlashingPaths(FlashingPath::remember(
                remembered, content.path, QDateTime::currentDateTimeUtc(), peak, kRememberedPaths));
            m_host.persist(QStringLiteral("flashing paths"));
            m_host.log(QStringLiteral("remembered that '") + Redact::fileName(content.path) +
                       QStringLiteral("' flashes"));
        }
    }

    // Skipping helps only on screens that show this content and run an interval playlist; with
    // none, the plan is told that skipping is impossible.
    QStringList skippable;
    const QMap<QString, WallpaperContent> shown = m_host.shownByScreen();
    for (auto it = shown.cbegin(); it != shown.cend(); ++it) {
        if (flashKey(*it) == key && m_host.runsIntervalPlaylist(it.key()))
            skippable.append(it.key());
    }
    const FlashResponsePlan::Response response =
        FlashResponsePlan::decide(rules.skipFlashingWallpaper, !skippable.isEmpty());
    m_host.log(response.explanation);
    // A pause needs nothing more here: the verdict makes the policy apply the flashing rule.
    if (response.outcome == FlashOutcome::skipToNext)
        m_host.skipPlaylists(skippable);
    // Comes last, after the new mark and any playlist skip.
    m_host.writeSaverPlan();
}

// refresh calls this on every pass with a video on screen; a timer already running is kept, so
// sampling goes on without a gap.
void FlashGuard::startSampler()
{
    if (m_timer)
        return;
    auto* timer = new QTimer(this);
    // Qt's default coarse timer may drift by about 5 percent; a precise one aims for millisecond
    // accuracy.
    timer->setTimerType(Qt::PreciseTimer);
    timer->setInterval(kSampleIntervalMs);
    QPointer<FlashGuard> self(this);
    connect(timer, &QTimer::timeout, this, [self]() {
        if (self)
            self->sampleFlashes();
    });
    timer->start();
    m_timer = timer;
    m_host.log(QStringLiteral("flash guard: sampling video frames"));
}

void FlashGuard::stopSampler()
{
    if (!m_timer)
        return;
    m_timer->stop();
    // Deferred deletion keeps the timer object valid should this be reached from its own timeout
    // handler.
    m_timer->deleteLater();
    m_timer = nullptr;
    m_host.log(QStringLiteral("flash guard: sampler stopped"));
}

// Takes one brightness sample per screen from each playing video and feeds it to that screen's
// analyzer. Content with a verdict is no longer read.
void FlashGuard::sampleFlashes()
{
    ++m_ticks;
    // Screens showing one source share one decoder: read it once for all of them.
    struct Group
    {
        VideoWallpaper* video = nullptr;
        QStringList screens;
    };
    QList<Group> groups;
    const QMap<QString, VideoWallpaper*> videos = m_host.videosByScreen();
    for (auto it = videos.cbegin(); it != videos.cend(); ++it) {
        if (!it.value())
            continue;
        auto group =
            std::find_if(groups.begin(), groups.end(), [&](const Group& g) { return g.video == it.value(); });
        if (group == groups.end())
            groups.append(Group{it.value(), {it.key()}});
        else
            group->screens.append(it.key());
    }
    if (groups.isEmpty())
        return;

    // One time stamp serves the whole tick, so the screens' samples line up.
    const double now = double(m_clock.nsecsElapsed()) / 1e9;
    const QMap<QString, WallpaperContent> shown = m_host.shownByScreen();
    for (const Group& group : groups) {
        // Regions and values are matched to this list by index, so a screen without shown content
        // is left out before either is built.
        QList<QPair<QString, WallpaperContent>> paired;
        for (const QString& screen : group.screens) {
            const auto content = shown.constFind(screen);
            if (content != shown.cend())
                paired.append({screen, *content});
        }
        if (paired.isEmpty())
            continue;
        // The first screen's key stands for the group, because all its screens share one decoder.
        const QString key = flashKey(paired.first().second);
        if (m_verdicts.contains(key))
            continue;
        QList<FitRect> regions;
        regions.reserve(paired.size());
        for (const auto& [screen, content] : paired)
            regions.append(m_host.visibleRegion(screen));
        const std::optional<QList<double>> values = group.video->sampleLuminances(regions);
        if (!values)
            continue;
        for (qsizetype i = 0; i < paired.size() && i < values->size(); ++i) {
            FlashAnalyzer& analyzer = m_analyzers[analyzerKey(key, paired[i].first)];
            const bool before = analyzer.violated();
            analyzer.observe(now, values->at(i));
            // Acts only on the sample that crosses the limit. If two screens cross in the same
            // tick, the second finds the verdict set by the first and does not trip again.
            if (analyzer.violated() && !before && !m_verdicts.contains(key)) {
                tripped(key, paired[i].second, analyzer.peakFlashesPerSecond());
                m_host.setContentFlashes(true);
            }
        }
    }
}

// Changes only the setting; verdicts and the warning are cleared by the guard-off branch of
// refresh.
void FlashGuard::playFlashingAnyway()
{
    AccessibilitySettings rules = m_host.accessibility();
    rules.flashGuard = false;
    m_host.setAccessibility(rules);
    m_host.log(QStringLiteral("action: flash guard off (play it anyway)"));
    m_host.notice(QStringLiteral("Flash guard turned off. Settings ▸ Accessibility turns it back on."),
                  false);
}

// Removes the library's mark from an item so that it is no longer held in advance. A verdict
// already in m_verdicts is not touched here. An unknown or unmarked item changes nothing.
void FlashGuard::checkAgain(const QString& itemID)
{
    WallpaperLibrary* library = m_host.library();
    if (!library)
        return;
    const std::optional<LibraryItem> item = library->find(itemID);
    if (!item || !item->knownToFlash())
        return;
    LibraryItem changed = *item;
    changed.flashedAt.reset();
    changed.flashPeakPerSecond = 0;
    if (!library->update(changed)) {
        m_host.notice(QStringLiteral("Could not update the library"), true);
        return;
    }
    m_host.log(QStringLiteral("action: check '") + item->title + QStringLiteral("' for flashing again"));
    m_host.publishLibrary();
    m_host.writeSaverPlan();
    m_host.notice(QStringLiteral("'") + item->title +
                      QStringLiteral("' will be checked again the next time it plays"),
                  false);
}

// Removes entries whose path matches exactly. The list is saved and the action logged even when
// none matched, and a current verdict stays until refresh drops it.
void FlashGuard::forgetFlashingPath(const QString& path)
{
    QList<FlashingPath> remaining = m_host.flashingPaths();
    remaining.removeIf([&](const FlashingPath& entry) { return entry.path == path; });
    m_host.setFlashingPaths(remaining);
    m_host.persist(QStringLiteral("flashing paths"));
    m_host.log(QStringLiteral("action: forget that '") + Redact::fileName(path) +
               QStringLiteral("' flashes"));
    m_host.writeSaverPlan();
}

}
