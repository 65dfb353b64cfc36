// Conversation window costs: painting with few or very many stored lines, adding a line to a
// window of any size, and the memory one stored line takes.
#include "config/Settings.h"
#include "display/TextWnd.h"
#include "platform/System.h"

#include <QApplication>
#include <QPixmap>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <malloc.h>
#include <map>
#include <memory>

namespace {

// A 60-character conversation line, different for each number.
QString LineText(int n)
{
    QString text = QStringLiteral("<someone> line %1 of the conversation, padded to sixty: ").arg(n, 7);
    text.resize(60, QLatin1Char('x'));
    return text;
}

std::unique_ptr<CTextWnd> FilledWindow(int lines)
{
    auto w = std::make_unique<CTextWnd>(nullptr);
    w->Name = QStringLiteral("bench");
    w->Kind = KindQuery;
    w->resize(240, 320);
    for (int i = 0; i < lines; ++i)
        w->AddLine(LineText(i), Settings.ForegroundColor);
    return w;
}

// Windows are expensive to fill; each size is built once for the whole run.
std::map<int, std::unique_ptr<CTextWnd>> Windows;

CTextWnd* CachedWindow(int lines)
{
    auto& slot = Windows[lines];
    if (!slot)
        slot = FilledWindow(lines);
    return slot.get();
}

void BM_Paint(benchmark::State& state)
{
    CTextWnd* w = CachedWindow(int(state.range(0)));
    QPixmap target(w->size());
    for (auto _ : state) {
        w->render(&target);
        benchmark::DoNotOptimize(w->SelectedLine);
    }
    state.counters["stored_lines"] = double(w->Lines.GetCount());
}
BENCHMARK(BM_Paint)->Arg(100)->Arg(1000000)->Unit(benchmark::kMicrosecond);

void BM_PaintOffscreen(benchmark::State& state)
{
    CTextWnd* w = CachedWindow(int(state.range(0)));
    QPixmap target(w->size());
    Settings.OffscreenBuffering = 1;
    for (auto _ : state)
        w->render(&target);
    Settings.OffscreenBuffering = 0;
}
BENCHMARK(BM_PaintOffscreen)->Arg(100)->Arg(1000000)->Unit(benchmark::kMicrosecond);

// Each iteration adds one line to a window that already holds at least state.range(0) lines.
void BM_AddLine(benchmark::State& state)
{
    CTextWnd* w = CachedWindow(int(state.range(0)));
    const QString text = LineText(42);
    for (auto _ : state)
        w->AddLine(text, Settings.ForegroundColor);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AddLine)->Arg(100)->Arg(1000000)->Unit(benchmark::kNanosecond);

// The same with the log file written for every line.
void BM_AddLineLogged(benchmark::State& state)
{
    CTextWnd* w = CachedWindow(int(state.range(0)));
    const QString text = LineText(42);
    Settings.Logging = 1;
    for (auto _ : state)
        w->AddLine(text, Settings.ForegroundColor);
    Settings.Logging = 0;
}
BENCHMARK(BM_AddLineLogged)->Arg(100)->Arg(1000000)->Unit(benchmark::kMicrosecond);

// Heap bytes per stored line of 60 characters, text included.
void BM_MemoryPerLine(benchmark::State& state)
{
    constexpr int Count = 200000;
    double perLine = 0;
    for (auto _ : state) {
        auto w = FilledWindow(0);
        malloc_trim(0);
        const size_t before = mallinfo2().uordblks;
        for (int i = 0; i < Count; ++i)
            w->AddLine(LineText(i), Settings.ForegroundColor);
        const size_t after = mallinfo2().uordblks;
        perLine = double(after - before) / Count;
    }
    state.counters["bytes_per_line"] = perLine;
    std::printf("memory per stored line of 60 characters: %.1f bytes\n", perLine);
}
BENCHMARK(BM_MemoryPerLine)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    // Logs go to a scratch directory; only BM_AddLineLogged writes them.
    QTemporaryDir dir;
    SetProgramDirectory(dir.path());
    Settings.Logging = 0;
    Settings.ConversationFont = QStringLiteral("DejaVu Sans");
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    Windows.clear();
    SetProgramDirectory(QString());
    return 0;
}
