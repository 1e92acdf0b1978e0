#include "System/ApplicationIdentity.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

namespace tavimora::ApplicationIdentity {

namespace {

// The identifiers of the default meeting applications and what the same programs are called here.
const QHash<QString, QList<QString>>& counterparts()
{
    static const QHash<QString, QList<QString>> map = [] {
        const QList<QString> teams{QStringLiteral("teams"), QStringLiteral("teams-for-linux"),
                                   QStringLiteral("com.microsoft.teams"),
                                   QStringLiteral("com.github.ismaelmartinez.teams_for_linux")};
        const QList<QString> webex{QStringLiteral("webex"), QStringLiteral("ciscocollabhost")};
        return QHash<QString, QList<QString>>{
            {QStringLiteral("us.zoom.xos"), {QStringLiteral("zoom"), QStringLiteral("us.zoom.zoom")}},
            {QStringLiteral("com.microsoft.teams2"), teams},
            {QStringLiteral("com.microsoft.teams"), teams},
            {QStringLiteral("com.cisco.webexmeetingsapp"), webex},
            {QStringLiteral("cisco-systems.spark"), webex},
            {QStringLiteral("com.tinyspeck.slackmacgap"),
             {QStringLiteral("slack"), QStringLiteral("com.slack.slack")}},
            {QStringLiteral("com.skype.skype"),
             {QStringLiteral("skypeforlinux"), QStringLiteral("skype"), QStringLiteral("com.skype.client")}},
        };
    }();
    return map;
}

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
        for (const QString& other : counterparts().value(lower))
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
        const QString exe = QFileInfo(QFileInfo(folder + QStringLiteral("/exe")).symLinkTarget()).fileName();
        if (exe.startsWith(name))
            name = exe;
    }
    return name;
}

}
