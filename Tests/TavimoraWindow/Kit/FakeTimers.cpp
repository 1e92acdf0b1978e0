/*
 * Puts the test in charge of time by swallowing the timer events of real QTimers and sending its
 * own. install() hands the factory and the clock to the services, make() registers each timer and
 * filters its events, and advance() moves the clock, adds up each timer's wait and fires those
 * that are due.
 */
#include "FakeTimers.h"

#include <QCoreApplication>
#include <QTimerEvent>

namespace tavimora::test {

FakeTimers::FakeTimers(QObject* parent) : QObject(parent) {}

void FakeTimers::install(WindowServices& services)
{
    services.makeTimer = [this](QObject* parent) { return make(parent); };
    services.now = [this] { return m_now; };
}

QTimer* FakeTimers::make(QObject* parent)
{
    auto* timer = new QTimer(parent);
    timer->installEventFilter(this);
    m_entries.append(Entry{timer});
    return timer;
}

bool FakeTimers::eventFilter(QObject* watched, QEvent* event)
{
    // The real timer runs underneath; only the kit's own firing gets through.
    if (event->type() == QEvent::Timer && !m_firing)
        return true;
    return QObject::eventFilter(watched, event);
}

void FakeTimers::observe(Entry& entry)
{
    QTimer* timer = entry.timer;
    if (!timer || !timer->isActive()) {
        entry.timerId = -1;
        entry.elapsed = 0;
        return;
    }
    // A stopped and restarted timer normally has a new id, which is how a fresh wait is told from
    // one that goes on.
    if (timer->timerId() != entry.timerId || timer->interval() != entry.interval) {
        entry.timerId = timer->timerId();
        entry.interval = timer->interval();
        entry.elapsed = 0;
    }
}

void FakeTimers::fire(QTimer* timer)
{
    if (!timer || !timer->isActive())
        return;
    QTimerEvent event(timer->timerId());
    m_firing = true;
    QCoreApplication::sendEvent(timer, &event);
    m_firing = false;
}

void FakeTimers::advance(int milliseconds)
{
    for (Entry& entry : m_entries)
        observe(entry);
    // The clock jumps the whole way first, so slots run during this call read the final time, not
    // the moment they were due.
    m_now = m_now.addMSecs(milliseconds);
    // Firing may make or delete timers, so entries are looked up by index after each one.
    const int count = m_entries.size();
    for (int i = 0; i < count; ++i) {
        if (!m_entries[i].timer || m_entries[i].timerId < 0)
            continue;
        m_entries[i].elapsed += milliseconds;
        // At an interval of 100, advance(250) fires twice and keeps 50 for the next call. An
        // interval of 0 counts as 1, or the loop would not end.
        while (m_entries[i].timerId >= 0 && m_entries[i].elapsed >= std::max(1, m_entries[i].interval)) {
            m_entries[i].elapsed -= std::max(1, m_entries[i].interval);
            const qint64 left = m_entries[i].elapsed;
            const int id = m_entries[i].timerId;
            fire(m_entries[i].timer);
            observe(m_entries[i]);
            // A restarted timer waits afresh; one that goes on running keeps what is left over.
            if (m_entries[i].timerId == id)
                m_entries[i].elapsed = left;
            else
                break;
        }
    }
    for (Entry& entry : m_entries)
        observe(entry);
}

QList<QTimer*> FakeTimers::all() const
{
    QList<QTimer*> timers;
    for (const Entry& entry : m_entries)
        if (entry.timer)
            timers << entry.timer.data();
    return timers;
}

QList<QTimer*> FakeTimers::active() const
{
    QList<QTimer*> timers;
    for (const Entry& entry : m_entries)
        if (entry.timer && entry.timer->isActive())
            timers << entry.timer.data();
    return timers;
}

}
