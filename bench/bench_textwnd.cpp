// Conversation window costs: painting with few or very many stored lines, painting windows full
// of hostile lines once laid out (target: under 16 ms a paint), the first layout of one hostile
// line (target: under 5 ms), adding a line to a window of any size, the memory one stored line
// takes, and the resident memory after a million received lines (target: under 100 MB).
#include "BenchMain.h"
#include "ProcessMemory.h"
#include "config/Settings.h"
#include "ui/ServerWnd.h"
#include "display/LineLayout.h"
#include "display/ScrollbackBudget.h"
#include "display/TextWnd.h"
#include "platform/System.h"

#include <QApplication>
#include <QWidget>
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
        w->AddLine(LineText(i), LineKind::Talk);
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
        w->AddLine(text, LineKind::Talk);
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
        w->AddLine(text, LineKind::Talk);
    Settings.Logging = 0;
}
BENCHMARK(BM_AddLineLogged)->Arg(100)->Arg(1000000)->Unit(benchmark::kMicrosecond);

// A search for text that is in no line: every stored line is looked through once.
void BM_FindNowhere(benchmark::State& state)
{
    CTextWnd* w = CachedWindow(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(w->Find(QStringLiteral("nowhere"), true, false));
    state.counters["stored_lines"] = double(w->Lines.GetCount());
}
BENCHMARK(BM_FindNowhere)->Arg(100)->Arg(1000000)->Unit(benchmark::kMillisecond);

// Heap bytes per stored line of 60 characters, text included.
void BM_MemoryPerLine(benchmark::State& state)
{
    constexpr int Count = 200000;
    double perLine = 0;
    const int limit = Settings.ScrollbackLines;
    Settings.ScrollbackLines = Count;
    for (auto _ : state) {
        auto w = FilledWindow(0);
        malloc_trim(0);
        const size_t before = mallinfo2().uordblks;
        for (int i = 0; i < Count; ++i)
            w->AddLine(LineText(i), LineKind::Talk);
        const size_t after = mallinfo2().uordblks;
        perLine = double(after - before) / Count;
    }
    Settings.ScrollbackLines = limit;
    state.counters["bytes_per_line"] = perLine;
    std::printf("memory per stored line of 60 characters: %.1f bytes\n", perLine);
}
BENCHMARK(BM_MemoryPerLine)->Iterations(1)->Unit(benchmark::kMillisecond);

// Lines a hostile user can send: 16,000 bytes without a space (bold toggles, punctuation,
// colour codes) and 450-byte lines that fit within a server's 512-byte limit.
QString HostileLine(int kind)
{
    QString text;
    switch (kind) {
    case 0:
        for (int i = 0; i < 8000; ++i)
            text += QStringLiteral("\x02x");
        break;
    case 1:
        for (int i = 0; i < 16000; ++i)
            text += QChar(u"!./?=&%#"[i % 8]);
        break;
    case 2:
        for (int i = 0; i < 3200; ++i)
            text += QStringLiteral("\x03") + QString::number(i % 99) + QStringLiteral(",") + QString::number(i % 16)
                + QChar(u"x.,/"[i % 4]);
        text.truncate(16000);
        break;
    case 3:
        text = QString(450, QChar(3));
        break;
    case 4:
        for (int i = 0; i < 150; ++i)
            text += QStringLiteral("\x02\x03") + QChar(u"x./"[i % 3]);
        break;
    case 5:
        text = QString(450, QLatin1Char('/'));
        break;
    case 7:
    case 8:
        // Words that a ligature font draws with fewer glyphs than characters: every row's end
        // is searched for.
        while (text.size() < (kind == 7 ? 450 : 16000))
            text += QStringLiteral("official traffic offices fluffy waffles ");
        text.truncate(kind == 7 ? 450 : 16000);
        break;
    default:
        text = QString(16000, QLatin1Char('m'));
        break;
    }
    return text;
}

const char* const HostileNames[] = {"16000_bold_toggles", "16000_punctuation",   "16000_colours",
                                    "450_colour_codes",   "450_bold_colour_mix", "450_slashes",
                                    "16000_letters",      "450_ligature_words",  "16000_ligature_words"};

// A window of 640 x 480 full of one kind of hostile line, painted once to lay it out; each
// iteration is one whole repaint.
void BM_PaintHostile(benchmark::State& state)
{
    const int kind = int(state.range(0));
    auto w = std::make_unique<CTextWnd>(nullptr);
    w->Name = QStringLiteral("hostile");
    w->Kind = KindQuery;
    w->resize(640, 480);
    for (int i = 0; i < 200; ++i)
        w->AddLine(HostileLine(kind), LineKind::Talk);
    QPixmap target(w->size());
    w->render(&target);
    for (auto _ : state)
        w->render(&target);
    state.SetLabel(HostileNames[kind]);
}
BENCHMARK(BM_PaintHostile)->DenseRange(0, 8)->Unit(benchmark::kMillisecond);

// The first layout of one hostile line at 640 pixels.
void BM_FirstLayout(benchmark::State& state)
{
    const int kind = int(state.range(0));
    const QString text = HostileLine(kind);
    LayoutParams params;
    params.Font = ConversationFont();
    params.Width = 620;
    params.Foreground = Qt::black;
    params.Background = Qt::white;
    params.Link = Qt::blue;
    for (auto _ : state) {
        auto line = LayOutLine(text, params);
        benchmark::DoNotOptimize(line->Height);
    }
    state.SetLabel(HostileNames[kind]);
}
BENCHMARK(BM_FirstLayout)->DenseRange(0, 8)->Unit(benchmark::kMillisecond);

class NullSink : public ILineSink {
public:
    bool WriteLine(const QByteArray&) override { return true; }
};

// Channel messages through the dispatcher (echoed to Debug, stored in the channel, logging off):
// the process's resident memory afterwards. Run one size alone for a figure that no earlier
// benchmark's freed memory blurs (--benchmark_filter=ReceivedLinesRss/1000000/).
void BM_ReceivedLinesRss(benchmark::State& state)
{
    const int count = int(state.range(0));
    for (auto _ : state) {
        QWidget stack;
        stack.resize(640, 480);
        NullSink sink;
        auto* server = new CServerWnd(&stack);
        server->Session.LineSink = &sink;
        server->OnCreate();
        server->Session.Nick = QStringLiteral("me");
        server->DispatchLine(QStringLiteral(":me!u@h JOIN #flood"));
        const long before = StatusKb("VmRSS");
        for (int i = 0; i < count; ++i) {
            server->DispatchLine(QStringLiteral(":user%1!u@h PRIVMSG #flood :").arg(i % 500) + LineText(i));
            if (i % 10000 == 0)
                QCoreApplication::processEvents();
        }
        QCoreApplication::processEvents();
        const long after = StatusKb("VmRSS");
        state.counters["rss_mb"] = double(after) / 1024.0;
        state.counters["growth_mb"] = double(after - before) / 1024.0;
        std::printf("resident memory after %d received lines: %.1f MB (grew %.1f MB)\n", count, double(after) / 1024.0,
                    double(after - before) / 1024.0);
        server->Session.LineSink = nullptr;
        server->OnDestroy();
        delete server;
    }
}
BENCHMARK(BM_ReceivedLinesRss)->Arg(100000)->Arg(1000000)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // Logs go to the scratch directory; only BM_AddLineLogged writes them.
    return RunBenchmarks(
        argc, argv,
        [] {
            Settings.Logging = 0;
            Settings.ConversationFont = QStringLiteral("DejaVu Sans");
            // A million stored lines is past the scrollback's byte budgets; these figures are
            // about the line count (bench_scrollback measures the budgets).
            SetScrollbackBudgetForTests(qint64(1) << 40, qint64(1) << 40);
            return true;
        },
        [] { Windows.clear(); });
}
