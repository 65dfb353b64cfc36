// The ignore list's cost per received message: every PRIVMSG, NOTICE and INVITE asks it.
//   BM_IgnoreMiss/N: a sender on no entry of a list of N masks (the usual case: all are tried).
//   BM_IgnoreHit: a sender matched by the last of 500 masks.
// Target: a few microseconds at the list's limit of 500, nothing without a list.
#include "core/IgnoreList.h"

#include <benchmark/benchmark.h>

namespace {

CIgnoreList ListOf(int entries)
{
    CIgnoreList list;
    for (int i = 0; i < entries; ++i)
        list.Add(i % 2 ? QStringLiteral("*!*@spam%1.example").arg(i) : QStringLiteral("nick%1!*@*").arg(i),
                 ignore::All);
    return list;
}

void BM_IgnoreMiss(benchmark::State& state)
{
    const CIgnoreList list = ListOf(int(state.range(0)));
    const QString source = QStringLiteral("someone!~user@host-12-34.example.net");
    for (auto _ : state)
        benchmark::DoNotOptimize(list.Ignores(source, ignore::Messages, CaseMapping::Rfc1459));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_IgnoreMiss)->Arg(0)->Arg(10)->Arg(CIgnoreList::EntryLimit);

void BM_IgnoreHit(benchmark::State& state)
{
    const CIgnoreList list = ListOf(CIgnoreList::EntryLimit);
    const QString source = QStringLiteral("x!~user@spam499.example");
    for (auto _ : state)
        benchmark::DoNotOptimize(list.Ignores(source, ignore::Messages, CaseMapping::Rfc1459));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_IgnoreHit);

} // namespace

BENCHMARK_MAIN();
