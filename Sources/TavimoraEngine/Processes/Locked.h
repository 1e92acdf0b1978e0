#pragma once

#include <QMutex>

#include <utility>

namespace tavimora {

// One value behind its own mutex, for state that a child process's line callbacks share with the task
// that reads it after the run.
template <class T> class Locked
{
public:
    explicit Locked(T value = T()) : m_value(std::move(value)) {}

    T get() const
    {
        QMutexLocker locker(&m_lock);
        return m_value;
    }
    void set(T value)
    {
        QMutexLocker locker(&m_lock);
        m_value = std::move(value);
    }
    // Runs `change` on the value while holding the lock; `change` must not call back into this box.
    template <class F> auto with(F&& change)
    {
        QMutexLocker locker(&m_lock);
        return change(m_value);
    }

private:
    mutable QMutex m_lock;
    T m_value;
};

}
