#pragma once
#include <QString>

// "yyyy.mm.dd" of this build.
QString GetBuildVersion();
// The same rule for any date text of the form "Mmm dd yyyy" (the day may start with a space).
QString BuildVersionFromDate(const QString& date);
