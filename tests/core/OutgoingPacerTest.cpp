// The pace of outgoing lines, on a clock the test moves by hand.
#include "core/OutgoingPacer.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

struct Step {
    int64_t At;      // ms
    // Each case's times only stay or grow, and both kinds of step release what is due first, so a
    // Push meets a pacer already brought up to that moment.
    QByteArray Line; // empty: only release what is due
    bool Urgent;
    QByteArray Out;  // what is written by this step, in order
};

struct PacerCase {
    const char* What;
    std::vector<Step> Steps;
};

QByteArray Short(char c)
{
    // Twelve bytes cost 2000 * 12 / 256 = 93 ms by size, far below one interval, so the cases
    // below count such a line as a whole interval of 2000 ms: five use up the burst of 10000.
    return QByteArray(10, c) + "\r\n";
}

TEST(OutgoingPacer, BurstThenOneLineEveryInterval)
{
    // Seven lines, because five fill the burst; f and g are the ones that have to wait.
    const QByteArray a = Short('a'), b = Short('b'), c = Short('c'), d = Short('d'), e = Short('e'), f = Short('f'),
                     g = Short('g');
    const QByteArray pong = "PONG x\r\n";
    // No line end is added, so the cost is worked out from exactly 500 bytes.
    const QByteArray big(500, 'L');
    const PacerCase cases[] = {
        {"five go at once, the sixth waits one interval",
         {{0, a, false, a}, {0, b, false, b}, {0, c, false, c}, {0, d, false, d}, {0, e, false, e},
          {0, f, false, {}}, {1999, {}, false, {}}, {2000, {}, false, f}}},
        {"held lines keep their order and follow one per interval",
         {{0, a, false, a}, {0, b, false, b}, {0, c, false, c}, {0, d, false, d}, {0, e, false, e},
          {0, f, false, {}}, {0, g, false, {}}, {2000, {}, false, f}, {3999, {}, false, {}}, {4000, {}, false, g}}},
        {"an urgent line goes ahead of held ones and leaves the pace as it was",
         {{0, a, false, a}, {0, b, false, b}, {0, c, false, c}, {0, d, false, d}, {0, e, false, e},
          {0, f, false, {}}, {10, pong, true, pong}, {1999, {}, false, {}}, {2000, {}, false, f}}},
        {"urgent lines do not use up the burst",
         {{0, pong, true, pong}, {0, pong, true, pong}, {0, pong, true, pong}, {0, a, false, a}, {0, b, false, b},
          {0, c, false, c}, {0, d, false, d}, {0, e, false, e}, {0, f, false, {}}}},
        {"a new line waits behind held ones",
         {{0, a, false, a}, {0, b, false, b}, {0, c, false, c}, {0, d, false, d}, {0, e, false, e},
          {0, f, false, {}}, {1000, g, false, {}}, {2000, {}, false, f}, {3999, {}, false, {}},
          {4000, {}, false, g}}},
        // 500 bytes cost 2000 * 500 / 256 = 3906 ms: two leave 2188 of the 10000.
        {"a long line costs in proportion to its bytes",
         {{0, big, false, big}, {0, big, false, big}, {0, big, false, {}}, {1717, {}, false, {}},
          {1718, {}, false, big}}},
        {"an idle spell refills no more than the burst",
         {{0, a, false, a}, {100000, b, false, b}, {100000, c, false, c}, {100000, d, false, d},
          {100000, e, false, e}, {100000, f, false, f}, {100000, g, false, {}}}},
    };
    for (const PacerCase& pc : cases) {
        SCOPED_TRACE(pc.What);
        // A new pacer for each case, so it starts with a full burst and nothing held.
        COutgoingPacer pacer;
        for (size_t i = 0; i < pc.Steps.size(); ++i) {
            const Step& s = pc.Steps[i];
            SCOPED_TRACE(i);
            QByteArray out;
            if (s.Line.isEmpty())
                pacer.Release(s.At, &out);
            else {
                // Release comes before Push, so a held line that is due by now goes out ahead of
                // the new one.
                pacer.Release(s.At, &out);
                pacer.Push(s.Line, s.Urgent, s.At, &out);
            }
            EXPECT_EQ(out, s.Out);
            // The reader sleeps for the wait it is told: the first held line goes at its end, not before.
            const int64_t wait = pacer.MsUntilRelease(s.At);
            // A negative wait means nothing is held; zero means a held line may go now.
            EXPECT_EQ(wait < 0, pacer.HeldLines() == 0);
            if (wait > 0) {
                // The probes run on copies, so that trying a later time leaves the pacer of the
                // case untouched. After f is held at 0 the wait is 2000: the copy released at 1999
                // writes nothing, the one released at 2000 writes f.
                COutgoingPacer early = pacer;
                QByteArray none;
                early.Release(s.At + wait - 1, &none);
                EXPECT_TRUE(none.isEmpty()) << "released before the wait was up";
            }
            if (wait >= 0) {
                COutgoingPacer due = pacer;
                QByteArray some;
                due.Release(s.At + wait, &some);
                EXPECT_FALSE(some.isEmpty()) << "nothing released when the wait was up";
            }
        }
    }
}

