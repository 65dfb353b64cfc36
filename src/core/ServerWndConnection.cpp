// Placeholder until the reader thread lands: nothing connects yet.
#include "core/ServerWnd.h"

#include "display/ConversationWnd.h"
#include "platform/Codepage.h"

struct CServerWnd::Connection {};

void CServerWnd::StartConnection() {}
void CServerWnd::CloseConnection() {}

void CServerWnd::SendLine(const QString& text)
{
    if (!LineSink) {
        if (StatusWnd)
            StatusWnd->AddLine(QStringLiteral("Not connected!"), Settings.ForegroundColor);
        return;
    }
    if (DebugWnd)
        DebugWnd->AddLine(QStringLiteral("[>>] ") + (text.startsWith(QStringLiteral("PASS ")) ? QStringLiteral("PASS ") : text),
                          0x808080);
    QString line = text;
    if (!line.contains(QStringLiteral("\r\n")))
        line += QStringLiteral("\r\n");
    LineSink->WriteLine(EncodeText(Settings.Codepage, line));
}

void CServerWnd::OnLinesQueued() {}
void CServerWnd::OnServerClosed() { CloseConnection(); }
void CServerWnd::ReaderThread() {}
bool CServerWnd::ConnectAndRegister() { return false; }
void CServerWnd::ReadAvailable() {}
void CServerWnd::KeepAlive() {}
void CServerWnd::ReportToWindows(const QString&) {}
