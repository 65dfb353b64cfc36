// What the IRCv3 capabilities bring once negotiated: the server's echo of the own messages,
// tag-only messages, standard replies and MONITOR.
#include "core/SessionInbound.h"

#include "core/Channel.h"
#include "core/Formatters.h"

// ---- echo-message

void CSession::AwaitEcho(const QString& target, int shownKind, const QString& shownName)
{
    if (EchoWaits.size() >= size_t(EchoWaitLimit))
        EchoWaits.pop_front();
    EchoWaits.push_back(EchoWait{target, shownKind, shownName});
}

bool CSession::Inbound::OnOwnMessage(const QString& target, const QString& text)
{
    if (!Session.Caps.Enabled(QStringLiteral("echo-message")) || !IsOwnNick(Sender()))
        return false;
    const bool ctcp = text.startsWith(CtcpDelimiter);
    const bool action = ctcp && text.startsWith(QStringLiteral("\001ACTION "));
    // The echo of a CTCP request the user sent is neither answered nor shown.
    if (ctcp && !action)
        return true;
    const QString said = action ? text.mid(8, text.size() - (text.endsWith(CtcpDelimiter) ? 9 : 8)) : text;

    // The oldest line sent to this target is the one echoed: the server keeps their order.
    // A line played back from history answers no wait.
    CConversation* shown = nullptr;
    const std::optional<QString> batch = Message.Tag(u"batch");
    const bool history = batch && Session.HistoryBatches.contains(*batch);
    const auto wait = history
        ? Session.EchoWaits.end()
        : std::find_if(Session.EchoWaits.begin(), Session.EchoWaits.end(),
                       [&](const EchoWait& w) { return SameName(w.Target, target, Session.CaseMap); });
    if (wait != Session.EchoWaits.end()) {
        const EchoWait found = *wait;
        Session.EchoWaits.erase(wait);
        if (found.ShownName.isEmpty())
            return true;
        shown = found.ShownKind == KindQuery ? Session.FindQuery(found.ShownName)
            : found.ShownKind == KindChannel ? static_cast<CConversation*>(Session.FindChannel(found.ShownName))
                                             : Session.FindPlain(found.ShownName);
    } else if (!target.isEmpty() && Session.ChanTypes.contains(target.at(0))) {
        // Said by another client on the same account: where the user would have said it.
        shown = FindChannel(target);
    } else if (!IsOwnNick(target)) {
        shown = OpenQuery(target);
    } else {
        shown = FindQuery(target);
    }
    if (shown)
        shown->AddLine(action ? FormatAction(Session.Nick, said) : FormatPrivmsg(Session.Nick, said),
                       action ? LineKind::OwnAction : LineKind::Own);
    return true;
}

bool CSession::Inbound::IsOwnNoticeEcho() const
{
    // The client's own notices (CTCP answers among them) show nowhere, as when they were sent.
    return Session.Caps.Enabled(QStringLiteral("echo-message")) && IsOwnNick(Sender()) && !IsOwnNick(Param(0));
}

// ---- TAGMSG (message-tags)

// @+typing=active :bob!b@h TAGMSG #chan
void CSession::Inbound::OnTagmsg()
{
    // A message of tags alone (typing, reactions) says nothing a window should show.
}

// ---- standard replies

// FAIL|WARN|NOTE <command> <code> [<context>...] :<description>
void CSession::Inbound::OnStandardReply()
{
    if (ParamCount() < 2)
        return;
    const QString command = Param(0);
    const QString code = Param(1);
    const QString description = ParamCount() > 2 ? LastParam() : QString();
    const QStringList context = ParamCount() > 3 ? Message.Params.mid(2, ParamCount() - 3) : QStringList();
    const QString verb = Message.Command == QLatin1String("FAIL") ? QStringLiteral("failed")
        : Message.Command == QLatin1String("WARN")                ? QStringLiteral("warning")
                                                                  : QStringLiteral("note");
    QString text = command == QLatin1String("*") ? verb.at(0).toUpper() + verb.mid(1)
                                                 : command + QLatin1Char(' ') + verb;
    text += QStringLiteral(": ") + (description.isEmpty() ? code : description);
    QStringList detail = {code};
    detail += context;
    if (!description.isEmpty())
        text += QStringLiteral(" (") + detail.join(QLatin1Char(' ')) + QLatin1Char(')');
    const LineKind kind = Message.Command == QLatin1String("FAIL") ? LineKind::Error : LineKind::Reply;
    // Where the user typed the command that drew it, while that window is open.
    if (CConversation* typedIn = Session.TypedCommandWindow(command)) {
        typedIn->AddLine(text, kind);
        return;
    }
    ToStatus(text, kind);
}

void CSession::NoteTypedCommand(const QString& line)
{
    if (!InputTarget)
        return;
    const QString command = line.section(QLatin1Char(' '), 0, 0, QString::SectionSkipEmpty).toUpper();
    if (command.isEmpty() || command.size() > 32)
        return;
    // A few distinct command words at most: past them one is forgotten.
    if (!TypedCommands.contains(command) && TypedCommands.size() >= 32)
        TypedCommands.erase(TypedCommands.begin());
    TypedCommands.insert(command, {InputTarget->Kind, InputTarget->Name});
}