// Push and Release append to the same buffer, so it ends up as the whole wire in order. Five lines
// go at once and the other 45 need 45 * 2000 = 90000 ms, which the loop up to 100000 covers.
TEST(OutgoingPacer, FiftyLinesAllArriveInOrder)
{
    COutgoingPacer pacer;
    QByteArray out;
    for (int i = 0; i < 50; ++i)
        pacer.Push(QByteArray::number(i) + "\r\n", false, 0, &out);
    for (int64_t t = 0; t <= 50 * 2000; t += 500)
        pacer.Release(t, &out);
    QByteArray expected;
    for (int i = 0; i < 50; ++i)
        expected += QByteArray::number(i) + "\r\n";
    EXPECT_EQ(out, expected);
    EXPECT_EQ(pacer.HeldLines(), 0);
}

TEST(OutgoingPacer, TheHoldIsAnnouncedOncePerSpell)
{
    COutgoingPacer pacer;
    QByteArray out;
    EXPECT_FALSE(pacer.TakeHoldNotice()) << "nothing held yet";
    // Five of the eight go with the burst and three are held, which starts a spell.
    for (int i = 0; i < 8; ++i)
        pacer.Push("x\r\n", false, 0, &out);
    EXPECT_TRUE(pacer.TakeHoldNotice());
    EXPECT_FALSE(pacer.TakeHoldNotice());
    // A minute is enough for the three held lines to go, which ends the first spell. At most five
    // of the next eight fit the burst, so lines are held again.
    pacer.Release(60000, &out);
    for (int i = 0; i < 8; ++i)
        pacer.Push("x\r\n", false, 60000, &out);
    EXPECT_TRUE(pacer.TakeHoldNotice()) << "a new spell of holding is told again";
}

TEST(OutgoingPacer, HeldLinesAreBounded)
{
    PacerLimits limits;
    limits.HeldLimit = 1000;
    COutgoingPacer pacer(limits);
    QByteArray out;
    // A hundred bytes still cost one interval, as 2000 * 100 / 256 = 781 is less than 2000.
    const QByteArray line(100, 'z');
    int refused = 0;
    for (int i = 0; i < 100; ++i)
        refused += pacer.Push(line, false, 0, &out) == COutgoingPacer::Outcome::Refused;
    EXPECT_LE(pacer.HeldBytes(), 1000);
    // Five go with the burst and ten fill the 1000 bytes exactly, so a line that just reaches the
    // limit is still taken and 85 are refused.
    EXPECT_EQ(refused, 100 - 5 - 10);
    // Urgent lines are never refused.
    EXPECT_EQ(pacer.Push("PONG x\r\n", true, 0, &out), COutgoingPacer::Outcome::Ready);
}

TEST(OutgoingPacer, NoIntervalMeansNoPacing)
{
    PacerLimits limits;
    limits.IntervalMs = 0;
    COutgoingPacer pacer(limits);
    QByteArray out;
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(pacer.Push("x\r\n", false, 0, &out), COutgoingPacer::Outcome::Ready);
    // A hundred lines of three bytes were all written at time 0.
    EXPECT_EQ(out.size(), 300);
}

} // namespace
