/*
 * Serves steady-clock milliseconds, or a hand-set value while the frozen flag is up.
 */
#include "core/SendingClock.h"

#include <atomic>
#include <chrono>

namespace {
std::atomic<bool> Frozen{false};
std::atomic<int64_t> FrozenMs{0};
} // namespace

int64_t SendingClockMs()
{
    if (Frozen.load())
        return FrozenMs.load();
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

bool SendingClockFrozen()
{
    return Frozen.load();
}

void FreezeSendingClockForTests(int64_t ms)
{
    // Stored before the flag, so a reader seeing it set finds this time.
    FrozenMs = ms;
    Frozen = true;
}

void AdvanceSendingClockForTests(int64_t ms)
{
    // Unfrozen, this changes no reading.
    FrozenMs += ms;
}

void UnfreezeSendingClockForTests()
{
    Frozen = false;
}
