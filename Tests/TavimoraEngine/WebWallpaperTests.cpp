/*
 * Loads a page whose own script reports through the title how it was served. A local HTTP listener
 * counts and answers the connections that reach it.
 */
#include "WebTestSupport.h"

#include <gtest/gtest.h>

using namespace tavimora;
using tavimora::webtest::Stage;
using tavimora::webtest::waitFor;

TEST(WebWallpaper, LoadsTheEntryPageThroughTheSchemeWithThePolicy)
{
    Stage stage;
    // The source has no meta element, so the title reads "CSS1Compat Content-Security-Policy" only
    // if one was added in serving and the doctype still puts the page in standards mode.
    stage.write("index.html", "<!DOCTYPE html><html><head><title>first</title></head><body style='background:red'>"
                              "<script>document.title = document.compatMode + ' ' + "
                              "document.querySelector('meta').getAttribute('http-equiv')</script></body></html>");
    ASSERT_TRUE(stage.open()) << stage.notes.join("\n").toStdString();
    EXPECT_TRUE(stage.waitForTitle("CSS1Compat Content-Security-Policy")) << stage.title().toStdString();
    EXPECT_EQ(stage.page->requestsSeen(), 1);
    EXPECT_EQ(stage.page->cspDocumentsServed(), 1);
    for (auto& n : stage.notes)
        std::cerr << n.toStdString() << "\n";
}

#include <QTcpServer>
#include <QTcpSocket>

namespace {

// A listener on this machine that only counts who comes: the outside world a page must not reach.
struct Outside
{
    QTcpServer server;
    int connections = 0;
    Outside()
    {
        // No port is given: the system picks a free one, which address() reads back.
        server.listen(QHostAddress::LocalHost);
        QObject::connect(&server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* s = server.nextPendingConnection()) {
                ++connections;
                // Any origin may read this reply, so CORS does not hide it from a page.
                s->write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nAccess-Control-Allow-Origin: *\r\n\r\nok");
                s->disconnectFromHost();
            }
        });
    }
    QByteArray address(const char* scheme = "http") const
    {
        return QByteArray(scheme) + "://127.0.0.1:" + QByteArray::number(server.serverPort());
    }
};

}

