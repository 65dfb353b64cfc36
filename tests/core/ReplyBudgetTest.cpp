// The budget of automatic replies, on a clock the test moves by hand.
#include "core/ReplyBudget.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

using V = CReplyBudget::Verdict;

struct Ask {
    int64_t At;
    const char* Nick; // "": refused by the caller (Refuse)
    V Expected;
};

TEST(ReplyBudget, ThreePerNickTenInAllPerTenSeconds)
{
    struct Case {
        const char* What;
        std::vector<Ask> Asks;
    };
    const Case cases[] = {
        {"the fourth request of one nick is dropped, mentioned once",
         {{0, "bob", V::Allowed}, {1, "bob", V::Allowed}, {2, "bob", V::Allowed}, {3, "bob", V::Dropped},
          {4, "bob", V::DroppedAgain}}},
        {"another nick still gets its replies",
         {{0, "bob", V::Allowed}, {0, "bob", V::Allowed}, {0, "bob", V::Allowed}, {0, "bob", V::Dropped},
          {0, "eve", V::Allowed}}},
        {"the window slides: ten seconds after a reply there is room again",
         {{0, "bob", V::Allowed}, {5000, "bob", V::Allowed}, {6000, "bob", V::Allowed}, {9999, "bob", V::Dropped},
          {10000, "bob", V::Allowed}, {10001, "bob", V::DroppedAgain}}},
        {"ten in all, whoever asks",
         {{0, "a", V::Allowed}, {0, "b", V::Allowed}, {0, "c", V::Allowed}, {0, "d", V::Allowed},
          {0, "e", V::Allowed}, {0, "f", V::Allowed}, {0, "g", V::Allowed}, {0, "h", V::Allowed},
          {0, "i", V::Allowed}, {0, "j", V::Allowed}, {0, "k", V::Dropped}, {0, "l", V::DroppedAgain},
          {10000, "k", V::Allowed}}},
        {"refusals of several nicks between allowed replies are mentioned once per window",
         {{0, "bob", V::Allowed}, {0, "bob", V::Allowed}, {0, "bob", V::Allowed}, {0, "bob", V::Dropped},
          {0, "eve", V::Allowed}, {0, "eve", V::Allowed}, {0, "eve", V::Allowed}, {1, "eve", V::DroppedAgain},
          {2, "bob", V::DroppedAgain}, {10000, "bob", V::Allowed}, {10000, "bob", V::Allowed},
          {10000, "bob", V::Allowed}, {10000, "bob", V::Dropped}}},
        {"a refusal for the caller's reason is mentioned like the budget's own",
         {{0, "", V::Dropped}, {5, "bob", V::Allowed}, {6, "", V::DroppedAgain}}},
        {"a clock gone back starts a new window of mentions",
         {{50000, "", V::Dropped}, {40000, "", V::Dropped}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        CReplyBudget budget;
        for (size_t i = 0; i < c.Asks.size(); ++i) {
            SCOPED_TRACE(i);
            const Ask& ask = c.Asks[i];
            EXPECT_EQ(*ask.Nick ? budget.Ask(QString::fromLatin1(ask.Nick), ask.At) : budget.Refuse(ask.At), ask.Expected);
        }
    }
}

TEST(ReplyBudget, AFloodOfManyNicksIsBoundedAndRefused)
{
    CReplyBudget budget;
    int allowed = 0;
    for (int i = 0; i < 100000; ++i)
        allowed += budget.Ask(QStringLiteral("n%1").arg(i), i / 100) == V::Allowed;
    // 1000 ms of requests: ten fit in the window.
    EXPECT_EQ(allowed, 10);
}

} // namespace
