#pragma once

#include <QList>
#include <QObject>

#include <functional>
#include <memory>

class QSocketNotifier;

namespace tavimora {

// Turns SIGUSR1, SIGTERM, SIGINT and SIGHUP into calls on the main thread. The handler only writes the
// signal's number into a pipe; a socket notifier reads it on the event loop, where Qt may be used. The newest
// instance owns the four signals; its destruction gives them back their default disposition.
class SignalPipe : public QObject
{
    Q_OBJECT
public:
    explicit SignalPipe(QObject* parent = nullptr);
    ~SignalPipe() override;

    // SIGUSR1.
    std::function<void()> onReport;
    // SIGTERM, SIGINT and SIGHUP.
    std::function<void()> onQuit;

    // False when the pipe could not be made; the signals then keep their default disposition.
    bool installed() const { return m_notifier != nullptr; }

private:
    void readSignals();

    int m_fds[2] = {-1, -1};
    // The signals this pipe took, given back at its end.
    QList<int> m_owned;
    QSocketNotifier* m_notifier = nullptr;
};

}
