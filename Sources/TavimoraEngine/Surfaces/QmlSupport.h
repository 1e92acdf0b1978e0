#pragma once

#include <QByteArray>

class QObject;
class QQmlEngine;
class QQuickItem;

namespace tavimora {

// The one QML engine of the wallpaper windows, for item types that exist only in QML (shader
// effects, video outputs, web views). Made on first use; lives until the application ends.
QQmlEngine* sharedQmlEngine();

// Builds an item from QML text with the shared engine; the owner object deletes it. None when the text
// does not compile.
QQuickItem* createQmlItem(const QByteArray& qml, QObject* owner);

}
