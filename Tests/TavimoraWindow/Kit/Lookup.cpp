/*
 * Looks through a widget and its descendants at any depth, either stopping at the first visible
 * label that matches or gathering the names that are set.
 */
#include "Lookup.h"

namespace tavimora::test {

QLabel* labelWithText(QWidget* root, const QString& text)
{
    for (QLabel* label : root->findChildren<QLabel*>())
        if (label->text() == text && label->isVisible())
            return label;
    ADD_FAILURE() << "no label shows \"" << text.toStdString() << "\"";
    return nullptr;
}

QList<QString> identifiers(QWidget* root)
{
    QList<QString> ids;
    if (!root)
        return ids;
    // findChildren leaves out the root, so its own name is added first.
    if (!root->objectName().isEmpty())
        ids << root->objectName();
    for (QWidget* child : root->findChildren<QWidget*>())
        if (!child->objectName().isEmpty())
            ids << child->objectName();
    return ids;
}

}
