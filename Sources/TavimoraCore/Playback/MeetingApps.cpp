/*
 * Holds one table of meeting programs and answers lookups by lowercasing the query and taking the
 * first row that matches. localNames matches identifiers alone, while displayName also accepts a
 * local name, and displayNames runs a stored list through displayName to leave distinct names.
 */
#include "Playback/MeetingApps.h"

namespace tavimora::MeetingApps {

const QList<App>& known()
{
    // Built once, on the first call; later calls return a reference to the same list.
    static const QList<App> apps = [] {
        const QList<QString> teams{QStringLiteral("teams"), QStringLiteral("teams-for-linux"),
                                   QStringLiteral("com.microsoft.teams"),
                                   QStringLiteral("com.github.ismaelmartinez.teams_for_linux")};
        const QList<QString> webex{QStringLiteral("webex"), QStringLiteral("ciscocollabhost")};
        return QList<App>{
            {QStringLiteral("us.zoom.xos"), QStringLiteral("Zoom"), {QStringLiteral("zoom"), QStringLiteral("us.zoom.zoom")}},
            {QStringLiteral("com.microsoft.teams2"), QStringLiteral("Microsoft Teams"), teams},
            {QStringLiteral("com.microsoft.teams"), QStringLiteral("Microsoft Teams"), teams},
            {QStringLiteral("com.cisco.webexmeetingsapp"), QStringLiteral("Webex"), webex},
            {QStringLiteral("cisco-systems.spark"), QStringLiteral("Webex"), webex},
            {QStringLiteral("com.tinyspeck.slackmacgap"), QStringLiteral("Slack"),
             {QStringLiteral("slack"), QStringLiteral("com.slack.slack")}},
            {QStringLiteral("com.skype.skype"), QStringLiteral("Skype"),
             {QStringLiteral("skypeforlinux"), QStringLiteral("skype"), QStringLiteral("com.skype.client")}},
        };
    }();
    return apps;
}

QList<QString> localNames(const QString& identifier)
{
    const QString lower = identifier.toLower();
    for (const App& app : known())
        if (app.identifier == lower)
            return app.localNames;
    return {};
}

QString displayName(const QString& entry)
{
    const QString lower = entry.trimmed().toLower();
    // Only the query is folded, so table texts must be lower case to match. "com.microsoft.teams"
    // is an identifier and also a local name in an earlier row; both rows carry the same name, so
    // the first hit is right either way.
    for (const App& app : known())
        if (app.identifier == lower || app.localNames.contains(lower))
            return app.name;
    return entry;
}

QList<QString> displayNames(const QList<QString>& entries)
{
    QList<QString> names;
    for (const QString& entry : entries) {
        const QString name = displayName(entry);
        // Compared after translation, so "us.zoom.xos" and "zoom" leave a single "Zoom".
        if (!names.contains(name))
            names.append(name);
    }
    return names;
}

}
