/*
 * Reads, writes and checks the JSON record that lies beside each cached ping-pong copy, and works
 * out where both files live. The copy's name comes from the source hash and the trim, and the
 * record's name from the copy's, so the pair can be found again without an index. A record that
 * fromJson could read still has to pass isValid before it vouches for a copy. Choosing what to
 * delete is left to the general copy cache.
 */
#include "Library/PingPongManifest.h"

#include "Library/PingPong.h"
#include "Support/Json.h"
#include "Support/Rfc3339.h"

#include <QDir>
#include <QFileInfo>

#include <cmath>
#include <limits>

namespace tavimora {

std::optional<PingPongManifest> PingPongManifest::fromJson(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    const auto schema = Json::readWholeInt64(object, QStringLiteral("schemaVersion"));
    const auto sha = Json::readText(object, QStringLiteral("sourceSha256"));
    const auto sourceBytes = Json::readWholeInt64(object, QStringLiteral("sourceLengthBytes"));
    const auto encoder = Json::readText(object, QStringLiteral("encoder"));
    const auto built = Rfc3339::read(object.value(QStringLiteral("builtUtc")));
    const auto outputBytes = Json::readWholeInt64(object, QStringLiteral("outputBytes"));
    if (!schema || !sha || !sourceBytes || !encoder || !built || !outputBytes)
        return std::nullopt;
    // The number is read as 64 bits, so it is checked before the cast to int. Without this,
    // 4294967299 could wrap to 3 and pass for the current schema.
    if (*schema < std::numeric_limits<int>::min() || *schema > std::numeric_limits<int>::max())
        return std::nullopt;
    return PingPongManifest{.schemaVersion = int(*schema),
                            .sourceSha256 = *sha,
                            .sourceLengthBytes = *sourceBytes,
                            .encoder = *encoder,
                            .builtUtc = built.value(),
                            .outputBytes = *outputBytes};
}

QJsonObject PingPongManifest::toJson() const
{
    return QJsonObject{{"schemaVersion", schemaVersion},         {"sourceSha256", sourceSha256},
                       {"sourceLengthBytes", sourceLengthBytes}, {"encoder", encoder},
                       {"builtUtc", Rfc3339::format(builtUtc)},  {"outputBytes", outputBytes}};
}

namespace PingPong {

// The record holds no trim, so the name alone tells two trims of one source apart. With two
// decimals, starts of 1.501 and 1.502 both become "1.5" and share a copy.
QString cachePath(const QString& root, const QString& sourceSha256, double trimStart, double trimEnd)
{
    // An infinite end means the trim is open; it gets a fixed word because it has no decimal form.
    const QString end = std::isinf(trimEnd) ? QStringLiteral("end") : number(trimEnd, 2);
    const QString name = sourceSha256.left(16) + u'-' + number(trimStart, 2) + u'-' + end + u".mp4";
    return QDir(root).filePath(QString::fromLatin1(cacheDirectory) + u'/' + name);
}

QString manifestPath(const QString& copyPath)
{
    const QFileInfo info(copyPath);
    const QString suffix = info.suffix();
    // Only the last suffix and its dot go: "ab-1.5-end.mp4" loses four characters and keeps the
    // dot inside "1.5".
    const QString stem = suffix.isEmpty() ? copyPath : copyPath.chopped(suffix.size() + 1);
    return stem + u".json";
}

// An unreadable record counts as no match. The hash is compared without regard to case; encoder,
// build time and output size play no part.
bool isValid(const std::optional<PingPongManifest>& manifest, const QString& sourceSha256,
             qint64 sourceLengthBytes)
{
    return manifest && manifest->schemaVersion == schemaVersion &&
           manifest->sourceSha256.compare(sourceSha256, Qt::CaseInsensitive) == 0 &&
           manifest->sourceLengthBytes == sourceLengthBytes;
}

QStringList evict(const QList<PingPongCacheEntry>& entries, qint64 budgetBytes)
{
    return CopyCache::evict(entries, budgetBytes);
}

}

}
