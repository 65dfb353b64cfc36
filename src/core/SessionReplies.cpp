// Numeric replies and the CTCP requests carried in PRIVMSG.
#include "core/SessionInbound.h"

#include "core/Channel.h"
#include "core/SessionConnection.h"
#include "core/Formatters.h"
#include "util/BuildVersion.h"

#include <QDateTime>
#include <QHash>

#include <algorithm>
#include <limits>
#include <vector>

namespace {
constexpr int NickSettingCount = 9;
// 9999-12-31 23:59:59 UTC: later topic times are shown as this, the last date the text can hold.
constexpr qint64 LatestTopicTime = 253402300799;
} // namespace

qint64 ReadSigned(const QString& word)
{
    qsizetype i = 0;
    bool negative = false;
    if (i < word.size() && (word[i] == QLatin1Char('-') || word[i] == QLatin1Char('+')))
        negative = word[i++] == QLatin1Char('-');
    qint64 value = 0;
    for (; i < word.size() && word[i].isDigit() && word[i].unicode() < 128; ++i) {
        const int digit = word[i].unicode() - '0';
        if (value > (std::numeric_limits<qint64>::max() - digit) / 10)
            return negative ? std::numeric_limits<qint64>::min() : std::numeric_limits<qint64>::max();
        value = value * 10 + digit;
    }
    return negative ? -value : value;
}

quint64 ReadUnsigned(const QString& word)
{
    quint64 value = 0;
    for (qsizetype i = 0; i < word.size() && word[i].unicode() >= '0' && word[i].unicode() <= '9'; ++i) {
        const unsigned digit = word[i].unicode() - '0';
        if (value > (std::numeric_limits<quint64>::max() - digit) / 10)
            return std::numeric_limits<quint64>::max();
        value = value * 10 + digit;
    }
    return value;
}

QString FirstNickSetting(const CSettings& network)
{
    for (const QString& nick : network.Nick)
        if (!nick.trimmed().isEmpty())
            return nick;
    return QStringLiteral("Kelvo");
}

QString StripLineBreaks(const QString& text)
{
    QString out = text;
    out.removeIf([](QChar c) { return c == QLatin1Char('\r') || c == QLatin1Char('\n') || c.unicode() == 0; });
    return out;
}

QString FormatIdleDuration(qint64 seconds)
{
    // A negative idle time is a server's mistake: it reads as none.
    const qint64 total = std::max<qint64>(0, seconds);
    const qint64 parts[] = {total / 86400, (total / 3600) % 24, (total / 60) % 60, total % 60};
    const char* const units[] = {"d", "h", "min", "s"};
    QStringList words;
    for (int i = 0; i < 4; ++i)
        if (parts[i] != 0)
            words.append(QString::number(parts[i]) + QLatin1Char(' ') + QLatin1String(units[i]));
    return words.isEmpty() ? QStringLiteral("0 s") : words.join(QLatin1Char(' '));
}

QString FormatTopicTime(quint64 seconds)
{
    // Local time with the offset in force now, as file times are shown, not the
    // one at the instant shown.
    const qint64 offset = QDateTime::currentDateTime().offsetFromUtc();
    const qint64 clamped = qint64(std::min<quint64>(seconds, quint64(LatestTopicTime)));
    const qint64 local = std::clamp<qint64>(clamped + offset, 0, LatestTopicTime);
    const QDateTime t = QDateTime::fromSecsSinceEpoch(local, Qt::UTC);
    const QDate date = t.date();
    const QTime time = t.time();
    return QString::asprintf("%04d-%02d-%02d %02d:%02d:%02d", date.year(), date.month(), date.day(), time.hour(),
                             time.minute(), time.second());
}

// ---- numerics

