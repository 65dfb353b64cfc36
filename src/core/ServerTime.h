#pragma once
// The IRCv3 server-time tag: "2011-10-19T16:40:51.620Z", always UTC.
#include <QDateTime>
#include <QString>

// The instant the tag names; an invalid QDateTime when the text is not such a time.
QDateTime ParseServerTime(const QString& text);
