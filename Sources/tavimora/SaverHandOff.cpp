/*
 * Puts the screen-saver module in place, judges whether the installed copy is current, writes the
 * plan a host plays from, and starts a host on request. Module work goes through SaverRefresh,
 * whose answers end up in the log, in a notice or in the model's saver status. The plan is rebuilt
 * from settings, accessibility rules, placement and library on each call, and reaches the disk
 * only when its content differs from the last one written. A start at once writes that plan first,
 * then launches a detached process which learns the plan's path from its environment. The host's
 * pid and start time are kept, so that a second start can tell whether the first host still runs.
 */
#include "SaverHandOff.h"

#include "AppDelegate.h"
#include "AppLog.h"
#include "FlashGuard.h"
#include "PlacementController.h"

#include "Diagnostics/Redact.h"
#include "Processes/ToolLocator.h"
#include "Screensaver/XScreenSaverPrefs.h"
#include "Support/Paths.h"
#include "Surfaces/DisplayInfo.h"
#include "Surfaces/ScreenSurface.h"
#include "Updates/SaverRefresh.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSysInfo>

#include <cmath>
#include <sys/stat.h>

namespace tavimora {

namespace {

const QString kModuleFolder = QStringLiteral("Tavimora.saver");
const QString kModuleExecutable = QStringLiteral("libTavimoraSaver.so");

// True for whatever sits at the path, a dangling symbolic link included.
bool existsAt(const QString& path)
{
    // lstat looks at the link itself; a check that follows links would report a broken one as
    // nothing installed.
    struct stat info = {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

// Byte for byte; a file missing or unreadable on either side compares as different.
bool sameFile(const QString& a, const QString& b)
{
    QFile first(a);
    QFile second(b);
    if (!first.open(QIODevice::ReadOnly) || !second.open(QIODevice::ReadOnly))
        return false;
    // Different sizes settle it without reading, and equal sizes let the loop below stop at the
    // end of the first file alone.
    if (first.size() != second.size())
        return false;
    while (!first.atEnd()) {
        // Compared in pieces of 1 MiB, so a large module is never held whole: 2.5 MiB takes three
        // rounds. An empty piece before the end means the read failed, which counts as different.
        const QByteArray left = first.read(1 << 20);
        if (left.isEmpty() || left != second.read(left.size()))
            return false;
    }
    return true;
}

// When the process started, in clock ticks since boot (/proc/<pid>/stat's 22nd field); empty once it
// is gone or only a zombie.
QByteArray startTimeOf(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (pid <= 0 || !file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray stat = file.readAll();
    // The name in parentheses may hold spaces and parentheses itself: the fields start after the last.
    const qsizetype close = stat.lastIndexOf(')');
    // The text after the last parenthesis and its space begins with the 3rd field, the state, so
    // the 22nd is at index 22 - 3 = 19 and at least 20 fields are needed. For "7 (a) b) S 1 ..."
    // the first field here is "S".
    const QList<QByteArray> fields = close < 0 ? QList<QByteArray>() : stat.mid(close + 2).split(' ');
    if (fields.size() < 20 || fields[0] == "Z" || fields[0] == "X")
        return {};
    return fields[19];
}

// The running system's name in the notices ("Debian GNU/Linux").
QString systemName()
{
    QFile file(QStringLiteral("/etc/os-release"));
    if (file.open(QIODevice::ReadOnly)) {
        // Only a line that begins with NAME= counts, so PRETTY_NAME= and VERSION_CODENAME= are
        // passed over.
        for (const QByteArray& line : file.read(64 << 10).split('\n')) {
            if (!line.startsWith("NAME="))
                continue;
            // NAME="Debian GNU/Linux" gives Debian GNU/Linux: five characters of key go, then one
            // matching pair of quotes. The size check keeps a lone quote character from being
            // taken for a pair.
            QString value = QString::fromUtf8(line.mid(5)).trimmed();
            if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') &&
                value.back() == value.front())
                value = value.mid(1, value.size() - 2);
            if (!value.isEmpty())
                return value;
        }
    }
    // Reached when the file can't be opened or names nothing.
    return QSysInfo::productType() == QLatin1String("unknown") ? QStringLiteral("Linux")
                                                               : QSysInfo::prettyProductName();
}

}

SaverHandOff::SaverHandOff(AppDelegate& delegate) : m_delegate(delegate) {}

QString SaverHandOff::installedSaver() const
{
    const QString folder = m_delegate.screenSaversFolder.value_or(Paths::screenSaversFolder());
    return QDir(folder).filePath(kModuleFolder);
}

QString SaverHandOff::carriedSaver() const
{
    if (!carriedSaverOverride.isEmpty())
        return carriedSaverOverride;
    // The first search folder that holds the module as a directory wins; a plain file of that name
    // is passed over.
    for (const QString& folder : ToolLocator::searchFolders()) {
        const QString candidate = QDir(folder).filePath(kModuleFolder);
        if (QFileInfo(candidate).isDir())
            return QDir::cleanPath(candidate);
    }
    return {};
}

QString SaverHandOff::hostExecutable() const
{
    if (!hostExecutableOverride.isEmpty())
        return hostExecutableOverride;
    return ToolLocator::path(XScreenSaverPrefs::hostProgram());
}

QString SaverHandOff::wallpaperStore() const
{
    return m_delegate.wallpaperStoreOverride.value_or(QDir::home().filePath(QStringLiteral(".xscreensaver")));
}

QString SaverHandOff::planPath() const
{
    return SaverPlan::pathBeside(m_delegate.settingsPath());
}

QString SaverHandOff::hostRecordFolder()
{
    // The host writes its records here too (SaverHost::recordFolder).
    const Result<QString> folder = Paths::privateTempFolder();
    // Empty when there is no private temporary folder to be had.
    return folder ? folder.value() + QStringLiteral("/saver-hosts") : QString();
}

void SaverHandOff::notice(const QString& text, bool isProblem)
{
    m_delegate.model().setNotice(isProblem ? AppModel::Notice::problem(text) : AppModel::Notice::info(text));
}

// ---- Install, remove, refresh.

void SaverHandOff::installSaver()
{
    const QString source = carriedSaver();
    // An empty problem means success, here and in the other calls that return one.
    const QString problem = source.isEmpty()
                                ? QStringLiteral("this copy of Tavimora carries no screen-saver module")
                                : SaverRefresh::replaceInstalled(source, installedSaver());
    if (!problem.isEmpty()) {
        log(QStringLiteral("screensaver: could not install: ") + problem);
        notice(QStringLiteral("Could not install the screen saver: ") + problem, true);
    } else {
        log(QStringLiteral("action: screen saver installed at ") + installedSaver());
        // Only our own recorded hosts are ended, never processes matched by name.
        SaverRefresh::stopRecordedHosts(hostRecordFolder(), hostExecutable());
        notice(QStringLiteral("Installed. Now choose Tavimora in xscreensaver's settings."), false);
    }
    // Done after a failure too, since the status is read afresh from the disk and not derived from
    // the outcome.
    refreshSaverStatus();
}

void SaverHandOff::removeSaver()
{
    const QString problem = SaverRefresh::removeInstalled(installedSaver());
    if (problem.isEmpty()) {
        log(QStringLiteral("action: screen saver removed"));
        notice(QStringLiteral("Removed. %1 goes back to its own screen saver.").arg(systemName()), false);
    } else {
        notice(QStringLiteral("Could not remove the screen saver: ") + problem, true);
    }
    refreshSaverStatus();
}

void SaverHandOff::refreshInstalledSaver()
{
    const QString source = carriedSaver();
    if (source.isEmpty())
        return;
    if (const auto line =
            SaverRefresh::refresh(source, installedSaver(), hostRecordFolder(), hostExecutable()))
        log(*line);
}

// Build numbers decide first: installed 41 against carried 42 is older, 43 is newer. When they are
// equal, or either is absent, the executables are compared byte for byte, so a rebuild under the
// same number still shows as older.
SaverStatus::Installed SaverHandOff::installedState() const
{
    const QString installed = installedSaver();
    if (!existsAt(installed))
        return SaverStatus::Installed::no;
    const QString carried = carriedSaver();
    if (const std::optional<qint64> theirs = SaverRefresh::buildNumber(installed);
        theirs && !carried.isEmpty()) {
        const std::optional<qint64> ours = SaverRefresh::buildNumber(carried);
        if (ours && *ours != *theirs)
            return *theirs < *ours ? SaverStatus::Installed::older : SaverStatus::Installed::newer;
    }
    const bool same = !carried.isEmpty() && sameFile(QDir(carried).filePath(kModuleExecutable),
                                                     QDir(installed).filePath(kModuleExecutable));
    return same ? SaverStatus::Installed::current : SaverStatus::Installed::older;
}

void SaverHandOff::refreshSaverStatus()
{
    SaverStatus status;
    status.installed = installedState();
    const XScreenSaverPrefs prefs = XScreenSaverPrefs::read(wallpaperStore());
    status.chosen = prefs.chosen;
    // Without an idle time in the preferences the status keeps its default.
    if (prefs.idleSeconds)
        status.startAfterMinutes = *prefs.idleSeconds / 60;
    m_delegate.model().setSaverStatus(status);
}

// ---- The user's choices and starting at once.

void SaverHandOff::setScreensaver(const ScreensaverSettings& screensaver)
{
    // An unchanged choice ends here, with nothing logged, saved or written. Otherwise the settings
    // must be updated before the plan is written, because writeSaverPlan reads the choice from
    // them.
    TavimoraSettings& settings = m_delegate.settings();
    if (screensaver.itemId == settings.screensaver.itemId &&
        screensaver.playSound == settings.screensaver.playSound)
        return;
    settings.screensaver = screensaver;
    m_delegate.model().setScreensaver(screensaver);
    log(QStringLiteral("action: screen saver plays ") +
        screensaver.itemId.value_or(QStringLiteral("the desktop's")) +
        (screensaver.playSound ? QStringLiteral(", with sound") : QStringLiteral(", silent")));
    m_delegate.persist(QStringLiteral("screensaver"));
    writeSaverPlan();
}

void SaverHandOff::startScreenSaver()
{
    log(QStringLiteral("action: start the screen saver"));
    // The host reads this run's plan, so it must be on disk before the host starts.
    writeSaverPlan();
    // The host started last is the saver asked for while it starts or shows (a double-click gives two
    // starts): a second would only fight it over the top of the screens and the focus.
    if (m_host && !m_host->startTime.isEmpty() && startTimeOf(m_host->pid) == m_host->startTime) {
        log(QStringLiteral("screensaver: already started, process %1").arg(m_host->pid));
        return;
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The host is told where the plan is instead of working it out, so both sides use the same
    // file even when the settings live elsewhere.
    environment.insert(QStringLiteral("TAVIMORA_SAVER_PLAN"), planPath());
    // xscreensaver names the window a saver should draw in through this variable; a host started
    // from here belongs to no such window, so an inherited value must not reach it.
    environment.remove(QStringLiteral("XSCREENSAVER_WINDOW"));
    QStringList arguments;
    // Passed only when the folder was set explicitly.
    if (m_delegate.screenSaversFolder)
        arguments << QStringLiteral("--screen-savers") << *m_delegate.screenSaversFolder;
    QProcess process;
    process.setProgram(hostExecutable());
    process.setArguments(arguments);
    process.setProcessEnvironment(environment);
    process.setStandardInputFile(QProcess::nullDevice());
    qint64 pid = 0;
    if (!process.startDetached(&pid)) {
        log(QStringLiteral("screensaver: could not start %1: %2")
                .arg(hostExecutable(), process.errorString()));
        return;
    }
    // The start time may come back empty if the host has already ended. Such a record never counts
    // as running in the check above, so the next start goes ahead.
    m_host = StartedHost{pid, startTimeOf(pid)};
}

// ---- The plan.

bool SaverHandOff::knownToFlash(const WallpaperContent& content, const std::optional<LibraryItem>& item) const
{
    // One source is enough: a verdict of the flash guard, the library item's own mark, or the
    // path's entry in the settings.
    return m_delegate.flashGuard().verdicts().contains(FlashGuard::flashKey(content)) ||
           (item && item->knownToFlash()) ||
           FlashingPath::find(m_delegate.settings().flashingPaths, content.path).has_value();
}

SaverContent SaverHandOff::saverContent(const WallpaperContent& content, const QString& screen,
                                        bool stopsFlashing) const
{
    // Content without an item ID, or whose item has left the library, goes on without one: no
    // title, no still, and the general sharpness.
    const std::optional<LibraryItem> item =
        content.itemID ? m_delegate.library().find(*content.itemID) : std::nullopt;
    // Only a web page needs a still: the module plays everything else itself.
    std::optional<QString> still;
    if (content.kind == WallpaperKind::web && item) {
        const QString thumbnail = m_delegate.library().thumbnailPath(*item);
        if (!thumbnail.isEmpty() && QFileInfo::exists(thumbnail))
            still = thumbnail;
    }
    const std::optional<QString> title = item ? std::optional<QString>(item->title) : std::nullopt;
    double sharpen = 0;
    if (content.kind != WallpaperKind::web) {
        // The item's own enhancement wins over the general one, even when its sharpness is 0.
        const std::optional<Enhance> own = item ? item->enhance() : std::nullopt;
        sharpen = own ? own->sharpness : m_delegate.settings().enhance.enhance().sharpness;
    }
    SaverContent entry = SaverContent::from(content, screen, title, sharpen, still);
    // Held only when both are true: the rules stop flashing, and this content is known to flash.
    if (stopsFlashing && knownToFlash(content, item))
        entry.held = true;
    return entry;
}

void SaverHandOff::writeSaverPlan()
{
    const TavimoraSettings& settings = m_delegate.settings();
    AppModel& model = m_delegate.model();
    const AccessibilitySettings rules = model.accessibility();

    SaverPlan plan;
    plan.sound = settings.screensaver.playSound;
    plan.volume = model.volume();
    plan.dim = rules.dim;
    plan.saturation = rules.saturation;
    plan.rate = rules.motionScale;
    // A guard that is on but set to keep running stops nothing, so the plan then carries false.
    const bool stopsFlashing = rules.flashGuard && rules.onFlashing != PauseAction::keepRunning;
    plan.stopsFlashing = stopsFlashing;

    PlacementController& placement = m_delegate.placement();
    for (ScreenSurface* surface : m_delegate.session().surfaces()) {
        if (!surface->screen())
            continue;
        const QString id = ScreenIdentity::stableID(surface->screen());
        const auto shown = placement.shownByScreen.constFind(id);
        // Keyed by the screen's stable ID; a screen with nothing recorded as shown gets no entry.
        if (shown != placement.shownByScreen.cend())
            plan.screens.insert(id, saverContent(*shown, id, stopsFlashing));
    }
    // The empty screen name marks content that belongs to no single screen, as with the chosen
    // wallpaper below.
    if (const std::optional<QString>& shared = m_delegate.content())
        plan.shared = saverContent(placement.record(*shared), QString(), stopsFlashing);
    if (const std::optional<QString>& id = settings.screensaver.itemId) {
        const std::optional<LibraryItem> item = m_delegate.library().find(*id);
        if (item && !item->missing) {
            plan.chosen =
                saverContent(placement.record(m_delegate.library().path(*item)), QString(), stopsFlashing);
        } else {
            // The chosen entry stays unset, and the rest of the plan is still written.
            log(QStringLiteral(
                    "screensaver: the chosen wallpaper %1 is not in the library; it plays the desktop's")
                    .arg(*id));
        }
    }

    // Compares with the last plan that reached the disk. A failed write leaves that one in place,
    // so the next call sees the difference again and retries.
    if (plan.sameContent(m_lastSaverPlan))
        return;
    const QString path = planPath();
    const QString problem = plan.write(path);
    if (!problem.isEmpty()) {
        log(QStringLiteral("screensaver: could not write %1: %2").arg(path, problem));
        return;
    }
    m_lastSaverPlan = plan;
    QString line = QStringLiteral("screensaver: plan written, %1 screen(s)").arg(plan.screens.size());
    // The log gets the name in redacted form, not the path.
    if (plan.chosen)
        line += QStringLiteral(", chosen ") + Redact::fileName(plan.chosen->path);
    if (plan.sound)
        line += QStringLiteral(", with sound");
    log(line);
}

}
