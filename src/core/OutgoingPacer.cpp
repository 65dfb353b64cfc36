/*
 * Keeps a balance of milliseconds that grows with the clock the caller passes and shrinks by the
 * cost of each non-urgent line. Push settles the balance first, then hands the line back, queues
 * it or refuses it. Release later drains the queue from the front by the same arithmetic. No timer
 * runs here, so the caller has to come back, and MsUntilRelease says when that is worth doing.
 */
#include "core/OutgoingPacer.h"

#include <algorithm>

COutgoingPacer::COutgoingPacer(const Limits& limits)
    : Config(limits)
    , Credit(int64_t(limits.Burst) * limits.IntervalMs)
{
}

int64_t COutgoingPacer::Cost(qsizetype bytes) const
{
    // With the defaults 100 bytes cost 2000 ms, the same as 256, while 384 bytes cost 2000 * 384 /
    // 256 = 3000.
    const int64_t counted = std::max<int64_t>(bytes, Config.BytesPerLine);
    return int64_t(Config.IntervalMs) * counted / std::max(1, Config.BytesPerLine);
}

void COutgoingPacer::Refill(int64_t nowMs)
{
    // The bucket is full from construction, so the first call only sets the clock.
    if (!Started) {
        Started = true;
        Last = nowMs;
        return;
    }
    // A clock that goes back gives nothing and takes nothing.
    if (nowMs > Last)
        Credit = std::min<int64_t>(Credit + (nowMs - Last), int64_t(Config.Burst) * Config.IntervalMs);
    Last = std::max(Last, nowMs);
}

COutgoingPacer::Outcome COutgoingPacer::Push(const QByteArray& line, bool urgent, int64_t nowMs, QByteArray* ready)
{
    if (Config.IntervalMs <= 0) {
        ready->append(line);
        return Outcome::Ready;
    }
    Refill(nowMs);
    const int64_t cost = Cost(line.size());
    // A PONG or QUIT is rare and must not wait; it leaves the user's burst as it was.
    if (urgent) {
        ready->append(line);
        return Outcome::Ready;
    }
    // Credit alone is not enough: a short line must not overtake a longer one still waiting.
    if (Held.empty() && Credit >= cost) {
        Credit -= cost;
        ready->append(line);
        return Outcome::Ready;
    }
    if (HeldSize + line.size() > Config.HeldLimit)
        return Outcome::Refused;
    Held.push_back(line);
    HeldSize += line.size();
    return Outcome::Held;
}

bool COutgoingPacer::CanSendNow(qsizetype bytes, int64_t nowMs)
{
    if (Config.IntervalMs <= 0)
        return true;
    Refill(nowMs);
    return Held.empty() && Credit >= Cost(bytes);
}

void COutgoingPacer::Release(int64_t nowMs, QByteArray* ready)
{
    if (Held.empty())
        return;
    Refill(nowMs);
    while (!Held.empty()) {
        const int64_t cost = Cost(Held.front().size());
        if (Credit < cost)
            return;
        Credit -= cost;
        HeldSize -= Held.front().size();
        ready->append(Held.front());
        Held.pop_front();
    }
    // Reached only once the queue is empty, so a partial release does not repeat the notices.
    Announced = false;
    RefusalAnnounced = false;
}

int64_t COutgoingPacer::MsUntilRelease(int64_t nowMs) const
{
    if (Held.empty())
        return -1;
    // Refill's sum worked out again without storing it, since this method is const.
    const int64_t gained = Started && nowMs > Last ? nowMs - Last : 0;
    const int64_t credit = std::min<int64_t>(Credit + gained, int64_t(Config.Burst) * Config.IntervalMs);
    return std::max<int64_t>(0, Cost(Held.front().size()) - credit);
}

bool COutgoingPacer::TakeHoldNotice()
{
    if (Held.empty() || Announced)
        return false;
    Announced = true;
    return true;
}

bool COutgoingPacer::TakeRefusalNotice()
{
    if (RefusalAnnounced)
        return false;
    RefusalAnnounced = true;
    return true;
}
