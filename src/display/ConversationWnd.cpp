#include "display/ConversationWnd.h"

CConversationWnd::CConversationWnd(CServerWnd* owner, QWidget* parent) : QWidget(parent), Owner(owner)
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
