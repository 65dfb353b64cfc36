// The scenarios of Scenarios.h end to end: a loopback server registers a shown server window
// (reader thread, hand-off, dispatch, windows painting offscreen, logs on as by default), joins it
// to #flood, sends the scenario's setup, then times its burst until "PONG done" is back.
// Reported: lines per second, the process's peak resident memory during the burst, and the
// floor: a bare reader of the same bytes (read, split, decode, parse, append to a list, write a
// log line), timed the same way. Every message of the burst must reach a log file.
// Run: build/bench/bench_scenarios   (e.g. --benchmark_filter=churn)
#include "BenchMain.h"
#include "FloodServer.h"
#include "ProcessMemory.h"
#include "Scenarios.h"
#include "core/IrcMessage.h"
#include "core/SessionConnection.h"
#include "display/Log.h"
#include "platform/Codepage.h"

#include <QDir>
#include <QFile>
#include <cstdio>
#include <malloc.h>
#include <memory>

namespace {

const QByteArray Nick = "kelvouser";

// Lines holding "> message number " over every log file.
qsizetype LoggedMessages()
{
    const QString dir = QFileInfo(LogFilePath(LogFileNameFor(KindChannel, QStringLiteral("#flood")))).path();
    qsizetype count = 0;
    for (const QFileInfo& file : QDir(dir).entryInfoList(QDir::Files)) {
        QFile f(file.filePath());
        if (f.open(QIODevice::ReadOnly))
            count += f.readAll().count("> message number ");
    }
    return count;
}

// The floor: the same burst read over loopback by the simplest client there is.
double FloorSeconds(const QByteArray& bytes)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(quint16(Wire->Port()));
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return -1;
    // The server serves one client at a time: let it take this one before the burst is queued.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    QFile log(QDir::temp().filePath(QStringLiteral("kelvo-floor.log")));
    if (!log.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return -1;
    const auto start = std::chrono::steady_clock::now();
    Wire->Send(bytes);
    QList<IrcMessage> kept;
    QByteArray partial;
    char buffer[65536];
    bool done = false;
    while (!done) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        partial.append(buffer, n);
        qsizetype from = 0, at;
        while ((at = partial.indexOf('\n', from)) >= 0) {
            const QString line = conn::DecodeLine(cp::Utf8, partial.mid(from, at - from));
            from = at + 1;
            if (line.startsWith(QLatin1String("PING :done"))) {
                done = true;
                break;
            }
            kept.append(IrcMessage::Parse(line));
            log.write(("[12:00] " + line + QLatin1Char('\n')).toUtf8());
        }
        partial.remove(0, from);
    }
    log.close();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ::close(fd);
    Wire->Drop();
    log.remove();
    return done ? seconds : -1;
}

void RunScenario(benchmark::State& state, const scenario::Scenario& s)
{
    long peakKb = 0;
    const QByteArray setup = s.Setup + "PING :ready\r\n";
    const QByteArray burst = s.Burst + "PING :done\r\n";
    const qsizetype loggedBefore = LoggedMessages();
    for (auto _ : state) {
        Client client;
        if (!client.Open()) {
            state.SkipWithError("the client did not register and join");
            return;
        }
        Wire->Send(setup);
        if (!Pump(120000, [] { return Wire->Seen("PONG ready") || Wire->Seen("PONG :ready"); })) {
            state.SkipWithError("no PONG ready");
            return;
        }
        Pump(50, [] { return false; });
        Wire->Forget();
        ResetPeakRss();
        const auto start = std::chrono::steady_clock::now();
        Wire->Send(burst);
        if (!Pump(600000, [] { return Wire->Seen("PONG done") || Wire->Seen("PONG :done"); })) {
            state.SkipWithError("no PONG done");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        peakKb = std::max(peakKb, std::max(StatusKb("VmHWM"), StatusKb("VmRSS")));
    }
    if (s.Messages > 0 && LoggedMessages() - loggedBefore != qsizetype(s.Messages) * qsizetype(state.iterations())) {
        state.SkipWithError("a message did not reach its log");
        return;
    }
    const double lines = double(s.Lines + 1);
    state.counters["lines_per_s"] = benchmark::Counter(lines * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["peak_rss_MB"] = double(peakKb) / 1024.0;
    const double floor = FloorSeconds(burst);
    if (floor > 0)
        state.counters["floor_lines_per_s"] = lines / floor;
    malloc_trim(0);
}

} // namespace

int main(int argc, char** argv)
{
    return RunFloodBenchmarks(argc, argv, [] {
        for (const scenario::Scenario& s : scenario::All(Nick))
            benchmark::RegisterBenchmark(s.Name, [s](benchmark::State& state) { RunScenario(state, s); })
                ->UseManualTime()
                ->Iterations(3)
                ->Unit(benchmark::kMillisecond);
    });
}
