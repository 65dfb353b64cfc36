// A paste of 10,000 lines into a channel on a real paced connection (a loopback server that
// takes whatever comes): the UI thread's share from the paste to its return, i.e. cutting the
// text into lines, splitting each into messages that fit, showing (and logging) each as sent,
// the Debug echo, and queueing 5 lines for the wire and holding back the other 9,995.
//   BM_PasteQueued/10000/0: logging off: queueing and splitting, the window and Debug lines.
//   BM_PasteQueued/10000/1: logging on, as by default: each shown line also goes to the log.
// Target: under 50 ms for queueing and splitting.
#include "BenchMain.h"
#include "ScriptedServer.h"
#include "config/Settings.h"
#include "ui/ServerWnd.h"
#include "display/ConversationWnd.h"
#include "platform/System.h"
#include "ui/ChannelWnd.h"
#include "ui/InputEdit.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QWidget>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

namespace {

// Runs the client's event loop until pred holds; false after the timeout.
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

void BM_PasteQueued(benchmark::State& state)
{
    const int count = int(state.range(0));
    Settings.Logging = int(state.range(1));
    QStringList lines;
    for (int i = 0; i < count; ++i)
        lines.append(QStringLiteral("pasted line %1 of the log someone wanted to show").arg(i));
    QApplication::clipboard()->setText(lines.join(QStringLiteral("\r\n")));

    ScriptedServer wire;
    QWidget stack;
    stack.resize(240, 320);
    Settings.Server = QStringLiteral("127.0.0.1");
    Settings.ServerPort = wire.Port();
    Settings.ServerSecure = 0;
    auto* server = new CServerWnd(&stack);
    server->OnCreate();
    CInputEdit edit;
    edit.VisibleServer = [server] { return server; };
    for (auto _ : state) {
        state.PauseTiming();
        server->StartConnection();
        if (!Pump(10000, [&] { return server->IsConnected(); })) {
            state.SkipWithError("no connection");
            break;
        }
        server->OpenWindow(KindChannel, QStringLiteral("#paste"));
        server->SelectWindow(server->Windows.IndexOf(server->FindConversation(QStringLiteral("#paste"))));
        state.ResumeTiming();
        edit.OnPaste();
        state.PauseTiming();
        // The held lines are given up with the connection.
        server->CloseConnection();
        server->CloseWindowByName(QStringLiteral("#paste"));
        wire.ClearReceived();
        state.ResumeTiming();
    }
    server->OnDestroy();
    delete server;
}
BENCHMARK(BM_PasteQueued)
    ->Args({10000, 0})
    ->Args({10000, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(20);

} // namespace

int main(int argc, char** argv)
{
    return RunBenchmarks(argc, argv);
}
