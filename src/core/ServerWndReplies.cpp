// Numeric replies and the CTCP requests carried in PRIVMSG.
#include "core/ServerWndInbound.h"

#include "display/ConversationWnd.h"
#include "display/Formatters.h"
#include "ui/ChannelWnd.h"
#include "util/BuildVersion.h"

#include <QDateTime>
#include <QHash>

#include <algorithm>
#include <limits>
#include <vector>

namespace {
// Turns numeric server replies and CTCP requests into window text, changes to server state and
// automatic answers. DispatchNumeric and DispatchCtcp each build a short-lived Inbound on the
// stack, pick a member function from a static table and call it; a number or word the table lacks
// goes to a default handler that shows it in the status window. Handlers read their words from the
// Inbound but write through its reference to the server, so a changed nick, prefix table or notify
// entry outlives the line. The number readers and time formatters clamp what the server sends
// before it is displayed.
constexpr QChar CtcpDelimiter(0x0001);
// Upper bound for NickAttempt as an index into Settings.Nick: 0 to 8 are valid, and 9 means the
// settings are used up.
constexpr int NickSettingCount = 9;
// 9999-12-31 23:59:59 UTC: later topic times are shown as this, the last date the text can hold.
constexpr qint64 LatestTopicTime = 253402300799;

// Leading decimal digits with an optional sign; anything else counts as 0. Saturates.
qint64 ReadSigned(const QString& word)
{
    // Blanks are not skipped: "-5x" gives -5, while "x5" and an empty word give 0.
    qsizetype i = 0;
    bool negative = false;
    if (i < word.size() && (word[i] == QLatin1Char('-') || word[i] == QLatin1Char('+')))
        negative = word[i++] == QLatin1Char('-');
    qint64 value = 0;
    // isDigit also accepts digits of other scripts; the limit of 128 keeps to ASCII, so
    // subtracting '0' gives 0 to 9.
    for (; i < word.size() && word[i].isDigit() && word[i].unicode() < 128; ++i) {
        const int digit = word[i].unicode() - '0';
        // Tested before multiplying, because signed overflow is undefined. After
        // 922337203685477580 a digit 7 still fits the maximum exactly, while an 8 saturates.
        if (value > (std::numeric_limits<qint64>::max() - digit) / 10)
            return negative ? std::numeric_limits<qint64>::min() : std::numeric_limits<qint64>::max();
        value = value * 10 + digit;
    }
    // The loop keeps value at or below the maximum, so the negation cannot overflow.
    return negative ? -value : value;
}

// Takes no sign: "-5" and "+5" both give 0. Reading stops at the first character that is not an
// ASCII digit, and a number too large gives the maximum, which FormatTopicTime then clamps.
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
} // namespace

// Works on a copy and closes the gaps without putting in spaces: "a", CR, LF, "b" becomes "ab".
QString StripLineBreaks(const QString& text)
{
    QString out = text;
    out.removeIf([](QChar c) { return c == QLatin1Char('\r') || c == QLatin1Char('\n') || c.unicode() == 0; });
    return out;
}

// The largest unit that is not zero picks the format, and smaller ones are shown even when zero.
// 3725 gives s = 5, m = 62 % 60 = 2 and h = 1, so "1 hrs 2 mins 5 secs"; 3600 gives "1 hrs 0 mins
// 0 secs". Zero seconds give an empty string.
QString FormatIdleDuration(qint64 seconds)
{
    const qint64 s = seconds % 60;
    const qint64 m = (seconds / 60) % 60;
    const qint64 h = (seconds / 3600) % 24;
    const qint64 d = seconds / 86400;
    if (d != 0)
        return QStringLiteral("%1 days %2 hrs %3 mins %4 secs").arg(d).arg(h).arg(m).arg(s);
    if (h != 0)
        return QStringLiteral("%1 hrs %2 mins %3 secs").arg(h).arg(m).arg(s);
    if (m != 0)
        return QStringLiteral("%1 mins %2 secs").arg(m).arg(s);
    if (s != 0)
        return QStringLiteral("%1 secs").arg(s);
    return QString();
}

