// The engine suite's application object: a QApplication with the scene graph chosen and the web engine
// set up first, as the application itself does. ctest runs the suite once per scene graph, forcing each
// with QT_QUICK_BACKEND.
#include "Media/LibavMemory.h"
#include "Surfaces/RenderPath.h"
#include "Web/WebWallpaper.h"

#include <QApplication>
#include <QtWebEngineQuick>

#include <cstdio>
#include <memory>

namespace tavimora::test {

std::unique_ptr<QCoreApplication> makeApplication(int& argc, char** argv)
{
    tavimora::LibavMemory::bound(); // as the application does
    const RenderPathChoice path = tavimora::RenderPath::choose();
    std::fprintf(stderr, "%s\n", qPrintable(path.logLine()));
    tavimora::WebWallpaper::prepareEngine();
    QtWebEngineQuick::initialize();
    return std::make_unique<QApplication>(argc, argv);
}

}
