/*
 * Parses arbitrary bytes as a JSON array and checks that each row the reader accepts settles after
 * one save: its written form reads again and writes out identically.
 */
#include "FuzzSupport.h"
#include "Library/LibraryItem.h"
#include "Support/Json.h"

#include <QJsonArray>
#include <QJsonDocument>

using namespace tavimora;

// Any bytes in library.json: every row that reads writes back into a row that reads the same.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto parsed = Json::parse(fuzz::bytes(data, size));
    if (!parsed.ok() || !parsed.value().isArray())
        return 0;
    for (const QJsonValue& row : parsed.value().toArray()) {
        const auto item = LibraryItem::fromJson(row);
        if (!item.ok())
            continue;
        const QJsonObject written = item.value().toJson();
        const auto again = LibraryItem::fromJson(written);
        fuzz::require(again.ok(), "a written row reads back",
                      QString::fromUtf8(QJsonDocument(written).toJson()));
        // Compares the two written forms, not the input row, so the first read may drop or
        // normalise fields without failing here.
        fuzz::require(again.value().toJson() == written, "a row is stable after one save",
                      QString::fromUtf8(QJsonDocument(written).toJson()));
    }
    return 0;
}
