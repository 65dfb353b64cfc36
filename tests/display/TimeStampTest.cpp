// The stamp in front of each shown and logged line: a line of another day (history played back
// with server-time tags) carries its date, so the lines read in order.
#include "core/ServerTime.h"
#include "display/TextLine.h"

#include <gtest/gtest.h>

namespace {

struct StampCase {
    const char* Description;
    LocalTime Time;
    QString Expected;
};

TEST(TimeStamp, ALineOfAnotherDayShowsItsDate)
{
    const LocalTime today{2026, 12, 26, 10, 0, 0, 0};
    const StampCase cases[] = {
        {"today: the time alone", {2026, 12, 26, 9, 5, 7, 0}, QStringLiteral("[09:05:07] ")},
        {"yesterday late: the date too", {2026, 12, 25, 23, 59, 58, 0}, QStringLiteral("[2026-12-25 23:59:58] ")},
        {"another year", {2025, 12, 26, 9, 5, 7, 0}, QStringLiteral("[2025-12-26 09:05:07] ")},
        {"no date known", {0, 0, 0, 1, 2, 3, 0}, QStringLiteral("[01:02:03] ")},
    };
    for (const StampCase& c : cases) {
        SCOPED_TRACE(c.Description);
        QString out;
        AppendTimeStamp(out, c.Time, today);
        EXPECT_EQ(out, c.Expected);
    }
}

TEST(TimeStamp, AServerTimeTagKeepsItsDate)
{
    CScopedLineTime sentAt(ParseServerTime(QStringLiteral("2020-01-02T03:04:05.678Z")));
    const LocalTime line = GetLineTime();
    QString out;
    AppendTimeStamp(out, line); // TZ=UTC
    EXPECT_EQ(out, QStringLiteral("[2020-01-02 03:04:05] "));
}

} // namespace
