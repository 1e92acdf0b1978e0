#include "Lookup.h"

namespace tavimora::test {

QList<QString> identifiers(QWidget* root)
{
    QList<QString> ids;
    if (!root)
        return ids;
    if (!root->objectName().isEmpty())
        ids << root->objectName();
    for (QWidget* child : root->findChildren<QWidget*>())
        if (!child->objectName().isEmpty())
            ids << child->objectName();
    return ids;
}

}
