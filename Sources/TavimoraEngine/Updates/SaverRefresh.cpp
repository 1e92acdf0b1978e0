/*
 * Replaces an installed screen-saver module when its build number is lower than that of the
 * application's copy, then asks the hosts still running the old one to quit. The new copy is built
 * completely beside the installed one and enters by a single rename, so a failed copy leaves the
 * installed module as it was. Hosts are found through a folder of files named after process ids,
 * and each is matched against its /proc entry before it is signalled. Links are handled as links
 * throughout, for copying as well as removing.
 */
#include "Updates/SaverRefresh.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QJsonDocument>
#include <QUuid>

#include <optional>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tavimora::SaverRefresh {

namespace {

// Reads errno, so it has to run right after the failed call, before any clean-up can overwrite the
// value.
QString systemError(const QString& what)
{
    return what + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
}

// A link's own text, as stored: relative links stay relative.
std::optional<QByteArray> linkText(const QString& path)
{
    QByteArray buffer(4096, Qt::Uninitialized);
    const ssize_t n = ::readlink(QFile::encodeName(path).constData(), buffer.data(), size_t(buffer.size()));
    // readlink cuts a long target without saying so. A completely filled buffer may be such a cut,
    // so it counts as a failure.
    if (n < 0 || n >= buffer.size())
        return std::nullopt;
    buffer.truncate(n);
    return buffer;
}

// Copies a folder tree; links are copied as links and never followed, anything but files, folders and
// links fails the copy.
QString copyTree(const QString& from, const QString& to)
{
    if (!QDir().mkpath(to))
        return QStringLiteral("could not create %1").arg(to);
    QDir source(from);
    // Hidden and System bring in dot files, broken links and special files. Without them these
    // would be missing from the copy with no error.
    const QFileInfoList entries =
        source.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        const QString target = to + u'/' + entry.fileName();
        // Asked first because isDir() and isFile() look through a link at its target.
        if (entry.isSymLink()) {
            const std::optional<QByteArray> text = linkText(entry.filePath());
            if (!text || ::symlink(text->constData(), QFile::encodeName(target).constData()) != 0)
                return QStringLiteral("could not copy the link %1").arg(entry.fileName());
        } else if (entry.isDir()) {
            const QString problem = copyTree(entry.filePath(), target);
            if (!problem.isEmpty())
                return problem;
        } else if (entry.isFile()) {
            if (!QFile::copy(entry.filePath(), target))
                return QStringLiteral("could not copy %1").arg(entry.fileName());
        } else {
            return QStringLiteral("%1 is not a file or a folder").arg(entry.fileName());
        }
    }
    return {};
}

// QDir::removeRecursively removes links themselves and never descends through them.
void removeTree(const QString& path)
{
    const QFileInfo info(path);
    if (info.isSymLink() || !info.isDir())
        QFile::remove(path);
    else
        QDir(path).removeRecursively();
}

// Answers a descriptor that stays tied to this one process, or a negative number on failure. The
// caller closes it.
int pidfdOpen(pid_t pid)
{
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

bool pidfdSignal(int pidfd, int signal)
{
    return ::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0) == 0;
}

}

std::optional<qint64> buildNumber(const QString& bundle)
{
    QFile file(bundle + QStringLiteral("/Info.json"));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QJsonDocument document = QJsonDocument::fromJson(file.read(1 << 20));
    const QJsonValue value = document.object().value(QStringLiteral("CFBundleVersion"));
    if (!value.isString())
        return std::nullopt;
    const QString text = value.toString();
    // Skips one sign, so a lone "+" or "-" is refused for having no digits. The digits are checked
    // by hand because toLongLong() would accept white space around the number.
    qsizetype start = text.startsWith(u'+') || text.startsWith(u'-') ? 1 : 0;
    if (text.size() <= start)
        return std::nullopt;
    for (qsizetype i = start; i < text.size(); ++i)
        if (text[i] < u'0' || text[i] > u'9')
            return std::nullopt;
    bool ok = false;
    // Digits alone can still be too large: 9223372036854775808 is one above the limit and leaves
    // ok false.
    const qint64 number = (text.startsWith(u'+') ? text.mid(1) : text).toLongLong(&ok, 10);
    return ok ? std::optional<qint64>(number) : std::nullopt;
}

