#include "FuzzSupport.h"
#include "Support/Rfc3339.h"

using namespace tavimora;

// Whatever date the reader takes, the writer writes in a form the reader takes again, naming the same
// instant to the second.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(fuzz::bytes(data, size));
    const auto when = Rfc3339::parse(text);
    if (!when)
        return 0;
    const QString written = Rfc3339::format(*when);
    const auto again = Rfc3339::parse(written);
    fuzz::require(again.has_value(), "a written date reads back", text + QStringLiteral(" -> ") + written);
    const qint64 ms = when->toMSecsSinceEpoch();
    fuzz::require(again->toMSecsSinceEpoch() == ms - (((ms % 1000) + 1000) % 1000), "the same second", text);
    return 0;
}
