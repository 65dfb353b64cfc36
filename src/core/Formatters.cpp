#include "core/Formatters.h"

#include "config/Settings.h"

namespace {

QString Sender(const QString& nick, const QString& userHost)
{
    QString line = QStringLiteral("* ") + nick;
    if (Settings.ShowUserHost != 0)
        line += QStringLiteral(" (") + userHost + QLatin1Char(')');
    return line;
}

// An empty reason adds nothing, not even the space.
QString Reason(const QString& reason)
{
    if (reason.isEmpty())
        return QString();
    return QStringLiteral(" (") + reason + QLatin1Char(')');
}

} // namespace

QString FormatPrivmsg(const QString& nick, const QString& text)
{
    // In one buffer: this runs for every channel line.
    QString line;
    line.reserve(nick.size() + text.size() + 3);
    line += QLatin1Char('<');
    line += nick;
    line += QLatin1String("> ");
    line += text;
    return line;
}

QString FormatAction(const QString& nick, const QString& text)
{
    return QStringLiteral("* ") + nick + QLatin1Char(' ') + text;
}

QString FormatJoin(const QString& nick, const QString& userHost, const QString& channel)
{
    return Sender(nick, userHost) + QStringLiteral(" has joined ") + channel;
}

QString FormatPart(const QString& nick, const QString& userHost, const QString& channel, const QString& reason)
{
    return Sender(nick, userHost) + QStringLiteral(" has left ") + channel + Reason(reason);
}

QString FormatQuit(const QString& nick, const QString& userHost, const QString& reason)
{
    return Sender(nick, userHost) + QStringLiteral(" has quit IRC") + Reason(reason);
}

QString FormatKick(const QString& kicker, const QString& kicked, const QString& reason)
{
    return QStringLiteral("* ") + kicked + QStringLiteral(" was kicked by ") + kicker + Reason(reason);
}

QString FormatNickChange(const QString& oldNick, const QString& newNick)
{
    return QStringLiteral("* ") + oldNick + QStringLiteral(" is now known as ") + newNick;
}

QString FormatModeChange(const QString& who, const QString& changes)
{
    return QStringLiteral("* ") + who + QStringLiteral(" sets mode: ") + changes;
}

QString FormatTopicChange(const QString& nick, const QString& topic)
{
    return QStringLiteral("* ") + nick + QStringLiteral(" sets topic to '") + topic + QLatin1Char('\'');
}

QString FormatTopicIs(const QString& topic)
{
    return QStringLiteral("* Topic is '") + topic + QLatin1Char('\'');
}

QString FormatTopicSetBy(const QString& who, const QString& timeText)
{
    return QStringLiteral("* Set by ") + who + QStringLiteral(" at ") + timeText;
}

QString FormatInvite(const QString& nick, const QString& channel)
{
    return QStringLiteral("* ") + nick + QStringLiteral(" has invited you to ") + channel;
}

QString FormatNotifyOn(const QString& nick)
{
    return QStringLiteral("* ") + nick + QStringLiteral(" has connected IRC");
}

QString FormatNotifyOff(const QString& nick)
{
    return QStringLiteral("* ") + nick + QStringLiteral(" has left IRC");
}
