/*
 * Builds the per-user folder paths from the XDG environment variables and holds the path checks.
 * The folder getters only put text together and create nothing; privateTempFolder alone changes
 * anything on disk. The checks build on each other: standardized works on text, isInside compares
 * two standardized paths, resolveDeepest follows links on disk, and staysInside combines the last
 * two.
 */
#include "Support/Paths.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace tavimora::Paths {

// An unset variable reads as empty and takes the fallback: with home /home/user and no
// XDG_DATA_HOME, the result is /home/user/.local/share.
static QString xdg(const char* variable, const QString& fallbackUnderHome)
{
    const QString value = qEnvironmentVariable(variable);
    // The XDG rules ignore relative values.
    if (!value.isEmpty() && QDir::isAbsolutePath(value))
        return QDir::cleanPath(value);
    return QDir::cleanPath(QDir::homePath() + u'/' + fallbackUnderHome);
}

QString configFolder()
{
    return xdg("XDG_CONFIG_HOME", QStringLiteral(".config")) + QStringLiteral("/Tavimora");
}
QString dataFolder()
{
    return xdg("XDG_DATA_HOME", QStringLiteral(".local/share")) + QStringLiteral("/Tavimora");
}
QString stateFolder()
{
    return xdg("XDG_STATE_HOME", QStringLiteral(".local/state")) + QStringLiteral("/Tavimora");
}
QString cacheFolder()
{
    return xdg("XDG_CACHE_HOME", QStringLiteral(".cache")) + QStringLiteral("/Tavimora");
}
QString libraryRoot()
{
    return dataFolder() + QStringLiteral("/Library");
}
QString logFolder()
{
    return stateFolder() + QStringLiteral("/logs");
}
QString crashFolder()
{
    return stateFolder() + QStringLiteral("/crashes");
}
QString toolsFolder()
{
    return dataFolder() + QStringLiteral("/Tools");
}
QString screenSaversFolder()
{
    return dataFolder() + QStringLiteral("/ScreenSavers");
}

Result<QString> privateTempFolder()
{
    QString folder;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime))
        folder = QDir::cleanPath(runtime) + QStringLiteral("/tavimora");
    else
        folder = QDir::cleanPath(QDir::tempPath()) + QStringLiteral("/tavimora-%1").arg(::getuid());
    const QByteArray native = QFile::encodeName(folder);
    // EEXIST is accepted because a later run finds the folder already there; the checks below
    // decide whether it may be used.
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return Result<QString>::failure(QStringLiteral("the temporary folder %1 could not be created: %2")
                                            .arg(folder, QString::fromLocal8Bit(std::strerror(errno))));
    struct stat st
    {
    };
    // lstat looks at the entry itself, so a link fails S_ISDIR even when it leads to a folder of
    // this user.
    if (::lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        return Result<QString>::failure(
            QStringLiteral("the temporary folder %1 is not a private folder of this user").arg(folder));
    // A folder found at 0755 has 0755 & 0077 = 0055 and is narrowed to 0700, but only once its
    // owner is known to be this user.
    if ((st.st_mode & 0077) != 0 && ::chmod(native.constData(), 0700) != 0)
        return Result<QString>::failure(
            QStringLiteral("the temporary folder %1 could not be made private").arg(folder));
    return folder;
}

QString standardized(const QString& path)
{
    QString clean =
        QDir::cleanPath(QDir::isAbsolutePath(path) ? path : QDir::current().absoluteFilePath(path));
    if (clean.size() > 1 && clean.endsWith(u'/'))
        clean.chop(1);
    return clean;
}

bool isInside(const QString& folder, const QString& path, bool allowSame)
{
    const QString f = standardized(folder);
    const QString p = standardized(path);
    if (p == f)
        return allowSame;
    // The added slash keeps /a/bc from counting as inside /a/b; the root already ends in one.
    return p.startsWith(f == u"/" ? f : f + u'/');
}

QString resolveDeepest(const QString& path)
{
    // exists() follows links and is false for a dangling one, so isSymLink() is needed to stop the
    // walk there instead of treating the link as a missing name.
    const auto exists = [](const QString& entry) {
        const QFileInfo info(entry);
        return info.exists() || info.isSymLink();
    };
    QString existing = standardized(path);
    QString rest;
    // Walks up until something exists, collecting the missing names. With /a/link leading to /b
    // and no x in it, /a/link/x/y gives the rest x/y, and the result is /b/x/y.
    while (!exists(existing)) {
        const QString parent = QFileInfo(existing).path();
        if (parent == existing)
            break;
        rest = QFileInfo(existing).fileName() + (rest.isEmpty() ? QString() : QString(u'/' + rest));
        existing = parent;
    }
    const QString canonical = QFileInfo(existing).canonicalFilePath();
    if (canonical.isEmpty())
        return {};
    return rest.isEmpty() ? canonical : QDir::cleanPath(canonical + u'/' + rest);
}

bool staysInside(const QString& folder, const QString& path, bool allowSame)
{
    // The folder's own last name is taken as it stands, so a folder that is itself a link never moves its
    // inside to wherever the link points.
    const QString clean = standardized(folder);
    const QString above = resolveDeepest(QFileInfo(clean).path());
    const QString resolved = resolveDeepest(path);
    if (above.isEmpty() || resolved.isEmpty())
        return false;
    // Both sides now have the links above the folder resolved, so they can be compared as text. If
    // /data/lib is a link to /mnt/lib, /data/lib/a resolves to /mnt/lib/a and is refused.
    const QString inside = QDir::cleanPath(above + u'/' + QFileInfo(clean).fileName());
    return isInside(inside, resolved, allowSame);
}

bool isSafeRelative(const QString& relative)
{
    if (relative.isEmpty() || relative.startsWith(u'/') || relative.contains(QChar(0)))
        return false;
    // Whole parts are compared, so a..b passes, while a//b and a/ each give an empty part and are
    // refused.
    const auto parts = QStringView(relative).split(u'/');
    for (QStringView part : parts)
        if (part.isEmpty() || part == u"." || part == u"..")
            return false;
    return true;
}

}
