// Serving a web wallpaper's files: what one request costs the scheme handler (resolving, opening, the
// policy put in front of a page, streaming the body in the pieces the engine reads), and what the request
// rule list costs per address.
#include "Web/SchemeHandler.h"
#include "Web/WebWallpaper.h"

#include "Rendering/WebSandbox.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

using namespace tavimora;

namespace {

struct Folder
{
    QTemporaryDir dir;
    Folder()
    {
        QByteArray page = "<!DOCTYPE html><html><body>";
        // Stops at 65,547 bytes, just over one 64 KB piece, so the page takes more than one read.
        while (page.size() < 64 * 1024)
            page += "<p>some text of the wallpaper page</p>\n";
        write("index.html", page);
        write("clip.webm", QByteArray(16 * 1024 * 1024, 'v'));
        write("style.css", "body { margin: 0 }");
    }
    void write(const QString& name, const QByteArray& bytes)
    {
        QFile f(dir.filePath(name));
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
    }
};

// Made on the first call and shared by the later ones, so the 16 MB clip is written once per run;
// the temporary folder goes when the program ends.
Folder& folder()
{
    static Folder f;
    return f;
}

// The path is joined to the host as it stands, so it has to start with a slash and carry its own
// escapes.
QUrl request(const char* path)
{
    return QUrl(QStringLiteral("tavimora-wallpaper://") + QLatin1String(WebSandbox::mappedHost) +
                QLatin1String(path));
}

// Times one request from address to last byte; the handler, address and buffer are made once
// before the loop.
void serve(benchmark::State& state, const char* path)
{
    SchemeHandler handler(folder().dir.path(), false);
    const QUrl url = request(path);
    QByteArray piece(64 * 1024, 0);
    qint64 bytes = 0;
    for (auto _ : state) {
        SchemeHandler::Answer answer = handler.answer(url);
        if (answer.body) {
            qint64 got;
            // Zero and a negative result both stop the reading. The 16 MB clip takes at least 256
            // rounds of 64 KB.
            while ((got = answer.body->read(piece.data(), piece.size())) > 0)
                bytes += got;
        }
        benchmark::DoNotOptimize(answer.status);
    }
    state.SetBytesProcessed(bytes);
}

void BM_ServePageWithPolicy(benchmark::State& state)
{
    serve(state, "/index.html");
}
void BM_ServeSmallStylesheet(benchmark::State& state)
{
    serve(state, "/style.css");
}
void BM_ServeLargeMedia(benchmark::State& state)
{
    serve(state, "/clip.webm");
}
void BM_RefuseLeavingPath(benchmark::State& state)
{
    // Each %2e%2e is an escaped "..": the first one leaves /a for the root, the other two climb
    // above it.
    serve(state, "/a/%2e%2e/%2e%2e/%2e%2e/etc/passwd");
}

void BM_RuleListDecision(benchmark::State& state)
{
    const auto block = WebNetworkBlock::shared();
    const QString urls[] = {
        QStringLiteral(
            "tavimora-wallpaper://wallpaper.sandbox.tavimora.local/assets/images/background-large.jpg"),
        QStringLiteral("https://cdn.example.com/library/v2/script.min.js?cache=1234567890"),
        QStringLiteral("data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk"),
    };
    for (auto _ : state) {
        for (const QString& url : urls)
            benchmark::DoNotOptimize((*block)->blocks(url));
    }
    // Three addresses are decided per round, so the rate is per address.
    state.SetItemsProcessed(state.iterations() * 3);
}

}

BENCHMARK(BM_ServePageWithPolicy);
BENCHMARK(BM_ServeSmallStylesheet);
BENCHMARK(BM_ServeLargeMedia);
BENCHMARK(BM_RefuseLeavingPath);
BENCHMARK(BM_RuleListDecision);
BENCHMARK_MAIN();
