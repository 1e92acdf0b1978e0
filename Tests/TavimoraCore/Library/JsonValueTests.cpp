/*
 * Feeds a table of JSON literals through the five JsonValue readers and checks that a reader
 * answers for its own kind of value and gives nullopt for the others. Nothing is converted between
 * kinds: the string "12" is text and not a number, and true is not 1.
 */
#include "Library/JsonValue.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace tavimora {
namespace {

QJsonValue field(const char* json)
{
    // A bare literal is wrapped in an object because a JSON document has an object or array at its
    // root.
    return QJsonDocument::fromJson(QByteArray("{\"v\": ") + json + "}").object().value("v");
}

TEST(JsonValue, ReadsOnlyTheKindAsked)
{
    struct Case
    {
        const char* json;
        std::optional<QString> text;
        std::optional<double> number;
        std::optional<int> integer;
        std::optional<qint64> int64;
        std::optional<bool> boolean;
    };
    // 2147483648 is one past the int range, so integer gives nothing while int64 answers; 9.3e18
    // is past int64 too, so number alone answers. An empty string counts as no text.
    const QList<Case> cases{
        {"\"a\"", "a", {}, {}, {}, {}},
        {"\"\"", {}, {}, {}, {}, {}},
        {"null", {}, {}, {}, {}, {}},
        {"true", {}, {}, {}, {}, true},
        {"1", {}, 1.0, 1, 1, {}},
        {"0", {}, 0.0, 0, 0, {}},
        {"2.5", {}, 2.5, {}, {}, {}},
        {"2147483648", {}, 2147483648.0, {}, 2147483648LL, {}},
        {"-2147483648", {}, -2147483648.0, -2147483648, -2147483648LL, {}},
        // Whole numbers beyond a double's precision are read exactly.
        {"9007199254740993", {}, 9007199254740992.0, {}, 9007199254740993LL, {}},
        {"9300000000000000000", {}, 9.3e18, {}, {}, {}},
        {"\"12\"", "12", {}, {}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        const QJsonValue value = field(c.json);
        EXPECT_EQ(JsonValue::text(value), c.text);
        EXPECT_EQ(JsonValue::number(value), c.number);
        EXPECT_EQ(JsonValue::integer(value), c.integer);
        EXPECT_EQ(JsonValue::int64(value), c.int64);
        EXPECT_EQ(JsonValue::boolean(value), c.boolean);
    }
    EXPECT_EQ(JsonValue::text(QJsonValue(QJsonValue::Undefined)), std::nullopt);
}

}
}