CSession::Inbound::Handler CSession::Inbound::NumericHandler(int number)
{
    // Every reply not listed here shows its parameters after the target (counts such as 252,
    // 221, 324, 329, 330, 341, 367, 396, the errors 471-477 and 482, the message of the day).
    static const QHash<int, Handler> table = {
        {1, &Inbound::OnWelcome},           // RPL_WELCOME
        {4, &Inbound::OnServerInfo},        // RPL_MYINFO
        {5, &Inbound::OnSupport},           // RPL_ISUPPORT
        {301, &Inbound::OnAway},            // RPL_AWAY
        {303, &Inbound::OnIson},            // RPL_ISON
        {305, &Inbound::OnAwayState},       // RPL_UNAWAY
        {306, &Inbound::OnAwayState},       // RPL_NOWAWAY
        {311, &Inbound::OnWhoisUser},       // RPL_WHOISUSER (the state keeps how others see us)
        {312, &Inbound::OnWhoisServer},     // RPL_WHOISSERVER
        {314, &Inbound::OnWhoisUser},       // RPL_WHOWASUSER
        {317, &Inbound::OnWhoisIdle},       // RPL_WHOISIDLE
        {318, &Inbound::OnWhoisEnd},        // RPL_ENDOFWHOIS
        {319, &Inbound::OnWhoisChannels},   // RPL_WHOISCHANNELS
        {321, &Inbound::OnListStart},       // RPL_LISTSTART
        {322, &Inbound::OnListEntry},       // RPL_LIST
        {323, &Inbound::OnListEnd},         // RPL_LISTEND
        {330, &Inbound::OnWhoisAccount},    // RPL_WHOISACCOUNT
        {331, &Inbound::OnNoTopic},         // RPL_NOTOPIC
        {332, &Inbound::OnTopicIs},         // RPL_TOPIC
        {333, &Inbound::OnTopicSetBy},      // RPL_TOPICWHOTIME
        {353, &Inbound::OnNames},           // RPL_NAMREPLY
        {366, &Inbound::OnEndOfNames},      // RPL_ENDOFNAMES
        {431, &Inbound::OnNickRefused},     // ERR_NONICKNAMEGIVEN
        {432, &Inbound::OnNickRefused},     // ERR_ERRONEUSNICKNAME
        {433, &Inbound::OnNickRefused},     // ERR_NICKNAMEINUSE
        {437, &Inbound::OnNickRefused},     // ERR_UNAVAILRESOURCE
        {464, &Inbound::OnLoginRefused},    // ERR_PASSWDMISMATCH
        {465, &Inbound::OnLoginRefused},    // ERR_YOUREBANNEDCREEP
        {730, &Inbound::OnMonitorOnline},   // RPL_MONONLINE
        {731, &Inbound::OnMonitorOffline},  // RPL_MONOFFLINE
        {734, &Inbound::OnMonitorListFull}, // ERR_MONLISTFULL
    };
    return table.value(number, &Inbound::OnOtherReply);
}

// :srv 001 me :Welcome to the network, me
void CSession::Inbound::OnWelcome()
{
    // The reconnect series starts over once a server has taken the registration and kept it
    // a while (ConnectionEnded judges how long).
    if (Session.Link && !Session.Link->Welcomed) {
        Session.Link->Welcomed = true;
        Session.Link->WelcomedAt = std::chrono::steady_clock::now();
    }
    // Capabilities still open are over; a required login that never came ends the connection.
    const CapActions caps = Session.Caps.OnWelcome();
    Session.ApplyCapActions(caps);
    if (caps.Close)
        return;
    // The nick the server registered, in its spelling. An empty target is no nick at all.
    if (!Param(0).isEmpty() && Param(0) != Session.Nick) {
        Session.Nick = Param(0);
        if (Session.View)
            Session.View->OwnNickChanged(Session.Nick);
    }

    // Automatic work runs after the first welcome of a connection only.
    const bool first = !Session.Registered;
    Session.Registered = true;
    if (first)
        Session.JoinAfterWelcome();
    ToStatus(ParamsFrom(1));
    if (!first)
        return;
    // The events file is the first network's; every network has its own commands.
    if (!Session.Network)
        Session.Events.RunEvents(1);
    for (const QString& command : SplitConnectCommands(Session.Net().ConnectCommands))
        Session.ExecuteInput(command, 0);
    if (Settings.CheckForUpdates && Session.View)
        Session.View->UpdateCheckRequested(true);
}

