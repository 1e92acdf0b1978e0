#pragma once

#include <QMutex>

#include <functional>
#include <map>
#include <memory>

namespace tavimora {

// A job's stop request, shared between the thread that asks for the stop and the work that honours it.
// Handlers registered with onCancel run once, on the thread that calls cancel() (or at once, on the
// registering thread, when the token was already cancelled).
class CancelToken
{
public:
    static std::shared_ptr<CancelToken> make() { return std::make_shared<CancelToken>(); }

    void cancel();
    bool isCancelled() const;

    // Returns an id for remove(); 0 when the handler ran at once because the token was already cancelled.
    int onCancel(std::function<void()> handler);
    void remove(int id);

private:
    mutable QMutex m_lock;
    bool m_cancelled = false;
    int m_nextId = 1;
    std::map<int, std::function<void()>> m_handlers;
};

}
