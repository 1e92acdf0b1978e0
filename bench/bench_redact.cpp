// Every log line passes through the credential scrubber on its way to standard output, the daily
// file and the transcript, so its cost is paid three times per line.
#include "DiagnosticsBundle.h"

#include "Diagnostics/Redact.h"

#include <benchmark/benchmark.h>

#include <QFile>
#include <QString>
#include <QTemporaryDir>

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

// A day's log as the diagnostics bundle scrubs it, in one call: 2 MB of lines, with two named
// parameters on every line or none. The two should stay within a small multiple of each other.
static QString logOf(bool withParameters)
{
    const QString line =
        withParameters ? QStringLiteral("[10:00:%1.000] action: link https://e.invalid/v?x=1&token=Ab%2Fcd%1"
                                        "&sig=Xy9z%1 fit=fill\n")
                       : QStringLiteral("[10:00:%1.000] action: link https://e.invalid/v/clip-%1.mp4 "
                                        "fit=fill, muted, 1920x1080\n");
    QString text;
    for (int i = 0; text.size() * 2 < 2 * 1024 * 1024; ++i)
        text += line.arg(i % 60, 2, 10, QLatin1Char('0'));
    return text;
}

static void redactLog(benchmark::State& state)
{
    const QString text = logOf(state.range(0) != 0);
    for (auto _ : state)
        benchmark::DoNotOptimize(Redact::secrets(text));
    state.SetBytesProcessed(state.iterations() * text.size() * 2);
    state.SetLabel(state.range(0) ? "two named parameters a line" : "no parameters");
}
BENCHMARK(redactLog)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// One line holding a token of 1 MB, in the forms whose values are read by hand.
static void redactLongValue(benchmark::State& state)
{
    static const char* const forms[] = {"https://e.invalid/v?x=1&token=%1", "Cookie: sid=%1",
                                        R"({"password": "%1"})", "https://e.invalid/token/%1/x"};
    const QString line = QString::fromLatin1(forms[state.range(0)]).replace("%1", QString(1 << 20, u'a'));
    for (auto _ : state)
        benchmark::DoNotOptimize(Redact::secrets(line));
    state.SetBytesProcessed(state.iterations() * line.size() * 2);
    state.SetLabel(forms[state.range(0)]);
}
BENCHMARK(redactLongValue)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

// Texts built against the segment, query and escape readings, at 256 KB and 1 MB: the time per byte should
// stay the same at both sizes (a reading that goes back over what it read would grow fourfold).
static QString adversarial(int form, qsizetype size)
{
    const auto repeated = [&](const QString& head, const QString& unit, const QString& end) -> QString {
        QString text = head;
        text.reserve(size + 64);
        while (text.size() + unit.size() + end.size() <= size)
            text += unit;
        return text + end;
    };
    switch (form) {
    case 0:
        return repeated(QStringLiteral("https://e.invalid/"), QStringLiteral("token/"), QStringLiteral("V"));
    case 1:
        return repeated(QStringLiteral("https://e.invalid/"), QStringLiteral("token;"), QStringLiteral("/V"));
    case 2:
        return repeated(QStringLiteral("https://e.invalid/token"), QStringLiteral("/."),
                        QStringLiteral("/V"));
    case 3:
        return repeated(QStringLiteral("https://e.invalid/"), QStringLiteral("token/;"),
                        QStringLiteral("/V"));
    case 4:
        return repeated(QStringLiteral("%"), QStringLiteral("25"),
                        QStringLiteral("U0041uthorization: Bearer V"));
    case 5:
        return repeated(QStringLiteral("token&#"), QStringLiteral("0"), QStringLiteral("61;V"));
    case 6:
        return repeated(QString(), QStringLiteral("&quot;password&quot;:&quot;V&quot; "), QString());
    case 7:
        return repeated(QStringLiteral("could not read "), QStringLiteral("token/"), QStringLiteral("x"));
    case 8:
        return repeated(QStringLiteral("https://e.invalid/v"), QStringLiteral("?a="), QStringLiteral("V"));
    case 9:
        return repeated(QStringLiteral("https://drive.google.com/"), QStringLiteral("d/"),
                        QStringLiteral("V"));
    case 10:
        return repeated(QStringLiteral("https://e.invalid/"), QStringLiteral("Word-"), QStringLiteral("V"));
    default:
        return repeated(QString(), QStringLiteral("%2"), QStringLiteral("5"));
    }
}

static void redactAdversarial(benchmark::State& state)
{
    const QString text = adversarial(int(state.range(0)), state.range(1) * 1024);
    for (auto _ : state)
        benchmark::DoNotOptimize(Redact::secrets(text));
    state.SetBytesProcessed(state.iterations() * text.size() * 2);
    state.SetLabel(text.left(40).toStdString());
}
BENCHMARK(redactAdversarial)
    ->ArgsProduct({benchmark::CreateDenseRange(0, 11, 1), {256, 1024}})
    ->Unit(benchmark::kMillisecond);

// A day's log of 80 MB (a flood of refused 100 KB addresses) copied into a diagnostics bundle, an
// entry at a time.
static void bundleCopyOfALongLog(benchmark::State& state)
{
    QTemporaryDir folder;
    const QString from = folder.filePath("tavimora-app-20261213.log");
    {
        QFile log(from);
        if (!log.open(QIODevice::WriteOnly))
            return state.SkipWithError("no log");
        const QByteArray line =
            "[10:00:00.000] web: navigation refused to https://e.invalid/away?t=" + QByteArray(100'000, 'a') +
            "&token=FloodTok\n";
        for (int i = 0; i < 800; ++i)
            log.write(line);
    }
    int copies = 0;
    for (auto _ : state) {
        const QString to = folder.filePath(QStringLiteral("copy-%1.log").arg(++copies));
        if (!DiagnosticsBundle::copyScrubbed(from, to).isEmpty())
            return state.SkipWithError("copy failed");
        state.PauseTiming();
        QFile::remove(to);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * QFile(from).size());
}
BENCHMARK(bundleCopyOfALongLog)->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK_MAIN();