// :srv 004 me srv.example.net ngircd-26 abc defg
void CSession::Inbound::OnServerInfo()
{
    ToStatus(ParamsFrom(1));
}

// :srv 005 me CHANTYPES=#& PREFIX=(qaohv)~&@%+ NETWORK=Test :are supported by this server
void CSession::Inbound::OnSupport()
{
    ToStatus(ParamsFrom(1));
    // The tokens stand between the target and the closing text; a line without that text
    // ends with a token.
    const qsizetype end = Message.TrailingColon ? ParamCount() - 1 : ParamCount();
    const QString oldModes = Session.PrefixModes;
    const QString oldChars = Session.PrefixChars;
    for (qsizetype i = 1; i < end; ++i)
        SupportToken(Message.Params[i]);
    // PREFIX, CHANMODES and CASEMAPPING were read into the network state already.
    Session.PrefixModes = Session.State.Classes().PrefixModes;
    Session.PrefixChars = Session.State.Classes().PrefixChars;
    Session.SetCaseMapping(Session.State.Mapping());
    if (Session.PrefixModes == oldModes && Session.PrefixChars == oldChars)
        return;
    // Settled at the end of the batch: a storm of 005 lines costs one re-sort.
    Session.PrefixesUnsettled = true;
    if (!Session.InBatch)
        Session.SettlePrefixes();
}

void CSession::SettlePrefixes()
{
    if (!PrefixesUnsettled)
        return;
    PrefixesUnsettled = false;
    // Members sort by the new prefixes at once. Their prefix bits were counted in the old
    // order, so the server is asked for each list again to read them in the new one; a
    // channel already waiting for that is not asked twice.
    for (auto& entry : Named)
        if (entry.Value->Kind == KindChannel)
            if (auto* channel = static_cast<CChannel*>(entry.Value.get())) {
                channel->RefreshNickList();
                bool wanted = false;
                for (const QString& name : NamesWanted)
                    wanted = wanted || SameName(name, channel->Name, CaseMap);
                if (!wanted)
                    NamesWanted.append(channel->Name);
            }
    SendWantedNames();
}

void CSession::SendWantedNames()
{
    // Only while nothing of the user's waits and the pace has room: these are the client's own.
    while (!NamesWanted.isEmpty() && IsConnected() && PaceHasRoomForReply()) {
        const QString name = NamesWanted.takeFirst();
        if (FindChannel(name))
            Send(irc::Names(name));
    }
    if (NamesWanted.isEmpty() || !IsConnected())
        return;
    connect(&NamesTimer, &QTimer::timeout, this, &CSession::SendWantedNames, Qt::UniqueConnection);
    NamesTimer.setSingleShot(true);
    NamesTimer.start(500);
}

namespace {
// ISUPPORT values escape some bytes as \xHH ("NETWORK=Example\x20Net").
QString UnescapeSupportValue(const QString& value)
{
    if (!value.contains(QLatin1String("\\x")))
        return value;
    QString out;
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value[i] == QLatin1Char('\\') && i + 3 < value.size() && value[i + 1] == QLatin1Char('x')) {
            bool ok = false;
            const uint code = value.mid(i + 2, 2).toUInt(&ok, 16);
            if (ok && code > 0) {
                out.append(QChar(code));
                i += 3;
                continue;
            }
        }
        out.append(value[i]);
    }
    return out;
}

int ReadLength(const QString& value)
{
    bool ok = false;
    const int n = value.toInt(&ok);
    return ok && n > 0 ? n : 0;
}
} // namespace

