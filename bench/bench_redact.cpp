// Every log line passes through the credential scrubber on its way to standard output, the daily
// file and the transcript, so its cost is paid three times per line.
#include "Diagnostics/Redact.h"

#include <benchmark/benchmark.h>

#include <QString>

using namespace tavimora;

static void redactPlainLine(benchmark::State& state)
{
    const QString line =
        QStringLiteral("playback: screen display-1|1920x1080 running, muted (covered 0.82 by a window)");
    for (auto _ : state)
        benchmark::DoNotOptimize(Redact::secrets(line));
}
BENCHMARK(redactPlainLine);

static void redactLineWithCredentials(benchmark::State& state)
{
    const QString line = QStringLiteral(
        R"(link: {"apiKey": "sk-0123456789abcdef", "refreshToken": null} GET https://bob:pw@example.com/v?token=abcdefghijkl&x=1)");
    for (auto _ : state)
        benchmark::DoNotOptimize(Redact::secrets(line));
}
BENCHMARK(redactLineWithCredentials);

static void redactSettingsDocument(benchmark::State& state)
{
    QString document = QStringLiteral("{\n");
    for (int i = 0; i < 400; ++i)
        document +=
            QStringLiteral("  \"entry%1\": {\"path\": \"/home/u/Videos/clip-%1.mp4\", \"fit\": \"fill\"},\n")
                .arg(i);
    document += QStringLiteral("  \"dbPassword\": \"hunter2\"\n}\n");
    for (auto _ : state)
        benchmark::DoNotOptimize(Redact::secrets(document));
    state.SetBytesProcessed(state.iterations() * document.size() * 2);
}
BENCHMARK(redactSettingsDocument);

BENCHMARK_MAIN();
