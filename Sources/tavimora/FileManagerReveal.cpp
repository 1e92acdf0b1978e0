/*
 * Asks over D-Bus for a file to be shown selected, and turns to the caller's folder opener when
 * the bus is not connected or the call ends in an error.
 */
#include "FileManagerReveal.h"

#include "AppLog.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QFileInfo>
#include <QUrl>

namespace tavimora::FileManagerReveal {

namespace {

// Long enough for a file manager the bus has to start first.
constexpr int kAnswerLimitMs = 5000;

}

void show(const QString& path, std::function<void(const QString& folder)> openFolder, QDBusConnection bus)
{
    const QString folder = QFileInfo(path).absolutePath();
    // With no bus the fallback runs before this function returns; a failed call reaches it later,
    // from the event loop.
    if (!bus.isConnected()) {
        if (openFolder)
            openFolder(folder);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toString(QUrl::FullyEncoded)}
         << QString();
    // Asynchronous: the window stays responsive while a file manager starts.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kAnswerLimitMs));
    // The watcher has no parent and deletes itself here. Folder and callback are captured by value
    // because show has returned by then.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [watcher, folder, openFolder = std::move(openFolder)] {
                         watcher->deleteLater();
                         if (!watcher->isError())
                             return;
                         log(QStringLiteral("reveal: no file manager answered (") +
                             watcher->error().message() + QStringLiteral("); opening the folder"));
                         if (openFolder)
                             openFolder(folder);
                     });
}

}
