/*
 * Hands opened paths straight to m_importRoad, which must already exist.
 */
#include "AppDelegate.h"

#include "ImportRoad.h"

namespace tavimora {

void AppDelegate::openFiles(const QList<QString>& paths)
{
    m_importRoad->openFiles(paths);
}

}
