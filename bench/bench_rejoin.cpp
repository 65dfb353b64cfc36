// Sixteen channels joined after a welcome on a real ngircd on loopback: the time from the
// welcome (the session registered) to the last of the sixteen channel windows open, the server's
// JOIN echoes handled. The channels go out in one JOIN line, so no pacing holds any of them.
//   BM_JoinAfterWelcome/16: target under 3 s; the lines are not spaced 2 s apart.
#include "BenchMain.h"
#include "NgircdServer.h"
#include "config/Settings.h"
#include "ui/ServerWnd.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QWidget>
#include <chrono>
#include <memory>
#include <thread>

namespace {

std::unique_ptr<NgircdServer> g_server;

bool Pump(int timeoutMs, const std::function<bool()>& pred)
{
    QElapsedTimer timer;
    timer.start();
    while (!pred()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

void BM_JoinAfterWelcome(benchmark::State& state)
{
    const int count = int(state.range(0));
    QStringList channels;
    for (int i = 0; i < count; ++i)
        channels.append(QStringLiteral("#rejoin%1").arg(i));
    QWidget stack;
    stack.resize(240, 320);
    Settings.Server = QStringLiteral("127.0.0.1");
    Settings.ServerPort = g_server->Port();
    Settings.ServerSecure = 0;
    Settings.Nick[0] = QStringLiteral("rejoiner");
    Settings.Channels = channels.join(QStringLiteral(", "));
    Settings.Logging = 0;
    auto* server = new CServerWnd(&stack);
    server->OnCreate();
    for (auto _ : state) {
        server->StartConnection();
        if (!Pump(10000, [&] { return server->Session.Registered; })) {
            state.SkipWithError("no welcome");
            break;
        }
        QElapsedTimer since;
        since.start();
        const bool all = Pump(10000, [&] {
            for (const QString& channel : channels)
                if (!server->FindChannel(channel))
                    return false;
            return true;
        });
        state.SetIterationTime(double(since.nsecsElapsed()) / 1e9);
        if (!all) {
            state.SkipWithError("not every channel was joined");
            break;
        }
        server->CloseConnection();
        for (const QString& channel : channels)
            server->CloseWindowByName(channel);
        // The server lets the nick go before the next registration.
        Pump(300, [] { return false; });
    }
    server->OnDestroy();
    delete server;
}
BENCHMARK(BM_JoinAfterWelcome)->Arg(16)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char** argv)
{
    return RunBenchmarks(
        argc, argv,
        [] {
            NgircdServer::Options options;
            options.ExtraLimits = "MaxJoins = 0\n"; // ngircd's default is 10 channels a user
            g_server = std::make_unique<NgircdServer>(options);
            return g_server->Started();
        },
        [] { g_server.reset(); });
}
