#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <functional>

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
};

}