QString FormatTopicTime(quint64 seconds)
{
    // Local time the way the device converts file times: the offset in force now, not the
    // one at the instant shown.
    const qint64 offset = QDateTime::currentDateTime().offsetFromUtc();
    // Compared while still unsigned: a value above the qint64 maximum would turn negative if it
    // were cast first.
    const qint64 clamped = qint64(std::min<quint64>(seconds, quint64(LatestTopicTime)));
    // The offset can push the time past either end, so it is clamped again: 0 with an offset of
    // -3600 stays at 0, and the latest time plus 3600 does not reach year 10000.
    const qint64 local = std::clamp<qint64>(clamped + offset, 0, LatestTopicTime);
    // The offset is already added, so the sum is read as UTC; reading it as local time would add
    // the offset twice.
    const QDateTime t = QDateTime::fromSecsSinceEpoch(local, Qt::UTC);
    const QDate date = t.date();
    const QTime time = t.time();
    return QString::asprintf("%04d-%02d-%02d %02d:%02d:%02d", date.year(), date.month(), date.day(), time.hour(),
                             time.minute(), time.second());
}

// ---- numerics

CServerWnd::Inbound::Handler CServerWnd::Inbound::NumericHandler(int number)
{
    // Built once, on the first call. 311 and 314 print the same text, but only 311 describes a
    // user who is online now, so only its handler may record our own user and host.
    static const QHash<int, Handler> table = {
        {1, &Inbound::OnWelcome},        // RPL_WELCOME
        {4, &Inbound::OnServerInfo},     // RPL_MYINFO
        {5, &Inbound::OnSupport},        // RPL_ISUPPORT
        {42, &Inbound::OnCountReply},    // RPL_YOURID
        {252, &Inbound::OnCountReply},   // RPL_LUSEROP
        {253, &Inbound::OnCountReply},   // RPL_LUSERUNKNOWN
        {254, &Inbound::OnCountReply},   // RPL_LUSERCHANNELS
        {301, &Inbound::OnAway},         // RPL_AWAY
        {303, &Inbound::OnIson},         // RPL_ISON
        {311, &Inbound::OnWhoisUserNoted}, // RPL_WHOISUSER
        {312, &Inbound::OnWhoisServer},  // RPL_WHOISSERVER
        {314, &Inbound::OnWhoisUser},    // RPL_WHOWASUSER
        {317, &Inbound::OnWhoisIdle},    // RPL_WHOISIDLE
        {319, &Inbound::OnWhoisChannels},// RPL_WHOISCHANNELS
        {332, &Inbound::OnTopicIs},      // RPL_TOPIC
        {333, &Inbound::OnTopicSetBy},   // RPL_TOPICWHOTIME
        {353, &Inbound::OnNames},        // RPL_NAMREPLY
        {366, &Inbound::OnEndOfNames},   // RPL_ENDOFNAMES
        {396, &Inbound::OnHostHidden},   // RPL_HOSTHIDDEN
        {433, &Inbound::OnNickInUse},    // ERR_NICKNAMEINUSE
    };
    return table.value(number, &Inbound::OnOtherReply);
}

void CServerWnd::DispatchNumeric(const MessagePrefix& prefix, const QString& command, const QString& params)
{
    // The number comes from the first three character codes; a fourth is ignored ("0012" is 1).
    Inbound::Handler handler = &Inbound::OnOtherReply;
    // A shorter command has no three characters to read and keeps the default handler.
    if (command.size() >= 3) {
        const int number = (command[0].unicode() - '0') * 100 + (command[1].unicode() - '0') * 10
                           + (command[2].unicode() - '0');
        handler = Inbound::NumericHandler(number);
    }
    QString target;
    QString replyParams = params;
    const qsizetype space = params.indexOf(QLatin1Char(' '));
    // "me 5 :channels formed" splits into target "me" and parameters "5 :channels formed". Without
    // a space the target stays empty and the whole text counts as parameters.
    if (space >= 0) {
        target = params.left(space);
        replyParams = params.mid(space + 1);
    }
    Inbound in(*this, prefix, replyParams);
    // The constructor does not take the target, so it must be set before the handler runs;
    // OnWelcome takes our nick from it.
    in.Target = target;
    (in.*handler)();
}

