/*
 * Keeps one renderer string together with the stack key it was read on, as compact JSON, and hands
 * it back only when that key matches exactly. One memo describes one stack, so a changed key makes
 * it count as nothing remembered.
 */
#include "Rendering/RendererMemo.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace tavimora::RendererMemo {

namespace {

const QString kKey = QStringLiteral("stack");
const QString kRenderer = QStringLiteral("renderer");

}

std::optional<QString> recall(const QByteArray& bytes, const QString& key)
{
    // remember() writes an empty key as it comes, so the refusal has to happen here.
    if (key.isEmpty())
        return std::nullopt;
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject memo = document.object();
    if (!memo.value(kKey).isString() || memo.value(kKey).toString() != key)
        return std::nullopt;
    const QJsonValue renderer = memo.value(kRenderer);
    if (!renderer.isString() || renderer.toString().trimmed().isEmpty())
        return std::nullopt;
    return renderer.toString();
}

QByteArray remember(const QString& key, const QString& renderer)
{
    QJsonObject memo;
    memo.insert(kKey, key);
    memo.insert(kRenderer, renderer);
    return QJsonDocument(memo).toJson(QJsonDocument::Compact);
}

}
