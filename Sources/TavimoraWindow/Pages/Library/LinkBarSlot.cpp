/*
 * Creates the link import bar for the library page; the services argument goes unused.
 */
#include "Pages/Library/LinkBarSlot.h"

#include "Pages/Link/LinkBar.h"

namespace tavimora {

QWidget* makeLinkBar(AppModel& model, WindowServices& services, QWidget* parent)
{
    Q_UNUSED(services);
    auto* bar = new LinkBar(model, parent);
    bar->setObjectName(QStringLiteral("link.bar"));
    return bar;
}

}