void CServerWnd::Inbound::OnWelcome()
{
    // The nick the server registered, in its spelling. An empty target is no nick at all.
    if (!Target.isEmpty())
        Server.Nick = Target;
    // Automatic work runs after the first welcome of a connection only.
    const bool first = !Server.Registered;
    // The old value is already saved in first. A repeated welcome therefore still updates the nick
    // and shows its text, but does not rejoin, run events or check for updates again.
    Server.Registered = true;
    if (first && Settings.RejoinOnConnect) {
        // Names first: a failed write may close the channel windows while the list is walked.
        QStringList channels;
        for (int i = 0; i < Server.Windows.GetCount(); ++i)
            if (Server.Windows.GetAt(i)->Kind == KindChannel)
                channels.append(Server.Windows.GetAt(i)->Name);
        for (const QString& channel : channels)
            Server.SendLine(QStringLiteral("JOIN ") + channel);
    }
    ToStatus(Trailing());
    if (!first)
        return;
    // Runs after the JOIN lines have been handed to SendLine.
    Server.Events.RunEvents(1);
    if (Settings.CheckForUpdates && Server.Host)
        Server.Host->RunUpdateCheck(true);
}

void CServerWnd::Inbound::OnServerInfo()
{
    ToStatus(Params);
}

void CServerWnd::Inbound::OnSupport()
{
    ToStatus(Params);
    // Only the part before the first ':' is searched for settings, so words of the closing text
    // are not taken for tokens.
    const qsizetype colon = Params.indexOf(QLatin1Char(':'));
    const QString tokens = colon >= 0 ? Params.left(colon) : Params;
    for (const QString& token : CTokenizer(tokens).Tokens(QLatin1Char(' '))) {
        if (token.startsWith(QLatin1String("CHANTYPES="))) {
            // "CHANTYPES=" with nothing after it leaves the set empty, and OnCtcpAction then takes
            // no target for a channel.
            Server.ChanTypes = token.mid(token.indexOf(QLatin1Char('=')) + 1);
        } else if (token.startsWith(QLatin1String("PREFIX="))) {
            // "PREFIX=(ohv)@%+": symbols after ')', their modes after '('. "PREFIX=" alone means none.
            const qsizetype close = token.indexOf(QLatin1Char(')'));
            const qsizetype open = token.indexOf(QLatin1Char('('));
            Server.PrefixChars = close >= 0 ? token.mid(close + 1) : QString();
            // Needs PrefixChars from the line above: its length limits the modes, so each mode has
            // a symbol at the same index. "(ohv)@%+" gives "@%+" and "ohv"; "(ohv)@%" gives "@%"
            // and "oh".
            Server.PrefixModes = open >= 0 ? token.mid(open + 1, Server.PrefixChars.size()) : QString();
        } else if (token.startsWith(QLatin1String("NETWORK="))) {
            Server.NetworkName = token.mid(token.indexOf(QLatin1Char('=')) + 1);
            if (Server.StatusWnd)
                Server.StatusWnd->SetName(QStringLiteral("Status: ") + Server.NetworkName);
        }
    }
}

void CServerWnd::Inbound::OnCountReply()
{
    // "5 :channels formed" is shown as "5 channels formed".
    ToStatus(Word(0) + QLatin1Char(' ') + Trailing());
}

void CServerWnd::Inbound::OnAway()
{
    ToStatus(Word(0) + QStringLiteral(" is away: ") + Trailing());
}

