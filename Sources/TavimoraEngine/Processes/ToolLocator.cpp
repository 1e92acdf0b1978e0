/*
 * Resolves a bare tool name to an executable path by trying a list of folders in order. Each
 * lookup asks searchFolders afresh, so a list stored by setSearchFolders counts from the next call
 * on; that stored list is the shared state, guarded by one mutex. findBeside and path build on
 * find, adding a first place to look and a last answer to give.
 */
#include "Processes/ToolLocator.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMutex>

namespace tavimora::ToolLocator {

namespace {

QMutex lock;
QStringList& overrides()
{
    static QStringList folders;
    return folders;
}

}

QStringList searchFolders()
{
    {
        QMutexLocker locker(&lock);
        if (!overrides().isEmpty())
            return overrides();
    }
    QStringList folders;
    // Without an application object there is no executable folder to ask for, so the list is
    // /usr/bin alone.
    if (QCoreApplication::instance()) {
        const QString exeFolder = QCoreApplication::applicationDirPath();
        folders << QDir::cleanPath(exeFolder)
                << QDir::cleanPath(exeFolder + QStringLiteral("/../share/tavimora"));
    }
    folders << QStringLiteral("/usr/bin");
    return folders;
}

void setSearchFolders(const QStringList& folders)
{
    QMutexLocker locker(&lock);
    overrides() = folders;
}

std::optional<QString> find(const QString& tool)
{
    // A name with a slash would reach outside the folders.
    if (tool.isEmpty() || tool.contains(u'/'))
        return std::nullopt;
    for (const QString& folder : searchFolders()) {
        const QFileInfo info(QDir(folder).filePath(tool));
        if (info.isFile() && info.isExecutable())
            return QDir::cleanPath(info.absoluteFilePath());
    }
    return std::nullopt;
}

std::optional<QString> findBeside(const QString& tool, const QString& sibling)
{
    if (tool.isEmpty() || tool.contains(u'/'))
        return std::nullopt;
    if (!sibling.isEmpty()) {
        // A link given as sibling is not resolved: the folder tried is the one that holds the
        // link.
        const QFileInfo beside(QFileInfo(sibling).absolutePath() + u'/' + tool);
        if (beside.isFile() && beside.isExecutable())
            return QDir::cleanPath(beside.absoluteFilePath());
    }
    return find(tool);
}

QString path(const QString& tool)
{
    if (const auto found = find(tool))
        return *found;
    const QStringList folders = searchFolders();
    return QDir::cleanPath(
        QDir(folders.isEmpty() ? QStringLiteral("/usr/bin") : folders.last()).filePath(tool));
}

bool isShipped(const QString& path)
{
    if (path.isEmpty() || !QCoreApplication::instance())
        return false;
    // Cleaning folds ".." away, so /opt/bin/../share/tavimora/x compares as /opt/share/tavimora.
    // The match is exact: a file in a subfolder does not count.
    const QString folder = QFileInfo(QDir::cleanPath(QFileInfo(path).absoluteFilePath())).absolutePath();
    const QString exeFolder = QCoreApplication::applicationDirPath();
    return folder == QDir::cleanPath(exeFolder) ||
           folder == QDir::cleanPath(exeFolder + QStringLiteral("/../share/tavimora"));
}

}
