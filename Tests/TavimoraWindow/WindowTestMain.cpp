// The window suite's application object: a QApplication with the scene graph chosen and the web engine
// set up first, as the application's own main does (the browse page lends a web view a place).
#include "Media/LibavMemory.h"
#include "Surfaces/RenderPath.h"
#include "Web/WebWallpaper.h"

#include <QApplication>
#include <QtWebEngineQuick>

#include <memory>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tavimora::test {

namespace {

// Every page the in-app browser asks for goes through one loopback port, where the browser tests serve
// their pages as a plain HTTP proxy would: so "http://www.youtube.com/watch?v=…" lands there and nothing
// reaches the network. The engine takes the port from its flags when it starts, so it is chosen here.
// (Chromium's host-resolver rules would do the same, but this engine does not apply them.)
void sendPagesToLoopback()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (fd >= 0)
            ::close(fd);
        return;
    }
    const QByteArray port = QByteArray::number(ntohs(address.sin_port));
    ::close(fd);
    qputenv("TAVIMORA_TEST_SITE_PORT", port);
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS",
            qgetenv("QTWEBENGINE_CHROMIUM_FLAGS") + " --proxy-server=http://127.0.0.1:" + port);
}

}

std::unique_ptr<QCoreApplication> makeApplication(int& argc, char** argv)
{
    sendPagesToLoopback();
    tavimora::LibavMemory::bound(); // as the application does
    tavimora::RenderPath::choose();
    tavimora::WebWallpaper::prepareEngine();
    QtWebEngineQuick::initialize();
    return std::make_unique<QApplication>(argc, argv);
}

}
