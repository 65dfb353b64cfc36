/*
 * Routes a session's lines into a conversation window and decides which of them count as mentions.
 * ShowLine passes a line with talk data to AddTalk, which chooses the kind, and any other straight
 * to AddLine. AddLine is virtual and empty here, so storing the line is up to the subclass.
 */
#include "display/ConversationWnd.h"

#include "display/Formatting.h"
#include "display/Mentions.h"
#include "display/TextWnd.h"
#include "platform/Notify.h"

CConversationWnd::CConversationWnd(QWidget* parent)
    : QWidget(parent)
{
}

CConversationWnd::~CConversationWnd() = default;

int CConversationWnd::RaiseActivity(int level)
{
    const int previous = Activity;
    if (level > Activity)
        Activity = level;
    return previous;
}

void CConversationWnd::AddLine(const QString& text, LineKind kind)
{
    Q_UNUSED(text);
    Q_UNUSED(kind);
}

void CConversationWnd::SetName(const QString& name)
{
    // The old name is kept for the signal; its receivers already see the new one in Name.
    const QString oldName = Name;
    Name = name;
    emit Renamed(oldName);
}

void CConversationWnd::ShowLine(const QString& text, LineKind kind, const TalkInfo* talk)
{
    if (talk)
        AddTalk(text, kind, talk->From, talk->Message, talk->OwnNick);
    else
        AddLine(text, kind);
}

void CConversationWnd::ClearLines()
{
    if (CTextWnd* view = TextViewOf(this))
        view->ClearText();
}

void CConversationWnd::AddTalk(const QString& line, LineKind kind, const QString& from, const QString& message,
                               const QString& ownNick)
{
    const bool own = !from.isEmpty() && from.compare(ownNick, Qt::CaseInsensitive) == 0;
    // The user's own lines are never mentions, even in a query; from others, every line in a query
    // is one.
    if (own || (Kind != KindQuery && !IsMention(message, ownNick, Settings.Highlights))) {
        AddLine(line, kind);
        return;
    }
    AddLine(line, kind == LineKind::Action ? LineKind::MentionAction : LineKind::Mention);
    // Must follow AddLine, since the mark goes on the newest line.
    if (CTextWnd* view = TextViewOf(this))
        view->MarkNewestMention();
    if (!isVisible() || !ProgramActive()) {
        // Bounded: a notification shows the start of a long line.
        const QString title = Kind == KindQuery ? Name : from + QStringLiteral(" in ") + Name;
        Notify(title, ParseFormatting(message).Plain.left(300), this);
    }
}
