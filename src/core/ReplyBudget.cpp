#include "core/ReplyBudget.h"

#include <algorithm>

CReplyBudget::CReplyBudget(const Limits& limits)
    : Config(limits)
{
}

CReplyBudget::Verdict CReplyBudget::Ask(const QString& foldedNick, int64_t nowMs)
{
    while (!Sent.empty() && nowMs - Sent.front().first >= Config.WindowMs)
        Sent.pop_front();
    // A clock that went back: what was counted stays counted, but no longer than a window.
    while (!Sent.empty() && Sent.front().first > nowMs + Config.WindowMs)
        Sent.pop_front();
    const auto toNick = std::count_if(Sent.begin(), Sent.end(),
                                      [&](const auto& reply) { return reply.second == foldedNick; });
    if (int(Sent.size()) >= Config.Total || toNick >= Config.PerNick)
        return Refuse(nowMs);
    Sent.emplace_back(nowMs, foldedNick);
    return Verdict::Allowed;
}

CReplyBudget::Verdict CReplyBudget::Refuse(int64_t nowMs)
{
    // A clock that went back starts a new window.
    if (Mentioned && nowMs >= MentionedAt && nowMs - MentionedAt < Config.WindowMs)
        return Verdict::DroppedAgain;
    Mentioned = true;
    MentionedAt = nowMs;
    return Verdict::Dropped;
}
