#include "Pages/Library/LinkBarSlot.h"

#include <QWidget>

namespace tavimora {

QWidget* makeLinkBar(AppModel& model, WindowServices& services, QWidget* parent)
{
    Q_UNUSED(model);
    Q_UNUSED(services);
    // Until the link bar exists, an empty strip that takes no room.
    auto* placeholder = new QWidget(parent);
    placeholder->setObjectName(QStringLiteral("link.bar"));
    placeholder->setFixedHeight(0);
    return placeholder;
}

}
