/*
 * Converts a library row between JSON and LibraryItem, and derives trimming, sharpening and a full
 * comparison from the fields. Reading goes through a RowReader that remembers the first error and
 * answers nothing afterwards, so fromJson can ask for one key after another and check for failure
 * once at the end. Absent and null optional keys leave a field at its default, and writing leaves
 * unset optionals out. A new field has to be entered in fromJson, toJson and sameFieldsAs alike,
 * or it is lost on saving or its edits go unnoticed.
 */
#include "Library/LibraryItem.h"

#include "Support/Json.h"
#include "Support/Rfc3339.h"

#include <QJsonArray>

#include <cmath>
#include <tuple>

namespace tavimora {

namespace {

// Reads one row key by key; the first key of the wrong shape ends it with a reason.
class RowReader
{
public:
    // Only a reference is kept, so the object must outlive the reader; fromJson holds it in a
    // local declared before the reader.
    explicit RowReader(const QJsonObject& object) : m_object(object) {}

    bool failed() const { return !m_error.isEmpty(); }
    const QString& error() const { return m_error; }

    // An explicit null counts as absent: {"author": null} reads like a row without that key.
    bool present(const char* key) const
    {
        const QJsonValue v = m_object.value(QLatin1String(key));
        return !v.isUndefined() && !v.isNull();
    }

    // Absence is an error only here; the other readers take it as "not set". The empty text
    // returned on failure is a filler, which fromJson discards together with the whole item.
    QString required(const char* key)
    {
        if (failed())
            return {};
        if (!present(key)) {
            fail(QStringLiteral("the row has no \"%1\"").arg(QLatin1String(key)));
            return {};
        }
        return text(key).value_or(QString());
    }

    std::optional<QString> text(const char* key)
    {
        if (failed() || !present(key))
            return std::nullopt;
        if (auto v = Json::readText(m_object, QLatin1String(key)))
            return v;
        wrongType(key, "a text");
        return std::nullopt;
    }

    std::optional<qint64> whole(const char* key)
    {
        if (failed() || !present(key))
            return std::nullopt;
        if (auto v = Json::readWholeInt64(m_object, QLatin1String(key)))
            return v;
        wrongType(key, "a whole number");
        return std::nullopt;
    }

    std::optional<double> number(const char* key)
    {
        if (failed() || !present(key))
            return std::nullopt;
        if (auto v = Json::readDouble(m_object, QLatin1String(key)))
            return v;
        wrongType(key, "a number");
        return std::nullopt;
    }

    std::optional<bool> flag(const char* key)
    {
        if (failed() || !present(key))
            return std::nullopt;
        if (auto v = Json::readBool(m_object, QLatin1String(key)))
            return v;
        wrongType(key, "true or false");
        return std::nullopt;
    }

    std::optional<QDateTime> date(const char* key)
    {
        if (failed() || !present(key))
            return std::nullopt;
        const QJsonValue v = m_object.value(QLatin1String(key));
        if (!v.isString()) {
            wrongType(key, "a date text");
            return std::nullopt;
        }
        if (auto when = Rfc3339::parse(v.toString()))
            return when;
        // This reason quotes the value and leaves out the key, unlike the ones from wrongType.
        fail(QStringLiteral("not an ISO-8601 date: ") + v.toString());
        return std::nullopt;
    }

    std::optional<QList<QString>> texts(const char* key)
    {
        if (failed() || !present(key))
            return std::nullopt;
        const QJsonValue v = m_object.value(QLatin1String(key));
        QList<QString> out;
        bool ok = v.isArray();
        // toArray() of a value that is no array is empty, so the loop does not run and `ok` alone
        // carries the wrong type. One element that is not a string refuses the whole list: ["sea",
        // 3] gives no tags and fails the row.
        for (const QJsonValue& element : v.toArray()) {
            ok = ok && element.isString();
            out.append(element.toString());
        }
        if (!ok) {
            wrongType(key, "a list of texts");
            return std::nullopt;
        }
        return out;
    }

    std::optional<CropRect> crop(const char* key)
    {
        if (failed() || !present(key))
            return std::nullopt;
        if (auto c = CropRect::fromJson(m_object.value(QLatin1String(key))))
            return c;
        wrongType(key, "a crop with x, y, width and height");
        return std::nullopt;
    }

