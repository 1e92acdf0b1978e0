#include "SharedCodecSupport.h"

namespace tavimora {

void SharedCodecSupport::await(QObject* context, std::function<void(const CodecSupport&)> then)
{
    if (m_value) {
        if (context)
            then(*m_value);
        return;
    }
    m_waiting.append(Waiter{context, std::move(then)});
}

void SharedCodecSupport::resolve(const CodecSupport& support)
{
    if (m_value)
        return;
    m_value = support;
    // A waiter may start more waiting; those find the value already there.
    const QList<Waiter> waiting = std::exchange(m_waiting, {});
    for (const Waiter& waiter : waiting)
        if (waiter.context)
            waiter.then(support);
}

}
