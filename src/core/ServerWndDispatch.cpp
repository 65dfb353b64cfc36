// Placeholder until the dispatcher lands.
#include "core/ServerWnd.h"

#include "display/ConversationWnd.h"

MessagePrefix ParsePrefix(const QString&) { return {}; }

void CServerWnd::DispatchLine(const QString& line)
{
    if (DebugWnd)
        DebugWnd->AddLine(QStringLiteral("[<<] ") + line, Settings.ForegroundColor);
}
