#pragma once

#include "Model/AppModel.h"

#include <QList>
#include <QString>

namespace tavimora {

// The pages in the sidebar's order.
QList<Page> allPages();
// The sidebar row's title ("YouTube" for browse), its symbol name and its identifier ("nav.<raw value>").
QString pageTitle(Page page);
QString pageSymbol(Page page);
QString pageIdentifier(Page page);

}
