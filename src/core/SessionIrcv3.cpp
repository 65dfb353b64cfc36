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
    CConversation* shown = nullptr;
    const auto wait = std::find_if(Session.EchoWaits.begin(), Session.EchoWaits.end(),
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
