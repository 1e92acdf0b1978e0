#pragma once

#include "CodecSupport.h"

#include <QList>
#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>

namespace tavimora {

// The one result of the decoder probe, which everyone who needs it waits for without blocking: a reader
// that comes before the answer is called when it arrives, one that comes after is called at once.
// Main thread only.
class SharedCodecSupport
{
public:
    const std::optional<CodecSupport>& value() const { return m_value; }

    // `then` runs with the support while `context` still exists.
    void await(QObject* context, std::function<void(const CodecSupport&)> then);
    // The first answer stands; later ones are ignored.
    void resolve(const CodecSupport& support);

private:
    struct Waiter
    {
        QPointer<QObject> context;
        std::function<void(const CodecSupport&)> then;
    };
    std::optional<CodecSupport> m_value;
    QList<Waiter> m_waiting;
};

}
