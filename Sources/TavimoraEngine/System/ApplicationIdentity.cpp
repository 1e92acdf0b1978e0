/*
 * Names a process in the terms of the screen-share list. ofProcess() tries the cgroup text through
 * flatpakId(), then the caller's desktop id, then the process name, and the first that yields
 * something wins; matchSet() prepares the list those names are looked up in.
 */
#include "System/ApplicationIdentity.h"

#include "Playback/MeetingApps.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace tavimora::ApplicationIdentity {

namespace {

// Reads up to a fixed limit, since files under /proc report no useful size. An unreadable file
// gives the same empty result as an empty one.
QByteArray readSmall(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.read(64 * 1024);
}

}

QSet<QString> matchSet(const QList<QString>& apps)
{
    QSet<QString> set;
    for (const QString& app : apps) {
        const QString lower = app.toLower();
        set.insert(lower);
        for (const QString& other : MeetingApps::localNames(lower))
            set.insert(other);
    }
    return set;
}

std::optional<QString> flatpakId(const QByteArray& cgroup)
{
    static const QByteArray prefix("app-flatpak-");
    static const QByteArray suffix(".scope");
    for (const QByteArray& line : cgroup.split('\n')) {
        for (const QByteArray& part : line.split('/')) {
            if (!part.startsWith(prefix) || !part.endsWith(suffix))
                continue;
            const QByteArray middle = part.mid(prefix.size(), part.size() - prefix.size() - suffix.size());
            // The last dash splits off the number, as an id may hold dashes itself:
            // "org.my-app.Viewer-4242" gives "org.my-app.Viewer". No dash, or nothing before it,
            // is no match.
            const qsizetype dash = middle.lastIndexOf('-');
            if (dash <= 0)
                continue;
            return QString::fromUtf8(middle.left(dash));
        }
    }
    return std::nullopt;
}

QString ofProcess(const QString& procRoot, qint64 pid, const QString& desktopId)
{
    if (pid <= 0)
        return {};
    const QString folder = procRoot + QLatin1Char('/') + QString::number(pid);
    if (const auto flatpak = flatpakId(readSmall(folder + QStringLiteral("/cgroup"))))
        return *flatpak;
    if (!desktopId.isEmpty())
        return desktopId;
    QString name = QString::fromUtf8(readSmall(folder + QStringLiteral("/comm"))).trimmed();
    // The kernel keeps 15 bytes of the name; the executable tells the rest.
    if (name.size() == 15) {
        // "gnome-screensho" becomes "gnome-screenshot" this way. The prefix test keeps the short
        // name when the link is unreadable or points to a script's interpreter.
        const QString exe = QFileInfo(QFileInfo(folder + QStringLiteral("/exe")).symLinkTarget()).fileName();
        if (exe.startsWith(name))
            name = exe;
    }
    return name;
}

}