void CSession::Inbound::SupportToken(const QString& token)
{
    // Names are exact; "-NAME" takes a setting back to its default.
    const bool negated = token.startsWith(QLatin1Char('-'));
    const qsizetype eq = token.indexOf(QLatin1Char('='));
    const QString name = negated ? token.mid(1) : eq < 0 ? token : token.left(eq);
    const QString value = negated || eq < 0 ? QString() : UnescapeSupportValue(token.mid(eq + 1));
    if (name == QLatin1String("CHANTYPES")) {
        Session.ChanTypes = negated ? QStringLiteral("#") : value;
    } else if (name == QLatin1String("NETWORK")) {
        if (negated)
            return;
        Session.NetworkName = value;
        if (Session.StatusConv)
            Session.Rename(Session.StatusConv, QStringLiteral("Status: ") + Session.NetworkName);
    } else if (name == QLatin1String("NICKLEN")) {
        Session.NickLen = ReadLength(value);
    } else if (name == QLatin1String("CHANNELLEN")) {
        Session.ChannelLen = ReadLength(value);
    } else if (name == QLatin1String("MODES")) {
        // No value: as many as fit; a value that is no number keeps the usual three.
        Session.ModesPerLine = negated ? 3 : eq < 0 || value.isEmpty() ? 12 : std::clamp(ReadLength(value), 0, 100);
        if (Session.ModesPerLine == 0)
            Session.ModesPerLine = 3;
    } else if (name == QLatin1String("MONITOR")) {
        // The server tells of the notify list itself; ISON keeps what passes its limit.
        Session.MonitorLimit = negated ? -1 : ReadLength(value);
        Session.StartMonitor();
    }
}

// :srv 303 me :alice bob
void CSession::Inbound::OnIson()
{
    const QStringList online = ParamsFrom(1).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // Changes are collected under the lock and shown after it: the keep-alive reads the list.
    std::vector<std::pair<QString, bool>> changes;
    {
        std::lock_guard lock(Session.NotifyLock);
        for (int i = 0; i < Session.NotifyEntries.GetCount(); ++i) {
            NotifyEntry* entry = Session.NotifyEntries.GetAt(i);
            bool seen = false;
            for (const QString& nick : online) {
                if (!SameName(entry->Nick, nick, Session.CaseMap))
                    continue;
                seen = true;
                if (!entry->Online) {
                    entry->Online = 1;
                    changes.emplace_back(entry->Nick, true);
                }
            }
            if (!seen && entry->Online) {
                entry->Online = 0;
                changes.emplace_back(entry->Nick, false);
            }
        }
    }
    for (const auto& [nick, on] : changes)
        ToStatus(on ? FormatNotifyOn(nick) : FormatNotifyOff(nick), LineKind::Presence);
}

// :srv 433 * kelvouser :Nickname is already in use   (also 431, 432, 437)
void CSession::Inbound::OnNickRefused()
{
    ToStatus(ParamCount() > 2 ? Param(1) + QStringLiteral(" - ") + ParamsFrom(2) : ParamsFrom(1));
    // Once registered, the refusal answers the user's own /nick: the nick stays as it is.
    if (!Session.Registered)
        TryNextNick();
}

namespace {
// How many variants of the first nick are tried once the nine settings are used up.
constexpr int NickVariants = 9;

// Variant 0 is the nick with '_' appended, then its last letters turn into '_' one by one,
// so that a nick at the server's length limit still changes. Empty when none is left.
QString NickVariant(const QString& base, int variant, int nickLen)
{
    const qsizetype underscores = variant == 0 ? 1 : variant;
    qsizetype kept = variant == 0 ? base.size() : base.size() - variant;
    if (nickLen > 0)
        kept = std::min(kept, qsizetype(nickLen) - underscores);
    if (kept < 1)
        return QString();
    return base.left(kept) + QString(underscores, QLatin1Char('_'));
}
} // namespace

