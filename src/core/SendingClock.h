#pragma once
// The clock that paces outgoing lines and counts automatic replies, in milliseconds. Tests can
// freeze it and move it on by hand, so nothing waits for real seconds.
#include <cstdint>

int64_t SendingClockMs();

// While frozen, nobody can say when a held line's turn comes: waits must stay short.
bool SendingClockFrozen();

void FreezeSendingClockForTests(int64_t ms);
void AdvanceSendingClockForTests(int64_t ms);
void UnfreezeSendingClockForTests();
