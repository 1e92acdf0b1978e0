/*
 * Chooses between the bundled yt-dlp and a newer downloaded copy, and keeps that newer copy
 * current. At launch the state is published, then the downloaded copy is verified off the main
 * thread; an update asked for meanwhile waits in m_runWaits until the verdict is in. Both
 * background jobs work on copies of the updater, and their callbacks alone change m_verified, then
 * log, publish and emit a signal. currentYtDlp() derives the choice afresh from m_verified and the
 * setting, so nothing else has to be kept in step.
 */
#include "ToolUpkeep.h"
#include "OffMainThread.h"

#include "Library/ToolUpdate.h"
#include "Processes/ProcessRunner.h"
#include "Processes/ToolLocator.h"
#include "Support/AtomicFile.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QHostAddress>
#include <QPointer>
#include <QThread>

namespace tavimora {

ToolUpkeep::ToolUpkeep(ToolUpdater updater, QString bundledExecutable, QDateTime launchedAt,
                       bool defaultSettings, Hooks hooks, QObject* parent)
    : QObject(parent), m_updater(std::move(updater)), m_bundledExecutable(std::move(bundledExecutable)),
      m_launchedAt(std::move(launchedAt)), m_defaultSettings(defaultSettings), m_hooks(std::move(hooks))
{
    // Only the interval is set here; startDownloaderUpdates() starts the timer, and only when
    // m_defaultSettings is set.
    m_timer.setInterval(600 * 1000);
    connect(&m_timer, &QTimer::timeout, this, &ToolUpkeep::considerDownloaderUpdate);
}

ToolUpkeep::~ToolUpkeep() = default;

bool ToolUpkeep::isLoopback(const QUrl& url)
{
    const QString host = url.host();
    // Compared as text because QHostAddress reads numeric addresses only and looks no name up.
    if (host == u"localhost")
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

std::optional<QString> ToolUpkeep::readBundledVersion(const QString& versionFile)
{
    const auto read = AtomicFile::read(versionFile, 4096);
    if (read.status != AtomicFile::ReadStatus::ok)
        return std::nullopt;
    // A file that reads well but holds only blanks gives an empty string, not none.
    return QString::fromUtf8(read.bytes).trimmed();
}

std::optional<QString> ToolUpkeep::askVersion(const QString& executable, int limitMs)
{
    // Kept for the life of the process and shared by all callers, hence the mutex around each
    // access.
    static QMutex lock;
    static QHash<QString, std::optional<QString>> answers;
    const QFileInfo info(executable);
    if (!info.isFile() || !info.isExecutable())
        return std::nullopt;
    // A program replaced by one of another size or time gets a new key, so it is asked again.
    const QString key = info.absoluteFilePath() + u'\n' + QString::number(info.size()) + u'\n' +
                        QString::number(info.lastModified().toMSecsSinceEpoch());
    {
        // The lock is let go before the program runs, so a slow one holds up no question about
        // another. Two callers asking at once may both run it; the later answer then replaces the
        // earlier.
        QMutexLocker locker(&lock);
        if (const auto it = answers.constFind(key); it != answers.cend())
            return *it;
    }
    RunOptions options;
    options.timeLimitMs = limitMs;
    const RunResult run = ProcessRunner::run(info.absoluteFilePath(), {QStringLiteral("--version")}, options);
    const QString output = run.output.trimmed();
    std::optional<QString> version;
    if (run.exitCode == 0 && !run.cancelled && !run.timedOut && ToolUpdate::parseVersion(output))
        version = output;
    QMutexLocker locker(&lock);
    // A failure is kept as well: a program that ran out of time is not run again in this process
    // while its file stays the same.
    answers.insert(key, version);
    return version;
}

std::pair<QString, std::optional<QString>> ToolUpkeep::currentYtDlp() const
{
    const bool on = m_hooks.autoUpdate ? m_hooks.autoUpdate() : true;
    // With the setting off the bundled copy is used, but m_verified stays, so switching back on
    // returns to the newer copy without another verification.
    if (on && m_verified && ToolUpdate::preferUpdated(m_verified, m_updater.bundledVersion()))
        return {m_updater.installedExecutable(), m_verified};
    return {m_bundledExecutable, m_updater.bundledVersion()};
}

void ToolUpkeep::logCopyInUse()
{
    const auto [path, version] = currentYtDlp();
    if (m_hooks.log)
        m_hooks.log(QStringLiteral("downloader: using %1 (%2)")
                        .arg(path, version.value_or(QStringLiteral("version unknown"))));
}

void ToolUpkeep::publishDownloader()
{
    const auto [path, version] = currentYtDlp();
    Published published;
    published.autoUpdateDownloader = m_hooks.autoUpdate ? m_hooks.autoUpdate() : true;
    published.downloaderVersion = version;
    published.downloaderIsUpdated = path != m_bundledExecutable;
    published.downloaderIsShipped = ToolLocator::isShipped(path);
    published.downloaderLastCheck = m_updater.lastCheck();
    if (m_hooks.publish)
        m_hooks.publish(published);
}

void ToolUpkeep::verifyUpdatedYtDlp()
{
    // Set before the work is handed over, so a run asked for right afterwards sees it and waits.
    m_verifying = true;
    offMainThread(
        this,
        [updater = m_updater] {
            // Folders an earlier run's check left go first, whether or not there is a copy to check.
            const int swept = updater.sweepLeftovers();
            if (swept > 0 && updater.logger())
                updater.logger()(
                    QStringLiteral("downloader: removed %1 check folder(s) an earlier run left behind")
                        .arg(swept));
            return updater.verify();
        },
        [this](Result<QString> result) {
            m_verifying = false;
            if (result) {
                m_verified = *result;
                if (m_hooks.log)
                    m_hooks.log(
                        QStringLiteral("downloader: the updated copy %1 is what yt-dlp signed").arg(*result));
            } else {
                m_verified.reset();
                // With no installed folder there was no copy to refuse, so the failure is not
                // logged.
                if (QFileInfo::exists(m_updater.installedFolder()) && m_hooks.log)
                    m_hooks.log(QStringLiteral("downloader: the updated copy is not used: ") +
                                result.error());
            }
            // Only after m_verified has changed, since both calls read it through currentYtDlp().
            logCopyInUse();
            publishDownloader();
            Q_EMIT verificationFinished();
            // The flag is cleared as it is read, so one waiting request starts one run. m_running
            // has been true since that request was made.
            if (std::exchange(m_runWaits, false))
                startRun();
        });
}

void ToolUpkeep::startDownloaderUpdates(bool now)
{
    publishDownloader();
    // Must come before the run below: it sets m_verifying, which makes that run wait for the
    // verdict.
    verifyUpdatedYtDlp();
    if (now)
        runDownloaderUpdate(QStringLiteral("asked for on the command line"));
    if (m_defaultSettings)
        m_timer.start();
}

void ToolUpkeep::considerDownloaderUpdate()
{
    const bool on = m_hooks.autoUpdate ? m_hooks.autoUpdate() : true;
    if (ToolUpdate::shouldCheck(on, m_updater.lastCheck(), QDateTime::currentDateTimeUtc(), m_launchedAt))
        runDownloaderUpdate(QStringLiteral("a day since the last look"));
}

void ToolUpkeep::runDownloaderUpdate(const QString& because)
{
    // m_running is set at the request, not at the start of the work, so a second request is also
    // dropped while the first still waits for verification.
    if (m_running)
        return;
    m_running = true;
    if (m_hooks.log)
        m_hooks.log(QStringLiteral("downloader: checking (") + because + u')');
    // A run never starts before the launch verification has settled which copy is trusted.
    if (m_verifying)
        m_runWaits = true;
    else
        startRun();
}

void ToolUpkeep::startRun()
{
    offMainThread(
        this, [updater = m_updater, verified = m_verified] { return updater.run(verified); },
        [this](ToolUpdater::Outcome outcome) {
            // Lowered before runFinished is emitted, so a listener may ask for the next run
            // straight away.
            m_running = false;
            using Kind = ToolUpdater::Outcome::Kind;
            QString line;
            switch (outcome.kind) {
            case Kind::installed:
                // The new version takes effect at once, with no further verifyUpdatedYtDlp(); the
                // log and publish calls below already report it.
                m_verified = outcome.text;
                line = QStringLiteral("downloader: updated to ") + outcome.text;
                break;
            case Kind::current:
                line = QStringLiteral("downloader: already current (%1)").arg(outcome.text);
                break;
            case Kind::waiting:
                line =
                    QStringLiteral(
                        "downloader: not updated yet: %1 is installed from %2, once it has been out two days")
                        .arg(outcome.text, ToolUpdate::formatStamp(outcome.until));
                break;
            // An ordinary failure leaves m_verified alone, so the copy in use before the run stays
            // in use.
            case Kind::failed:
                line = QStringLiteral("downloader: not updated: ") + outcome.text;
                // The swap could not put the previous copy back: what was verified is gone.
                if (outcome.lostPrevious)
                    m_verified.reset();
                break;
            }
            if (m_hooks.log)
                m_hooks.log(line);
            logCopyInUse();
            publishDownloader();
            Q_EMIT runFinished();
        });
}

void ToolUpkeep::setAutoUpdateDownloader(bool on)
{
    const bool current = m_hooks.autoUpdate ? m_hooks.autoUpdate() : true;
    if (on == current)
        return;
    // Comes before the publish and log calls below, which read the setting back through the
    // autoUpdate hook. Switching on starts no run here; that is left to the timer.
    if (m_hooks.setAutoUpdate)
        m_hooks.setAutoUpdate(on);
    if (m_hooks.log)
        m_hooks.log(QStringLiteral("action: keep the downloader up to date ") + (on ? u"on" : u"off"));
    if (m_hooks.persist)
        m_hooks.persist(QStringLiteral("downloader updates"));
    publishDownloader();
    logCopyInUse();
}

}