CConversation* CSession::TypedCommandWindow(const QString& command) const
{
    const auto it = TypedCommands.constFind(command.toUpper());
    if (it == TypedCommands.constEnd())
        return nullptr;
    return it->first == KindQuery  ? FindQuery(it->second)
        : it->first == KindChannel ? static_cast<CConversation*>(FindChannel(it->second))
                                   : FindPlain(it->second);
}

// ---- presence: MONITOR, away, account, real name

namespace {
// Nicks per MONITOR line: a few hundred bytes, far inside any line limit.
constexpr int MonitorLineChars = 400;
} // namespace

void CSession::StartMonitor()
{
    if (MonitorLimit < 0)
        return;
    QStringList nicks;
    {
        std::lock_guard lock(NotifyLock);
        int watched = 0;
        for (int i = 0; i < NotifyEntries.GetCount(); ++i) {
            NotifyEntry* entry = NotifyEntries.GetAt(i);
            if (entry->Monitored)
                ++watched;
        }
        for (int i = 0; i < NotifyEntries.GetCount(); ++i) {
            NotifyEntry* entry = NotifyEntries.GetAt(i);
            if (entry->Monitored || entry->Nick.isEmpty() || entry->Nick.contains(QLatin1Char(','))
                || entry->Nick.contains(QLatin1Char(' ')))
                continue;
            if (MonitorLimit > 0 && watched >= MonitorLimit)
                break;
            entry->Monitored = true;
            ++watched;
            nicks.append(entry->Nick);
        }
    }
    QStringList line;
    int chars = 0;
    for (const QString& nick : nicks) {
        if (!line.isEmpty() && chars + nick.size() + 1 > MonitorLineChars) {
            Send(CIrcCommand(QStringLiteral("MONITOR"), {QStringLiteral("+"), line.join(QLatin1Char(','))}));
            line.clear();
            chars = 0;
        }
        line.append(nick);
        chars += int(nick.size()) + 1;
    }
    if (!line.isEmpty())
        Send(CIrcCommand(QStringLiteral("MONITOR"), {QStringLiteral("+"), line.join(QLatin1Char(','))}));
}

void CSession::MonitorAdded(NotifyEntry*)
{
    if (Registered && IsConnected())
        StartMonitor();
}

void CSession::MonitorRemoved(const NotifyEntry& entry)
{
    if (entry.Monitored && IsConnected())
        Send(CIrcCommand(QStringLiteral("MONITOR"), {QStringLiteral("-"), entry.Nick}));
}

void CSession::Inbound::MonitorReport(bool online)
{
    // :srv 730 me :nick!user@host,... | :srv 731 me :nick,...
    const QStringList targets = LastParam().split(QLatin1Char(','), Qt::SkipEmptyParts);
    std::vector<QString> changed;
    {
        std::lock_guard lock(Session.NotifyLock);
        for (const QString& target : targets) {
            const QString nick = target.section(QLatin1Char('!'), 0, 0);
            for (int i = 0; i < Session.NotifyEntries.GetCount(); ++i) {
                NotifyEntry* entry = Session.NotifyEntries.GetAt(i);
                if (!SameName(entry->Nick, nick, Session.CaseMap) || bool(entry->Online) == online)
                    continue;
                entry->Online = online ? 1 : 0;
                changed.push_back(entry->Nick);
            }
        }
    }
    for (const QString& nick : changed)
        ToStatus(online ? FormatNotifyOn(nick) : FormatNotifyOff(nick), LineKind::Presence);
}

void CSession::Inbound::OnMonitorOnline()
{
    MonitorReport(true);
}

void CSession::Inbound::OnMonitorOffline()
{
    MonitorReport(false);
}

// :srv 734 me <limit> <nicks> :Monitor list is full.
void CSession::Inbound::OnMonitorListFull()
{
    const QStringList nicks = Param(2).split(QLatin1Char(','), Qt::SkipEmptyParts);
    {
        // The keep-alive's ISON polls what the server would not watch.
        std::lock_guard lock(Session.NotifyLock);
        for (int i = 0; i < Session.NotifyEntries.GetCount(); ++i) {
            NotifyEntry* entry = Session.NotifyEntries.GetAt(i);
            for (const QString& nick : nicks)
                if (SameName(entry->Nick, nick, Session.CaseMap))
                    entry->Monitored = false;
        }
    }
    if (Param(1).toInt() > 0)
        Session.MonitorLimit = Param(1).toInt();
    ToStatus(ParamsFrom(1));
}

// setname: :nick!user@host SETNAME :new real name
void CSession::Inbound::OnSetname()
{
    if (Sender().isEmpty() || ParamCount() < 1)
        return;
    if (IsOwnNick(Sender())) {
        ToStatus(QStringLiteral("Your real name is now: ") + LastParam(), LineKind::UserChange);
        return;
    }
    ToChannelsWith(Sender(), QStringLiteral("* ") + Sender() + QStringLiteral(" is now called: ") + LastParam(),
                   LineKind::UserChange);
}

void CSession::MemberInfoChanged(const QString& nick)
{
    for (auto& entry : Named)
        if (entry.Value->Kind == KindChannel)
            static_cast<CChannel*>(entry.Value.get())->MemberChanged(nick);
}
