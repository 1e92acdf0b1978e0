// How long reading and writing the settings document takes: a typical hand-edited file, and the
// stripper on the worst text a user could hand us (megabytes of commas, comments and strings).
#include "App/Jsonc.h"
#include "App/Settings.h"
#include "App/SettingsDiff.h"
#include "Desktop/MonitorIdentity.h"

#include <benchmark/benchmark.h>

namespace {

using namespace tavimora;

// Builds the same document on each call, so runs can be compared: 20 playlists of 30 items (600
// identifiers), 4 screens and 50 flashing paths.
TavimoraSettings typicalDocument()
{
    TavimoraSettings s;
    for (int i = 0; i < 20; ++i) {
        Playlist p{QStringLiteral("list %1").arg(i), {}};
        for (int j = 0; j < 30; ++j)
            p.itemIDs.append(QStringLiteral("item-%1-%2").arg(i).arg(j));
        s.playlists.append(p);
    }
    for (int i = 0; i < 4; ++i)
        s.monitorWallpapers.insert(QStringLiteral("display-%1|1920x1080").arg(i),
                                   MonitorAssignment{QStringLiteral("item-%1").arg(i), std::nullopt, false});
    for (int i = 0; i < 50; ++i)
        s.flashingPaths.append(FlashingPath{QStringLiteral("/videos/%1.mp4").arg(i),
                                            QDateTime::fromSecsSinceEpoch(1700000000 + i, Qt::UTC), 5});
    return s;
}

// Ends each line with a comment. Cutting at line breaks can't split a JSON string, since a line
// break inside one is written as an escape, so each note lands outside the values.
QString commented(const QByteArray& json)
{
    QString text;
    for (const QByteArray& line : json.split('\n'))
        text += QString::fromUtf8(line) + QStringLiteral(" // note\n");
    return text;
}

void BM_DeserializeTypical(benchmark::State& state)
{
    // Made once before the loop, so the time covers the reading alone.
    const QString text = commented(*Settings::serialize(typicalDocument()));
    for (auto _ : state)
        benchmark::DoNotOptimize(Settings::deserialize(text));
    state.SetBytesProcessed(state.iterations() * text.size());
}
BENCHMARK(BM_DeserializeTypical);

void BM_SerializeTypical(benchmark::State& state)
{
    const TavimoraSettings s = typicalDocument();
    for (auto _ : state)
        benchmark::DoNotOptimize(Settings::serialize(s));
}
BENCHMARK(BM_SerializeTypical);

void BM_StripHostile(benchmark::State& state)
{
    // Runs of commas followed by long comment stretches make every comma look ahead.
    QString text;
    const qsizetype size = state.range(0);
    // The unit is 27 characters, so the text may run up to 26 past the size. Its quoted part holds
    // a comma and a comment opening that belong to the string.
    while (text.size() < size)
        text += QStringLiteral(",,,, /* x */ // y\n \"a,/*\" ,");
    for (auto _ : state)
        benchmark::DoNotOptimize(Jsonc::strip(text));
    // A QString character takes two bytes: a size of 1 << 20 characters counts as about 2 MB.
    state.SetBytesProcessed(state.iterations() * text.size() * 2);
}
BENCHMARK(BM_StripHostile)->Arg(1 << 20)->Arg(10 << 20);

void BM_MergeAssignments(benchmark::State& state)
{
    const TavimoraSettings s = typicalDocument();
    // The new map is the old one plus one screen, so there is a single addition to carry over.
    MonitorAssignmentMap to = s.monitorWallpapers;
    to.insert(QStringLiteral("display-9|800x600"),
              MonitorAssignment{QStringLiteral("x"), std::nullopt, true});
    for (auto _ : state)
        benchmark::DoNotOptimize(SettingsDiff::apply(s.monitorWallpapers, s.monitorWallpapers, to));
}
BENCHMARK(BM_MergeAssignments);

void BM_ResolveScreens(benchmark::State& state)
{
    QList<QString> saved;
    QList<QString> present;
    for (int i = 0; i < 8; ++i) {
        saved.append(QStringLiteral("display-%1|1920x1080").arg(i));
        // Width and height are swapped, as for a turned screen, so none of the eight saved keys
        // equals a present one.
        present.append(QStringLiteral("display-%1|1080x1920").arg(i));
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(MonitorIdentity::resolve(saved, present));
}
BENCHMARK(BM_ResolveScreens);

}

BENCHMARK_MAIN();
