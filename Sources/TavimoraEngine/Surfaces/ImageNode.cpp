/*
 * Keeps one scene-graph node in step with a picture, creating, refilling or deleting it; the
 * caller holds the node and the upload key between calls.
 */
#include "Surfaces/ImageNode.h"

#include <QQuickWindow>
#include <QSGImageNode>
#include <QSGTexture>

namespace tavimora {

QSGNode* updateImageNode(QQuickWindow* window, QSGNode* old, const QImage& image, qint64& uploadedKey,
                         const QRectF& rect, const QRectF& sourceRect)
{
    if (image.isNull() || rect.isEmpty() || !window) {
        delete old;
        uploadedKey = 0;
        return nullptr;
    }
    auto* node = static_cast<QSGImageNode*>(old);
    if (!node) {
        node = window->createImageNode();
        node->setFiltering(QSGTexture::Linear);
        uploadedKey = 0;
    }
    if (image.cacheKey() != uploadedKey || !node->texture()) {
        QSGTexture* previous = node->texture();
        // With ownership off, the node cannot delete the old texture during the swap, so the
        // delete below is the only one.
        node->setOwnsTexture(false);
        node->setTexture(window->createTextureFromImage(image));
        node->setOwnsTexture(true);
        delete previous;
        uploadedKey = image.cacheKey();
    }
    node->setRect(rect);
    node->setSourceRect(sourceRect);
    return node;
}

}
