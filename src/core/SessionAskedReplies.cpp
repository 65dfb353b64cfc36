// Replies to what the user asked (WHOIS, NAMES, TOPIC, AWAY, LIST, command errors): each shows
// in the window it was asked from (the notes the commands leave in CSession::Asked); what
// nobody asked for stays in Status.
#include "core/SessionInbound.h"

#include "core/Channel.h"
#include "core/Formatters.h"
#include "core/SendingClock.h"

#include <algorithm>
#include <limits>

namespace {
// The replies that end a question: its note goes.
bool EndsQuestion(int number)
{
    switch (number) {
    case 315: // RPL_ENDOFWHO
    case 318: // RPL_ENDOFWHOIS
    case 341: // RPL_INVITING
    case 347: // RPL_ENDOFINVITELIST
    case 349: // RPL_ENDOFEXCEPTLIST
    case 366: // RPL_ENDOFNAMES
    case 368: // RPL_ENDOFBANLIST
    case 369: // RPL_ENDOFWHOWAS
        return true;
    default:
        return number >= 400 && number < 600;
    }
}
} // namespace

CConversation* CSession::Inbound::AskedWindow(const QString& key) const
{
    return Session.Asked.WindowFor(key, SendingClockMs(), Session.CaseMap);
}

void CSession::Inbound::ToAsker(const QString& key, const QString& text, LineKind kind, bool toOpen) const
{
    CConversation* window = AskedWindow(key);
    if (!window && toOpen && !key.isEmpty()) {
        if (CChannel* channel = FindChannel(key))
            window = channel;
        else
            window = FindQuery(key);
    }
    if (window)
        window->AddLine(text, kind);
    else
        ToStatus(text, kind);
}

void CSession::Inbound::ForgetAsked(const QString& key) const
{
    Session.Asked.Forget(key, Session.CaseMap);
}

bool CSession::Inbound::SenderIgnored(unsigned type) const
{
    if (Settings.IgnoreList.isEmpty() || Sender().isEmpty() || IsOwnNick(Sender()))
        return false;
    return Session.IsIgnored(Sender() + QLatin1Char('!') + Prefix.User + QLatin1Char('@') + Prefix.Host, type);
}

// :srv 401 me nobody :No such nick/channel     (any reply without a handler of its own)
void CSession::Inbound::OnOtherReply()
{
    const int number = Message.Numeric();
    // What the reply is about stands between the target and its text.
    const QString subject = ParamCount() > 2 ? Param(1) : QString();
    const bool error = number >= 400 && number < 600;
    // An error about an open channel or query (404 cannot send, 482 not an operator) shows there.
    ToAsker(subject, ParamsFrom(1), LineKind::Reply, error);
    if (EndsQuestion(number))
        ForgetAsked(subject);
}

// :srv 306 me :You have been marked as being away   (305: no longer away)
void CSession::Inbound::OnAwayState()
{
    ToAsker(QStringLiteral("AWAY"), ParamsFrom(1), LineKind::UserChange);
    ForgetAsked(QStringLiteral("AWAY"));
}

// :srv 301 me bob :gone fishing   (a WHOIS, or a message to someone away)
void CSession::Inbound::OnAway()
{
    ToAsker(Param(1), Param(1) + QStringLiteral(" is away: ") + ParamsFrom(2), LineKind::Reply, true);
}

// :srv 311 me bob ~b 2001:db8::1 * :Bob Real
void CSession::Inbound::OnWhoisUser()
{
    ToAsker(Param(1),
            Param(1) + QStringLiteral(" is ") + Param(2) + QLatin1Char('@') + Param(3) + QStringLiteral(" - ")
                + ParamsFrom(5));
}

// :srv 312 me bob irc.example.net :The Net
void CSession::Inbound::OnWhoisServer()
{
    ToAsker(Param(1), Param(1) + QStringLiteral(" is using ") + Param(2) + QStringLiteral(" - ") + ParamsFrom(3));
}

// :srv 317 me bob 3725 1261833600 :seconds idle, signon time
void CSession::Inbound::OnWhoisIdle()
{
    QString line = Param(1) + QStringLiteral(" has been idle ") + FormatIdleDuration(ReadSigned(Param(2)));
    // The sign-on time is optional: a reply may go straight to its text.
    const QString signon = ParamCount() > 4 || (ParamCount() == 4 && !Message.TrailingColon) ? Param(3) : QString();
    if (!signon.isEmpty() && signon.at(0).isDigit() && ReadUnsigned(signon) > 0)
        line += QStringLiteral(", signed on ") + FormatTopicTime(ReadUnsigned(signon));
    ToAsker(Param(1), line);
}

// :srv 319 me bob :@#a +#b
void CSession::Inbound::OnWhoisChannels()
{
    ToAsker(Param(1), Param(1) + QStringLiteral(" is on ") + ParamsFrom(2));
}

// :srv 330 me bob bobacct :is logged in as
void CSession::Inbound::OnWhoisAccount()
{
    if (ParamCount() < 4) {
        OnOtherReply();
        return;
    }
    ToAsker(Param(1), Param(1) + QStringLiteral(" is logged in as ") + Param(2));
}