QString replaceInstalled(const QString& source, const QString& installed)
{
    // A missing source would otherwise be copied as an empty folder over a working installed copy.
    if (!QFileInfo(source).isDir())
        return QStringLiteral("the module to copy is missing: %1").arg(source);
    const QFileInfo target(installed);
    const QString folder = target.absolutePath();
    if (!QDir().mkpath(folder))
        return QStringLiteral("could not create %1").arg(folder);
    // The temporary copy lies in the same folder as the target, since a rename cannot cross file
    // systems.
    const QString temporary = folder + QStringLiteral("/.Tavimora-") +
                              QUuid::createUuid().toString(QUuid::WithoutBraces).left(8).toUpper() +
                              QStringLiteral(".saver");
    const QString copyProblem = copyTree(source, temporary);
    if (!copyProblem.isEmpty()) {
        removeTree(temporary);
        return copyProblem;
    }
    const QByteArray from = QFile::encodeName(temporary);
    const QByteArray to = QFile::encodeName(installed);
    struct stat existing = {};
    // lstat also sees a link whose target is gone. The two cases need different calls: an exchange
    // requires both names to exist, and a plain rename cannot replace a folder that has contents.
    if (::lstat(to.constData(), &existing) == 0) {
        if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_EXCHANGE) != 0) {
            // The message is made before removeTree(), which could change errno.
            const QString problem = systemError(QStringLiteral("could not swap in the new copy"));
            removeTree(temporary);
            return problem;
        }
        removeTree(temporary); // now the old copy
        return {};
    }
    if (::rename(from.constData(), to.constData()) != 0) {
        const QString problem = systemError(QStringLiteral("could not move the new copy into place"));
        removeTree(temporary);
        return problem;
    }
    return {};
}

QString removeInstalled(const QString& installed)
{
    struct stat existing = {};
    // A module that is not there is reported as an error, not as already removed.
    if (::lstat(QFile::encodeName(installed).constData(), &existing) != 0)
        return systemError(installed);
    removeTree(installed);
    // removeTree() reports nothing, so a second look decides whether it worked.
    if (::lstat(QFile::encodeName(installed).constData(), &existing) == 0)
        return QStringLiteral("could not remove %1").arg(installed);
    return {};
}

int stopRecordedHosts(const QString& recordFolder, const QString& hostExecutable)
{
    // /proc shows a program's path with all links resolved, so ours has to be resolved as well
    // before the two can be compared.
    const QString host = QFileInfo(hostExecutable).canonicalFilePath();
    // Without our host on disk nothing can be told apart: leave the records to the next look.
    if (host.isEmpty())
        return 0;
    int signalled = 0;
    const QFileInfoList records = QDir(recordFolder).entryInfoList(QDir::Files | QDir::NoDotAndDotDot);
    for (const QFileInfo& record : records) {
        bool ok = false;
        const qint64 pid = record.fileName().toLongLong(&ok, 10);
        // A record's name must be a positive number that fits pid_t. A file called "abc" or "0" is
        // deleted as no record of a host.
        if (!ok || pid <= 0 || pid > 0x7fffffff) {
            QFile::remove(record.filePath());
            continue;
        }
        // Opened before the checks below. Should the process end in between, the signal fails
        // instead of reaching a newcomer with the same number.
        const int pidfd = pidfdOpen(static_cast<pid_t>(pid));
        if (pidfd < 0) {
            QFile::remove(record.filePath());
            continue;
        }
        const QString proc = QStringLiteral("/proc/%1").arg(pid);
        // A host whose program was replaced since it started (a package upgrade) still runs the old
        // module: the kernel then shows its program as "<path> (deleted)".
        const std::optional<QByteArray> exeText = linkText(proc + QStringLiteral("/exe"));
        const QString exe = exeText ? QFile::decodeName(*exeText) : QString();
        const bool sameProgram = exe == host || exe == host + QStringLiteral(" (deleted)");
        struct stat owner = {};
        const bool ours =
            ::stat(QFile::encodeName(proc).constData(), &owner) == 0 && owner.st_uid == ::getuid();
        if (ours && sameProgram) {
            // The record stays until the host removes it on its way out, or its process is gone.
            if (pidfdSignal(pidfd, SIGTERM))
                ++signalled;
        } else {
            QFile::remove(record.filePath());
        }
        ::close(pidfd);
    }
    return signalled;
}

std::optional<QString> refresh(const QString& source, const QString& installed, const QString& recordFolder,
                               const QString& hostExecutable)
{
    struct stat existing = {};
    // Nothing is installed here for the first time; only a module already in place is replaced.
    if (::lstat(QFile::encodeName(installed).constData(), &existing) != 0)
        return std::nullopt;
    const std::optional<qint64> ours = buildNumber(source);
    if (!ours)
        return std::nullopt;
    const std::optional<qint64> theirs = buildNumber(installed);
    // Installed build 41 against our 42 is replaced; 42 against 42, a newer one or an unreadable
    // number is left alone.
    if (!theirs || *theirs >= *ours)
        return std::nullopt;
    const QString problem = replaceInstalled(source, installed);
    if (!problem.isEmpty())
        return QStringLiteral("screensaver: could not replace the installed copy: ") + problem;
    // Comes after the swap, as a host started again before it would load the old module.
    stopRecordedHosts(recordFolder, hostExecutable);
    return QStringLiteral("screensaver: the installed copy was build %1, replaced with this app's %2")
        .arg(*theirs)
        .arg(*ours);
}

}
