#include "App/Settings.h"
#include "FuzzSupport.h"

using namespace tavimora;

// Any bytes in settings.json: reading never crashes, and a document that was read writes back into
// bytes that read as the same document.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(fuzz::bytes(data, size));
    const auto read = Settings::deserialize(text);
    if (!read.ok())
        return 0;
    (void)Settings::dropped(text, read.value());
    const auto written = Settings::serialize(read.value());
    if (!written.ok())
        return 0; // a non-finite number: refused on writing, as it should be
    const auto again = Settings::deserialize(QString::fromUtf8(written.value()));
    fuzz::require(again.ok(), "written settings read back", QString::fromUtf8(written.value()));
    const auto rewritten = Settings::serialize(again.value());
    fuzz::require(rewritten.ok() && rewritten.value() == written.value(),
                  "settings are stable after one save", QString::fromUtf8(written.value()));
    return 0;
}
