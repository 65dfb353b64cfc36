/*
 * Builds the text of event lines from the pieces a server message supplies. Names pass through
 * LineName, and free text such as messages, topics and reasons through IsolatedText, before being
 * joined with fixed wording. Sender and Reason hold the parts that the join, part and quit lines
 * have in common. The functions keep no state; the ShowUserHost setting is the one outside value
 * read here.
 */
#include "core/Formatters.h"

#include "config/Settings.h"
#include "util/VisibleText.h"

namespace {

// Start of the join, part and quit lines: "* nick (user@host)", or just "* nick" when the setting
// is 0. The setting is read on each call, so a change shows from the next line formatted.
QString Sender(const QString& nick, const QString& userHost)
{
    QString line = QStringLiteral("* ") + LineName(nick);
    if (Settings.ShowUserHost != 0)
        line += QStringLiteral(" (") + VisibleName(userHost) + QLatin1Char(')');
    return line;
}

// An empty reason adds nothing, not even the space.
QString Reason(const QString& reason)
{
    if (reason.isEmpty())
        return QString();
    return QStringLiteral(" (") + IsolatedText(reason) + QLatin1Char(')');
}

} // namespace

QString FormatPrivmsg(const QString& nick, const QString& text)
{
    // In one buffer: this runs for every channel line. Names and text come from others: the
    // name is shown as it is spelled, and neither can reorder what stands beside it.
    const QString name = LineName(nick);
    const QString body = IsolatedText(text);
    QString line;
    // The 3 covers '<' and "> ", so the reserved size is exactly the final length and the appends
    // below need no reallocation.
    line.reserve(name.size() + body.size() + 3);
    line += QLatin1Char('<');
    line += name;
    line += QLatin1String("> ");
    line += body;
    return line;
}

QString FormatAction(const QString& nick, const QString& text)
{
    return QStringLiteral("* ") + LineName(nick) + QLatin1Char(' ') + IsolatedText(text);
}

QString FormatJoin(const QString& nick, const QString& userHost, const QString& channel)
{
    return Sender(nick, userHost) + QStringLiteral(" has joined ") + LineName(channel);
}

// The reason comes last and brings its own leading space, so a part without one ends right after
// the channel name.
QString FormatPart(const QString& nick, const QString& userHost, const QString& channel, const QString& reason)
{
    return Sender(nick, userHost) + QStringLiteral(" has left ") + LineName(channel) + Reason(reason);
}

QString FormatQuit(const QString& nick, const QString& userHost, const QString& reason)
{
    return Sender(nick, userHost) + QStringLiteral(" has quit IRC") + Reason(reason);
}

QString FormatKick(const QString& kicker, const QString& kicked, const QString& reason)
{
    // The parameters arrive in the opposite order to the sentence; swapping them would blame the
    // kicked member.
    return QStringLiteral("* ") + LineName(kicked) + QStringLiteral(" was kicked by ") + LineName(kicker)
        + Reason(reason);
}

QString FormatNickChange(const QString& oldNick, const QString& newNick)
{
    return QStringLiteral("* ") + LineName(oldNick) + QStringLiteral(" is now known as ") + LineName(newNick);
}

QString FormatModeChange(const QString& who, const QString& changes)
{
    return QStringLiteral("* ") + LineName(who) + QStringLiteral(" sets mode: ") + IsolatedText(changes);
}

QString FormatTopicChange(const QString& nick, const QString& topic)
{
    return QStringLiteral("* ") + LineName(nick) + QStringLiteral(" sets topic to '") + IsolatedText(topic)
        + QLatin1Char('\'');
}

QString FormatTopicIs(const QString& topic)
{
    return QStringLiteral("* Topic is '") + IsolatedText(topic) + QLatin1Char('\'');
}

// timeText is inserted as given, without the treatment names and topics get, so the caller must
// pass text it formatted itself.
QString FormatTopicSetBy(const QString& who, const QString& timeText)
{
    return QStringLiteral("* Set by ") + LineName(who) + QStringLiteral(" at ") + timeText;
}

QString FormatInvite(const QString& nick, const QString& channel)
{
    return QStringLiteral("* ") + LineName(nick) + QStringLiteral(" has invited you to ") + LineName(channel);
}

QString FormatNotifyOn(const QString& nick)
{
    return QStringLiteral("* ") + LineName(nick) + QStringLiteral(" has connected IRC");
}

QString FormatNotifyOff(const QString& nick)
{
    return QStringLiteral("* ") + LineName(nick) + QStringLiteral(" has left IRC");
}
