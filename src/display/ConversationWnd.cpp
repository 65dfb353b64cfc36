#include "display/ConversationWnd.h"

#include "display/Formatting.h"
#include "display/Mentions.h"
#include "display/TextWnd.h"
#include "platform/Notify.h"

CConversationWnd::CConversationWnd(CServerWnd* owner, QWidget* parent)
    : QWidget(parent)
    , Owner(owner)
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

void CConversationWnd::AddLine(const QString& text, ColorRef color)
{
    Q_UNUSED(text);
    Q_UNUSED(color);
}

void CConversationWnd::SetName(const QString& name)
{
    const QString oldName = Name;
    Name = name;
    emit Renamed(oldName);
}

void CConversationWnd::AddTalk(const QString& line, ColorRef color, const QString& from, const QString& message,
                               const QString& ownNick)
{
    AddLine(line, color);
    if (!from.isEmpty() && from.compare(ownNick, Qt::CaseInsensitive) == 0)
        return;
    if (Kind != KindQuery && !IsMention(message, ownNick, Settings.Highlights))
        return;
    if (CTextWnd* view = TextViewOf(this)) {
        view->MarkNewestMention();
        view->RaiseActivity(3);
    }
    RaiseActivity(3);
    emit ActivityRaised();
    if (!isVisible() || !ProgramActive()) {
        // Bounded: a notification shows the start of a long line.
        const QString title = Kind == KindQuery ? Name : from + QStringLiteral(" in ") + Name;
        Notify(title, ParseFormatting(message).Plain.left(300));
    }
}
