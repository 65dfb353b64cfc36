/*
 * Turns a "Mmm dd yyyy" date into a sortable dotted version by reading fixed columns.
 */
#include "util/BuildVersion.h"

#ifndef KELVO_BUILD_DATE
// Fixed when this source is compiled, so an incremental build that skips it keeps the older date.
#define KELVO_BUILD_DATE __DATE__
#endif

QString BuildVersionFromDate(const QString& date)
{
    // Short or odd texts read as if padded with spaces, so nothing outside the text is touched.
    const QString d = date.leftJustified(11, QLatin1Char(' '), true);
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // Stays 0, printed as 00, when no name matches exactly, case included.
    int month = 0;
    for (int i = 0; i < 12; ++i)
        if (d.left(3) == QLatin1String(months[i])) {
            month = i + 1;
            break;
        }
    auto digit = [](QChar c) { return c.unicode() - '0'; };
    // A blank tens column counts as 0: "Jan  5 2024" gives 0 * 10 + 5, hence 2024.01.05.
    const int day = (d[4] == QLatin1Char(' ') ? 0 : digit(d[4])) * 10 + digit(d[5]);
    const int year = d.mid(7, 4).toInt();
    return QString::asprintf("%04d.%02d.%02d", year, month, day);
}

QString GetBuildVersion()
{
    return BuildVersionFromDate(QStringLiteral(KELVO_BUILD_DATE));
}
