// Resident memory of the whole process tree (this program and the web engine's processes) before the
// in-app browser opens, while it plays a 1080p clip from a loopback page, and 5 s after it closed.
// bench/browser_memory.sh makes the clip and runs this under Xvfb.
#include "Browser/VideoSiteBrowser.h"
#include "TestSite.h"
#include "Web/WebWallpaper.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>
#include <QWebEngineView>
#include <QtWebEngineQuick>

#include <cstdio>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace tavimora;

namespace {

enum class Measure { resident, proportional, privateOnly };

// Resident kilobytes of `root` and every process below it: all resident pages, the proportional share
// (shared pages split between their users) or only private pages (heap, stacks; no mapped files).
qint64 treeKilobytes(qint64 root, Measure measure)
{
    QMap<qint64, qint64> parentOf;
    QMap<qint64, qint64> resident;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool ok = false;
        const qint64 pid = entry.toLongLong(&ok);
        if (!ok)
            continue;
        QFile status(QStringLiteral("/proc/%1/status").arg(pid));
        if (!status.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("PPid:"))
                parentOf[pid] = line.mid(5).trimmed().toLongLong();
            else if (measure == Measure::resident && line.startsWith("VmRSS:"))
                resident[pid] = line.mid(6).trimmed().split(' ').value(0).toLongLong();
            else if (measure == Measure::privateOnly && line.startsWith("RssAnon:"))
                resident[pid] = line.mid(8).trimmed().split(' ').value(0).toLongLong();
        }
        // Proportional set size: shared library pages counted once across the tree.
        QFile rollup(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
        if (measure == Measure::proportional && rollup.open(QIODevice::ReadOnly)) {
            for (const QByteArray& line : rollup.readAll().split('\n'))
                if (line.startsWith("Pss:"))
                    resident[pid] = line.mid(4).trimmed().split(' ').value(0).toLongLong();
        }
    }
    qint64 total = 0;
    for (auto it = parentOf.cbegin(); it != parentOf.cend(); ++it) {
        for (qint64 p = it.key(); p > 1; p = parentOf.value(p, 0)) {
            if (p == root) {
                if (qEnvironmentVariableIsSet("BROWSER_MEMORY_EACH")) {
                    QFile cmd(QStringLiteral("/proc/%1/cmdline").arg(it.key()));
                    cmd.open(QIODevice::ReadOnly);
                    std::printf("    %lld %8.1f MB %s\n", it.key(), double(resident.value(it.key())) / 1024.0,
                                cmd.readAll().replace('\0', ' ').left(100).constData());
                }
                total += resident.value(it.key());
                break;
            }
        }
    }
    return total;
}

// The application process's own resident memory: its heap and other private pages, and the pages of
// mapped files (the engine's library, fonts), which the system can drop and read again.
QString ownSplit()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return {};
    double anonymous = 0;
    double file = 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("RssAnon:"))
            anonymous = line.mid(8).trimmed().split(' ').value(0).toDouble() / 1024.0;
        else if (line.startsWith("RssFile:"))
            file = line.mid(8).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return QStringLiteral("(application: %1 MB private, %2 MB of mapped files)")
        .arg(anonymous, 0, 'f', 1)
        .arg(file, 0, 'f', 1);
}

void report(const char* when)
{
    std::printf("%-28s %8.1f MB resident, %8.1f MB proportional, %8.1f MB private %s\n", when,
                double(treeKilobytes(::getpid(), Measure::resident)) / 1024.0,
                double(treeKilobytes(::getpid(), Measure::proportional)) / 1024.0,
                double(treeKilobytes(::getpid(), Measure::privateOnly)) / 1024.0, qPrintable(ownSplit()));
    std::fflush(stdout);
}

quint16 freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), length);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

}

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: browser_memory CLIP.mp4 [SECONDS]\n");
        return 2;
    }
    const QByteArray port = QByteArray::number(freePort());
    qputenv("TAVIMORA_TEST_SITE_PORT", port);
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS",
            qgetenv("QTWEBENGINE_CHROMIUM_FLAGS") + " --proxy-server=http://127.0.0.1:" + port);
    WebWallpaper::prepareEngine();
    QtWebEngineQuick::initialize();
    QApplication app(argc, argv);
    const int seconds = argc > 2 ? atoi(argv[2]) : 15;

    test::TestSite site;
    site.page(QStringLiteral("www.youtube.com"), QStringLiteral("/watch"),
              "<html><body style='margin:0;background:#000'><video src='/clip.mp4' autoplay muted loop "
              "style='width:100%;height:100%'></video></body></html>");
    site.file(QStringLiteral("www.youtube.com"), QStringLiteral("/clip.mp4"), QString::fromLocal8Bit(argv[1]),
              "video/mp4");

    VideoSiteBrowser browser([](const QString& line) { std::printf("  %s\n", qPrintable(line)); });
    QTest::qWait(2000);
    report("before opening");

    browser.setStartURL(QUrl(QStringLiteral("http://www.youtube.com/watch?v=abcdefghijk")));
    // Twice: the first opening also starts the engine's helper processes, which stay for the run.
    for (int round = 1; round <= 2; ++round) {
        browser.open();
        QWebEngineView* view = browser.webView();
        view->resize(1280, 720);
        view->show();
        QTest::qWait(seconds * 1000);
        report(round == 1 ? "playing the 1080p clip" : "playing it again");
        browser.close(QStringLiteral("measured"));
        QTest::qWait(5000);
        report(round == 1 ? "5 s after closing" : "5 s after closing again");
    }
    return 0;
}
