#pragma once

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QFileInfo>
#include <QList>
#include <QStandardPaths>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <optional>

class QObject;
class QWidget;

namespace tavimora {

// What the window's pages must not decide for themselves: clocks, timers, pickers and openers. The
// application passes the real ones; tests pass their own.
struct WindowServices
{
    std::function<QDateTime()> now = [] { return QDateTime::currentDateTimeUtc(); };
    // A single-shot or repeating timer owned by `parent`; tests hand out timers they fire themselves.
    std::function<QTimer*(QObject* parent)> makeTimer = [](QObject* parent) { return new QTimer(parent); };
    // Opens a web address in the user's browser (only the pages that offer a link use it).
    std::function<void(const QUrl&)> openUrl;
    // Asks for files and folders to import; calls `done` once with the choice, or not at all when
    // cancelled.
    std::function<void(QWidget* parent, std::function<void(const QList<QString>&)> done)> pickFilesAndFolders;
    // Writes one line to the application's log ("window: opened").
    std::function<void(const QString&)> log = [](const QString& line) { qInfo().noquote() << line; };
    // The product's artwork for the sidebar header, and the picture of the welcome and the empty library;
    // none when the file is not there, and the view then leaves it out.
    std::function<std::optional<QString>()> artworkPath = [] { return shippedFile(QStringLiteral("tavimora-crane.png")); };
    std::function<std::optional<QString>()> emptyPicturePath = [] {
        return shippedFile(QStringLiteral("tavimora-empty.jpg"));
    };

    // The version the settings page names: this build's.
    QString appVersion = QStringLiteral(TAVIMORA_VERSION);
    // Whether xscreensaver's own settings program is there to open.
    std::function<bool()> saverSettingsAvailable = [] {
        return !QStandardPaths::findExecutable(QStringLiteral("xscreensaver-settings")).isEmpty() ||
               !QStandardPaths::findExecutable(QStringLiteral("xscreensaver-demo")).isEmpty();
    };

    // A file shipped beside the executable or in its ../share/tavimora/ folder.
    static std::optional<QString> shippedFile(const QString& name)
    {
        const QString folder = QCoreApplication::applicationDirPath();
        for (const QString& candidate : QList<QString>{folder + QLatin1Char('/') + name,
                                                       folder + QStringLiteral("/../share/tavimora/") + name})
            if (QFileInfo(candidate).isFile())
                return QFileInfo(candidate).absoluteFilePath();
        return std::nullopt;
    }
};

}
