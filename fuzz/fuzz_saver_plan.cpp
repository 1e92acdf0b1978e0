#include "FuzzSupport.h"
#include "Screensaver/SaverPlan.h"
#include "Support/Json.h"

#include <QJsonDocument>

using namespace tavimora;

// Any bytes in the saver plan: a plan that reads writes back into one that reads the same.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto parsed = Json::parse(fuzz::bytes(data, size));
    if (!parsed.ok())
        return 0;
    const auto plan = SaverPlan::fromJson(parsed.value());
    if (!plan)
        return 0;
    (void)plan->content(QStringLiteral("display-1"));
    const QJsonObject written = plan->toJson();
    const QString shown = QString::fromUtf8(QJsonDocument(written).toJson());
    const auto again = SaverPlan::fromJson(written);
    fuzz::require(again.has_value(), "a written plan reads back", shown);
    fuzz::require(again->toJson() == written, "a plan is stable after one save", shown);
    return 0;
}
