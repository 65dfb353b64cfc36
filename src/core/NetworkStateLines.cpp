// Received lines into the network state: which line changes what.
#include "core/IrcMessage.h"
#include "core/NetworkState.h"
#include "core/ServerTime.h"

#include <algorithm>

namespace {

QStringView Cut(QStringView text, qsizetype limit)
{
    return text.first(std::min(text.size(), limit));
}

// The line's own time when it carries one, else the caller's clock.
quint64 LineTime(const IrcMessage& message, quint64 now)
{
    const std::optional<QString> tag = message.Tag(u"time");
    if (!tag)
        return now;
    const QDateTime time = ParseServerTime(*tag);
    if (!time.isValid())
        return now;
    return quint64(std::max<qint64>(0, time.toSecsSinceEpoch()));
}

// "1262304000" as sent in 329 and 333; anything else is 0 (not told).
quint64 ReadSeconds(const QString& text)
{
    bool ok = false;
    const quint64 value = text.toULongLong(&ok);
    return ok ? value : 0;
}

} // namespace

void CNetworkState::Clear()
{
    UserTable.Clear();
    UserTable.SetMapping(CaseMapping::Rfc1459);
    ModeClasses = ChannelModeClasses();
}

StateChange CNetworkState::Apply(const IrcMessage& message, quint64 now)
{
    StateChange change;
    const QString& command = message.Command;
    // The parser has taken the source apart already.
    const MessagePrefix& source = message.Source;
    const QStringView nick = source.Nick;
    auto param = [&](qsizetype i) -> const QString& {
        static const QString none;
        return i < message.Params.size() ? message.Params[i] : none;
    };
    // Every line from a kept user tells where it is now and, with account-tag, its account.
    if (!nick.isEmpty()) {
        UserTable.SetUserHost(nick, source.User, source.Host);
        if (const std::optional<QString> account = message.Tag(u"account"))
            UserTable.SetAccount(nick, *account);
    }
    // The most common lines change nothing more.
    if (command == QLatin1String("PRIVMSG") || command == QLatin1String("NOTICE"))
        return change;

    if (command == QLatin1String("JOIN")) {
        // extended-join: JOIN #chan account :real name
        const bool extended = message.Params.size() >= 3;
        for (const QStringView channel : QStringView(param(0)).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            if (!UserTable.Join(message.SourceText, channel) || !extended)
                continue;
            UserTable.SetAccount(nick, param(1));
            UserTable.SetRealName(nick, param(2));
        }
    } else if (command == QLatin1String("PART")) {
        for (const QStringView channel : QStringView(param(0)).split(QLatin1Char(','), Qt::SkipEmptyParts))
            UserTable.Part(nick, channel);
    } else if (command == QLatin1String("KICK")) {
        // One channel with several nicks, or channels and nicks in pairs.
        const QList<QStringView> channels = QStringView(param(0)).split(QLatin1Char(','), Qt::SkipEmptyParts);
        const QList<QStringView> victims = QStringView(param(1)).split(QLatin1Char(','), Qt::SkipEmptyParts);
        for (qsizetype i = 0; i < victims.size(); ++i) {
            if (channels.size() == 1)
                UserTable.Part(victims[i], channels[0]);
            else if (i < channels.size())
                UserTable.Part(victims[i], channels[i]);
        }
    } else if (command == QLatin1String("QUIT")) {
        change.Channels = UserTable.Quit(nick);
    } else if (command == QLatin1String("NICK")) {
        change.Channels = UserTable.Rename(nick, param(0));
    } else if (command == QLatin1String("AWAY")) {
        // away-notify: a text means away, none (or an empty one) means back.
        UserTable.SetAway(nick, !param(0).isEmpty(), param(0));
    } else if (command == QLatin1String("ACCOUNT")) {
        UserTable.SetAccount(nick, param(0));
    } else if (command == QLatin1String("CHGHOST")) {
        if (!param(0).isEmpty() && !param(1).isEmpty())
            UserTable.SetUserHost(nick, param(0), param(1));
    } else if (command == QLatin1String("SETNAME")) {
        UserTable.SetRealName(nick, param(0));
    } else if (command == QLatin1String("MODE")) {
        if (ChannelState* channel = UserTable.Channel(param(0))) {
            change.Mode = channel->Modes.Apply(param(1), message.Params.mid(2), ModeClasses);
            change.ChannelMode = true;
        }
    } else if (command == QLatin1String("TOPIC")) {
        if (ChannelState* channel = UserTable.Channel(param(0))) {
            channel->Topic.Text = Cut(param(1), ChannelTopic::TextChars).toString();
            channel->Topic.Setter = Cut(message.SourceText, ChannelTopic::SetterChars).toString();
            channel->Topic.Time = LineTime(message, now);
        }
    } else {
        switch (message.Numeric()) {
        case 1: // RPL_WELCOME: the nick the server gave
            UserTable.SetOwnNick(param(0));
            break;
        case 5: // RPL_ISUPPORT
            ApplySupport(message);
            break;
        case 301: // RPL_AWAY me nick :message
            UserTable.SetAway(param(1), true, param(2));
            break;
        case 305: // RPL_UNAWAY
            UserTable.SetOwnAway(false);
            break;
        case 306: // RPL_NOWAWAY
            UserTable.SetOwnAway(true);
            break;
        case 311: // RPL_WHOISUSER me nick user host * :real name
            UserTable.SetUserHost(param(1), param(2), param(3));
            UserTable.SetRealName(param(1), param(5));
            break;
        case 324: // RPL_CHANNELMODEIS me #chan +modes args...
            if (ChannelState* channel = UserTable.Channel(param(1)))
                channel->Modes.Replace(param(2), message.Params.mid(3), ModeClasses);
            break;
        case 329: // RPL_CREATIONTIME me #chan seconds
            if (ChannelState* channel = UserTable.Channel(param(1)))
                channel->Created = ReadSeconds(param(2));
            break;
        case 330: // RPL_WHOISACCOUNT me nick account :is logged in as
            UserTable.SetAccount(param(1), param(2));
            break;
        case 331: // RPL_NOTOPIC
            if (ChannelState* channel = UserTable.Channel(param(1)))
                channel->Topic = ChannelTopic();
            break;
        case 332: // RPL_TOPIC me #chan :text; who and when follow in 333
            if (ChannelState* channel = UserTable.Channel(param(1))) {
                channel->Topic = ChannelTopic();
                channel->Topic.Text = Cut(param(2), ChannelTopic::TextChars).toString();
            }
            break;
        case 333: // RPL_TOPICWHOTIME me #chan setter seconds
            if (ChannelState* channel = UserTable.Channel(param(1))) {
                channel->Topic.Setter = Cut(param(2), ChannelTopic::SetterChars).toString();
                channel->Topic.Time = ReadSeconds(param(3));
            }
            break;
        case 352: // RPL_WHOREPLY
            ApplyWho(message);
            break;
        case 353: // RPL_NAMREPLY
            ApplyNames(message);
            break;
        case 396: { // RPL_HOSTHIDDEN me [user@]host :is now your visible host
            const QString& shown = param(1);
            const qsizetype at = shown.lastIndexOf(QLatin1Char('@'));
            UserTable.SetUserHost(UserTable.OwnNick(), at > 0 ? QStringView(shown).first(at) : QStringView(),
                                  QStringView(shown).sliced(at + 1));
            break;
        }
        default:
            break;
        }
    }
    return change;
}

