#pragma once
// Texts of the event lines shown in conversation windows. They pick no colour and no window.
#include <QString>

QString FormatPrivmsg(const QString& nick, const QString& text);
QString FormatAction(const QString& nick, const QString& text);
// userHost is the sender's "user@host"; it is shown while ShowUserHost is set.
QString FormatJoin(const QString& nick, const QString& userHost, const QString& channel);
QString FormatPart(const QString& nick, const QString& userHost, const QString& channel, const QString& reason);
QString FormatQuit(const QString& nick, const QString& userHost, const QString& reason);
// The kicker comes first, but the kicked nick is written first.
QString FormatKick(const QString& kicker, const QString& kicked, const QString& reason);
QString FormatNickChange(const QString& oldNick, const QString& newNick);
QString FormatModeChange(const QString& who, const QString& changes);
QString FormatTopicChange(const QString& nick, const QString& topic);
QString FormatTopicIs(const QString& topic);
QString FormatTopicSetBy(const QString& who, const QString& timeText);
QString FormatInvite(const QString& nick, const QString& channel);
QString FormatNotifyOn(const QString& nick);
QString FormatNotifyOff(const QString& nick);
