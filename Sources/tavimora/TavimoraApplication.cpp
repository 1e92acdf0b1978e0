#include "TavimoraApplication.h"

#include "AppLog.h"
#include "QuitWaits.h"
#include "SingleInstance.h"

#include "Library/LibraryLock.h"
#include "Processes/ProcessRunner.h"
#include "Support/AtomicFile.h"

#include <QDialog>
#include <QPointer>
#include <QThread>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <thread>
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

QtMessageHandler g_earlierHandler = nullptr;
std::atomic<bool> g_displayQuitStarted{false};
std::atomic<bool> g_displayWatchdog{false};

void onMessage(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (g_earlierHandler)
        g_earlierHandler(type, context, text);
    if (TavimoraApplication::saysTheDisplayWentAway(type, text))
        TavimoraApplication::displayWentAway();
}

}

TavimoraApplication::TavimoraApplication(int& argc, char** argv) : QApplication(argc, argv) {}

void TavimoraApplication::endWhenTheDisplayGoes()
{
    static const bool installed = [] {
        g_earlierHandler = qInstallMessageHandler(onMessage);
        return true;
    }();
    (void)installed;
}

bool TavimoraApplication::saysTheDisplayWentAway(QtMsgType type, const QString& text)
{
    // The event loop's words ("The X11 connection broke (error 1). Did the X11 server die?") and Xlib's
    // fatal I/O handler's ("The X11 connection broke: I/O error (code 1)"): each ends the process after it.
    return type == QtWarningMsg && text.startsWith(QLatin1String("The X11 connection broke"));
}

void TavimoraApplication::displayWentAway()
{
    if (!g_displayWatchdog.exchange(true))
        std::thread([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(QuitWaits::kLongestMs));
            log(QStringLiteral("quitting: the quit after the display went away took too long; leaving"));
            leave(1);
        }).detach();
    TavimoraApplication* application = instance();
    if (application && QThread::currentThread() == application->thread()) {
        // Once: a call again from within the quit (the display's library finding the connection broken
        // again) ends the run where it stands, as returning would.
        if (g_displayQuitStarted.exchange(true) || application->m_terminating)
            leave(1);
        log(QStringLiteral("quitting: the connection to the display broke"));
        application->m_status = 1;
        application->terminate();
        leave(1);
    }
    // Another thread would end the process on return: it waits for the main thread's quit instead.
    if (application)
        QMetaObject::invokeMethod(
            application, [] { displayWentAway(); }, Qt::QueuedConnection);
    for (;;)
        ::pause();
}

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
    leave(m_status);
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