// CASEMAPPING, PREFIX and CHANMODES; a token "-NAME" puts the value back to its default.
void CNetworkState::ApplySupport(const IrcMessage& message)
{
    // The last parameter is the closing text ("are supported by this server").
    const qsizetype end = message.Params.size() - (message.TrailingColon ? 1 : 0);
    for (qsizetype i = 1; i < end; ++i) {
        const QString& token = message.Params[i];
        const bool negated = token.startsWith(QLatin1Char('-'));
        const QStringView body = QStringView(token).sliced(negated ? 1 : 0);
        const qsizetype equals = body.indexOf(QLatin1Char('='));
        const QStringView name = equals < 0 ? body : body.first(equals);
        const QStringView value = equals < 0 ? QStringView() : body.sliced(equals + 1);
        const ChannelModeClasses defaults;
        if (name == QLatin1String("CASEMAPPING")) {
            UserTable.SetMapping(negated ? CaseMapping::Rfc1459 : CaseMappingFromName(value));
        } else if (name == QLatin1String("PREFIX")) {
            if (negated) {
                ModeClasses.PrefixModes = defaults.PrefixModes;
                ModeClasses.PrefixChars = defaults.PrefixChars;
            } else {
                ModeClasses.SetPrefix(value);
            }
        } else if (name == QLatin1String("CHANMODES")) {
            if (negated) {
                ModeClasses.A = defaults.A;
                ModeClasses.B = defaults.B;
                ModeClasses.C = defaults.C;
                ModeClasses.D = defaults.D;
            } else {
                ModeClasses.SetChanModes(value);
            }
        }
    }
}

// me = #chan :@op +voiced plain nick!user@host (multi-prefix and userhost-in-names allowed)
void CNetworkState::ApplyNames(const IrcMessage& message)
{
    // RFC 1459 has no channel kind before the channel.
    const bool bare = message.Params.size() == 3;
    const QString channel = message.Param(bare ? 1 : 2);
    if (!UserTable.Channel(channel))
        return;
    const QString names = message.Param(bare ? 2 : 3);
    QList<QStringView> sources = QStringView(names).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (QStringView& name : sources)
        while (!name.isEmpty() && ModeClasses.PrefixChars.contains(name.front()))
            name = name.sliced(1);
    UserTable.JoinNames(sources, channel);
}

// me #chan user host server nick H|G[*][@+] :hops real name
void CNetworkState::ApplyWho(const IrcMessage& message)
{
    const QString nick = message.Param(5);
    if (!UserTable.Find(nick))
        return;
    UserTable.SetUserHost(nick, message.Param(2), message.Param(3));
    const QString flags = message.Param(6);
    if (flags.startsWith(QLatin1Char('G'))) {
        // Away, the message not said: one already known stays.
        if (const UserInfo* user = UserTable.Find(nick); user && !user->Away)
            UserTable.SetAway(nick, true);
    } else if (flags.startsWith(QLatin1Char('H'))) {
        UserTable.SetAway(nick, false);
    }
    const QString hopsAndName = message.Param(7);
    const qsizetype space = hopsAndName.indexOf(QLatin1Char(' '));
    if (space >= 0)
        UserTable.SetRealName(nick, QStringView(hopsAndName).sliced(space + 1));
}
