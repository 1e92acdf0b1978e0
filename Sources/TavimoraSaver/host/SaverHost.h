#pragma once

#include "BusAnnouncement.h"
#include "SaverModule.h"

#include <QAbstractNativeEventFilter>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWindow>

#include <memory>

class QSocketNotifier;

namespace tavimora {

// Loads the installed screen-saver module and runs its views: one frameless view per screen when started
// directly, or one view inside the window xscreensaver hands a hack. It ends on SIGTERM or SIGINT, when its
// window goes away, or (directly started) on input after a short grace. Directly started, its views are
// kept from the window manager, hold the keyboard and pointer and rise again over any window shown above
// them, as a screen saver's do. Its start and stop are announced on the session bus.
class SaverHost : public QObject, public QAbstractNativeEventFilter
{
    Q_OBJECT
public:
    static constexpr int inputGraceMilliseconds = 1500;

    SaverHost();
    ~SaverHost() override;

    // The module's library inside the installed folder: `--screen-savers` or the user's default folder.
    static QString modulePath(const QString& screenSaversFolder);
    // Loads and checks the module; empty on success, else a sentence.
    QString load(const QString& libraryPath);
    // Starts the views; empty on success, else a sentence. `hackWindow` is 0 for the direct mode.
    QString start(quint32 hackWindow);
    // Where each running host records its pid, so the application signals only its own hosts.
    static QString recordFolder();

    // Parses XSCREENSAVER_WINDOW ("0x…" or decimal); 0 when absent or not a number.
    static quint32 parseWindowID(const QByteArray& text);

    // Sees the root's children mapped and restacked, to rise over them.
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

Q_SIGNALS:
    void finished(int exitCode);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void startDirect();
    QString startHack(quint32 window);
    void stopAll(const QString& reason);
    void checkWindow();
    void onSignal();
    void writeRecord();
    void announce();
    void watchStacking();
    void keepOnTop();
    void takeInput();

    void* m_library = nullptr;
    SaverModule::MakeViewFunction m_makeView = nullptr;
    SaverModule::StartFunction m_start = nullptr;
    SaverModule::TearDownFunction m_tearDown = nullptr;
    QList<QPointer<QWindow>> m_views;
    std::unique_ptr<QWindow> m_foreign;
    quint32 m_hackWindow = 0;
    QTimer m_windowCheck;
    QTimer m_grace;
    QTimer m_grabRetry;
    bool m_keyboardHeld = false;
    bool m_pointerHeld = false;
    bool m_raisePending = false;
    // The root window whose children's mapping and restacking are watched; 0 when not watching.
    quint32 m_root = 0;
    // Whether the root's children's events are ours alone to take.
    bool m_rootEventsOurs = false;
    bool m_direct = false;
    bool m_preview = false;
    bool m_stopped = false;
    QSocketNotifier* m_signals = nullptr;
    QString m_record;
    BusAnnouncement m_announcement;
};

}
