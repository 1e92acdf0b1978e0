// Builds one forwards-and-backwards copy with the ping-pong builder, for bench/pingpong_memory.sh to
// measure: pingpong_build SOURCE CACHE_ROOT BUDGET_MIB
#include "Loops/PingPongBuilder.h"

#include <QCoreApplication>

#include <cstdio>

using namespace tavimora;

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 4) {
        std::fprintf(stderr, "usage: pingpong_build SOURCE CACHE_ROOT BUDGET_MIB\n");
        return 2;
    }
    PingPongBuilder::Request request;
    request.source = args[1];
    // Any real digest: it only names the copy in the cache.
    request.sha256 = QStringLiteral("be4c000000000000000000000000000000000000000000000000000000000000");
    request.cacheRoot = args[2];
    request.ffmpeg = QStringLiteral("/usr/bin/ffmpeg");
    request.memoryBudgetBytes = args[3].toLongLong() * 1024 * 1024;
    const PingPongBuilder::Result result = PingPongBuilder::build(
        request, [](const QString& line) { std::fprintf(stderr, "%s\n", qPrintable(line)); }, {});
    if (!result.output) {
        std::fprintf(stderr, "pingpong_build: %s\n", qPrintable(result.problem.value_or(QString())));
        return 1;
    }
    std::printf("pingpong_build: %d segment(s) with %s\n", result.segments, qPrintable(result.encoder.value_or("?")));
    return 0;
}
