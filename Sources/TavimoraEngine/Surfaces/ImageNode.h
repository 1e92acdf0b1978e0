#pragma once

#include <QImage>
#include <QRectF>

class QQuickWindow;
class QSGNode;

namespace tavimora {

// The scene-graph node of an item that draws a CPU picture on the software path. The texture is
// uploaded again only when the picture changed (its cache key differs from `uploadedKey`); no picture
// deletes the old node and answers none.
QSGNode* updateImageNode(QQuickWindow* window, QSGNode* old, const QImage& image, qint64& uploadedKey,
                         const QRectF& rect, const QRectF& sourceRect);

}
