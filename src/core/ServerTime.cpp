#include "core/ServerTime.h"

QDateTime ParseServerTime(const QString& text)
{
    // Only the form the tag uses: date, 'T', time with optional fraction, 'Z'.
    if (text.size() < 20 || text.size() > 40 || !text.endsWith(QLatin1Char('Z')) || text.at(10) != QLatin1Char('T'))
        return QDateTime();
    QDateTime t = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!t.isValid())
        return QDateTime();
    return t.toUTC();
}
