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

    // Logs how many windows hold a dialog, closes those dialogs, then asks the delegate's quit and ends
    // the event loop.
    void terminate();
    // The first half of terminate(): answers how many windows held a dialog.
    static int putAwaySheets();
    // The delegate's own quit work, run before the event loop ends.
    std::function<void()> onTerminate;
};

}
