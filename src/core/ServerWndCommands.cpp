// Placeholder until the command interpreter lands.
#include "core/ServerWnd.h"

void CServerWnd::ExecuteInput(const QString&, int) {}
