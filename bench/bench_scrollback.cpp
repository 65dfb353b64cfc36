// The scrollback's memory under long lines: 20,000 lines of 16 KB into one window, and the same
// spread over 50 windows, with the usual byte budgets and (for comparison) with none. Prints the
// resident memory afterwards next to what the windows' stores count. Run one benchmark alone
// for a figure no earlier one blurs (--benchmark_filter=OneWindow/1/).
#include "BenchMain.h"
#include "ProcessMemory.h"
#include "config/Settings.h"
#include "display/ScrollbackBudget.h"
#include "display/TextWnd.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <malloc.h>
#include <memory>
#include <vector>

namespace {

constexpr int Lines = 20000;
constexpr int LineBytes = 16 * 1024;

QString LongLine(int n)
{
    QString text = QStringLiteral("<someone> %1 ").arg(n, 6);
    text.resize(LineBytes, QLatin1Char('x'));
    return text;
}

std::unique_ptr<CTextWnd> Window(int n)
{
    auto w = std::make_unique<CTextWnd>(nullptr);
    w->Name = QStringLiteral("long%1").arg(n);
    w->Kind = KindQuery;
    w->resize(640, 480);
    return w;
}

// range(0): 1 with the usual budgets, 0 without any (the lines alone bound the store).
void Run(benchmark::State& state, int windows)
{
    const bool budget = state.range(0) != 0;
    SetScrollbackBudgetForTests(budget ? 0 : qint64(1) << 40, budget ? 0 : qint64(1) << 40);
    for (auto _ : state) {
        malloc_trim(0);
        const long before = StatusKb("VmRSS");
        std::vector<std::unique_ptr<CTextWnd>> open;
        for (int i = 0; i < windows; ++i)
            open.push_back(Window(i));
        for (int i = 0; i < Lines; ++i)
            open[size_t(i % windows)]->AddLine(LongLine(i), LineKind::Talk);
        const long after = StatusKb("VmRSS");
        qint64 kept = 0;
        for (const auto& w : open)
            kept += w->Lines.GetCount();
        const double storeMb = double(CLineStore::AllByteCount()) / (1 << 20);
        state.counters["rss_mb"] = double(after) / 1024.0;
        state.counters["growth_mb"] = double(after - before) / 1024.0;
        state.counters["store_mb"] = storeMb;
        state.counters["lines_kept"] = double(kept);
        std::printf("%d lines of 16 KB in %d window(s), %s: resident %.1f MB (grew %.1f MB), the stores count "
                    "%.1f MB, %lld lines kept\n",
                    Lines, windows, budget ? "byte budgets on" : "no byte budget", double(after) / 1024.0,
                    double(after - before) / 1024.0, storeMb, static_cast<long long>(kept));
    }
    SetScrollbackBudgetForTests(0, 0);
}

void BM_OneWindow(benchmark::State& state)
{
    Run(state, 1);
}
BENCHMARK(BM_OneWindow)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_FiftyWindows(benchmark::State& state)
{
    Run(state, 50);
}
BENCHMARK(BM_FiftyWindows)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return RunBenchmarks(argc, argv, [] {
        Settings.Logging = 0;
        return true;
    });
}
