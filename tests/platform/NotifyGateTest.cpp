// Desktop notifications coalesced: one per source per few seconds, a bound per minute in all,
// the rest counted into the next one of their source.
#include "platform/Notify.h"

#include <gtest/gtest.h>

namespace {

struct Offer {
    qint64 At;
    int Source;
    const char* Text;
};

TEST(NotifyGate, FloodsGiveAFewNotificationsThatCountTheRest)
{
    const int a = 0, b = 0;
    const void* sources[] = {&a, &b};
    const struct {
        const char* Description;
        std::vector<Offer> Offers;
        qint64 DueAt; // Due asked at this time after the offers
        QStringList Shown, Due;
        qint64 Next; // NextDueMs then
    } cases[] = {
        {"one alone", {{0, 0, "hi"}}, 60000, {"hi"}, {}, -1},
        {"a burst from one window: the first, then the newest counting the rest",
         {{0, 0, "one"}, {10, 0, "two"}, {20, 0, "three"}, {4000, 0, "four"}},
         5000,
         {"one"},
         {"four\n(2 more)"},
         -1},
        {"asked too early, nothing is due", {{0, 0, "one"}, {10, 0, "two"}}, 4999, {"one"}, {}, 5000},
        {"one held back alone shows as it was", {{0, 0, "one"}, {10, 0, "two"}}, 5000, {"one"}, {"two"}, -1},
        {"two windows each have their own pace",
         {{0, 0, "a1"}, {1, 1, "b1"}, {2, 0, "a2"}, {3, 1, "b2"}},
         5003,
         {"a1", "b1"},
         {"a2", "b2"},
         -1},
        {"a window that rested notifies at once", {{0, 0, "one"}, {5000, 0, "two"}}, 60000, {"one", "two"}, {}, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Description);
        CNotifyGate gate;
        QStringList shown;
        for (const Offer& offer : c.Offers) {
            CNotifyGate::Shown out;
            if (gate.Offer(sources[offer.Source], QStringLiteral("t"), QString::fromUtf8(offer.Text), offer.At, &out))
                shown.append(out.Text);
        }
        EXPECT_EQ(shown, c.Shown);
        QStringList due;
        for (const CNotifyGate::Shown& out : gate.Due(c.DueAt))
            due.append(out.Text);
        EXPECT_EQ(due, c.Due);
        EXPECT_EQ(gate.NextDueMs(), c.Next);
    }
}

TEST(NotifyGate, ElevenThousandMentionsInManyWindowsStayWithinTheMinutesBound)
{
    CNotifyGate gate(NotifyLimits{5000, 12});
    std::vector<int> windows(200);
    int shown = 0;
    // 11,000 mentions over ten seconds, spread over 200 windows.
    for (int i = 0; i < 11000; ++i) {
        CNotifyGate::Shown out;
        shown += gate.Offer(&windows[size_t(i % 200)], QStringLiteral("t"), QStringLiteral("m"), i, &out) ? 1 : 0;
    }
    EXPECT_EQ(shown, 12);
    // What the timer shows as each turn comes, for the rest of the first minute.
    for (qint64 now = 11000; now < 60000; now += 100)
        shown += int(gate.Due(now).size());
    EXPECT_EQ(shown, 12) << "the minute's bound holds for the counted ones too";
    EXPECT_EQ(gate.NextDueMs(), 60000);
    // The minute's first notifications leave it one by one, and as many counted ones follow.
    const QList<CNotifyGate::Shown> next = gate.Due(60011);
    ASSERT_EQ(next.size(), 12);
    EXPECT_TRUE(next[0].Text.contains(QStringLiteral("more)")));
}

} // namespace
