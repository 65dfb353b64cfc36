// Member list costs in a channel of 10,000 members, through the whole dispatcher (echo to Debug,
// the line in the channel window, its log file): the NAMES reply (200 replies of 353 and the 366),
// a MODE +o of one member, a JOIN and a PART, a NICK. Targets: NAMES under 50 ms, each single
// line under 1 ms. The "_painted" variants also run the event loop, so the list view lays out
// and paints what changed, as it does on screen between two batches of lines.
#include "BenchMain.h"
#include "config/Settings.h"
#include "ui/ServerWnd.h"
#include "platform/System.h"
#include "ui/ChannelWnd.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QWidget>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>

namespace {

constexpr int Members = 10000;
constexpr int NamesPerReply = 50;

class NullSink : public ILineSink {
public:
    bool WriteLine(const QByteArray&) override { return true; }
};

struct Bench {
    QWidget Stack;
    NullSink Sink;
    CServerWnd* Server = nullptr;
    QStringList NamesLines;
    std::vector<QString> Nicks;

    Bench()
    {
        Stack.resize(240, 320);
        Stack.show();
        Server = new CServerWnd(&Stack);
        Server->Session.LineSink = &Sink;
        Server->OnCreate();
        Server->show();
        Server->Session.Nick = QStringLiteral("me");
        Server->DispatchLine(QStringLiteral(":me!u@h JOIN #big"));

        // Members in the server's arbitrary order, one in ten an operator, one in ten voiced.
        for (int i = 0; i < Members; ++i)
            Nicks.push_back(QStringLiteral("user%1").arg(i, 5, 10, QLatin1Char('0')));
        std::mt19937 random(7);
        std::vector<QString> shown;
        for (int i = 0; i < Members; ++i) {
            const unsigned r = random() % 10;
            shown.push_back((r == 0       ? QStringLiteral("@")
                                 : r == 1 ? QStringLiteral("+")
                                          : QString())
                            + Nicks[size_t(i)]);
        }
        std::shuffle(shown.begin(), shown.end(), random);
        for (int at = 0; at < Members; at += NamesPerReply) {
            QString line = QStringLiteral(":srv.example.net 353 me = #big :");
            for (int k = at; k < at + NamesPerReply && k < Members; ++k)
                line += shown[size_t(k)] + QLatin1Char(' ');
            NamesLines.append(line);
        }
        NamesLines.append(QStringLiteral(":srv.example.net 366 me #big :End of NAMES list"));
        Fill();
    }
    ~Bench()
    {
        Server->Session.LineSink = nullptr;
        Server->OnDestroy();
        delete Server;
    }
    void Fill()
    {
        for (const QString& line : NamesLines)
            Server->DispatchLine(line);
    }
    CChannel* Channel() const { return Server->FindChannel(QStringLiteral("#big")); }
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
    state.counters["members"] = double(Get().Channel()->MemberCount());
}

void BM_Names10000(benchmark::State& state)
{
    Bench& b = Get();
    const bool painted = state.range(0) != 0;
    for (auto _ : state) {
        b.Fill();
        if (painted)
            QCoreApplication::processEvents();
    }
    Report(state);
}
BENCHMARK(BM_Names10000)->Arg(0)->Unit(benchmark::kMillisecond)->Name("BM_Names10000_lines");
BENCHMARK(BM_Names10000)->Arg(1)->Unit(benchmark::kMillisecond)->Name("BM_Names10000_painted");

// One line per iteration: +o and -o of a random member in turn.
void BM_ModeOp(benchmark::State& state)
{
    Bench& b = Get();
    const bool painted = state.range(0) != 0;
    std::mt19937 random(11);
    bool add = true;
    QString nick;
    for (auto _ : state) {
        if (add)
            nick = b.Nicks[random() % b.Nicks.size()];
        b.Server->DispatchLine(QStringLiteral(":op!o@h MODE #big ")
                               + (add ? QStringLiteral("+o ") : QStringLiteral("-o ")) + nick);
        add = !add;
        if (painted)
            QCoreApplication::processEvents();
    }
    Report(state);
}
BENCHMARK(BM_ModeOp)->Arg(0)->Unit(benchmark::kMicrosecond)->Name("BM_ModeOp_lines");
BENCHMARK(BM_ModeOp)->Arg(1)->Unit(benchmark::kMicrosecond)->Name("BM_ModeOp_painted");

// One line per iteration: a newcomer joins, then parts.
void BM_JoinPart(benchmark::State& state)
{
    Bench& b = Get();
    const bool painted = state.range(0) != 0;
    bool join = true;
    int n = 0;
    for (auto _ : state) {
        const QString prefix = QStringLiteral(":guest%1!g@h ").arg(n);
        b.Server->DispatchLine(prefix + (join ? QStringLiteral("JOIN :#big") : QStringLiteral("PART #big :bye")));
        if (!join)
            ++n;
        join = !join;
        if (painted)
            QCoreApplication::processEvents();
    }
    Report(state);
}
BENCHMARK(BM_JoinPart)->Arg(0)->Unit(benchmark::kMicrosecond)->Name("BM_JoinPart_lines");
BENCHMARK(BM_JoinPart)->Arg(1)->Unit(benchmark::kMicrosecond)->Name("BM_JoinPart_painted");

// The baseline of the painted variants: a channel message changes no member, so what it costs
// is the echo, the stored and logged line and the repaint of the window.
void BM_ChannelMessage(benchmark::State& state)
{
    Bench& b = Get();
    const bool painted = state.range(0) != 0;
    for (auto _ : state) {
        b.Server->DispatchLine(QStringLiteral(":user00001!u@h PRIVMSG #big :hello there"));
        if (painted)
            QCoreApplication::processEvents();
    }
    Report(state);
}
BENCHMARK(BM_ChannelMessage)->Arg(0)->Unit(benchmark::kMicrosecond)->Name("BM_ChannelMessage_lines");
BENCHMARK(BM_ChannelMessage)->Arg(1)->Unit(benchmark::kMicrosecond)->Name("BM_ChannelMessage_painted");

// One line per iteration: a member changes nick and back.
void BM_Nick(benchmark::State& state)
{
    Bench& b = Get();
    bool away = true;
    for (auto _ : state) {
        b.Server->DispatchLine(away ? QStringLiteral(":user05000!u@h NICK :zz_away")
                                    : QStringLiteral(":zz_away!u@h NICK :user05000"));
        away = !away;
    }
    Report(state);
}
BENCHMARK(BM_Nick)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    return RunBenchmarks(argc, argv, {}, [] { Shared.reset(); });
}
