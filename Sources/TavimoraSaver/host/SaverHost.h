#pragma once

#include "BusAnnouncement.h"
#include "DisplayClaim.h"
#include "LockRequests.h"
#include "SaverModule.h"

#include <QAbstractNativeEventFilter>
#include <QList>
#include <QObject>
#include <QPoint>
#include <QPointF>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QWindow>

#include <memory>
#include <optional>

class QSocketNotifier;

namespace tavimora {

// Loads the installed screen-saver module and runs its views: one frameless view per screen when started
// directly, or one view inside the window xscreensaver hands a hack. It ends on SIGTERM or SIGINT, when its
// window goes away, or, directly started, on any key or pointer input from the moment it shows, when
// another program takes the keyboard and when the session is to be locked. Directly started, its views are
// kept from the window manager, rise again over any window shown above them and take the input focus back,
// but never grab the keyboard or the pointer: a screen locker started while they show must get both. One
// directly started host shows on a display at a time. Its start and stop are announced on the session bus.
class SaverHost : public QObject, public QAbstractNativeEventFilter
{
    Q_OBJECT
public:
    SaverHost();
    ~SaverHost() override;

    // The module's library inside the installed folder: `--screen-savers` or the user's default folder.
    static QString modulePath(const QString& screenSaversFolder);
    // Before a direct start: takes the display for this host; empty when taken, else a sentence naming the
    // host that shows already, which is left to show alone.
    QString claimDisplay();
    // Loads and checks the module; empty on success, else a sentence.
    QString load(const QString& libraryPath);
    // Starts the views; empty on success, else a sentence. `hackWindow` is 0 for the direct mode.
    QString start(quint32 hackWindow);
    // At the end, before Qt is torn down: the views go, the record with them, and the module's reads are
    // stopped and waited for, with the work of the global pool, up to `waitMs` in all. Whether none runs
    // any more (else the process must end without its exit handlers).
    bool end(int waitMs);
    // Where each running host records its pid, so the application signals only its own hosts.
    static QString recordFolder();

    // Parses XSCREENSAVER_WINDOW ("0x…" or decimal); 0 when absent or not a number.
    static quint32 parseWindowID(const QByteArray& text);

    // Sees the root's children mapped and restacked, to rise over them; the focus leaving the views, to
    // take it back; and every key and pointer event of the display, whoever gets it.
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
    void watchInput();
    void watchLocks();
    void keepOnTop();
    void takeInput();
    void noteKeysHeld();
    void checkPointer();
    bool isView(quint32 window) const;

    void* m_library = nullptr;
    SaverModule::MakeViewFunction m_makeView = nullptr;
    SaverModule::StartFunction m_start = nullptr;
    SaverModule::TearDownFunction m_tearDown = nullptr;
    SaverModule::EndFunction m_end = nullptr;
    QList<QPointer<QWindow>> m_views;
    std::unique_ptr<QWindow> m_foreign;
    quint32 m_hackWindow = 0;
    QTimer m_windowCheck;
    QTimer m_pointerCheck;
    bool m_raisePending = false;
    bool m_focusPending = false;
    // The X input extension's major opcode once its raw events are ours; 0 before.
    quint8 m_inputExtension = 0;
    // Where the pointer was when the views showed, as Qt and as the X server give it: a pointer event that
    // moves nothing is not input.
    QPointF m_pointerAt;
    struct PointerPlace
    {
        quint32 root = 0;
        QPoint at;
        bool operator==(const PointerPlace&) const = default;
    };
    std::optional<PointerPlace> m_rootPointerAt;
    // The root window whose children's mapping and restacking are watched; 0 when not watching.
    quint32 m_root = 0;
    // Whether the root's children's events are ours alone to take.
    bool m_rootEventsOurs = false;
    bool m_direct = false;
    // Whether a view has shown: a key or button pressed before then (the second click of a double-click
    // that started the saver) is not an answer to it. The pointer's place is measured from the start.
    bool m_shown = false;
    // Keys down before the views showed, by X key code: neither they nor their repeats end the saver
    // until they have been let go.
    QSet<quint32> m_keysHeld;
    bool m_preview = false;
    bool m_stopped = false;
    QSocketNotifier* m_signals = nullptr;
    QString m_record;
    BusAnnouncement m_announcement;
    LockRequests m_locks;
    DisplayClaim m_claim;
};

}