void CServerWnd::Inbound::OnIson()
{
    // The reply lists those of the asked nicks that are online, so an entry it does not name
    // counts as offline.
    const QStringList online = CTokenizer(Trailing()).Tokens(QLatin1Char(' '));
    // Changes are collected under the lock and shown after it: the keep-alive reads the list.
    std::vector<std::pair<QString, bool>> changes;
    {
        std::lock_guard lock(Server.NotifyLock);
        for (int i = 0; i < Server.NotifyEntries.GetCount(); ++i) {
            NotifyEntry* entry = Server.NotifyEntries.GetAt(i);
            bool seen = false;
            for (const QString& nick : online) {
                if (entry->Nick.compare(nick, Qt::CaseInsensitive) != 0)
                    continue;
                seen = true;
                // Only a change is reported. A nick listed twice, or again in the next reply,
                // finds Online already set and adds no second line.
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
    // The list holds copies of the nicks, so it does not depend on the entries once the lock is
    // released.
    for (const auto& [nick, on] : changes)
        ToStatus(on ? FormatNotifyOn(nick) : FormatNotifyOff(nick), Settings.NoticeColor);
}

void CServerWnd::Inbound::OnWhoisUser()
{
    // "bob user host * :Bob B" becomes "bob is user@host - Bob B"; the "*" in word 3 is skipped.
    ToStatus(Word(0) + QStringLiteral(" is ") + Word(1) + QLatin1Char('@') + Word(2) + QStringLiteral(" - ") + Trailing());
}

void CServerWnd::Inbound::OnWhoisUserNoted()
{
    // :srv 311 me me user host * :name -- how others see us, for the room a message leaves.
    if (SameName(Word(0), Server.Nick, Server.CaseMap))
        Server.NoteOwnSource(Word(1), Word(2));
    // The line is shown for everyone, ourselves included; only the recording above depends on the
    // nick.
    OnWhoisUser();
}

void CServerWnd::Inbound::OnHostHidden()
{
    // :srv 396 me shown.host :is now your displayed host
    Server.NoteOwnSource(QString(), Word(0));
    OnOtherReply();
}

void CServerWnd::Inbound::OnWhoisServer()
{
    ToStatus(Word(0) + QStringLiteral(" is using ") + Word(1) + QStringLiteral(" - ") + Trailing());
}

void CServerWnd::Inbound::OnWhoisIdle()
{
    // "bob 65 1000 :seconds idle" becomes "bob is idle since 1 mins 5 secs - Signed on at 1000":
    // the sign-on time is shown as the server sent it.
    ToStatus(Word(0) + QStringLiteral(" is idle since ") + FormatIdleDuration(ReadSigned(Word(1)))
             + QStringLiteral(" - Signed on at ") + Word(2));
}

void CServerWnd::Inbound::OnWhoisChannels()
{
    ToStatus(Word(0) + QStringLiteral(" is on ") + Trailing());
}

void CServerWnd::Inbound::OnTopicIs()
{
    // Without a window for the channel the reply is dropped; it does not go to the status window.
    if (CChannelWnd* channel = ChannelWindow(Word(0)))
        channel->AddLine(FormatTopicIs(Trailing()), Settings.ModeColor);
}

void CServerWnd::Inbound::OnTopicSetBy()
{
    if (CChannelWnd* channel = ChannelWindow(Word(0)))
        channel->AddLine(FormatTopicSetBy(Word(1), FormatTopicTime(ReadUnsigned(Word(2)))), Settings.ModeColor);
}

void CServerWnd::Inbound::OnNames()
{
    // The channel is word 1 here, since word 0 is the channel's type symbol, as in "= #chan :@bob
    // al". The end-of-names reply has no such symbol and carries the channel in word 0.
    if (CChannelWnd* channel = ChannelWindow(Word(1)))
        channel->AddNames(Trailing());
}

void CServerWnd::Inbound::OnEndOfNames()
{
    if (CChannelWnd* channel = ChannelWindow(Word(0)))
        channel->EndOfNames();
}

void CServerWnd::Inbound::OnNickInUse()
{
    ToStatus(Word(0) + QStringLiteral(" - ") + Trailing());
    // Once the settings are used up the refusal is still shown, but no further nick is sent.
    if (Server.NickAttempt < 0 || Server.NickAttempt >= NickSettingCount)
        return;
    // Each reply moves on to the next setting; an empty one is sent all the same.
    const QString nick = Settings.Nick[Server.NickAttempt];
    // Moves on before sending, so the next refusal takes the next setting. Sending Nick[8] leaves
    // 9 here, which the check above turns away.
    ++Server.NickAttempt;
    Server.SendLine(QStringLiteral("NICK ") + nick);
    ToStatus(QStringLiteral("Changing nick to ") + nick);
}

void CServerWnd::Inbound::OnOtherReply()
{
    // Words before the ':' are not shown.
    ToStatus(Trailing());
}

// ---- CTCP

CServerWnd::Inbound::CtcpHandler CServerWnd::Inbound::CtcpRequestHandler(const QString& command)
{
    // The lookup is case-sensitive: "ping" in small letters goes to OnCtcpOther and gets no
    // answer.
    static const QHash<QString, CtcpHandler> table = {
        {QStringLiteral("ACTION"), &Inbound::OnCtcpAction},
        {QStringLiteral("VERSION"), &Inbound::OnCtcpVersion},
        {QStringLiteral("PING"), &Inbound::OnCtcpPing},
    };
    return table.value(command, &Inbound::OnCtcpOther);
}

void CServerWnd::DispatchCtcp(const MessagePrefix& prefix, const QString& target, const QString& text)
{
    // The first and the last character go, whatever the last one is.
    const QString ctcp = text.size() >= 2 ? text.mid(1, text.size() - 2) : QString();
    // The request itself serves as the parameters, so Word(0) is the CTCP command and Word(1) its
    // first argument. Target stays empty in this Inbound, which is why the message target is
    // passed to the handler separately.
    Inbound in(*this, prefix, ctcp);
    const Inbound::CtcpHandler handler = Inbound::CtcpRequestHandler(in.Word(0));
    (in.*handler)(target, ctcp);
}

void CServerWnd::Inbound::OnCtcpAction(const QString& target, const QString& ctcp)
{
    // 7 is the length of "ACTION" plus one space: "ACTION waves" leaves "waves", and "ACTION"
    // alone leaves an empty text.
    const QString line = FormatAction(Sender(), ctcp.mid(7));
    // A target that is not a channel is our own nick, so a private action belongs in the
    // conversation with its sender.
    const bool toChannel = !target.isEmpty() && Server.ChanTypes.contains(target.at(0));
    // No window is opened for an action.
    ToConversation(toChannel ? target : Sender(), line, Settings.ActionColor);
}

void CServerWnd::Inbound::OnCtcpVersion(const QString&, const QString&)
{
    // Asked before anything is built; a refused request ends here without an answer.
    if (!Server.AllowAutomaticReply(Sender()))
        return;
    // CTCP answers travel as NOTICE, which by IRC convention is not answered automatically, so two
    // clients do not keep replying to each other.
    Server.SendLine(QStringLiteral("NOTICE ") + StripLineBreaks(Sender()) + QStringLiteral(" :") + CtcpDelimiter
                    + QStringLiteral("VERSION Kelvo:") + GetBuildVersion() + QStringLiteral(":PocketPC") + CtcpDelimiter);
}

void CServerWnd::Inbound::OnCtcpPing(const QString&, const QString&)
{
    // A refused ping is not shown in the status window either.
    if (!Server.AllowAutomaticReply(Sender()))
        return;
    // Only the first word after PING is echoed; without one the tokenizer gives the whole text.
    Server.SendLine(QStringLiteral("NOTICE ") + StripLineBreaks(Sender()) + QStringLiteral(" :") + CtcpDelimiter
                    + QStringLiteral("PING ") + StripLineBreaks(Word(1)) + CtcpDelimiter);
    ToStatus(QLatin1Char('[') + Sender() + QStringLiteral(" PING]"), Settings.ActionColor);
}

void CServerWnd::Inbound::OnCtcpOther(const QString&, const QString&)
{
    // Nothing is sent back. "FINGER a b" from bob shows as "[bob FINGER] a b".
    ToStatus(QLatin1Char('[') + Sender() + QLatin1Char(' ') + Word(0) + QStringLiteral("] ") + Rest(),
             Settings.ActionColor);
}
