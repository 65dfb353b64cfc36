// Routing by window name with many windows open: 20,000 query windows, then one line per
// iteration through the whole dispatcher (echo to Debug, lookup, the line stored and logged).
//   BM_QueryLine: a private message to an open query, spread over all of them.
//   BM_ChannelLine: a channel message while the queries are open.
//   BM_QuitLine: a QUIT, which walks every window for the channels and the query of the nick.
//   BM_LookupMiss: a notice to a name no window has, so the lookup finds nothing and the
//                  line goes to Status.
// Target: each line costs what it costs with a handful of windows, far under 1 ms.
#include "BenchMain.h"
#include "config/Settings.h"
#include "ui/ServerWnd.h"
#include "display/ConversationWnd.h"
#include "platform/System.h"
#include "ui/ChannelWnd.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QWidget>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <memory>

namespace {

constexpr int Queries = 20000;

class NullSink : public ILineSink {
public:
    bool WriteLine(const QByteArray&) override { return true; }
};

struct Bench {
    QWidget Stack;
    NullSink Sink;
    CServerWnd* Server = nullptr;

    Bench()
    {
        Stack.resize(240, 320);
        Stack.show();
        Server = new CServerWnd(&Stack);
        Server->Session.LineSink = &Sink;
        Server->OnCreate();
        Server->show();
        Server->Session.Nick = QStringLiteral("me");
        Server->DispatchLine(QStringLiteral(":me!u@h JOIN #chan"));
        for (int i = 0; i < Queries; ++i)
            Server->OpenWindow(KindQuery, QStringLiteral("Nick%1").arg(i));
    }
    ~Bench()
    {
        Server->Session.LineSink = nullptr;
        Server->OnDestroy();
        delete Server;
    }
};

std::unique_ptr<Bench> Shared;

Bench& Get()
{
    if (!Shared)
        Shared = std::make_unique<Bench>();
    return *Shared;
}

void Report(benchmark::State& state)
{
    state.counters["windows"] = double(Get().Server->Windows.GetCount());
}

void BM_QueryLine(benchmark::State& state)
{
    Bench& b = Get();
    int n = 0;
    for (auto _ : state) {
        // Other letter case than the window's name: the lookup folds.
        b.Server->DispatchLine(QStringLiteral(":NICK%1!u@h PRIVMSG me :hello there").arg((n * 7919) % Queries));
        ++n;
    }
    Report(state);
}
BENCHMARK(BM_QueryLine)->Unit(benchmark::kMicrosecond);

void BM_ChannelLine(benchmark::State& state)
{
    Bench& b = Get();
    for (auto _ : state)
        b.Server->DispatchLine(QStringLiteral(":Nick5!u@h PRIVMSG #chan :hello there"));
    Report(state);
}
BENCHMARK(BM_ChannelLine)->Unit(benchmark::kMicrosecond);

void BM_QuitLine(benchmark::State& state)
{
    Bench& b = Get();
    for (auto _ : state)
        b.Server->DispatchLine(QStringLiteral(":Nick77!u@h QUIT :gone"));
    Report(state);
}
BENCHMARK(BM_QuitLine)->Unit(benchmark::kMicrosecond);

void BM_LookupMiss(benchmark::State& state)
{
    Bench& b = Get();
    for (auto _ : state)
        b.Server->DispatchLine(QStringLiteral(":stranger!u@h NOTICE #nowhere :hello there"));
    Report(state);
}
BENCHMARK(BM_LookupMiss)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    return RunBenchmarks(argc, argv, {}, [] { Shared.reset(); });
}
