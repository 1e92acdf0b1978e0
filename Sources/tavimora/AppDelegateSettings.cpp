#include "AppDelegate.h"

#include "AppLog.h"
#include "InstanceChannel.h"
#include "SingleInstance.h"
#include "TavimoraApplication.h"

#include "App/Settings.h"
#include "App/SettingsDiff.h"
#include "Support/AtomicFile.h"

#include <QCollator>
#include <QCoreApplication>
#include <QDir>
#include <QPointer>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <utility>

namespace tavimora {

namespace {

QMap<QString, Playlist> keyedByName(const QList<Playlist>& playlists)
{
    // The later of two playlists with one name wins.
    QMap<QString, Playlist> keyed;
    for (const Playlist& playlist : playlists)
        keyed.insert(playlist.name, playlist);
    return keyed;
}

}

// ---- Writing the document.

void AppDelegate::persist(const QString& reason)
{
    writeSettings(reason, QStringLiteral("settings: saved (") + reason + u')', true);
}

void AppDelegate::persistRemembered(const QString& name)
{
    // Nobody asked for this save: a failure is the log's, not a notice in the window.
    writeSettings(QStringLiteral("remembered ") + name, QStringLiteral("settings: remembered ") + name,
                  false);
}

void AppDelegate::writeSettings(const QString& reason, const QString& savedLine, bool tellFailure)
{
    const QString refused = QStringLiteral("settings: NOT saved (") + reason + QStringLiteral("): ");
    const SettingsFileCheck check = checkSettingsFile();
    if (check == SettingsFileCheck::changed) {
        log(refused + QStringLiteral("settings.json was changed outside Tavimora"));
        return;
    }
    // A file that exists but cannot be read is never replaced: it may hold the user's only copy.
    if (check == SettingsFileCheck::unreadable || !m_settingsWritable) {
        log(refused + QStringLiteral("the file could not be read and is left alone"));
        return;
    }
    const QString problem = Settings::save(m_settings, m_settingsPath);
    if (!problem.isEmpty()) {
        log(QStringLiteral("settings: ") + problem);
        if (tellFailure)
            m_model->setNotice(
                AppModel::Notice::problem(QStringLiteral("Could not save settings: ") + problem));
        return;
    }
    // What the file holds now, as read back: the next check compares with exactly this.
    const AtomicFile::ReadResult back = AtomicFile::read(m_settingsPath);
    m_settingsFileBytes =
        back.status == AtomicFile::ReadStatus::ok ? std::optional<QByteArray>(back.bytes) : std::nullopt;
    log(savedLine);
}

void AppDelegate::writeAssignments(const MonitorAssignmentMap& old)
{
    m_settings.monitorWallpapers =
        SettingsDiff::apply(m_settings.monitorWallpapers, old, m_model->assignments());
}

void AppDelegate::writePlaylists(const QList<Playlist>& old)
{
    const QMap<QString, Playlist> merged = SettingsDiff::apply(
        keyedByName(m_settings.playlists), keyedByName(old), keyedByName(m_model->playlists()));
    QList<Playlist> playlists = merged.values();
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(playlists.begin(), playlists.end(), [&collator](const Playlist& a, const Playlist& b) {
        return collator.compare(a.name, b.name) < 0;
    });
    m_settings.playlists = playlists;
}

// ---- Watching the file.

void AppDelegate::watchSettingsFile()
{
    const AtomicFile::ReadResult read = AtomicFile::read(m_settingsPath);
    m_settingsFileBytes =
        read.status == AtomicFile::ReadStatus::ok ? std::optional<QByteArray>(read.bytes) : std::nullopt;
    // A run made read-only by the file that stands there (not by one that could not be made).
    if (!m_settingsWritable && read.status != AtomicFile::ReadStatus::missing)
        m_readOnlyForFile = true;
    if (!m_settingsFileTimer) {
        m_settingsFileTimer = new QTimer(this);
        m_settingsFileTimer->setInterval(2000);
        connect(m_settingsFileTimer, &QTimer::timeout, this, [this] { settingsFileUnchanged(); });
    }
    m_settingsFileTimer->start();
}

bool AppDelegate::settingsFileUnchanged()
{
    return checkSettingsFile() == SettingsFileCheck::unchanged;
}

AppDelegate::SettingsFileCheck AppDelegate::checkSettingsFile()
{
    if (m_relaunching)
        return SettingsFileCheck::changed;
    const AtomicFile::ReadResult read = AtomicFile::read(m_settingsPath);
    if (read.status == AtomicFile::ReadStatus::unreadable) {
        settingsFileTurnedUnreadable(read.error);
        return SettingsFileCheck::unreadable;
    }
    if (read.status == AtomicFile::ReadStatus::missing) {
        // A deleted file is not an edit: the next save writes it anew. That holds too when the file was
        // the reason nothing was saved: what could not be read is gone, as if it had never been there.
        m_settingsFileBytes.reset();
        if (std::exchange(m_readOnlyForFile, false) && !m_settingsWritable) {
            log(QStringLiteral("settings: settings.json is gone; the next change writes it anew"));
            setSettingsWritable(true);
            // Its notice no longer holds; a newer one stays.
            const AppModel::OptionalNotice shown = m_model->notice();
            if (shown && m_readOnlyNoticeID && shown->id == *m_readOnlyNoticeID)
                m_model->setNotice(std::nullopt);
            m_readOnlyNoticeID.reset();
        }
        return SettingsFileCheck::unchanged;
    }
    if (m_settingsFileBytes && read.bytes == *m_settingsFileBytes)
        return SettingsFileCheck::unchanged;

    // Changed outside: remembered at once, so one edit is handled once.
    m_settingsFileBytes = read.bytes;
    const Result<TavimoraSettings> parsed = Settings::deserialize(QString::fromUtf8(read.bytes));
    if (parsed) {
        // A quit writes what it owes and ends: the edit is the next start's, never a reason to start one.
        if (m_ending) {
            log(QStringLiteral(
                "settings: settings.json was changed outside Tavimora; the next start uses it"));
            return SettingsFileCheck::changed;
        }
        log(QStringLiteral("settings: settings.json was changed outside Tavimora; starting again to use it"));
        startAgain();
        return SettingsFileCheck::changed;
    }
    log(QStringLiteral("settings: settings.json was changed outside Tavimora and cannot be read (") +
        parsed.error() + QStringLiteral("); left alone, and nothing is saved over it"));
    setSettingsWritable(false);
    m_readOnlyForFile = true;
    tellSettingsReadOnly(QStringLiteral(
        "settings.json has a mistake in it, so Tavimora leaves it alone and keeps the settings it "
        "had. Fix it and Tavimora starts again with it."));
    return SettingsFileCheck::changed;
}

void AppDelegate::settingsFileTurnedUnreadable(const QString& error)
{
    // Told once: from then on the run is read-only, and a run that was read-only from the start was told
    // then.
    if (!m_settingsWritable)
        return;
    // Whatever it holds when it can be read again counts as an edit: readable, the run starts again on it.
    m_settingsFileBytes.reset();
    log(QStringLiteral("settings: settings.json cannot be read (") + error +
        QStringLiteral("); left alone, and nothing is saved over it"));
    setSettingsWritable(false);
    m_readOnlyForFile = true;
    tellSettingsReadOnly(QStringLiteral(
        "settings.json cannot be read, so Tavimora leaves it alone and keeps the settings it had. When it "
        "can be read again, Tavimora starts again with it."));
}

void AppDelegate::tellSettingsReadOnly(const QString& text)
{
    const AppModel::Notice notice = AppModel::Notice::problem(text);
    m_readOnlyNoticeID = notice.id;
    m_model->setNotice(notice);
}

void AppDelegate::startAgain()
{
    m_relaunching = true;
    // The window's read-only mirror follows: nothing it changes from now on is saved.
    setSettingsWritable(false);
    if (m_settingsFileTimer)
        m_settingsFileTimer->stop();
    // The new instance claims the same settings file, and with it the bus name that second launches ask.
    SingleInstance::release();
    m_instanceChannel.reset();

    const QString program = QCoreApplication::applicationFilePath();
    const QStringList arguments = launchArguments;
    // The new instance waits for this one to let the library go.
    qputenv(startedAgainVariable(), "1");
    QString problem;
    bool started = false;
    if (launchDetached) {
        started = launchDetached(program, arguments, &problem);
    } else {
        QProcess process;
        process.setProgram(program);
        process.setArguments(arguments);
        process.setWorkingDirectory(QDir::currentPath());
        started = process.startDetached();
        if (!started)
            problem = process.errorString();
    }
    qunsetenv(startedAgainVariable());
    if (!started) {
        log(QStringLiteral("settings: could not start again (") + problem +
            QStringLiteral("); quit and open Tavimora to use the edit"));
        m_model->setNotice(AppModel::Notice::problem(
            QStringLiteral("settings.json was changed. Quit and open Tavimora again to use it.")));
        return;
    }
    QPointer<AppDelegate> self(this);
    QMetaObject::invokeMethod(
        this,
        [self] {
            if (!self)
                return;
            if (self->quitApplication)
                self->quitApplication();
            else if (TavimoraApplication* application = TavimoraApplication::instance())
                application->terminate();
            else
                QCoreApplication::quit();
        },
        Qt::QueuedConnection);
}

// ---- Sound, saved a moment after the last change.

void AppDelegate::savePendingSound()
{
    if (!m_soundSave || !m_soundSave->isActive())
        return;
    m_soundSave->stop();
    persist(QStringLiteral("sound"));
}

}
