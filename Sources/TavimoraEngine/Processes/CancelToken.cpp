/*
 * The flag and the handler map change under one mutex, so a handler is either stored for cancel()
 * or run at once.
 */
#include "Processes/CancelToken.h"

#include <vector>

namespace tavimora {

void CancelToken::cancel()
{
    std::vector<std::function<void()>> handlers;
    {
        QMutexLocker locker(&m_lock);
        if (m_cancelled)
            return;
        m_cancelled = true;
        for (auto& [id, handler] : m_handlers)
            handlers.push_back(std::move(handler));
        m_handlers.clear();
    }
    // Outside the lock: a handler may register or remove others.
    for (const auto& handler : handlers)
        handler();
}

bool CancelToken::isCancelled() const
{
    QMutexLocker locker(&m_lock);
    return m_cancelled;
}

int CancelToken::onCancel(std::function<void()> handler)
{
    {
        QMutexLocker locker(&m_lock);
        if (!m_cancelled) {
            // Ids start at 1, so the 0 returned below matches no stored handler.
            const int id = m_nextId++;
            m_handlers.emplace(id, std::move(handler));
            return id;
        }
    }
    handler();
    return 0;
}

void CancelToken::remove(int id)
{
    QMutexLocker locker(&m_lock);
    // An unknown id, 0 included, erases nothing; a handler cancel() has already taken still runs.
    m_handlers.erase(id);
}

}
