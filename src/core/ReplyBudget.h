#pragma once
// How many automatic replies (CTCP answers and any other NOTICE the client sends by itself) may
// go out: a few per nick and a few more in all within a sliding window, so that a flood of
// requests cannot make the client flood the server. Holds only the replies it allowed, so its
// memory stays bounded whatever arrives. Pure: the caller passes the time and a folded nick.
#include <QString>
#include <cstdint>
#include <deque>
#include <utility>

struct ReplyLimits {
    int PerNick = 3;
    int Total = 10;
    int WindowMs = 10000;
};

class CReplyBudget {
public:
    using Limits = ReplyLimits;
    enum class Verdict { Allowed, Dropped, DroppedAgain };

    explicit CReplyBudget(const Limits& limits = Limits());

    // Allowed counts the reply. Dropped is the refusal to mention: the first within a window,
    // whichever nick it is (a flood from many nicks gets one mention); DroppedAgain any other.
    Verdict Ask(const QString& foldedNick, int64_t nowMs);
    // A request refused for a reason of the caller's (no room in the pace): not counted, but
    // mentioned as Ask's refusals are.
    Verdict Refuse(int64_t nowMs);

private:
    Limits Config;
    std::deque<std::pair<int64_t, QString>> Sent; // allowed replies in the window, oldest first
    bool Mentioned = false;
    int64_t MentionedAt = 0;
};
