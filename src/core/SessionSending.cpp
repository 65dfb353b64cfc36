// What the client sends on its own account: messages cut into lines that fit, the own source
// those lines get on the way, the pace of a connection and the budget of automatic replies.
#include "core/Session.h"

#include "core/OutgoingText.h"
#include "core/SessionConnection.h"
#include "core/SendingClock.h"
#include "core/Formatters.h"

#include <QPointer>
#include <atomic>

namespace {
std::atomic<int> PacingBurstOverride{0};
std::atomic<int> PacingIntervalOverride{-1};
} // namespace

void CSession::SetPacingForTests(int burst, int intervalMs)
{
    PacingBurstOverride = burst > 0 ? burst : 0;
    PacingIntervalOverride = intervalMs >= 0 ? intervalMs : -1;
}

COutgoingPacer::Limits CSession::PacingLimits()
{
    COutgoingPacer::Limits limits;
    if (const int burst = PacingBurstOverride.load())
        limits.Burst = burst;
    if (const int interval = PacingIntervalOverride.load(); interval >= 0)
        limits.IntervalMs = interval;
    return limits;
}

QString CSession::HeldBackNotice()
{
    return QStringLiteral("Sending slowly, so the server does not disconnect for flooding: "
                          "lines are held back and follow in order.");
}

QString CSession::OwnUser() const
{
    const UserInfo* own = State.Users().OwnInfo();
    return own ? own->User : QString();
}

QString CSession::OwnHost() const
{
    const UserInfo* own = State.Users().OwnInfo();
    return own ? own->Host : QString();
}

int CSession::OwnSourceLength() const
{
    return SourceLength(Nick, OwnUser(), OwnHost(), Net().Ident);
}

void CSession::SayTo(const QString& target, const QString& text, bool action, CConversation* shownIn)
{
    if (!IsConnected()) {
        // Never shown as said: the window it was typed into says it did not go, text and all.
        CConversation* here = shownIn ? shownIn : InputTarget ? InputTarget : StatusConv;
        if (here)
            here->AddLine(QStringLiteral("Not sent (not connected): ") + (action ? QStringLiteral("/me ") : QString())
                              + text,
                          LineKind::Feedback);
        return;
    }
    const FittedCommand fitted = FitAndSplit(action ? irc::Action(target, text) : irc::Privmsg(target, text),
                                             Net().Codepage, OwnSourceLength());
    if (fitted.Lines.isEmpty()) {
        ShowInStatus(QStringLiteral("Not sent, the name leaves no room for text: ") + target.left(60),
                     LineKind::Feedback);
        return;
    }
    // A failed write closes channels on the way: the conversation is looked up again.
    const QString shownName = shownIn ? shownIn->Name : QString();
    const int shownKind = shownIn ? shownIn->Kind : KindPlain;
    for (const WireLine& line : fitted.Lines) {
        const QString& part = line.Message;
        LineRefused = false;
        const bool written = WriteWireLine(line);
        CConversation* shown = !shownIn ? nullptr
            : shownKind == KindQuery    ? FindQuery(shownName)
            : shownKind == KindChannel  ? FindChannel(shownName)
                                        : FindPlain(shownName);
        // A part the connection was lost on is not shown as said, nor are the parts after it.
        if (!written) {
            if (CConversation* here = shown ? shown : StatusConv)
                here->AddLine(QStringLiteral("Not sent (not connected): ") + part, LineKind::Feedback);
            return;
        }
        // One the pace refused (too much was waiting) never went: it is counted, not shown.
        if (LineRefused) {
            ++Unsent;
            continue;
        }
        // With echo-message the server's echo shows it, as the server passed it; a line it
        // drops never shows.
        if (Caps.Enabled(QStringLiteral("echo-message"))) {
            AwaitEcho(target, shownKind, shownIn ? shownName : QString());
            continue;
        }
        if (shown)
            shown->AddLine(action ? FormatAction(Nick, part) : FormatPrivmsg(Nick, part),
                           action ? LineKind::OwnAction : LineKind::Own);
    }
}

int CSession::LinesThatFit(const CConversation* target, const QStringList& lines)
{
    std::shared_ptr<Connection> link = Link;
    if (LineSink || !link || !IsConnected())
        return int(lines.size());
    qsizetype room;
    {
        std::lock_guard lock(link->OutLock);
        room = link->Pacer.HeldRoom();
    }
    // What goes at once is not counted: the estimate stays on the safe side.
    const bool messages = target && target->Kind != KindPlain;
    const int sourceLength = OwnSourceLength();
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString& line = lines[i];
        qsizetype cost = 0;
        if (line.startsWith(QLatin1Char('/'))) {
            cost = EncodedOutgoingLength(Settings.Codepage, line) + 2;
        } else if (messages) {
            for (const WireLine& wire :
                 FitAndSplit(irc::Privmsg(target->Name, line), Settings.Codepage, sourceLength).Lines)
                cost += wire.Bytes.size();
        }
        if (cost > room)
            return int(i);
        room -= cost;
    }
    return int(lines.size());
}

void CSession::ReportUnsent(qint64 before, qint64 skipped)
{
    const qint64 count = Unsent - before + skipped;
    if (count > 0)
        ShowInStatus(QStringLiteral("%1 %2 not sent: too much was waiting to go out.")
                         .arg(count)
                         .arg(count == 1 ? QStringLiteral("line was") : QStringLiteral("lines were")),
                     LineKind::Feedback);
}

bool CSession::AllowAutomaticReply(const QString& nick)
{
    const int64_t now = SendingClockMs();
    // A reply that would wait in the pace is dropped: replies must not pile up in front of the
    // user's own lines (the budget lets more through than the pace sends).
    const CReplyBudget::Verdict verdict = PaceHasRoomForReply() ? ReplyBudget.Ask(FoldName(nick, CaseMap), now)
                                                                : ReplyBudget.Refuse(now);
    switch (verdict) {
    case CReplyBudget::Verdict::Allowed:
        return true;
    case CReplyBudget::Verdict::Dropped:
        if (DebugConv)
            DebugConv->AddLine(QStringLiteral("Too many CTCP requests (the last from ") + nick.left(60)
                                   + QStringLiteral("): no replies for a while."),
                               LineKind::Status);
        return false;
    case CReplyBudget::Verdict::DroppedAgain:
        return false;
    }
    return false;
}
