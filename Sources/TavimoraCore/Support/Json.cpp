/*
 * Reads typed values out of JSON without converting between types, and turns whole JSON values
 * into text and back. Both writers share write(), which handles a root of any kind; writePretty()
 * first walks the tree with isFinite() and refuses it on a bad number. parse() is the way back and
 * reports bad input as a failed Result.
 */
#include "Support/Json.h"

#include <QCborValue>
#include <QJsonDocument>
#include <QStringDecoder>

#include <cmath>

namespace tavimora::Json {

std::optional<bool> readBool(const QJsonValue& value)
{
    if (!value.isBool())
        return std::nullopt;
    return value.toBool();
}

std::optional<qint64> readWholeInt64(const QJsonValue& value)
{
    if (!value.isDouble())
        return std::nullopt;
    // QJsonValue keeps integers that fit 64 bits exactly; other numbers arrive as doubles.
    const QCborValue cbor = QCborValue::fromJsonValue(value);
    // Taken before the double path because a double holds whole numbers exactly only up to 2^53;
    // larger ones could change.
    if (cbor.isInteger())
        return cbor.toInteger();
    const double d = value.toDouble();
    // 2.5 is refused, while 1e3 reads as 1000.
    if (!std::isfinite(d) || std::trunc(d) != d)
        return std::nullopt;
    // 2^63 itself does not fit.
    if (d < -9223372036854775808.0 || d >= 9223372036854775808.0)
        return std::nullopt;
    // The range check has to come first: casting a double that does not fit is undefined
    // behaviour.
    return static_cast<qint64>(d);
}

std::optional<double> readDouble(const QJsonValue& value)
{
    if (!value.isDouble())
        return std::nullopt;
    return value.toDouble();
}

std::optional<QString> readText(const QJsonValue& value)
{
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

bool isFinite(const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::Double:
        return std::isfinite(value.toDouble());
    case QJsonValue::Array:
        // Goes down recursively and stops at the first bad number; an empty array or object
        // passes.
        for (const QJsonValue& v : value.toArray())
            if (!isFinite(v))
                return false;
        return true;
    case QJsonValue::Object: {
        const QJsonObject o = value.toObject();
        for (auto it = o.begin(); it != o.end(); ++it)
            if (!isFinite(it.value()))
                return false;
        return true;
    }
    // Null, booleans and texts hold no number.
    default:
        return true;
    }
}

static QByteArray write(const QJsonValue& root, QJsonDocument::JsonFormat format)
{
    if (root.isObject())
        return QJsonDocument(root.toObject()).toJson(format);
    if (root.isArray())
        return QJsonDocument(root.toArray()).toJson(format);
    // A scalar root: write it as the only element of an array and take it out again.
    QByteArray text = QJsonDocument(QJsonArray{root}).toJson(QJsonDocument::Compact);
    // Drops the two brackets: [true] becomes true. The array must be written compact, since
    // indenting would add whitespace inside them.
    return text.mid(1, text.size() - 2);
}

Result<QByteArray> writePretty(const QJsonValue& root)
{
    if (!isFinite(root))
        return Result<QByteArray>::failure(QStringLiteral("a number in it is not finite"));
    return write(root, QJsonDocument::Indented);
}

QByteArray writeCompact(const QJsonValue& root)
{
    QByteArray text = write(root, QJsonDocument::Compact);
    if (text.endsWith('\n'))
        text.chop(1);
    return text;
}

Result<QJsonValue> parse(const QByteArray& text)
{
    // QJsonDocument takes only objects and arrays at the top: wrap the text so any root parses.
    QJsonParseError error{};
    const QByteArray wrapped = "[\n" + text + "\n]";
    const QJsonDocument doc = QJsonDocument::fromJson(wrapped, &error);
    if (error.error != QJsonParseError::NoError) {
        // Takes off the two bytes put in front, so 7 in the wrapped text is 5 in the caller's. The
        // clamp covers errors reported at the added ending.
        const qsizetype offset = std::clamp<qsizetype>(error.offset - 2, 0, text.size());
        return Result<QJsonValue>::failure(QStringLiteral("the data is not valid JSON: %1 at character %2")
                                               .arg(error.errorString())
                                               .arg(offset));
    }
    const QJsonArray array = doc.array();
    // The wrapping lets blank text through as an empty array and "1,2" as two elements, so both
    // are refused here.
    if (array.size() != 1)
        return Result<QJsonValue>::failure(array.isEmpty() ? QStringLiteral("the data is empty")
                                                           : QStringLiteral("the data is not valid JSON: "
                                                                            "more than one value"));
    return array.first();
}

std::optional<QString> decodeUtf8(const QByteArray& bytes)
{
    // Stateless, because the bytes are the whole text: a character cut off at the end is an error,
    // not the start of a next chunk.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // Decoding happens in this conversion to QString, so it must come before hasError() is asked.
    QString text = decoder(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

}