// :srv 318 me bob :End of /WHOIS list
void CSession::Inbound::OnWhoisEnd()
{
    ToAsker(Param(1), ParamsFrom(1));
    // "/whois a,b" ends with "a,b": each name's note goes.
    for (const QString& nick : Param(1).split(QLatin1Char(','), Qt::SkipEmptyParts))
        ForgetAsked(nick);
}

// :srv 332 me #chan :topic
void CSession::Inbound::OnTopicIs()
{
    CChannel* channel = FindChannel(Param(1));
    CConversation* asker = AskedWindow(Param(1));
    if (asker && asker != channel)
        asker->AddLine(QStringLiteral("* Topic of ") + Param(1) + QStringLiteral(" is '") + ParamsFrom(2)
                           + QLatin1Char('\''),
                       LineKind::Topic);
    else if (channel)
        channel->AddLine(FormatTopicIs(ParamsFrom(2)), LineKind::Topic);
}

// :srv 333 me #chan setter 1797920709
void CSession::Inbound::OnTopicSetBy()
{
    CChannel* channel = FindChannel(Param(1));
    CConversation* asker = AskedWindow(Param(1));
    const QString line = FormatTopicSetBy(Param(2), FormatTopicTime(ReadUnsigned(Param(3))));
    if (asker)
        asker->AddLine(line, LineKind::Topic);
    else if (channel)
        channel->AddLine(line, LineKind::Topic);
    ForgetAsked(Param(1));
}

// :srv 331 me #chan :No topic is set
void CSession::Inbound::OnNoTopic()
{
    CConversation* window = AskedWindow(Param(1));
    if (!window)
        window = FindChannel(Param(1));
    if (window)
        window->AddLine(QStringLiteral("* ") + Param(1) + QStringLiteral(" has no topic"), LineKind::Topic);
    ForgetAsked(Param(1));
}

// :srv 353 me = #chan :@op +voice plain
void CSession::Inbound::OnNames()
{
    // The channel comes just before the names, whether or not the channel's kind is given.
    if (ParamCount() < 3)
        return;
    const QString name = Param(ParamCount() - 2);
    CChannel* channel = FindChannel(name);
    CConversation* asker = AskedWindow(name);
    if (!channel && !asker)
        return;
    QString names = LastParam();
    // userhost-in-names: "@nick!user@host"; a nick never holds '!', so what follows it goes.
    if (names.contains(QLatin1Char('!'))) {
        QStringList pieces = names.split(QLatin1Char(' '));
        for (QString& piece : pieces) {
            const qsizetype bang = piece.indexOf(QLatin1Char('!'));
            if (bang >= 0)
                piece.truncate(bang);
        }
        names = pieces.join(QLatin1Char(' '));
    }
    // The user asked: the names are shown; the member list is read all the same.
    if (asker) {
        asker->AddLine(QStringLiteral("* Users on ") + name + QStringLiteral(": ") + names.trimmed(), LineKind::Reply);
        Session.NamesShownFor = FoldName(name, Session.CaseMap);
    }
    if (channel)
        channel->AddNames(names);
}

// :srv 366 me #chan :End of /NAMES list.
void CSession::Inbound::OnEndOfNames()
{
    if (CChannel* channel = FindChannel(Param(1)))
        channel->EndOfNames();
    // A secret channel, or one nobody is in, ends at once: the asker still hears of it.
    if (CConversation* asker = AskedWindow(Param(1));
        asker && Session.NamesShownFor != FoldName(Param(1), Session.CaseMap))
        asker->AddLine(QStringLiteral("* No one visible in ") + Param(1), LineKind::Reply);
    Session.NamesShownFor.clear();
    ForgetAsked(Param(1));
}

// :srv 321 me Channel :Users  Name
void CSession::Inbound::OnListStart()
{
    if (!Session.Listing.IsRunning())
        OnOtherReply();
}

// :srv 322 me #chan 12 :topic
void CSession::Inbound::OnListEntry()
{
    if (!Session.Listing.IsRunning()) {
        OnOtherReply();
        return;
    }
    const qint64 users = std::clamp<qint64>(ReadSigned(Param(2)), 0, std::numeric_limits<int>::max());
    Session.Listing.Add(Param(1), int(users), ParamCount() > 3 ? ParamsFrom(3) : QString());
    if (Session.View)
        Session.View->ChannelListChanged();
}

// :srv 323 me :End of LIST
void CSession::Inbound::OnListEnd()
{
    if (!Session.Listing.IsRunning()) {
        OnOtherReply();
        return;
    }
    Session.Listing.End();
    const int count = int(Session.Listing.Entries().size());
    QString line = count == 1 ? QStringLiteral("1 channel listed")
                              : QString::number(count) + QStringLiteral(" channels listed");
    if (Session.Listing.IsCut())
        line += QStringLiteral(" (more were left out: the list is too long)");
    ToAsker(QStringLiteral("LIST"), line + QLatin1Char('.'), LineKind::Feedback);
    ForgetAsked(QStringLiteral("LIST"));
    if (Session.View)
        Session.View->ChannelListChanged();
}
