#pragma once
// What the files of CNetSocket share: the clock its waits and deadlines run on; internal to net/.
#include <chrono>

namespace net {

// Waits are cut into steps so that a Close from another thread is noticed quickly.
constexpr int WaitStepMs = 50;

inline long long NowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

inline long long DeadlineAfter(int milliseconds)
{
    return milliseconds > 0 ? NowMs() + milliseconds : 0;
}

// The deadline of one step: its own limit, or the whole connect's when that comes first.
inline long long StepDeadline(int milliseconds, long long overall)
{
    long long deadline = DeadlineAfter(milliseconds);
    if (overall && (!deadline || overall < deadline))
        deadline = overall;
    return deadline;
}

} // namespace net
