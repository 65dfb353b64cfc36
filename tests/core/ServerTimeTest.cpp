/*
 * Checks that ParseServerTime reads ISO 8601 times ending in Z, with or without milliseconds, and
 * returns an invalid QDateTime for the malformed texts in the table.
 */
#include "core/ServerTime.h"

#include <gtest/gtest.h>

TEST(ServerTime, Reading)
{
    const struct {
        const char* Text;
        qint64 Msecs; // -1: not a time
    } cases[] = {
        {"2011-10-19T16:40:51.620Z", 1319042451620},
        {"2011-10-19T16:40:51Z", 1319042451000},
        {"1970-01-01T00:00:00.000Z", 0},
        {"2011-10-19T16:40:51.620", -1},
        {"2011-10-19 16:40:51.620Z", -1},
        {"2011-13-19T16:40:51.620Z", -1},
        {"yesterday", -1},
        {"", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        const QDateTime t = ParseServerTime(QString::fromLatin1(c.Text));
        // Zero milliseconds is a valid time, the epoch itself, so only negative values mark a
        // refusal.
        if (c.Msecs < 0)
            EXPECT_FALSE(t.isValid());
        else
            EXPECT_EQ(t.toMSecsSinceEpoch(), c.Msecs);
    }
}
