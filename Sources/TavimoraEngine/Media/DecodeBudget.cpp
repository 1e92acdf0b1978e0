/*
 * Keeps one process-wide count of the bytes held by large decodes. A share adds its bytes when
 * constructed, after waiting for room if it has to, and takes them off when destroyed, which wakes
 * the waiters. The mutex guards the count; sharesHere needs no lock because each thread has its
 * own.
 */
#include "Media/DecodeBudget.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace tavimora {

namespace {

std::mutex& mutex()
{
    static std::mutex m;
    return m;
}

std::condition_variable& freed()
{
    static std::condition_variable c;
    return c;
}

qint64& inFlight()
{
    static qint64 bytes = 0;
    return bytes;
}

// The shares this thread holds: one that asks for more while holding some would wait on itself, and
// two such threads on each other.
thread_local int sharesHere = 0;

}

// A share below kLarge is stored as 0, which makes the destructor skip it too. One of 200 MiB is
// counted as 128 MiB.
DecodeBudget::DecodeBudget(qint64 bytes, Turn turn) : m_bytes(bytes >= kLarge ? std::min(bytes, kBudget) : 0)
{
    if (m_bytes == 0)
        return;
    const QCoreApplication* app = QCoreApplication::instance();
    const bool windowThread = app && QThread::currentThread() == app->thread();
    std::unique_lock lock(mutex());
    if (!windowThread && turn == Turn::waits && sharesHere == 0)
        freed().wait(lock, [&] { return inFlight() == 0 || inFlight() + m_bytes <= kBudget; });
    inFlight() += m_bytes;
    ++sharesHere;
}

DecodeBudget::~DecodeBudget()
{
    if (m_bytes == 0)
        return;
    {
        std::lock_guard lock(mutex());
        inFlight() -= m_bytes;
        // The count is the thread's own, so a share has to be destroyed on the thread that made
        // it.
        --sharesHere;
    }
    freed().notify_all();
}

qint64 DecodeBudget::inUse()
{
    std::lock_guard lock(mutex());
    return inFlight();
}

}
