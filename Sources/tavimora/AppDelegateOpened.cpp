#include "AppDelegate.h"

namespace tavimora {

void AppDelegate::openFiles(const QList<QString>& paths)
{
    importFiles(paths);
}

}
