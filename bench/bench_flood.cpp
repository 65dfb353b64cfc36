// End-to-end flood: a loopback server registers a real server window (reader thread, hand-off,
// dispatch, the channel window shown and painting, log files on as by default), joins it to
// #flood, then sends a burst and "PING :done", and the time runs until the client's
// "PONG done" arrives back. Reported: lines per second and the process's resident memory
// (its peak during the burst and the growth over the start of the burst).
//   BM_FloodChannel: 100,000 channel messages.
//   BM_FloodNames: a NAMES reply of 10,000 members (200 lines of 353, then 366).
//   BM_EndlessLine: 100 MB without a line feed, then one; the memory is the figure.
//   BM_NamesWithoutEnd: 100 MB of 353 lines before the 366; the memory is the figure.
//   BM_UnrequestedCapAcks: 188 MB of CAP ACK naming capabilities never requested.
// Run: build/bench/bench_flood   (e.g. --benchmark_filter=Names)
#include "BenchMain.h"
#include "FloodServer.h"
#include "ProcessMemory.h"
#include "config/Settings.h"
#include "ui/ServerWnd.h"
#include "display/ConversationWnd.h"
#include "display/Log.h"
#include "platform/System.h"
#include "ui/ChannelWnd.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QWidget>
#include <arpa/inet.h>
#include <atomic>
#include <benchmark/benchmark.h>
#include <memory>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <malloc.h>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// Sends the burst and "PING :done", and times until "PONG done" is back.
void RunFlood(benchmark::State& state, const QByteArray& burst, int lines,
              const std::function<void(benchmark::State&, CServerWnd*)>& check = {})
{
    long peakKb = 0, growthKb = 0;
    // Made before the start is measured: a copy made after it would count as the client's.
    const QByteArray bytes = burst + "PING :done\r\n";
    for (auto _ : state) {
        Client client;
        if (!client.Open()) {
            state.SkipWithError("the client did not register and join");
            return;
        }
        Pump(50, [] { return false; });
        Wire->Forget();
        const long startKb = StatusKb("VmRSS");
        ResetPeakRss();
        const Clock::time_point start = Clock::now();
        Wire->Send(bytes);
        if (!Pump(300000, [] { return Wire->Seen("PONG done") || Wire->Seen("PONG :done"); })) {
            state.SkipWithError("no PONG done");
            return;
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        const long hwm = std::max(StatusKb("VmHWM"), StatusKb("VmRSS"));
        peakKb = std::max(peakKb, hwm);
        growthKb = std::max(growthKb, hwm - startKb);
        if (check)
            check(state, client.Server);
    }
    state.counters["lines_per_s"] = benchmark::Counter(double(lines + 1) * double(state.iterations()),
                                                       benchmark::Counter::kIsRate);
    state.counters["peak_rss_MB"] = double(peakKb) / 1024.0;
    state.counters["rss_growth_MB"] = double(growthKb) / 1024.0;
}

void BM_FloodChannel(benchmark::State& state)
{
    const int lines = int(state.range(0));
    QByteArray burst;
    burst.reserve(qsizetype(lines) * 64);
    for (int i = 0; i < lines; ++i)
        burst += ":talker" + QByteArray::number(i % 50) + "!t@flood.host PRIVMSG #flood :message number "
            + QByteArray::number(i) + " of the flood\r\n";
    RunFlood(state, burst, lines);
    // Every line reached the log, in order: one whole run of the burst per iteration. Read
    // after the runs, so the peak above is the client's alone.
    QByteArray log;
    ReadWholeFile(LogFilePath(LogFileNameFor(KindChannel, QStringLiteral("#flood"))), &log);
    const QByteArray marker = "> message number ";
    qsizetype at = 0;
    int expected = 0, runs = 0;
    while ((at = log.indexOf(marker, at)) >= 0) {
        at += marker.size();
        const int number = log.mid(at, log.indexOf(' ', at) - at).toInt();
        if (number != (expected == lines ? 0 : expected)) {
            state.SkipWithError("the log lost or reordered a line");
            return;
        }
        expected = number + 1;
        runs += expected == lines;
    }
    if (runs != int(state.iterations()))
        state.SkipWithError("the log does not hold every run of the burst");
    log = QByteArray();
    // The read's memory goes back, so the next benchmark's figures are the client's.
    malloc_trim(0);
}
BENCHMARK(BM_FloodChannel)->Arg(100000)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_FloodNames(benchmark::State& state)
{
    const int members = int(state.range(0));
    const int perLine = 50;
    QByteArray burst;
    for (int first = 0; first < members; first += perLine) {
        burst += ":flood.test 353 kelvouser = #flood :";
        for (int i = first; i < std::min(first + perLine, members); ++i)
            burst += QByteArray(i % 10 == 0 ? "@" : i % 10 == 1 ? "+" : "") + "member" + QByteArray::number(i) + ' ';
        burst += "\r\n";
    }
    burst += ":flood.test 366 kelvouser #flood :End of /NAMES list.\r\n";
    RunFlood(state, burst, members / perLine + 1, [members](benchmark::State& s, CServerWnd* server) {
        CChannel* channel = server->FindChannel(QStringLiteral("#flood"));
        if (!channel || channel->LineCount() != members)
            s.SkipWithError("the member list is incomplete");
    });
    state.counters["members_per_s"] = benchmark::Counter(double(members) * double(state.iterations()),
                                                         benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FloodNames)->Arg(10000)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_EndlessLine(benchmark::State& state)
{
    const QByteArray burst = QByteArray(qsizetype(state.range(0)) << 20, 'x') + "\r\n";
    RunFlood(state, burst, 1);
}
BENCHMARK(BM_EndlessLine)->Arg(100)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// 15 names of 255 characters a line: the collected text reaches its bound long before the end.
void BM_NamesWithoutEnd(benchmark::State& state)
{
    const QByteArray stem(250, 'n');
    const qsizetype bytes = qsizetype(state.range(0)) << 20;
    QByteArray burst;
    burst.reserve(bytes + 4096);
    for (int line = 0; burst.size() < bytes; ++line) {
        burst += ":flood.test 353 kelvouser = #flood :";
        for (int k = 0; k < 15; ++k)
            burst += stem + QByteArray::number(10000 + line * 15 + k).right(5) + ' ';
        burst += "\r\n";
    }
    burst += ":flood.test 366 kelvouser #flood :End of /NAMES list.\r\n";
    RunFlood(state, burst, int(bytes / 3900) + 1, [](benchmark::State& s, CServerWnd* server) {
        CChannel* channel = server->FindChannel(QStringLiteral("#flood"));
        if (!channel || channel->LineCount() == 0)
            s.SkipWithError("the member list is empty");
    });
}
BENCHMARK(BM_NamesWithoutEnd)->Arg(100)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// CAP ACK lines naming capabilities never requested, each name new: none of them is kept, so
// the memory figure stays that of the client alone.
void BM_UnrequestedCapAcks(benchmark::State& state)
{
    const qsizetype bytes = qsizetype(state.range(0)) << 20;
    QByteArray burst;
    burst.reserve(bytes + 4096);
    int lines = 0;
    for (int name = 0; burst.size() < bytes; ++lines) {
        burst += ":flood.test CAP kelvouser ACK :";
        for (int k = 0; k < 30; ++k, ++name)
            burst += "vendor.example/unrequested-" + QByteArray::number(name) + ' ';
        burst += "\r\n";
    }
    RunFlood(state, burst, lines, [](benchmark::State& s, CServerWnd* server) {
        if (server->Session.Caps.Enabled(QStringLiteral("vendor.example/unrequested-0")))
            s.SkipWithError("an unrequested capability was taken");
    });
}
BENCHMARK(BM_UnrequestedCapAcks)->Arg(188)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return RunFloodBenchmarks(argc, argv);
}