    std::optional<QMap<QString, CropRect>> crops(const char* key)
    {
        if (failed() || !present(key))
            return std::nullopt;
        const QJsonValue v = m_object.value(QLatin1String(key));
        QMap<QString, CropRect> out;
        bool ok = v.isObject();
        const QJsonObject members = v.toObject();
        // Stops at the first bad crop. One incomplete rectangle refuses the map and with it the
        // row, rather than dropping that monitor quietly.
        for (auto it = members.begin(); ok && it != members.end(); ++it) {
            const auto c = CropRect::fromJson(it.value());
            ok = c.has_value();
            if (c)
                out.insert(it.key(), *c);
        }
        if (!ok) {
            wrongType(key, "an object of crops");
            return std::nullopt;
        }
        return out;
    }

private:
    void wrongType(const char* key, const char* expected)
    {
        fail(QStringLiteral("\"%1\" is not %2").arg(QLatin1String(key), QLatin1String(expected)));
    }
    // Failure is told by the error text not being empty, so a reason must never be empty. The
    // first reason stays, as it names the key that ended the reading.
    void fail(const QString& reason)
    {
        if (m_error.isEmpty())
            m_error = reason;
    }

    const QJsonObject& m_object;
    QString m_error;
};

// Without a value the field keeps what it had, here the struct's initialiser: a row with no
// "source" stays "local", one with no "width" stays 0.
template <class T> void setIf(T& field, std::optional<T> value)
{
    if (value)
        field = std::move(*value);
}

}

// Parameters and members share their names: outside the parentheses the member is meant, inside
// them the parameter, which is moved from and must not be read afterwards.
LibraryItem::LibraryItem(QString id, WallpaperKind kind, QString relativePath, QString title, QString sha256)
    : id(std::move(id)), kind(kind), relativePath(std::move(relativePath)), title(std::move(title)),
      sha256(std::move(sha256))
{
}

Result<LibraryItem> LibraryItem::fromJson(const QJsonValue& value)
{
    if (!value.isObject())
        return Result<LibraryItem>::failure(QStringLiteral("the row is not an object"));
    const QJsonObject object = value.toObject();
    RowReader r(object);

    LibraryItem item;
    item.id = r.required("id");
    const QString kind = r.required("kind");
    // A kind that is not recognised becomes none instead of failing the row, and toJson then
    // writes the name of none in its place.
    item.kind = wallpaperKindFromString(kind).value_or(WallpaperKind::none);
    item.relativePath = r.required("relativePath");
    item.title = r.required("title");
    item.sha256 = r.required("sha256");
    setIf(item.sizeBytes, r.whole("sizeBytes"));
    setIf(item.width, r.whole("width"));
    setIf(item.height, r.whole("height"));
    setIf(item.addedUTC, r.date("addedUtc"));
    setIf(item.source, r.text("source"));
    // Members that are optional themselves take the reader's answer directly, so "not in the row"
    // stays distinct from any value; setIf is for those with a default.
    item.sourceURL = r.text("sourceUrl");
    item.author = r.text("author");
    item.authorURL = r.text("authorUrl");
    item.licence = r.text("licence");
    setIf(item.tags, r.texts("tags"));
    setIf(item.aiGenerated, r.flag("aiGenerated"));
    setIf(item.allowNetwork, r.flag("allowNetwork"));
    // An unknown fit is forgiven like an unknown kind and becomes fill, which is also the default
    // when the key is absent. A fit that is no text still fails the row.
    if (auto fit = r.text("fit"))
        item.fit = fitModeFromString(*fit).value_or(FitMode::fill);
    item.crop = r.crop("crop");
    setIf(item.cropByMonitor, r.crops("cropByMonitor"));
    setIf(item.mirrorHorizontal, r.flag("mirrorHorizontal"));
    setIf(item.mirrorVertical, r.flag("mirrorVertical"));
    setIf(item.upscaleEnabled, r.flag("upscaleEnabled"));
    item.enhanceResampler = r.text("enhanceResampler");
    item.enhanceSharpness = r.number("enhanceSharpness");
    item.transitionID = r.text("transitionId");
    setIf(item.pingPongEnabled, r.flag("pingPongEnabled"));
    // The key differs from the member's name; toJson has to write this same key for the path to
    // survive a round trip.
    item.pingPongPath = r.text("pingPongRelativePath");
    item.trimStart = r.number("trimStart");
    item.trimEnd = r.number("trimEnd");
    item.flashedAt = r.date("flashedAt");
    setIf(item.flashPeakPerSecond, r.whole("flashPeakPerSecond"));
    setIf(item.missing, r.flag("missing"));

    // Until this check the item may be half filled, so nothing may use or return it earlier.
    if (r.failed())
        return Result<LibraryItem>::failure(r.error());
    return item;
}

QJsonObject LibraryItem::toJson() const
{
    QJsonArray tagList;
    for (const QString& tag : tags)
        tagList.append(tag);
    QJsonObject crops;
    // Written even when empty, as the tags are; fromJson reads an empty object back as an empty
    // map.
    for (auto it = cropByMonitor.begin(); it != cropByMonitor.end(); ++it)
        crops.insert(it.key(), it.value().toJson());

    QJsonObject o{
        {QStringLiteral("id"), id},
        {QStringLiteral("kind"), toString(kind)},
        {QStringLiteral("relativePath"), relativePath},
        {QStringLiteral("title"), title},
        {QStringLiteral("sha256"), sha256},
        {QStringLiteral("sizeBytes"), sizeBytes},
        {QStringLiteral("width"), width},
        {QStringLiteral("height"), height},
        {QStringLiteral("addedUtc"), Rfc3339::format(addedUTC)},
        {QStringLiteral("source"), source},
        {QStringLiteral("tags"), tagList},
        {QStringLiteral("aiGenerated"), aiGenerated},
        {QStringLiteral("allowNetwork"), allowNetwork},
        {QStringLiteral("fit"), toString(fit)},
        {QStringLiteral("cropByMonitor"), crops},
        {QStringLiteral("mirrorHorizontal"), mirrorHorizontal},
        {QStringLiteral("mirrorVertical"), mirrorVertical},
        {QStringLiteral("upscaleEnabled"), upscaleEnabled},
        {QStringLiteral("pingPongEnabled"), pingPongEnabled},
        {QStringLiteral("flashPeakPerSecond"), flashPeakPerSecond},
        {QStringLiteral("missing"), missing},
    };
    // Serves optionals whose value goes into JSON as it is. The crop and the flash date need
    // converting first, so they are tested on their own.
    auto put = [&o](const char* key, const auto& optional) {
        if (optional)
            o.insert(QLatin1String(key), *optional);
    };
    put("sourceUrl", sourceURL);
    put("author", author);
    put("authorUrl", authorURL);
    put("licence", licence);
    if (crop)
        o.insert(QStringLiteral("crop"), crop->toJson());
    put("enhanceResampler", enhanceResampler);
    put("enhanceSharpness", enhanceSharpness);
    put("transitionId", transitionID);
    put("pingPongRelativePath", pingPongPath);
    put("trimStart", trimStart);
    put("trimEnd", trimEnd);
    if (flashedAt)
        o.insert(QStringLiteral("flashedAt"), Rfc3339::format(*flashedAt));
    return o;
}

TrimRange LibraryItem::trim() const
{
    // Without a trimEnd, range.end keeps the initial value TrimRange gives it. Start and end are
    // not compared here, so whoever uses the range has to cope with a start behind the end.
    TrimRange range;
    range.start = trimStart.value_or(0);
    if (trimEnd)
        range.end = *trimEnd;
    return range;
}

std::optional<Enhance> LibraryItem::enhance() const
{
    // Either field alone makes the item override the global setting. A resampler without a
    // sharpness therefore gives sharpness 0, not the global one.
    if (!enhanceResampler && !enhanceSharpness)
        return std::nullopt;
    Enhance e;
    e.resampler = Enhance::parseResampler(enhanceResampler);
    e.threshold = 0;
    const double s = enhanceSharpness.value_or(0);
    // Held within 0 to 1: 1.7 gives 1 and -0.2 gives 0. The test for finite numbers comes first,
    // so an infinity gives 0 and not 1.
    e.sharpness = !std::isfinite(s) || s <= 0 ? 0 : (s > 1 ? 1 : s);
    return e;
}

bool LibraryItem::sameFieldsAs(const LibraryItem& o) const
{
    // std::tie holds references and copies nothing. The lambda must take its item by reference:
    // taken by value, the tuple would refer to a copy that is gone once the lambda returns.
    auto fields = [](const LibraryItem& i) {
        return std::tie(i.id, i.kind, i.relativePath, i.title, i.sha256, i.sizeBytes, i.width, i.height,
                        i.addedUTC, i.source, i.sourceURL, i.author, i.authorURL, i.licence, i.tags,
                        i.aiGenerated, i.allowNetwork, i.fit, i.crop, i.cropByMonitor, i.mirrorHorizontal,
                        i.mirrorVertical, i.upscaleEnabled, i.enhanceResampler, i.enhanceSharpness,
                        i.transitionID, i.pingPongEnabled, i.pingPongPath, i.trimStart, i.trimEnd,
                        i.flashedAt, i.flashPeakPerSecond, i.missing);
    };
    return fields(*this) == fields(o);
}

}
