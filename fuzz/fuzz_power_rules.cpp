/*
 * Sends the same input down two separate paths: as option text applied to default settings, then
 * as a JSON settings section. Rules accepted on either path must survive being written and read
 * again, and refused option text must come with a description. A refusal on the text path does not
 * end the run, so the JSON path still gets its turn.
 */
#include "FuzzSupport.h"
#include "Playback/PowerRuleParser.h"
#include "Playback/PowerSettings.h"
#include "Support/Json.h"

#include <QJsonDocument>

using namespace tavimora;

// Power rules from both outside roads: the "trigger=action" option text and the settings section.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input = fuzz::bytes(data, size);
    const QString text = QString::fromUtf8(input);
    const auto applied = PowerRuleParser::apply(PowerSettings{}, text);
    if (const auto* error = std::get_if<PowerRuleParser::RuleError>(&applied)) {
        fuzz::require(!error->description().isEmpty(), "a refused rule says why", text);
    } else {
        const auto& rules = std::get<PowerSettings>(applied);
        fuzz::require(!PowerRuleParser::describe(rules).isEmpty(), "applied rules describe themselves", text);
        const auto again = PowerSettings::fromJson(rules.toJson());
        // The optional is tested first, since a refused read leaves nothing to dereference.
        fuzz::require(again && *again == rules, "applied rules survive their JSON form", text);
    }
    (void)PowerRuleParser::parseAction(text);
    (void)PowerRuleParser::parseGpu(text);

    const auto parsed = Json::parse(input);
    if (!parsed.ok())
        return 0;
    const auto rules = PowerSettings::fromJson(parsed.value());
    if (!rules)
        return 0;
    const QJsonObject written = rules->toJson();
    const auto again = PowerSettings::fromJson(written);
    fuzz::require(again.has_value(), "written rules read back",
                  QString::fromUtf8(QJsonDocument(written).toJson()));
    // Only the written forms are compared, as the input may hold fields that reading drops.
    fuzz::require(again->toJson() == written, "rules are stable after one save",
                  QString::fromUtf8(QJsonDocument(written).toJson()));
    return 0;
}
