#pragma once
// A channel's window: its conversation on the left, its member column on the right.
#include "core/Channel.h"
#include "display/ConversationWnd.h"
#include "ui/NickList.h"

#include <functional>
#include <memory>

class CTextWnd;
class CTopicBar;
class QFont;

// The widest of lines first..last (or widest, when wider), as the font draws them. What it
// learns of a font is kept for every later call with that font (every channel's column).
int WidestLine(const QFont& font, int first, int last, const std::function<QString(int)>& line, int widest);

class CChannelWnd : public CConversationWnd {
    Q_OBJECT
public:
    // A window over a session's channel: its lines and members.
    CChannelWnd(QWidget* parent, CChannel& state);
    ~CChannelWnd() override;

    // To the text area, which stores and logs it; the kind says how much activity it raises.
    void AddLine(const QString& text, LineKind kind) override;

    // The members: what the protocol handlers change and the nick list shows.
    CChannel& State() const { return *Members; }

    // The topic as the network state holds it now (after each batch and when shown).
    void RefreshTopic();

    // The frame's input line floats over this much of the top of the conversation area; the
    // topic sits below it, the text below the topic.
    static constexpr int InputBand = 24;

    CTextWnd* TextArea;
    CNickList* NickList;
    // The strip above the text: the band under the input line, then the topic line.
    QWidget* TopicArea;
    CTopicBar* Topic;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void Build();
    void Layout();

    CChannel* Members;
    int WidestNick = 0; // of the member column's lines
};
