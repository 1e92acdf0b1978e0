#pragma once

#include <QString>

// At most one running instance per settings document: an advisory lock on "<settings>.lock", held for
// the life of the process. A second launch on the same document asks the first to open its window.
namespace tavimora::SingleInstance {

// The session-bus signal that asks the running instance to open its window; it carries the settings path.
QString openWindowNotification();
// The lock file of a settings document.
QString lockPath(const QString& settingsPath);
// True when this process now holds the lock, or when the lock file cannot be opened or locked at all (a
// lock that cannot be taken must not keep the application from starting; a failed lock is logged); false
// only when another process holds it.
bool claim(const QString& settingsPath);
// Drops a held lock; nothing without one.
void release();
bool holdsLock();

}
