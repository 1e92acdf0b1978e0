#pragma once

#include <QLabel>
#include <QList>
#include <QString>
#include <QWidget>

#include <gtest/gtest.h>

namespace tavimora::test {

// The widget under `root` (or `root` itself) whose identifier (objectName) is `id`, or null.
template <typename T = QWidget>
T* findById(QWidget* root, const QString& id)
{
    if (!root)
        return nullptr;
    if (root->objectName() == id)
        if (auto* self = qobject_cast<T*>(root))
            return self;
    return root->findChild<T*>(id);
}

// The same, for a control the test cannot go on without: a missing one fails the test where it is used.
template <typename T = QWidget>
T* byId(QWidget* root, const QString& id)
{
    T* found = findById<T>(root, id);
    EXPECT_NE(found, nullptr) << "no widget with the identifier " << id.toStdString();
    return found;
}

// The shown label under `root` that reads `text`; none fails the test where it is asked.
QLabel* labelWithText(QWidget* root, const QString& text);

// Every identifier under `root`, for the message of a failed lookup.
QList<QString> identifiers(QWidget* root);

}
