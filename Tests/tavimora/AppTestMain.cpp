// The application suite's application object: a QApplication with the scene graph chosen and the web
// engine set up first, as the application's own main does.
#include "Media/LibavMemory.h"
#include "Surfaces/RenderPath.h"
#include "Web/WebWallpaper.h"

#include <QApplication>
#include <QtWebEngineQuick>

#include <memory>

namespace tavimora::test {

std::unique_ptr<QCoreApplication> makeApplication(int& argc, char** argv)
{
    tavimora::LibavMemory::bound(); // as the application does
    tavimora::RenderPath::choose();
    tavimora::WebWallpaper::prepareEngine();
    QtWebEngineQuick::initialize();
    return std::make_unique<QApplication>(argc, argv);
}

}
