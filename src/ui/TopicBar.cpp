#include "ui/TopicBar.h"

#include "core/Channel.h"
#include "core/Session.h"
#include "display/Formatting.h"
#include "ui/InputEdit.h"
#include "ui/MainFrame.h"

#include <QDateTime>
#include <QKeyEvent>

CTopicBar::CTopicBar(CChannel* channel, QWidget* parent)
    : QLineEdit(parent)
    , Channel(channel)
{
    setObjectName(QStringLiteral("TopicBar"));
    // The keyboard stays in the input line until the user clicks here.
    setFocusPolicy(Qt::ClickFocus);
    setPlaceholderText(NoTopicText());
    Refresh();
}

namespace {
const ChannelState* StateOf(const CChannel* channel)
{
    if (!channel || !channel->Session)
        return nullptr;
    return channel->Session->State.Channel(channel->Name);
}
} // namespace

bool CTopicBar::MaySet() const
{
    const ChannelState* state = StateOf(Channel);
    if (!state || !Channel->Session->IsConnected())
        return false;
    if (!state->Modes.Has(QLatin1Char('t')))
        return true;
    // Prefixes run highest first: anything at or above half-operator (or operator) may.
    const QString modes = Channel->Session->PrefixModes;
    qsizetype needed = modes.indexOf(QLatin1Char('h'));
    if (needed < 0)
        needed = modes.indexOf(QLatin1Char('o'));
    const NickEntry* own = Channel->FindNickEntry(Channel->Session->Nick);
    if (!own || needed < 0)
        return false;
    for (qsizetype i = 0; i <= needed && i < 32; ++i)
        if (own->PrefixBits & (1u << i))
            return true;
    return false;
}

void CTopicBar::Refresh()
{
    const bool may = MaySet();
    setReadOnly(!may);
    // What the user is typing is theirs until they send or leave it.
    if (isModified())
        return;
    const ChannelState* state = StateOf(Channel);
    const ChannelTopic topic = state ? state->Topic : ChannelTopic();
    const QString plain = ParseFormatting(topic.Text).Plain;
    if (plain != Shown || text() != plain) {
        Shown = plain;
        setText(plain);
        // The start of a long topic, not its end.
        setCursorPosition(0);
    }
    QString tip = plain.isEmpty() ? NoTopicText() : plain;
    if (!topic.Setter.isEmpty()) {
        tip += QStringLiteral("\nSet by ") + topic.Setter;
        if (topic.Time)
            tip += QStringLiteral(" on ")
                + QDateTime::fromSecsSinceEpoch(qint64(std::min<quint64>(topic.Time, 253402300799ULL)))
                      .toString(QStringLiteral("yyyy-MM-dd HH:mm"));
    }
    if (!may)
        tip += QStringLiteral("\nOnly channel operators may change it.");
    setToolTip(tip);
}

void CTopicBar::Submit()
{
    if (isReadOnly() || !Channel || !Channel->Session)
        return;
    const QString wanted = text();
    if (wanted != Shown)
        Channel->Session->Send(irc::Topic(Channel->Name, wanted));
    Done();
}

void CTopicBar::Done()
{
    setModified(false);
    // What the server said meanwhile, else the topic as it was.
    Refresh();
    if (auto* frame = qobject_cast<CMainFrame*>(window()); frame && frame->InputLine)
        frame->InputLine->setFocus(Qt::OtherFocusReason);
    else
        clearFocus();
}

void CTopicBar::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        Submit();
        event->accept();
        return;
    case Qt::Key_Escape:
        Done();
        event->accept();
        return;
    default:
        QLineEdit::keyPressEvent(event);
    }
}

void CTopicBar::focusOutEvent(QFocusEvent* event)
{
    QLineEdit::focusOutEvent(event);
    // Left without Enter: nothing is sent, the known topic comes back.
    if (isModified()) {
        setModified(false);
        Refresh();
    }
}
