// Placeholder until the numeric replies land.
#include "core/ServerWnd.h"

void CServerWnd::DispatchNumeric(const MessagePrefix&, const QString&, const QString&) {}
void CServerWnd::DispatchCtcp(const MessagePrefix&, const QString&, const QString&) {}