void CSession::Inbound::TryNextNick()
{
    // The nick the server refused, when the reply names one.
    const QString refused = ParamCount() > 2 ? Param(1) : QString();
    const auto refusedNow = [&](const QString& nick) { return SameName(nick, refused, Session.CaseMap); };
    while (Session.NickAttempt >= 0 && Session.NickAttempt < NickSettingCount) {
        // Empty settings would send "NICK " and stall the registration.
        const QString nick = Session.Net().Nick[Session.NickAttempt++];
        if (nick.trimmed().isEmpty() || refusedNow(nick))
            continue;
        Session.Send(irc::Nick(nick));
        ToStatus(QStringLiteral("Changing nick to ") + nick);
        return;
    }
    const QString base = FirstNickSetting(Session.Net());
    while (Session.NickAttempt >= NickSettingCount && Session.NickAttempt < NickSettingCount + NickVariants) {
        const int variant = Session.NickAttempt++ - NickSettingCount;
        const QString nick = NickVariant(base, variant, Session.NickLen);
        if (nick.isEmpty() || refusedNow(nick))
            continue;
        if (variant == 0)
            ToStatus(QStringLiteral("Every nick in the settings is taken or refused; trying ") + nick
                     + QStringLiteral(" instead."));
        Session.Send(irc::Nick(nick));
        ToStatus(QStringLiteral("Changing nick to ") + nick);
        return;
    }
    if (Session.NickAttempt == NickSettingCount + NickVariants) {
        ++Session.NickAttempt; // said once
        ToStatus(QStringLiteral("No nick left to try: choose one with /nick."));
    }
}

// :srv 464 * :Password incorrect
void CSession::Inbound::OnLoginRefused()
{
    // Trying again would only be refused again (and a ban may grow): the user decides.
    Session.LoginRefusedBy = Message.Numeric();
    ToStatus(ParamsFrom(1));
}

// ---- CTCP

CSession::Inbound::CtcpHandler CSession::Inbound::CtcpRequestHandler(const QString& command)
{
    static const QHash<QString, CtcpHandler> table = {
        {QStringLiteral("ACTION"), &Inbound::OnCtcpAction},
        {QStringLiteral("VERSION"), &Inbound::OnCtcpVersion},
        {QStringLiteral("PING"), &Inbound::OnCtcpPing},
    };
    return table.value(command, &Inbound::OnCtcpOther);
}

// :nick!user@host PRIVMSG target :\001COMMAND arguments\001
void CSession::Inbound::OnCtcp(const QString& target, const QString& text)
{
    // The first and the last character go, whatever the last one is.
    const QString ctcp = text.size() >= 2 ? text.mid(1, text.size() - 2) : QString();
    (this->*CtcpRequestHandler(ctcp.section(QLatin1Char(' '), 0, 0)))(target, ctcp);
}

void CSession::Inbound::OnCtcpAction(const QString& target, const QString& ctcp)
{
    // An action is talk: one that names the user is a mention, as a message would be.
    const QString action = ctcp.mid(7);
    const QString line = FormatAction(Sender(), action);
    const bool toChannel = !target.isEmpty() && Session.ChanTypes.contains(target.at(0));
    if (toChannel) {
        // An action to a channel without a window is not shown.
        ToConversation(target, line, LineKind::Action, &action);
        return;
    }
    // A private action opens the sender's query, as a private message does.
    ToSendersQuery(line, FormatAction(Prefix.GetDisplayName(), action), LineKind::Action, &action);
}

void CSession::Inbound::OnCtcpVersion(const QString&, const QString&)
{
    if (!Session.AllowAutomaticReply(Sender()))
        return;
    Session.Send(irc::CtcpReply(Sender(), QStringLiteral("VERSION"),
                                QStringLiteral("Kelvo:") + GetBuildVersion() + QStringLiteral(":PocketPC")));
}

void CSession::Inbound::OnCtcpPing(const QString&, const QString& ctcp)
{
    if (!Session.AllowAutomaticReply(Sender()))
        return;
    // The whole argument goes back: senders time their pings by it.
    const QString argument = ctcp.mid(5);
    Session.Send(irc::CtcpReply(Sender(), QStringLiteral("PING"), argument));
    ToStatus(QLatin1Char('[') + Sender() + QStringLiteral(" PING]"), LineKind::Ctcp);
}

void CSession::Inbound::OnCtcpOther(const QString&, const QString& ctcp)
{
    // The request's words after its command, runs of spaces read as one.
    const QString command = ctcp.section(QLatin1Char(' '), 0, 0);
    const QString rest = ctcp.mid(command.size()).split(QLatin1Char(' '), Qt::SkipEmptyParts).join(QLatin1Char(' '));
    ToStatus(QLatin1Char('[') + Sender() + QLatin1Char(' ') + command + QStringLiteral("] ") + rest, LineKind::Ctcp);
}
