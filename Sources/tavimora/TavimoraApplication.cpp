#include "TavimoraApplication.h"

#include "AppLog.h"
#include "QuitWaits.h"
#include "SingleInstance.h"

#include "Library/LibraryLock.h"
#include "Processes/ProcessRunner.h"
#include "Support/AtomicFile.h"

#include <QDialog>
#include <QPointer>
#include <QWidget>

#include <utility>
#include <unistd.h>

namespace tavimora {

namespace {

// The window-modal dialogs on a window that are showing, topmost (last made) first.
QList<QDialog*> attachedDialogs(QWidget* window)
{
    QList<QDialog*> dialogs;
    const QList<QDialog*> children = window->findChildren<QDialog*>();
    for (QDialog* dialog : children)
        if (dialog->isVisible() && dialog->windowModality() == Qt::WindowModal)
            dialogs.prepend(dialog);
    return dialogs;
}

}

TavimoraApplication::TavimoraApplication(int& argc, char** argv) : QApplication(argc, argv) {}

TavimoraApplication* TavimoraApplication::instance()
{
    return qobject_cast<TavimoraApplication*>(QCoreApplication::instance());
}

void TavimoraApplication::terminate()
{
    if (std::exchange(m_terminating, true))
        return;
    if (onQuitStarts)
        onQuitStarts();
    putAwaySheets();
    if (onTerminate)
        onTerminate();
    leave(0);
}

void TavimoraApplication::leave(int status)
{
    AppLog::close();
    ProcessRunner::endAll();
    (void)AtomicFile::endWrites(QuitWaits::kWritesLandMs);
    // Let go explicitly: a child forked without a new program (the renderer's reader) shares the lock
    // files' descriptors and would hold the locks past our end, so the next launch found us running. The
    // library first: a launch waiting for the settings lock then finds the library free as well.
    LibraryLock::releaseAll();
    SingleInstance::release();
    ::_exit(status);
}

int TavimoraApplication::putAwaySheets()
{
    QList<QWidget*> windows;
    for (QWidget* window : QApplication::topLevelWidgets())
        if (!qobject_cast<QDialog*>(window) && !attachedDialogs(window).isEmpty())
            windows.append(window);
    log(QStringLiteral("quitting: ") + QString::number(windows.size()) +
        QStringLiteral(" sheet(s) to put away"));
    for (QWidget* window : windows) {
        for (QDialog* dialog : attachedDialogs(window)) {
            QPointer<QDialog> guard(dialog);
            dialog->reject();
            // A dialog that refuses to end is taken off the screen rather than waited for.
            if (guard && guard->isVisible())
                guard->hide();
        }
    }
    return int(windows.size());
}

}
