#pragma once

#include <QApplication>

#include <functional>

namespace tavimora {

// The application object. Every way of quitting passes through terminate(), which first puts away the
// dialogs attached to windows: a dialog left open would otherwise hold the quit up.
class TavimoraApplication : public QApplication
{
    Q_OBJECT
public:
    TavimoraApplication(int& argc, char** argv);

    static TavimoraApplication* instance();

    // Logs how many windows hold a dialog, closes those dialogs, then asks the delegate's quit, which
    // stops the screens, writes what is owed and logs the last line, and ends the process (leave()). A call
    // while the quit runs (another signal, from a loop the quit runs) returns at once.
    void terminate();
    // The first half of terminate(): answers how many windows held a dialog.
    static int putAwaySheets();
    // First in a quit, before anything that could take time: the instance stops answering other launches,
    // which then wait for it to end.
    std::function<void()> onQuitStarts;
    // The delegate's own quit work, run before the process ends.
    std::function<void()> onTerminate;

    // Ends the process with `status` at once, joining no thread and running no destructor: a thread
    // blocked in a read that never returns (storage that stopped answering) cannot hold it. Before that,
    // the log takes no more lines, every child process still running is killed, and whole-file writes
    // under way land (for a second at most), so nothing is left half-written.
    [[noreturn]] static void leave(int status);

    // From here on, the display going away (its server ended, the session logged out) ends the run through
    // terminate(), with status 1, instead of the toolkit's exit(1), which ran the exit handlers under threads
    // still at work and crashed now and then. A quit that hangs on what the display took with it ends at the
    // longest a quit takes.
    static void endWhenTheDisplayGoes();
    // Whether a message of the toolkit's says that the connection to the display broke.
    static bool saysTheDisplayWentAway(QtMsgType type, const QString& text);
    // The handler's answer to such a message: on the main thread the quit, which never returns; on another
    // thread it waits for that quit.
    [[noreturn]] static void displayWentAway();

private:
    bool m_terminating = false;
    int m_status = 0;
};

}
