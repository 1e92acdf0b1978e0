#include "AppLog.h"
#include "DiagnosticLog.h"

#include "Web/WebWallpaper.h"

#include <QApplication>
#include <QtWebEngineQuick>

int main(int argc, char** argv)
{
    tavimora::DiagnosticLog::catchExceptions();
    tavimora::WebWallpaper::prepareEngine();
    QtWebEngineQuick::initialize();
    QApplication app(argc, argv);
    tavimora::log(QStringLiteral("startup: the application is not built yet"));
    return 0;
}
