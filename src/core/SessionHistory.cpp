// History from the server: draft/chathistory on joining, batches of played-back lines marked
// as history, and msgid de-duplication so a line shows (and is logged) once.
#include "core/SessionInbound.h"

#include "core/Channel.h"

namespace {
// Asks the server for the recent lines of a conversation and tracks the batches they return in, so
// that headings frame them and repeats are dropped. A conversation's mark, keyed by its folded
// name, holds the msgids already seen and the newest time, and the next request starts from that
// time. An opening BATCH must be handled before its lines and the closing one after them, since
// the count of new lines kept between the two decides whether the headings appear.
bool IsHistoryBatch(const QString& type)
{
    return type == QLatin1String("chathistory") || type == QLatin1String("draft/chathistory");
}
constexpr int OpenBatchLimit = 32;
} // namespace

void CSession::RequestHistory(const QString& target)
{
    if (!Caps.Enabled(QStringLiteral("draft/chathistory")) || target.isEmpty())
        return;
    // With no mark or no noted time, "*" asks for the latest lines without a lower bound.
    const auto mark = History.constFind(FoldName(target, CaseMap));
    const QString since = mark != History.constEnd() && !mark->NewestTime.isEmpty()
        ? QStringLiteral("timestamp=") + mark->NewestTime
        : QStringLiteral("*");
    Send(CIrcCommand(QStringLiteral("CHATHISTORY"),
                     {QStringLiteral("LATEST"), target, since, QString::number(HistoryFetchLines)}));
}

// :srv BATCH +ref chathistory #chan | :srv BATCH -ref
void CSession::Inbound::OnBatch()
{
    const QString ref = Param(0);
    if (ref.size() < 2)
        return;
    const QString name = ref.mid(1);
    if (ref.startsWith(QLatin1Char('+'))) {
        // A batch of another type, without a target or past the limit is not recorded, so its
        // lines count as ordinary ones and its end is ignored.
        if (IsHistoryBatch(Param(1)) && !Param(2).isEmpty() && Session.HistoryBatches.size() < OpenBatchLimit)
            Session.HistoryBatches.insert(name, {Param(2), 0});
        return;
    }
    if (!ref.startsWith(QLatin1Char('-')))
        return;
    const auto batch = Session.HistoryBatches.constFind(name);
    if (batch == Session.HistoryBatches.constEnd())
        return;
    // Copied out first, because the erase invalidates the iterator.
    const auto [target, shown] = *batch;
    Session.HistoryBatches.erase(batch);
    if (shown > 0)
        ToConversation(target, QStringLiteral("--- End of the history from the server ---"), LineKind::Status);
}

// True also for a line that cannot be tracked: without a usable msgid it shows every time it
// arrives.
bool CSession::Inbound::TakeMessageOnce()
{
    const std::optional<QString> msgid = Message.Tag(u"msgid");
    if (!msgid || msgid->isEmpty() || msgid->size() > 200)
        return true;
    // The conversation the line belongs to: a channel, else the other party of a private line.
    const QString target = Param(0);
    const bool toChannel = !target.isEmpty() && Session.ChanTypes.contains(target.at(0));
    // Both directions of a private talk share one mark: bob's line to the user and the user's own
    // line to bob both give "bob".
    const QString other = toChannel || IsOwnNick(Sender()) ? target : Sender();
    if (other.isEmpty())
        return true;
    const QString key = FoldName(other, Session.CaseMap);
    auto mark = Session.History.find(key);
    if (mark == Session.History.end()) {
        if (Session.History.size() >= HistoryTargetLimit)
            Session.History.erase(Session.History.begin());
        mark = Session.History.insert(key, HistoryMark());
    }
    if (mark->Seen.contains(*msgid))
        return false;
    mark->Seen.insert(*msgid);
    mark->Order.push_back(*msgid);
    // Seen and Order hold the same msgids; dropping the oldest from both bounds the memory, and a
    // repeat of it would then count as new.
    if (mark->Order.size() > size_t(HistorySeenLimit)) {
        mark->Seen.remove(mark->Order.front());
        mark->Order.pop_front();
    }
    // Compared as text, which follows time order for timestamps of one fixed-width UTC format.
    // Older history never moves the mark back.
    if (const std::optional<QString> time = Message.Tag(u"time"); time && time->size() < 40 && *time > mark->NewestTime)
        mark->NewestTime = *time;
    // The first new line of a history batch says where the history begins.
    if (const std::optional<QString> batch = Message.Tag(u"batch")) {
        const auto open = Session.HistoryBatches.find(*batch);
        // Only the first new line finds 0 here. A batch made up of repeats returned earlier, so it
        // gets neither heading.
        if (open != Session.HistoryBatches.end() && open->second++ == 0)
            ToConversation(open->first, QStringLiteral("--- History from the server ---"), LineKind::Status);
    }
    return true;
}

bool CSession::Inbound::InHistoryBatch() const
{
    const std::optional<QString> batch = Message.Tag(u"batch");
    return batch && Session.HistoryBatches.contains(*batch);
}
