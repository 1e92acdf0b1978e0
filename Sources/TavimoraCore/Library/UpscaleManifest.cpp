/*
 * Turns the record kept beside an upscaled copy into JSON and back, and decides whether that
 * record still describes its source. A caller decodes the stored bytes first and hands the
 * optional result to isValid, so an unreadable record and an outdated one end in the same refusal.
 * Clearing old copies is passed on to the copy cache.
 */
#include "Library/UpscaleManifest.h"

#include "Library/Upscale.h"
#include "Support/Json.h"
#include "Support/Rfc3339.h"

#include <QJsonObject>

namespace tavimora {

QByteArray UpscaleManifest::encode() const
{
    // QJsonObject sorts its keys; this file keeps them in field order, so it is written member by member
    // in the same layout as the other pretty-printed files.
    const QList<std::pair<QString, QJsonValue>> members{
        {QStringLiteral("schemaVersion"), schemaVersion},
        {QStringLiteral("sourceSha256"), sourceSha256},
        {QStringLiteral("sourceLengthBytes"), sourceLengthBytes},
        {QStringLiteral("model"), model},
        {QStringLiteral("scale"), scale},
        {QStringLiteral("outputWidth"), outputWidth},
        {QStringLiteral("outputHeight"), outputHeight},
        {QStringLiteral("builtUtc"), Rfc3339::format(builtUtc)},
        {QStringLiteral("outputBytes"), outputBytes},
    };
    QByteArray text = "{\n";
    for (qsizetype i = 0; i < members.size(); ++i) {
        text += "    " + Json::writeCompact(QJsonValue(members[i].first)) + ": " +
                Json::writeCompact(members[i].second);
        // JSON allows no comma after the last member, so the ninth line ends with a bare line
        // break.
        text += i + 1 < members.size() ? ",\n" : "\n";
    }
    text += "}\n";
    return text;
}

std::optional<UpscaleManifest> UpscaleManifest::decode(const QByteArray& bytes)
{
    const Result<QJsonValue> parsed = Json::parse(bytes);
    // Malformed text and a top-level array or number give nothing, as a missing key does; callers
    // have one failure to handle.
    if (!parsed || !parsed->isObject())
        return std::nullopt;
    const QJsonObject object = parsed->toObject();
    const auto whole = [&](const char* key) { return Json::readWholeInt64(object, QLatin1String(key)); };
    const auto text = [&](const char* key) { return Json::readText(object, QLatin1String(key)); };
    const auto schema = whole("schemaVersion");
    const auto sha = text("sourceSha256");
    const auto sourceBytes = whole("sourceLengthBytes");
    const auto model = text("model");
    const auto scale = whole("scale");
    const auto width = whole("outputWidth");
    const auto height = whole("outputHeight");
    const auto built = Rfc3339::read(object.value(QStringLiteral("builtUtc")));
    const auto outputBytes = whole("outputBytes");
    // One missing key discards the whole record, and the dereferences below rely on this test. The
    // schema number is not judged here: a record of version 1 decodes and is turned down by
    // isValid.
    if (!schema || !sha || !sourceBytes || !model || !scale || !width || !height || !built || !outputBytes)
        return std::nullopt;
    return UpscaleManifest{.schemaVersion = *schema,
                           .sourceSha256 = *sha,
                           .sourceLengthBytes = *sourceBytes,
                           .model = *model,
                           .scale = *scale,
                           .outputWidth = *width,
                           .outputHeight = *height,
                           .builtUtc = built.value(),
                           .outputBytes = *outputBytes};
}

namespace Upscale {

// An empty manifest is invalid. The unqualified schemaVersion is the constant in Upscale, now 2,
// so raising it makes every older copy count as stale. Digests are compared without letter case
// because hexadecimal may be written either way. Model, scale and output size are not compared.
bool isValid(const std::optional<UpscaleManifest>& manifest, const QString& sourceSha256,
             qint64 sourceLengthBytes)
{
    return manifest && manifest->schemaVersion == schemaVersion &&
           manifest->sourceSha256.compare(sourceSha256, Qt::CaseInsensitive) == 0 &&
           manifest->sourceLengthBytes == sourceLengthBytes;
}

// UpscaleCacheEntry is an alias of CachedCopy, so the list goes through without conversion.
QStringList evict(const QList<UpscaleCacheEntry>& entries, qint64 budgetBytes,
                  const std::optional<QString>& keep)
{
    return CopyCache::evict(entries, budgetBytes, keep);
}

}

}
