// Arbitrary received lines, several per input, into a server window with Debug, Status, a
// channel and a query: no crash, no hang, and the window list keeps its invariants.
#include "FuzzSupport.h"
#include "config/Settings.h"
#include "ui/ServerWnd.h"
#include "display/ConversationWnd.h"
#include "ui/ChannelWnd.h"

#include <QStringList>
#include <QWidget>
#include <cstdlib>

namespace {
class NullSink : public ILineSink {
public:
    bool WriteLine(const QByteArray&) override { return true; }
};
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FuzzInitApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Settings = CSettings();
    Settings.Logging = 0; // the log files are not under test here, and would grow without end
    QWidget stack;
    stack.resize(240, 320);
    NullSink sink;
    auto* server = new CServerWnd(&stack, nullptr);
    server->Session.LineSink = &sink;
    server->OnCreate();
    server->DispatchLine(QStringLiteral(":me!u@h JOIN #chan"));
    server->DispatchLine(QStringLiteral(":srv 353 me = #chan :@op +voice plain"));
    server->DispatchLine(QStringLiteral(":srv 366 me #chan :End"));
    server->DispatchLine(QStringLiteral(":bob!u@h PRIVMSG me :hi"));

    const QString text = QString::fromUtf8(FuzzBytes(data, size));
    for (const QString& line : text.split(QLatin1Char('\n')))
        server->DispatchLine(line.trimmed());

    // Debug and Status stay at the front, names stay unique.
    if (server->Windows.GetCount() < 2 || server->Windows.GetAt(0)->Name != QStringLiteral("Debug"))
        abort();
    for (int i = 0; i < server->Windows.GetCount(); ++i)
        for (int j = i + 1; j < server->Windows.GetCount(); ++j)
            if (SameName(server->Windows.GetAt(i)->Name, server->Windows.GetAt(j)->Name, server->Session.CaseMap))
                abort();
    if (server->VisibleIndex < 0 || server->VisibleIndex >= server->Windows.GetCount())
        abort();
    server->Session.LineSink = nullptr;
    server->OnDestroy();
    delete server;
    return 0;
}
