#pragma once

#include <QDBusConnection>
#include <QString>

#include <functional>

namespace tavimora::FileManagerReveal {

// Asks the desktop's file manager to show `path` selected in its folder (org.freedesktop.FileManager1
// ShowItems on `bus`). Returns at once; when no file manager answers, `openFolder` runs later with the
// folder that holds `path`.
void show(const QString& path, std::function<void(const QString& folder)> openFolder,
          QDBusConnection bus = QDBusConnection::sessionBus());

}
