#pragma once
// The clock that paces outgoing lines and counts automatic replies, in milliseconds. Tests can
// freeze it and move it on by hand, so nothing waits for real seconds.
#include <cstdint>

int64_t SendingClockMs();

void FreezeSendingClockForTests(int64_t ms);
void AdvanceSendingClockForTests(int64_t ms);
void UnfreezeSendingClockForTests();
