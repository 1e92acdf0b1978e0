#pragma once

#include "Shell/WindowServices.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>

namespace tavimora::test {

// Timers and a clock that only the test moves. The timers are real QTimers (pages start, stop and connect
// them as usual), but they never fire by themselves: `advance` moves the clock and fires every active
// timer whose interval has passed, in the order they were made. A timer's wait counts from the moment the
// kit first sees it active; code that restarts a wait is expected to stop it or make a new timer.
class FakeTimers : public QObject
{
    Q_OBJECT
public:
    explicit FakeTimers(QObject* parent = nullptr);

    // Installs the fake `makeTimer` and `now` into the services.
    void install(WindowServices& services);

    QTimer* make(QObject* parent);
    // Moves the clock on and fires what is due (a repeating timer as often as it is due).
    void advance(int milliseconds);
    // Fires one timer now, whatever its interval.
    void fire(QTimer* timer);
    // The timers made so far that still exist, and those of them that are running.
    QList<QTimer*> all() const;
    QList<QTimer*> active() const;

    QDateTime now() const { return m_now; }
    void setNow(const QDateTime& now) { m_now = now; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Entry
    {
        QPointer<QTimer> timer;
        int timerId = -1;
        int interval = -1;
        qint64 elapsed = 0;
    };
    void observe(Entry& entry);

    QList<Entry> m_entries;
    QDateTime m_now = QDateTime(QDate(2026, 6, 1), QTime(12, 0), Qt::UTC);
    bool m_firing = false;
};

}
