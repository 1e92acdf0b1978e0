/*
 * Builds items from inline QML text on one engine, made once and parented to the application
 * object.
 */
#include "Surfaces/QmlSupport.h"

#include <QCoreApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QUrl>

namespace tavimora {

QQmlEngine* sharedQmlEngine()
{
    static QQmlEngine* engine = [] {
        auto* e = new QQmlEngine(QCoreApplication::instance());
        return e;
    }();
    return engine;
}

QQuickItem* createQmlItem(const QByteArray& qml, QObject* owner)
{
    QQmlComponent component(sharedQmlEngine());
    component.setData(qml, QUrl(QStringLiteral("qrc:/tavimora/inline.qml")));
    QObject* object = component.create();
    auto* item = qobject_cast<QQuickItem*>(object);
    if (!item) {
        delete object;
        return nullptr;
    }
    // Keeps the QML garbage collector from deleting the item, so its lifetime rests with C++ and
    // the parent set next.
    QQmlEngine::setObjectOwnership(item, QQmlEngine::CppOwnership);
    item->setParent(owner);
    return item;
}

}
