// Received lines into one long-lived server window: every input goes on where the last one left
// off (channels joined, members, queries, prefixes, modes), so growth across lines can be found.
// The window starts over after a bounded total of lines or bytes. No crash, no hang, the window
// list keeps its invariants and the session's sets stay within their bounds.
#include "FuzzSupport.h"
#include "config/Settings.h"
#include "core/Channel.h"
#include "display/ConversationWnd.h"
#include "ui/ServerWnd.h"

#include <QWidget>
#include <cstdlib>

namespace {

class NullSink : public ILineSink {
public:
    bool WriteLine(const QByteArray&) override { return true; }
};

// How much one window takes before it starts over: enough to build up state, bounded so a run
// measures growth rather than the fuzzer's own time.
constexpr qsizetype LinesPerSession = 50000;
constexpr qsizetype BytesPerSession = 8 * 1024 * 1024;
// Far above what the client keeps for a sane server, far below what leaks would reach.
constexpr int WindowBound = 5000;

struct Session {
    QWidget Stack;
    NullSink Sink;
    CServerWnd* Server = nullptr;
    qsizetype Lines = 0, Bytes = 0;

    Session()
    {
        Stack.resize(240, 320);
        Server = new CServerWnd(&Stack, nullptr);
        Server->Session.LineSink = &Sink;
        Server->OnCreate();
        Server->DispatchLine(QStringLiteral(":srv 001 me :Welcome"));
    }
    ~Session()
    {
        Server->Session.LineSink = nullptr;
        Server->OnDestroy();
        delete Server;
    }
};

// Never destroyed at exit: by then the application and its widgets are going, and a window's
// teardown would run on a dead event loop (the fuzzer exits from inside a run). Reachable, so
// no leak is reported.
Session* g_session = nullptr;

void CheckInvariants(CServerWnd* server)
{
    if (server->Windows.GetCount() < 2 || server->Windows.GetAt(0)->Name != QStringLiteral("Debug"))
        abort();
    if (server->Windows.GetCount() > WindowBound)
        abort();
    for (int i = 0; i < server->Windows.GetCount(); ++i)
        for (int j = i + 1; j < server->Windows.GetCount() && j < i + 64; ++j)
            if (SameName(server->Windows.GetAt(i)->Name, server->Windows.GetAt(j)->Name, server->Session.CaseMap))
                abort();
    if (server->VisibleIndex < 0 || server->VisibleIndex >= server->Windows.GetCount())
        abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FuzzInitApplication();
    Settings = CSettings();
    Settings.Logging = 0; // the log files are not under test here, and would grow without end
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!g_session || g_session->Lines >= LinesPerSession || g_session->Bytes >= BytesPerSession) {
        delete g_session;
        g_session = new Session;
    }
    CServerWnd* server = g_session->Server;
    const QString text = QString::fromUtf8(FuzzBytes(data, size));
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        server->DispatchLine(line.trimmed());
        ++g_session->Lines;
    }
    g_session->Bytes += qsizetype(size);
    // Batches end as the reader's would: settled state is checked, not a line half applied.
    server->Session.OnLinesQueued();
    CheckInvariants(server);
    return 0;
}
