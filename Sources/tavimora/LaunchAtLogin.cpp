/*
 * Turns opening at login on and off by writing or removing one autostart file, and reads that file
 * back to learn the state. set() changes the file and then calls refresh(), so the model shows
 * what the disk holds and not what was asked for. set() and status() both take the path from
 * entryPath(), so an override moves writing and reading together.
 */
#include "LaunchAtLogin.h"

#include "AppDelegate.h"
#include "Model/AppModel.h"

#include "Support/AtomicFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace tavimora::LaunchAtLogin {

namespace {

QString g_entryPath;

enum class Status { notRegistered, enabled };

// A file that cannot be opened counts as off. Otherwise the entry counts as on unless one of the
// two switch-off keys says differently, so a file without either key is on too.
Status status()
{
    QFile file(entryPath());
    if (!file.open(QIODevice::ReadOnly))
        return Status::notRegistered;
    bool inEntry = false;
    for (const QByteArray& raw : file.readAll().split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.startsWith('[')) {
            // Keys in other groups of the file must not decide the state, so each group header
            // switches the reading on or off.
            inEntry = line == "[Desktop Entry]";
            continue;
        }
        if (!inEntry)
            continue;
        const qsizetype equals = line.indexOf('=');
        if (equals < 0)
            continue;
        const QByteArray key = line.left(equals).trimmed();
        const QByteArray value = line.mid(equals + 1).trimmed();
        // Spaces around the equals sign are already gone, so "Hidden = true" counts. The
        // comparison is exact: "Hidden=True" does not switch the entry off.
        if ((key == "Hidden" && value == "true") || (key == "X-GNOME-Autostart-enabled" && value == "false"))
            return Status::notRegistered;
    }
    return Status::enabled;
}

// One argument of an Exec line: quoted, with the characters the desktop-entry format reserves escaped,
// and then the value's own escaping of backslashes and of "%".
QString execArgument(const QString& word)
{
    QString quoted = QStringLiteral("\"");
    for (const QChar c : word) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += u'\\';
        quoted += c;
    }
    quoted += u'"';
    // Must follow the loop, as it also doubles the backslashes added there: a dollar sign ends up
    // behind two backslashes, and one backslash in the path becomes four.
    quoted.replace(u'\\', QStringLiteral("\\\\"));
    quoted.replace(u'%', QStringLiteral("%%"));
    return quoted;
}

}

QString entryPath()
{
    if (!g_entryPath.isEmpty())
        return g_entryPath;
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/autostart/tavimora.desktop");
}

void setEntryPath(const QString& path)
{
    g_entryPath = path;
}

// The executable is quoted and escaped, but the marker goes in as it stands, so it must be a word
// that needs no quoting.
QString entryText(const QString& executable, const QString& marker)
{
    // A line break would end the Exec line early and turn the rest of the path into a line of its
    // own.
    if (executable.isEmpty() || executable.contains(u'\n') || executable.contains(u'\r'))
        return {};
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=Tavimora\n"
                          "Comment=Living wallpapers on every screen\n"
                          "Exec=") +
           execArgument(executable) + u' ' + marker +
           QStringLiteral("\n"
                          "Terminal=false\n"
                          "X-GNOME-Autostart-enabled=true\n");
}

void refresh(AppModel& model)
{
    model.setLaunchAtLogin(status() == Status::enabled);
    model.setLaunchAtLoginProblem(std::nullopt);
}

void set(bool on, AppModel& model)
{
    QString error;
    if (on) {
        const QString text =
            entryText(QCoreApplication::applicationFilePath(), AppDelegate::loginLaunchArgument());
        if (text.isEmpty())
            error = QStringLiteral("The application's location cannot be written into an autostart entry.");
        else
            error = AtomicFile::write(entryPath(), text.toUtf8(),
                                      QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                          QFileDevice::ReadGroup | QFileDevice::ReadOther);
    } else {
        QFile file(entryPath());
        // exists() follows a link and is false for one whose target is gone, so the link itself is
        // asked about too. With nothing there, switching off succeeds without a removal.
        if (QFileInfo(file).exists() || QFileInfo(file).isSymLink())
            if (!file.remove())
                error = file.errorString();
    }
    // Comes before the error is stored, because refresh() clears the problem text.
    refresh(model);
    if (!error.isEmpty() && !model.launchAtLoginProblem())
        model.setLaunchAtLoginProblem(error);
}

}
